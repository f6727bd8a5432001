#include "debuglog.h"

QStringList DebugLog::collected;

DebugLog::DebugLog()
{
    collected.clear();
    previous = qInstallMessageHandler(&DebugLog::collect);
}

DebugLog::~DebugLog()
{
    qInstallMessageHandler(previous);
}

QStringList DebugLog::lines() const
{
    return collected;
}

void DebugLog::collect(QtMsgType, const QMessageLogContext &, const QString &message)
{
    collected.append(message);
}
