#pragma once

#include <QList>
#include <QString>

#include <optional>

// One file of a new version as the service offers it: where it goes, where it comes from, and
// optionally the SHA-256 sum its content must have.
class UpdateFile final
{
public:
    UpdateFile(const QString &filePath, const QString &downloadUrl,
               const std::optional<QString> &sha256 = std::nullopt);

    bool operator==(const UpdateFile &other) const;
    bool operator!=(const UpdateFile &other) const { return !(*this == other); }

    // Directory, relative to the working directory; empty means the working directory.
    QString filePath;
    // Address of the content; never empty in a list the manifest reader returns.
    QString downloadUrl;
    // The sum as the service wrote it (expected: 64 hex digits); unset when the service gave none.
    std::optional<QString> sha256;
};

using UpdateFileList = QList<UpdateFile>;
