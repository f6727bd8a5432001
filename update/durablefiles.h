#pragma once

#include <QStringList>

class QFileDevice;

// The file-system steps of an install, each one atomic: a file name never stands empty between
// two of them, and what must survive a power cut is flushed to the disk on request.
namespace DurableFiles {

// Flushes the content of the file, or the entries of the directory, to the disk.
bool sync(const QString &path);
// Flushes what was written to the open file, Qt's buffer and the system's, to the disk.
bool sync(QFileDevice &file);
// Flushes the entries of the directory of each path, each directory once; a directory that is
// not there (never made, or removed again) has nothing to flush. Tries them all; false when
// one failed.
bool syncDirectoriesOf(const QStringList &paths);

// Swaps two names: a takes b's file and b takes a's, in one step. Where the file system
// cannot swap, returns false with unsupported set, and nothing has changed.
bool exchange(const QString &a, const QString &b, bool *unsupported);
// Gives from's file the name to, which must be free; from goes. Fails when to is taken.
bool moveToFreeName(const QString &from, const QString &to);
// Gives from's file the name to; a file that had that name goes, in the same step.
bool moveOver(const QString &from, const QString &to);
// Gives the file a second name, which must be free.
bool link(const QString &existing, const QString &name);
bool remove(const QString &path);
// Puts content under path in one step: written beside it (path + Update::kPendingSuffix),
// flushed, renamed over path, and the directory flushed. So path holds its old content or the
// whole new one, also after a power cut. On failure the file beside is removed.
bool writeWhole(const QString &path, const QByteArray &content);

// True when something (also a dangling symbolic link) has this name.
bool exists(const QString &path);
// The file's inode number, or 0 when nothing has this name. A symbolic link is not followed.
quint64 inode(const QString &path);

// The system's description of the last failure, for a log line.
QString lastError();

} // namespace DurableFiles
