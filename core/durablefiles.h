#pragma once

#include "result.h"

#include <QStringList>

class QFileDevice;

// The file-system steps of an install, each one atomic: a file name never stands empty between
// two of them, and what must survive a power cut is flushed to the disk on request. A failed step
// tells the system's description of its failure, for a log line.
namespace DurableFiles {

// Flushes the content of the file, or the entries of the directory, to the disk.
Result<> sync(const QString &path);
// Flushes what was written to the open file, Qt's buffer and the system's, to the disk.
Result<> sync(QFileDevice &file);
// Flushes the entries of the directory of each path, each directory once; a directory that is
// not there (never made, or removed again) has nothing to flush. Tries them all; fails with the
// last failure when one failed.
Result<> syncDirectoriesOf(const QStringList &paths);

// Swaps two names: a takes b's file and b takes a's, in one step. Where the file system
// cannot swap, fails with unsupported set, and nothing has changed.
Result<> exchange(const QString &a, const QString &b, bool *unsupported);
// Gives from's file the name to, which must be free; from goes. Fails when to is taken.
Result<> moveToFreeName(const QString &from, const QString &to);
// Gives from's file the name to; a file that had that name goes, in the same step.
Result<> moveOver(const QString &from, const QString &to);
// Gives the file a second name, which must be free.
Result<> link(const QString &existing, const QString &name);
Result<> remove(const QString &path);
// Puts content under path in one step: written beside it (path + WorkingCopy::kPendingSuffix),
// flushed, renamed over path, and the directory flushed. So path holds its old content or the
// whole new one, also after a power cut. On failure the file beside is removed.
Result<> writeWhole(const QString &path, const QByteArray &content);

// True when something (also a dangling symbolic link) has this name.
bool exists(const QString &path);
// The file's inode number; fails when nothing has this name. A symbolic link is not followed.
Result<quint64> inode(const QString &path);

} // namespace DurableFiles
