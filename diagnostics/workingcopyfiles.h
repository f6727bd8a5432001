#pragma once

#include <QByteArray>
#include <QString>

// Lists the files of a working copy with their sizes and SHA-256 sums, leaving the web profile out.
class WorkingCopyFiles final
{
public:
    // One line an entry below directory, in path order: "size  sha256  path" for a file, the
    // target of a symbolic link (never followed), "unreadable: why" for a file that cannot be
    // read. The web profile (Diagnostics::kWebProfileDirectory at the top) is not walked, and
    // the file leftOut (an absolute path, e.g. the archive being written there) not listed.
    static QByteArray listing(const QString &directory, const QString &leftOut = {});

    // The file's SHA-256 in lower-case hex; empty, with *error set, when it cannot be read.
    static QByteArray sha256(const QString &path, QString *error = nullptr);

private:
    static void list(const QString &top, const QString &directory, const QString &leftOut, QByteArray &lines);
};
