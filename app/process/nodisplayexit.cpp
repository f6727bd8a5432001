#include "nodisplayexit.h"

#include "core/launcherconstants.h"

#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <unistd.h>

namespace {

QtMessageHandler previous = nullptr;

// The only fatal message while the application object is being made is Qt's own, when no
// platform plugin could connect to a display (after its warning that says which display).
void exitOnFatal(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (previous)
        previous(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(message));
    if (type != QtFatalMsg)
        return;
    std::fflush(nullptr);
    ::_exit(Launcher::kNoDisplayExitCode);
}

} // namespace

void NoDisplayExit::arm()
{
    previous = qInstallMessageHandler(&exitOnFatal);
}

void NoDisplayExit::disarm()
{
    qInstallMessageHandler(previous);
    previous = nullptr;
}
