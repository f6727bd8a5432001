#include "replacedfilecleanup.h"

#include "updateconstants.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QString>

void ReplacedFileCleanup::run(const QString &directory, const QStringList &kept)
{
    // By their canonical paths, so that a working directory reached through a link is the same.
    QSet<QString> keep;
    for (const QString &path : kept)
        keep.insert(QFileInfo(path).canonicalFilePath());
    keep.remove(QString());

    // Without QDirIterator::FollowSymlinks the walk does not enter linked directories, and
    // without QDir::Hidden it skips hidden entries.
    QDirIterator walk(directory, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QFileInfo entry = walk.nextFileInfo();
        if (entry.fileName().startsWith(QLatin1String(Update::kSetAsidePrefix), Qt::CaseSensitive)
                && !keep.contains(entry.canonicalFilePath()))
            QFile::remove(entry.absoluteFilePath());
    }
}
