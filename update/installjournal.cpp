#include "installjournal.h"

#include "updatelog.h"

#include "config/configkeys.h"
#include "core/durablefiles.h"
#include "installedversion.h"
#include "probationrecord.h"
#include "updateconstants.h"
#include "updatetarget.h"
#include "core/workingcopy.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>


namespace {

constexpr char kVersionField[] = "version";
constexpr char kPreviousVersionField[] = "previousVersion";
constexpr char kCreatedDirectoriesField[] = "createdDirectories";
constexpr char kFilesField[] = "files";
constexpr char kTargetField[] = "target";
constexpr char kStagedField[] = "staged";
constexpr char kSetAsideField[] = "setAside";
constexpr char kNewFileField[] = "newFile";

QString journalIn(const QString &root)
{
    return root + QLatin1Char('/') + QLatin1String(WorkingCopy::kJournalFile);
}

QString pendingJournalIn(const QString &root)
{
    return journalIn(root) + QLatin1String(WorkingCopy::kPendingSuffix);
}

} // namespace

InstallJournal::InstallJournal(const QString &root)
    : root(root)
{
}

bool InstallJournal::exists(const QString &root)
{
    return DurableFiles::exists(journalIn(root));
}

std::optional<InstallJournal> InstallJournal::load(const QString &root)
{
    QFile file(journalIn(root));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject record = document.object();

    InstallJournal journal(root);
    // Every path the journal names lies inside the working directory, as this program writes
    // them; a journal that names one outside (written by hand, or by something hostile) is not
    // acted on, so a recovery never touches a file elsewhere.
    bool outside = false;
    const auto inside = [&journal, &outside](const QJsonValue &value) {
        const std::optional<QString> relative = UpdateTarget::insideWorkingDirectory(value.toString());
        if (!relative || relative->isEmpty()) {
            outside = true;
            qCWarning(lcUpdate).noquote() << "update: the install journal names a path outside the working directory:"
                                          << value.toString();
            return QString();
        }
        return journal.absolute(*relative);
    };
    journal.version = record.value(QLatin1String(kVersionField)).toDouble();
    const QJsonValue previous = record.value(QLatin1String(kPreviousVersionField));
    if (previous.isString())
        journal.previousVersion = previous.toString();
    for (const QJsonValue &directory : record.value(QLatin1String(kCreatedDirectoriesField)).toArray())
        journal.createdDirectories.append(inside(directory));
    for (const QJsonValue &value : record.value(QLatin1String(kFilesField)).toArray()) {
        const QJsonObject entry = value.toObject();
        TargetReplacement replacement;
        replacement.target = inside(entry.value(QLatin1String(kTargetField)));
        replacement.staged = inside(entry.value(QLatin1String(kStagedField)));
        const QJsonValue setAside = entry.value(QLatin1String(kSetAsideField));
        if (!setAside.toString().isEmpty())
            replacement.setAside = inside(setAside);
        // A number of 64 bits does not fit a JSON number; it is kept as text.
        replacement.newFile = entry.value(QLatin1String(kNewFileField)).toString().toULongLong();
        journal.replacements.append(replacement);
    }
    if (outside)
        return std::nullopt;
    return journal;
}

void InstallJournal::recover()
{
    const QString root = QDir::currentPath();
    // A journal that was being written when the process ended never took effect.
    if (DurableFiles::exists(pendingJournalIn(root))) {
        // Dropped on purpose: a pending journal never takes effect, and one that stays is
        // removed again at the next start.
        (void)DurableFiles::remove(pendingJournalIn(root));
    }
    if (!exists(root))
        return;
    const std::optional<InstallJournal> journal = load(root);
    if (!journal) {
        // Written in one step, so it is never half there; what cannot be read cannot be undone.
        qCWarning(lcUpdate) << "update: removing an install journal that cannot be read:" << journalIn(root);
        if (const Result<> removed = DurableFiles::remove(journalIn(root)); !removed)
            qCWarning(lcUpdate).noquote() << "update: cannot remove the install journal:" << removed.error();
        return;
    }
    if (const Result<> rolledBack = journal->rollBack(); !rolledBack)
        qCWarning(lcUpdate) << "update: cannot roll back the interrupted update, the next start tries again:" << rolledBack.error();
}

Result<> InstallJournal::save() const
{
    QJsonObject record;
    record.insert(QLatin1String(kVersionField), version);
    record.insert(QLatin1String(kPreviousVersionField), previousVersion ? QJsonValue(*previousVersion) : QJsonValue());
    QJsonArray directories;
    for (const QString &directory : createdDirectories)
        directories.append(relative(directory));
    record.insert(QLatin1String(kCreatedDirectoriesField), directories);
    QJsonArray files;
    for (const TargetReplacement &replacement : replacements) {
        QJsonObject entry;
        entry.insert(QLatin1String(kTargetField), relative(replacement.target));
        entry.insert(QLatin1String(kStagedField), relative(replacement.staged));
        entry.insert(QLatin1String(kSetAsideField), replacement.setAside.isEmpty() ? QString() : relative(replacement.setAside));
        entry.insert(QLatin1String(kNewFileField), QString::number(replacement.newFile));
        files.append(entry);
    }
    record.insert(QLatin1String(kFilesField), files);

    // A journal is there whole or not.
    if (!DurableFiles::writeWhole(path(), QJsonDocument(record).toJson()))
        return Failure{QStringLiteral("%1: cannot write the install journal").arg(QLatin1String(WorkingCopy::kJournalFile))};
    return {};
}

Result<> InstallJournal::rollBack() const
{
    QStringList failed;
    QStringList touched;
    for (auto it = replacements.crbegin(); it != replacements.crend(); ++it) {
        if (const Result<> undone = it->undo(); !undone)
            failed.append(relative(it->target) + QStringLiteral(": ") + undone.error());
        touched.append(it->target);
    }
    // The old files are back on the disk before anything says the update is gone.
    if (const Result<> flushed = DurableFiles::syncDirectoriesOf(touched); !flushed)
        failed.append(QStringLiteral("cannot flush the old files to the disk: ") + flushed.error());
    if (!failed.isEmpty())
        return Failure{failed.join(QStringLiteral("; "))};

    // The probation record this update wrote goes with it; one of an earlier version stays.
    const Result<std::optional<ProbationRecord>> probation = ProbationRecord::load(root);
    if (probation && probation.value() && probation.value()->version == version) {
        if (Result<> removed = probation.value()->remove(); !removed)
            return removed;
    }

    if (InstalledVersion::read() == version) {
        if (Result<> restored = InstalledVersion::restore(previousVersion); !restored)
            return restored;
    }

    // Innermost first; a directory that holds other files stays.
    for (auto it = createdDirectories.crbegin(); it != createdDirectories.crend(); ++it)
        QDir().rmdir(*it);
    // Dropped on purpose: an empty directory that comes back after a power cut is harmless; the
    // journal's removal below is what counts, and it is synced on its own.
    (void)DurableFiles::syncDirectoriesOf(createdDirectories);
    return remove();
}

Result<> InstallJournal::remove() const
{
    if (DurableFiles::remove(path()) && DurableFiles::sync(root))
        return {};
    return Failure{QStringLiteral("%1: cannot remove the install journal").arg(QLatin1String(WorkingCopy::kJournalFile))};
}

QString InstallJournal::path() const
{
    return journalIn(root);
}

QString InstallJournal::relative(const QString &absolute) const
{
    const QString prefix = root + QLatin1Char('/');
    return absolute.startsWith(prefix) ? absolute.mid(prefix.size()) : absolute;
}

QString InstallJournal::absolute(const QString &relative) const
{
    return root + QLatin1Char('/') + relative;
}
