/*
 * Wraps POSIX file calls so that names change in one step and changes can be flushed to the disk.
 * The steps report success as a bool, and a failing one leaves its errno in a thread-local
 * variable that lastError() turns into text. writeWhole() builds on the others: it writes and
 * flushes a file beside the target, moves it over and flushes the directory.
 */
#include "durablefiles.h"

#include "updateconstants.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One per thread, so a failure in another thread does not replace it. A success does not clear it,
// so it has a meaning only right after a failed call.
thread_local int lastErrno = 0;

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// The return value of a call, with its errno kept for lastError().
bool succeeded(int result)
{
    if (result == 0)
        return true;
    lastErrno = errno;
    return false;
}

// The answers of a file system or kernel that does not know a rename flag.
bool flagUnsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

} // namespace

bool DurableFiles::sync(const QString &path)
{
    // A directory opens read-only; fsync on that descriptor flushes its entries.
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        lastErrno = errno;
        return false;
    }
    // succeeded() reads errno before close() can change it.
    const bool synced = succeeded(::fsync(fd));
    ::close(fd);
    return synced;
}

bool DurableFiles::sync(QFileDevice &file)
{
    // fsync sees only what the system has been given, so Qt's buffer goes first. flush() returns
    // no errno, so EIO stands in.
    if (!file.flush()) {
        lastErrno = EIO;
        return false;
    }
    return succeeded(::fsync(file.handle()));
}

bool DurableFiles::syncDirectoriesOf(const QStringList &paths)
{
    QSet<QString> directories;
    for (const QString &path : paths)
        directories.insert(QFileInfo(path).path());
    bool synced = true;
    // sync() stands left of the &&, so it also runs after an earlier failure. For a/x, a/y and b/z
    // the set holds a and b: two flushes.
    for (const QString &directory : std::as_const(directories))
        synced = (!exists(directory) || sync(directory)) && synced;
    return synced;
}

bool DurableFiles::exchange(const QString &a, const QString &b, bool *unsupported)
{
    *unsupported = false;
#ifdef RENAME_EXCHANGE
    if (succeeded(::renameat2(AT_FDCWD, native(a).constData(), AT_FDCWD, native(b).constData(), RENAME_EXCHANGE)))
        return true;
    *unsupported = flagUnsupported(lastErrno);
#else
    *unsupported = true;
    lastErrno = ENOSYS;
#endif
    return false;
}

bool DurableFiles::moveToFreeName(const QString &from, const QString &to)
{
#ifdef RENAME_NOREPLACE
    if (succeeded(::renameat2(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(), RENAME_NOREPLACE)))
        return true;
    // A taken name gives EEXIST, which does not count as a missing flag, so the move ends here;
    // the link below would refuse that name too.
    if (!flagUnsupported(lastErrno))
        return false;
#endif
    // Without the flag: a second name, then the first goes. The file always has a name.
    return link(from, to) && remove(from);
}

bool DurableFiles::moveOver(const QString &from, const QString &to)
{
    return succeeded(::rename(native(from).constData(), native(to).constData()));
}

bool DurableFiles::link(const QString &existing, const QString &name)
{
    // linkat without AT_SYMLINK_FOLLOW names the link itself, as rename would move it.
    return succeeded(::linkat(AT_FDCWD, native(existing).constData(), AT_FDCWD, native(name).constData(), 0));
}

bool DurableFiles::remove(const QString &path)
{
    return succeeded(::unlink(native(path).constData()));
}

bool DurableFiles::writeWhole(const QString &path, const QByteArray &content)
{
    const QString pending = path + QLatin1String(Update::kPendingSuffix);
    QFile file(pending);
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
    if (!written)
        lastErrno = EIO;
    // The content must be on the disk before the rename, or a power cut could leave path naming an
    // empty or partial file.
    written = written && sync(file);
    file.close();
    // The rename is sure to survive a power cut only once the directory is flushed too.
    if (written && moveOver(pending, path) && sync(QFileInfo(path).absolutePath()))
        return true;
    const int error = lastErrno;
    ::unlink(native(pending).constData());
    lastErrno = error;
    return false;
}

bool DurableFiles::exists(const QString &path)
{
    struct stat info;
    return ::lstat(native(path).constData(), &info) == 0;
}

quint64 DurableFiles::inode(const QString &path)
{
    struct stat info;
    // The result is 0 for any failure; lastErrno tells a missing name (ENOENT) from the others.
    if (::lstat(native(path).constData(), &info) != 0) {
        lastErrno = errno;
        return 0;
    }
    return quint64(info.st_ino);
}

QString DurableFiles::lastError()
{
    return QString::fromLocal8Bit(std::strerror(lastErrno));
}
