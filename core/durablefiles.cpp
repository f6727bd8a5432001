/*
 * Wraps the system's rename, link, unlink and fsync calls, turning a failed call's errno into a
 * Result that carries the system's text. Moves, links and removals flush nothing themselves: a
 * caller that needs them to outlast a power cut calls sync or syncDirectoriesOf afterwards. Only
 * writeWhole chains these steps itself. Nothing is kept between calls.
 */
#include "durablefiles.h"

#include "core/workingcopy.h"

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

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

Failure systemFailure(int error)
{
    return Failure{QString::fromLocal8Bit(std::strerror(error))};
}

// The return value of a call; a failure tells its errno.
Result<> succeeded(int result)
{
    if (result == 0)
        return {};
    return systemFailure(errno);
}

// The answers of a file system or kernel that does not know a rename flag.
bool flagUnsupported(int error)
{
    // An error outside this list is a real failure, which moveToFreeName reports instead of trying
    // its second way.
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

} // namespace

Result<> DurableFiles::sync(const QString &path)
{
    // A directory opens read-only; fsync on that descriptor flushes its entries.
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return systemFailure(errno);
    // The error text is made here, before close can overwrite errno.
    Result<> synced = succeeded(::fsync(fd));
    ::close(fd);
    return synced;
}

Result<> DurableFiles::sync(QFileDevice &file)
{
    // Qt's buffer must reach the system first, since fsync knows nothing of bytes still held in
    // the process.
    if (!file.flush())
        return systemFailure(EIO);
    return succeeded(::fsync(file.handle()));
}

Result<> DurableFiles::syncDirectoriesOf(const QStringList &paths)
{
    // For a/x, a/y and b/z the set holds a and b, so two flushes do for three paths.
    QSet<QString> directories;
    for (const QString &path : paths)
        directories.insert(QFileInfo(path).path());
    Result<> synced;
    for (const QString &directory : std::as_const(directories)) {
        if (!exists(directory))
            continue;
        // A failure is noted and the loop goes on, so one bad directory does not leave the others
        // unflushed.
        if (Result<> flushed = sync(directory); !flushed)
            synced = flushed;
    }
    return synced;
}

Result<> DurableFiles::exchange(const QString &a, const QString &b, bool *unsupported)
{
    *unsupported = false;
#ifdef RENAME_EXCHANGE
    if (::renameat2(AT_FDCWD, native(a).constData(), AT_FDCWD, native(b).constData(), RENAME_EXCHANGE) == 0)
        return {};
    // Kept at once, so the flag and the text both speak of the same error.
    const int error = errno;
    *unsupported = flagUnsupported(error);
    return systemFailure(error);
#else
    *unsupported = true;
    return systemFailure(ENOSYS);
#endif
}

Result<> DurableFiles::moveToFreeName(const QString &from, const QString &to)
{
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(), RENAME_NOREPLACE) == 0)
        return {};
    // A taken name (EEXIST) ends here; only a missing flag goes on to the link below.
    if (const int error = errno; !flagUnsupported(error))
        return systemFailure(error);
#endif
    // Without the flag: a second name, then the first goes. The file always has a name.
    if (Result<> linked = link(from, to); !linked)
        return linked;
    // If this fails, the file keeps both names and the call reports failure.
    return remove(from);
}

Result<> DurableFiles::moveOver(const QString &from, const QString &to)
{
    return succeeded(::rename(native(from).constData(), native(to).constData()));
}

Result<> DurableFiles::link(const QString &existing, const QString &name)
{
    // linkat without AT_SYMLINK_FOLLOW names the link itself, as rename would move it.
    return succeeded(::linkat(AT_FDCWD, native(existing).constData(), AT_FDCWD, native(name).constData(), 0));
}

Result<> DurableFiles::remove(const QString &path)
{
    return succeeded(::unlink(native(path).constData()));
}

Result<> DurableFiles::writeWhole(const QString &path, const QByteArray &content)
{
    const QString pending = path + QLatin1String(WorkingCopy::kPendingSuffix);
    QFile file(pending);
    Result<> written;
    // A short write counts as a failure too, so a partial file is never renamed over path.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        written = systemFailure(EIO);
    // The content is flushed before the rename; otherwise a power cut could leave path naming an
    // incomplete file.
    if (written)
        written = sync(file);
    file.close();
    if (written)
        written = moveOver(pending, path);
    // If only this flush fails, path already has the new content, although the call fails.
    if (written)
        written = sync(QFileInfo(path).absolutePath());
    if (!written)
        ::unlink(native(pending).constData());
    return written;
}

bool DurableFiles::exists(const QString &path)
{
    struct stat info;
    // lstat looks at the link itself, so a link whose target is gone still counts.
    return ::lstat(native(path).constData(), &info) == 0;
}

Result<quint64> DurableFiles::inode(const QString &path)
{
    struct stat info;
    if (::lstat(native(path).constData(), &info) != 0)
        return systemFailure(errno);
    return quint64(info.st_ino);
}
