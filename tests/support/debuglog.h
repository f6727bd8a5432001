#pragma once

#include <QStringList>
#include <QtGlobal>

// Collects the debug lines written while it lives (one collector at a time).
class DebugLog final
{
public:
    DebugLog();
    ~DebugLog();

    QStringList lines() const;

private:
    static void collect(QtMsgType type, const QMessageLogContext &context, const QString &message);

    static QStringList collected;
    QtMessageHandler previous = nullptr;
};
