#include "workingcopy.h"

#include <QFileInfo>

namespace WorkingCopy {

bool isReserved(const QString &target)
{
    const QString top = target.section(QLatin1Char('/'), 0, 0);
    const bool isTop = top == target;
    const QString pending = QLatin1String(kPendingSuffix);
    for (const char *name : {kSettingsFile, kJournalFile, kProbationFile, kWorkingCopyVersionFile, kLockFile}) {
        if (isTop && (target == QLatin1String(name) || target == QLatin1String(name) + pending))
            return true;
    }
    // The log and its older files; the job database and its companion files.
    if (isTop && (target.startsWith(QLatin1String(kLogFile)) || target.startsWith(QLatin1String(kJobDatabaseFile))))
        return true;
    return top == QLatin1String(kWebProfileDirectory);
}

Result<> refuseLinks(const QString &root, const QString &relative)
{
    QString path = root;
    for (const QString &part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + part;
        // lstat: the entry itself, not what it points to.
        if (QFileInfo(path).isSymLink())
            return Failure{QStringLiteral("%1: %2 is a symbolic link").arg(relative, path.mid(root.size() + 1))};
    }
    return {};
}

} // namespace WorkingCopy
