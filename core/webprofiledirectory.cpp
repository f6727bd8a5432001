#include "webprofiledirectory.h"

#include "corelog.h"
#include "durablefiles.h"
#include "workingcopy.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// The set-aside copies of the profile dirName: its name, a dash, the time, and a number when two
// are set aside within the same second.
QRegularExpression setAsideName(const QString &dirName)
{
    return QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(dirName)
                              + QStringLiteral("-(\\d{8}-\\d{6})(?:-(\\d+))?$"));
}

} // namespace

WebProfileDirectory::WebProfileDirectory(const QString &path)
    : directory(QDir::cleanPath(path))
{
    if (DurableFiles::exists(directory)) {
        const QFileInfo info(directory);
        const bool usable = info.isDir() && info.isReadable() && info.isWritable() && info.isExecutable();
        QString reason = QStringLiteral("it is not a readable and writable directory");
        if (lock()) {
            // Only the till's user may read what the pages keep, also in a profile made before
            // (by an older program, or by hand) that others could read.
            const bool private_ = usable
                    && QFile::setPermissions(directory, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            if (usable && !private_)
                reason = QStringLiteral("it cannot be made private to its user (%1)").arg(qt_error_string(errno));
            if (private_) {
                const int starts = startsWithoutPageLoad();
                if (starts < WorkingCopy::kAbnormalEndsBeforeSetAside) {
                    writeStarts(starts + 1);
                    current = State::Ready;
                    return;
                }
                reason = QStringLiteral("the program ended twice in a row before its first page load with it");
            }
            unlock();
        } else if (errno == EWOULDBLOCK) {
            current = State::HeldElsewhere;
            qCWarning(lcCore).noquote() << QStringLiteral("Web profile %1 is held by another running program: this program's "
                                                 "pages keep nothing").arg(directory);
            return;
        } else if (usable) {
            reason = QStringLiteral("its lock cannot be taken (%1)").arg(qt_error_string(errno));
        }
        if (!setAside(reason))
            return;
    }

    // Only the till's user may read what the pages keep.
    if (!QDir().mkpath(directory)
            || !QFile::setPermissions(directory, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)
            || !lock()) {
        qCWarning(lcCore).noquote() << QStringLiteral("Web profile %1 cannot be made (%2): this program's pages keep nothing")
                                      .arg(directory, qt_error_string(errno));
        return;
    }
    writeStarts(1);
    current = State::Ready;
}

WebProfileDirectory::~WebProfileDirectory()
{
    close();
}

WebProfileDirectory::State WebProfileDirectory::state() const
{
    return current;
}

QString WebProfileDirectory::path() const
{
    return directory;
}

QString WebProfileDirectory::setAsidePath() const
{
    return setAsideTo;
}

void WebProfileDirectory::pageLoaded()
{
    if (current == State::Ready)
        writeStarts(0);
}

void WebProfileDirectory::close()
{
    if (current != State::Ready)
        return;
    writeStarts(0);
    unlock();
    current = State::Unavailable;
}

// The engine keeps its databases open while the profile lives and closes each once it has
// written it out, some time after the profile is gone.
bool WebProfileDirectory::filesOpen() const
{
    const QString inside = directory + QLatin1Char('/');
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    const QString own = QString::number(lockFd);
    for (const QString &fd : descriptors.entryList(QDir::Files | QDir::System)) {
        if (fd == own)
            continue;
        const QString target = QFile::symLinkTarget(descriptors.filePath(fd));
        if (target.startsWith(inside))
            return true;
    }
    return false;
}

bool WebProfileDirectory::isProfileEntry(const QString &dirName, const QString &name)
{
    return name == dirName || setAsideName(dirName).match(name).hasMatch();
}

// A lock of the directory's own (the engine's databases are locked only while open): it goes with
// the process however that ends, and no child inherits it. errno tells why it was not had.
bool WebProfileDirectory::lock()
{
    const QByteArray file = QFile::encodeName(QDir(directory).filePath(QLatin1String(WorkingCopy::kWebProfileLockFile)));
    const int fd = ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    lockFd = fd;
    return true;
}

void WebProfileDirectory::unlock()
{
    if (lockFd >= 0)
        ::close(lockFd);
    lockFd = -1;
}

int WebProfileDirectory::startsWithoutPageLoad() const
{
    QFile file(QDir(directory).filePath(QLatin1String(WorkingCopy::kWebProfileStartsFile)));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return std::max(0, file.read(16).trimmed().toInt());
}

void WebProfileDirectory::writeStarts(int starts) const
{
    const QString path = QDir(directory).filePath(QLatin1String(WorkingCopy::kWebProfileStartsFile));
    if (starts == 0) {
        QFile::remove(path);
        return;
    }
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QByteArray::number(starts) + '\n');
        file.commit();
    }
}

// Hidden like the profile, so the start-up cleanup never walks into it, and never "_old_…".
bool WebProfileDirectory::setAside(const QString &reason)
{
    const QString base = directory + QLatin1Char('-')
            + QDateTime::currentDateTime().toString(QLatin1String(WorkingCopy::kSetAsideProfileTimeFormat));
    QString target = base;
    for (int n = 1; DurableFiles::exists(target); ++n)
        target = base + QLatin1Char('-') + QString::number(n);
    if (const Result<> moved = DurableFiles::moveToFreeName(directory, target); !moved) {
        qCWarning(lcCore).noquote() << QStringLiteral("Web profile %1 cannot be used (%2) nor set aside (%3): this program's "
                                             "pages keep nothing").arg(directory, reason, moved.error());
        return false;
    }
    setAsideTo = target;
    qCWarning(lcCore).noquote() << QStringLiteral("Web profile %1 set aside as %2 (%3); a fresh one is used")
                                  .arg(directory, target, reason);
    removeOldSetAside();
    return true;
}

// Keeps the newest copies, by the time and number in their names.
void WebProfileDirectory::removeOldSetAside() const
{
    const QFileInfo info(directory);
    const QRegularExpression pattern = setAsideName(info.fileName());
    QList<std::pair<std::pair<QString, int>, QString>> copies;
    const QDir parent = info.dir();
    for (const QString &name : parent.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QRegularExpressionMatch match = pattern.match(name);
        if (match.hasMatch())
            copies.append({{match.captured(1), match.captured(2).toInt()}, name});
    }
    std::sort(copies.begin(), copies.end());
    for (qsizetype i = 0; i + WorkingCopy::kKeptSetAsideProfiles < copies.size(); ++i) {
        const QString path = parent.filePath(copies.at(i).second);
        // An unreadable copy is the program's user's own: it can be opened up to be removed.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
}
