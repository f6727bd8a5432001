// Stands in for the program in the log tests: installs the technician's log the way main() does
// and writes messages, then ends the way its first argument says:
//   lines   a debug line, a warning, and two lines from another thread; a normal end
//   crash   a debug line, then a segmentation fault
//   fatal   a fatal message (which aborts)
//   output  the receipt output's debug line "nije upaljeno", then a debug line; a normal end

#include "core/logfile.h"
#include "output/ports/portlog.h"

#include <QCoreApplication>
#include <QThread>

#include <csignal>
#include <sys/resource.h>

int main(int argc, char *argv[])
{
    LogFile::installFromEnvironment();
    QCoreApplication app(argc, argv);
    const QString mode = app.arguments().value(1);

    if (mode == QLatin1String("lines")) {
        qDebug("receipt line");
        qWarning("a warning");
        QThread *other = QThread::create([] { qDebug("from another thread\nits second line"); });
        other->start();
        other->wait();
        delete other;
        return 0;
    }
    if (mode == QLatin1String("crash")) {
        // No core file in the test's directory.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        qDebug("last words");
        std::raise(SIGSEGV);
    }
    if (mode == QLatin1String("fatal")) {
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        qFatal("cannot go on");
    }
    if (mode == QLatin1String("output")) {
        qCDebug(lcPorts, "nije upaljeno");
        qDebug("receipt line");
        return 0;
    }
    return 2;
}
