#pragma once

#include "launcherconstants.h"

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QtGlobal>

// Appends messages to a log file with the time in front of every line, and keeps the file within
// a size bound by rotating it into numbered older files.
class LogFile final
{
public:
    // Appends to path (created when missing). Before a message would take the file past
    // maxBytes, path becomes path.1, path.1 becomes path.2 and so on up to keptFiles, and a new
    // file is begun; a single message longer than maxBytes is cut to fit.
    explicit LogFile(const QString &path, qint64 maxBytes = Launcher::kLogMaxBytes,
                     int keptFiles = Launcher::kLogKeptFiles);
    ~LogFile();
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;

    // Appends message, each of its lines with the current time in front. The bytes are handed to
    // the system before this returns, so a crash right after it loses nothing. Safe to call from
    // any thread. Returns false when the file cannot be written (it is tried again next time).
    bool write(const QString &message);

    // When the launcher names a log file in the environment, installs a message handler that
    // writes every message there as well as passing it on to the handler before it. Call first
    // thing in main(). Returns true when the handler was installed.
    static bool installFromEnvironment();

private:
    bool openFile(bool truncate);
    void rotate();

    QByteArray path;
    qint64 maxBytes;
    int keptFiles;
    QMutex mutex;
    int fd = -1;
    qint64 size = 0;
};
