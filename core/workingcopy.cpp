#include "workingcopy.h"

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
    // The log and its older files.
    if (isTop && target.startsWith(QLatin1String(kLogFile)))
        return true;
    return top == QLatin1String(kWebProfileDirectory);
}

} // namespace WorkingCopy
