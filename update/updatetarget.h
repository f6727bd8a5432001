#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

class QTime;
class UpdateFile;

// Where one file of an update goes, taken from the service's answer and checked: the file name N
// from the download address, the directory D, the target T and the set-aside name A, all relative
// to the working directory with "/" as separator.
class UpdateTarget final
{
public:
    // Checks the entry and computes its names. An entry is refused (a failure that says why)
    // when its address is not http or https (https only when httpsOnly), when
    // its address does not end in a plain file name, when its directory is absolute or leaves
    // the working directory, when its SHA-256 sum is not 64 hex digits, or when its target is a
    // name the program keeps in the working directory (settings.ini, the update's records, the
    // log, the launcher's files, the web profile and what is in it).
    static Result<UpdateTarget> resolve(const UpdateFile &file, bool httpsOnly);
    // The path as a clean relative path inside the working directory ("" for the working
    // directory itself), or nothing when it is absolute or climbs out.
    static std::optional<QString> insideWorkingDirectory(const QString &filePath);

    // T: N in the working directory when D is empty, otherwise D + "/" + N.
    QString target() const;
    // A: "_old_" + HHmmss + "_" + N beside T; a variant above 0 gives
    // "_old_" + HHmmss + "-" + variant + "_" + N, for when A is taken.
    QString setAsideName(const QTime &timeOfDay, int variant = 0) const;
    // Where the content lies until the whole update is installed, beside T.
    QString stagingName() const;

    QUrl url;
    // D, normalised; empty for the working directory.
    QString directory;
    // N.
    QString fileName;
    // The expected SHA-256 sum in lower-case hex; empty when the service gave none.
    QByteArray sha256;

private:
    QString beside(const QString &name) const;
};
