/*
 * Tidies up after earlier updates at start: both entry points roll back an interrupted install,
 * and forTill() then collects the set-aside files still needed and removes the rest.
 */
#include "starttidy.h"

#include "installjournal.h"
#include "probationrecord.h"
#include "replacedfilecleanup.h"

#include <QDir>
#include <QString>
#include <QStringList>

#include <optional>

namespace StartTidy {

namespace {

// The working directory, and the program's directory when that is another one.
QStringList probationDirectories(const QString &programDirectory)
{
    const QString working = QDir::currentPath();
    if (QDir(working).canonicalPath() == QDir(programDirectory).canonicalPath())
        return {working};
    return {working, programDirectory};
}

} // namespace

void forPutBack()
{
    InstallJournal::recover();
}

void forTill(const QString &programDirectory)
{
    InstallJournal::recover();
    QStringList kept;
    for (const QString &directory : probationDirectories(programDirectory)) {
        const std::optional<QStringList> files = ProbationRecord::keptFiles(directory);
        // Nothing differs from an empty list here: an empty list keeps no files, while nothing
        // stops the whole cleanup, whichever directory it came from.
        if (!files)
            return;
        kept += *files;
    }
    ReplacedFileCleanup::run(programDirectory, kept);
}

} // namespace StartTidy
