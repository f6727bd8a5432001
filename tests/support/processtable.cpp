#include "processtable.h"

#include <QDir>
#include <QFileInfo>

QList<qint64> ProcessTable::running(const QString &path)
{
    const QString program = QFileInfo(path).canonicalFilePath();
    QList<qint64> pids;
    if (program.isEmpty())
        return pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (isPid && programFile(pid) == program)
            pids.append(pid);
    }
    return pids;
}

QString ProcessTable::workingDirectory(qint64 pid)
{
    return QFile::symLinkTarget(QStringLiteral("/proc/%1/cwd").arg(pid));
}

QString ProcessTable::programFile(qint64 pid)
{
    return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
}
