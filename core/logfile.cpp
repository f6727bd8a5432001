#include "logfile.h"

#include <QDateTime>
#include <QFile>
#include <QMutexLocker>

#include <cstring>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The technician's log of this process and the handler that was in place before it. Both live
// until the process ends: messages arrive from the engine's threads until the very end.
LogFile *technicianLog = nullptr;
QtMessageHandler previousHandler = nullptr;

// The product's own lines (categories tessaro.*) read the same whatever their severity; Qt's and
// the engine's warnings keep the word in front.
constexpr char kProductCategoryPrefix[] = "tessaro.";

const char *typePrefix(QtMsgType type, const char *category)
{
    if (category && std::strncmp(category, kProductCategoryPrefix, sizeof kProductCategoryPrefix - 1) == 0)
        return "";
    switch (type) {
    case QtWarningMsg:
        return "warning: ";
    case QtCriticalMsg:
        return "critical: ";
    case QtFatalMsg:
        return "fatal: ";
    case QtDebugMsg:
    case QtInfoMsg:
        break;
    }
    return "";
}

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The file first: a fatal message ends the process in the handler after this one.
    technicianLog->write(QLatin1String(typePrefix(type, context.category)) + message);
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

LogFile::LogFile(const QString &path, qint64 maxBytes, int keptFiles)
    : path(QFile::encodeName(path))
    , maxBytes(maxBytes)
    , keptFiles(keptFiles)
{
}

LogFile::~LogFile()
{
    if (fd >= 0)
        ::close(fd);
}

bool LogFile::write(const QString &message)
{
    const QByteArray time = QDateTime::currentDateTime().toString(QLatin1String(Launcher::kLogTimeFormat)).toLatin1();
    QString text = message;
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    QByteArray entry;
    for (const QStringView line : QStringView(text).split(QLatin1Char('\n')))
        entry += time + ' ' + line.toUtf8() + '\n';
    if (entry.size() > maxBytes) {
        entry.truncate(maxBytes - 1);
        entry += '\n';
    }

    const QMutexLocker locker(&mutex);
    if (fd < 0 && !openFile(false))
        return false;
    if (size > 0 && size + entry.size() > maxBytes)
        rotate();
    if (fd < 0)
        return false;
    // Straight to the file descriptor, without a buffer of our own that a crash would lose.
    const char *data = entry.constData();
    qint64 left = entry.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            // A full disk, say: the next message opens the file anew.
            ::close(fd);
            fd = -1;
            return false;
        }
        data += written;
        left -= written;
        size += written;
    }
    return true;
}

bool LogFile::installFromEnvironment()
{
    const QString name = qEnvironmentVariable(Launcher::kLogFileVariable);
    if (name.isEmpty() || technicianLog)
        return false;
    technicianLog = new LogFile(name);
    previousHandler = qInstallMessageHandler(&handleMessage);
    return true;
}

bool LogFile::openFile(bool truncate)
{
    // Close-on-exec: the web engine's processes and the report viewer do not get the log.
    fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0644);
    if (fd < 0)
        return false;
    struct stat status;
    size = ::fstat(fd, &status) == 0 ? qint64(status.st_size) : 0;
    return true;
}

void LogFile::rotate()
{
    ::close(fd);
    fd = -1;
    for (int i = keptFiles - 1; i >= 1; --i)
        ::rename((path + '.' + QByteArray::number(i)).constData(), (path + '.' + QByteArray::number(i + 1)).constData());
    // Where the file cannot be moved aside, it is begun anew rather than left to grow.
    const bool movedAside = keptFiles > 0 && ::rename(path.constData(), (path + ".1").constData()) == 0;
    openFile(!movedAside);
}
