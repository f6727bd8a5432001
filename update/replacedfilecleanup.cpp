#include "replacedfilecleanup.h"

#include "updateconstants.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>

void ReplacedFileCleanup::run(const QString &directory)
{
    // Without QDirIterator::FollowSymlinks the walk does not enter linked directories, and
    // without QDir::Hidden it skips hidden entries.
    QDirIterator walk(directory, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QFileInfo entry = walk.nextFileInfo();
        if (entry.fileName().startsWith(QLatin1String(Update::kSetAsidePrefix), Qt::CaseSensitive))
            QFile::remove(entry.absoluteFilePath());
    }
}
