#include "workingcopyfiles.h"

#include "core/webprofiledirectory.h"
#include "core/sha256.h"
#include "update/updateconstants.h"
#include "core/workingcopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QByteArray line(const QString &size, const QString &what, const QString &path)
{
    return QStringLiteral("%1  %2  %3\n").arg(size, 12).arg(what, -64).arg(path).toUtf8();
}

void list(const QString &top, const QString &directory, const QString &leftOut, QByteArray &lines)
{
    const QDir dir(directory);
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                    QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString path = entry.absoluteFilePath();
        const QString relative = QDir(top).relativeFilePath(path);
        if (path == leftOut
                || (directory == top && WebProfileDirectory::isProfileEntry(QLatin1String(WorkingCopy::kWebProfileDirectory),
                                                                            entry.fileName())))
            continue;
        if (entry.isSymLink()) {
            // Where a link leads is told, but for the web profile: not even its file names leave.
            const QString target = QDir(top).relativeFilePath(entry.symLinkTarget());
            const bool intoProfile = !target.startsWith(QLatin1String("../"))
                    && WebProfileDirectory::isProfileEntry(QLatin1String(WorkingCopy::kWebProfileDirectory),
                                                           target.section(QLatin1Char('/'), 0, 0));
            lines += line(QStringLiteral("-"),
                          intoProfile ? QStringLiteral("link into the web profile") : QStringLiteral("link to ") + entry.symLinkTarget(),
                          relative);
        } else if (entry.isDir()) {
            list(top, path, leftOut, lines);
        } else if (entry.isFile()) {
            const Result<QByteArray> sum = Sha256::ofFile(path);
            lines += line(QString::number(entry.size()), sum ? QString::fromLatin1(sum.value()) : QStringLiteral("unreadable: ") + sum.error(),
                          relative);
        } else {
            lines += line(QStringLiteral("-"), QStringLiteral("not a file"), relative);
        }
    }
}

} // namespace

QByteArray WorkingCopyFiles::listing(const QString &directory, const QString &leftOut)
{
    QByteArray lines;
    list(QDir(directory).absolutePath(), QDir(directory).absolutePath(), QDir::cleanPath(leftOut), lines);
    return lines;
}
