/*
 * Finds and measures processes by reading Linux's /proc afresh on each call, keeping nothing in
 * between. Processes may end while it reads, so an entry that can no longer be opened is passed
 * over.
 */
#include "processtable.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

QList<qint64> ProcessTable::running(const QString &path)
{
    const QString program = QFileInfo(path).canonicalFilePath();
    QList<qint64> pids;
    // programFile() is also empty for a process whose link cannot be read, so an empty path would
    // match those.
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

QList<qint64> ProcessTable::tree(qint64 root)
{
    QMultiHash<qint64, qint64> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // pid (name) state ppid ...: the name may hold blanks and parentheses, so read after the last ')'.
        const QByteArray line = stat.readAll();
        // For "812 (my app) S 1 ..." the text after ") " splits into "S", "1", and so on, which
        // puts the parent at index 1.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            children.insert(fields.at(1).toLongLong(), pid);
    }
    QList<qint64> pids{root};
    // The list grows while it is walked, so children found here have their own children looked up
    // later. An index survives the reallocation that would break an iterator.
    for (qsizetype i = 0; i < pids.size(); ++i)
        pids += children.values(pids.at(i));
    return pids;
}

double ProcessTable::treePssMiB(qint64 root)
{
    qint64 kilobytes = 0;
    for (const qint64 pid : tree(root)) {
        QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
        if (!rollup.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : rollup.readAll().split('\n')) {
            // The colon keeps out the Pss_ detail lines. "Pss: 2048 kB" adds 2048, which is 2 MiB.
            // Shared pages are split among their users, so the sum does not count them twice.
            if (line.startsWith("Pss:"))
                kilobytes += line.mid(4).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return kilobytes / 1024.0;
}
