#include "portlockfile.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

// Where serial programs keep their lock files, in the order QSerialPort looks.
constexpr const char *kLockDirectories[] = {
    "/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp",
    "/tmp", "/var/tmp", "/var/lock/lockdev", "/run/lock",
};

// The lock file's name for a device, as QSerialPort forms it: the path below /dev with every
// slash made an underscore (/dev/ttyUSB0: LCK..ttyUSB0, /dev/pts/3: LCK..pts_3).
QString lockName(const QString &devicePath)
{
    QString name = devicePath;
    if (name.startsWith(QLatin1String("/dev/")))
        name.remove(0, 5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("LCK..") + name;
}

pid_t pidIn(const QByteArray &content)
{
    bool isNumber = false;
    const qint64 fromText = content.split('\n').value(0).trimmed().toLongLong(&isNumber);
    if (isNumber)
        return static_cast<pid_t>(fromText);
    pid_t binary = 0;
    if (content.size() == qsizetype(sizeof binary))
        std::memcpy(&binary, content.constData(), sizeof binary);
    return binary;
}

bool running(pid_t pid)
{
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

} // namespace

pid_t PortLockFile::holder(const QString &devicePath)
{
    const QString name = lockName(devicePath);
    for (const char *directory : kLockDirectories) {
        QFile lock(QLatin1String(directory) + QLatin1Char('/') + name);
        if (!lock.open(QIODevice::ReadOnly))
            continue;
        const pid_t pid = pidIn(lock.read(64));
        if (running(pid))
            return pid;
    }
    return 0;
}
