#include "workingcopyfiles.h"

#include "diagnosticsconstants.h"
#include "update/sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

constexpr qint64 kReadBlockBytes = 1024 * 1024;

QByteArray line(const QString &size, const QString &what, const QString &path)
{
    return QStringLiteral("%1  %2  %3\n").arg(size, 12).arg(what, -64).arg(path).toUtf8();
}

} // namespace

QByteArray WorkingCopyFiles::listing(const QString &directory, const QString &leftOut)
{
    QByteArray lines;
    list(QDir(directory).absolutePath(), QDir(directory).absolutePath(), QDir::cleanPath(leftOut), lines);
    return lines;
}

void WorkingCopyFiles::list(const QString &top, const QString &directory, const QString &leftOut, QByteArray &lines)
{
    const QDir dir(directory);
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                    QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString path = entry.absoluteFilePath();
        const QString relative = QDir(top).relativeFilePath(path);
        if (path == leftOut || (directory == top && entry.fileName() == QLatin1String(Diagnostics::kWebProfileDirectory)))
            continue;
        if (entry.isSymLink()) {
            lines += line(QStringLiteral("-"), QStringLiteral("link to ") + entry.symLinkTarget(), relative);
        } else if (entry.isDir()) {
            list(top, path, leftOut, lines);
        } else if (entry.isFile()) {
            QString error;
            const QByteArray sum = sha256(path, &error);
            lines += line(QString::number(entry.size()), sum.isEmpty() ? QStringLiteral("unreadable: ") + error : QString::fromLatin1(sum),
                          relative);
        } else {
            lines += line(QStringLiteral("-"), QStringLiteral("not a file"), relative);
        }
    }
}

QByteArray WorkingCopyFiles::sha256(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return {};
    }
    Sha256 hash;
    QByteArray block(kReadBlockBytes, Qt::Uninitialized);
    qint64 read = 0;
    while ((read = file.read(block.data(), block.size())) > 0)
        hash.addData(block.constData(), read);
    if (read < 0) {
        if (error)
            *error = file.errorString();
        return {};
    }
    return hash.hexResult();
}
