#pragma once

#include <QStringList>

class QString;

// Removes the files that earlier updates set aside: every file below a directory, at any depth,
// whose name starts with "_old_", but those that a version on probation keeps.
namespace ReplacedFileCleanup {

// Walks directory and its subdirectories (hidden entries and symbolic links to directories
// are not entered) and removes every file whose own name starts with "_old_", compared
// case-sensitively, unless it is one of kept (absolute paths; the same file under another
// path to it counts as well). Directories stay, whatever their names. A file that cannot be
// removed stays silently; the next start tries again.
void run(const QString &directory, const QStringList &kept = {});

} // namespace ReplacedFileCleanup
