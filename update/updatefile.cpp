/*
 * Stores an offered file's values unchecked and compares entries by them.
 */
#include "updatefile.h"

UpdateFile::UpdateFile(const QString &filePath, const QString &downloadUrl,
                       const std::optional<QString> &sha256)
    : filePath(filePath)
    , downloadUrl(downloadUrl)
    , sha256(sha256)
{
}

bool UpdateFile::operator==(const UpdateFile &other) const
{
    // Letter case counts, and an unset sum differs from an empty one.
    return filePath == other.filePath && downloadUrl == other.downloadUrl && sha256 == other.sha256;
}
