#pragma once

#include <QByteArray>
#include <QString>

// Lists the files of a working copy with their sizes and SHA-256 sums, leaving the web profile out.
namespace WorkingCopyFiles {

// One line an entry below directory, in path order: "size  sha256  path" for a file, the
// target of a symbolic link (never followed), "unreadable: why" for a file that cannot be
// read. The web profile (WorkingCopy::kWebProfileDirectory at the top) and its set-aside
// copies are not walked, and the file leftOut (an absolute path, e.g. the archive being
// written there) not listed.
QByteArray listing(const QString &directory, const QString &leftOut = {});

} // namespace WorkingCopyFiles
