#include "probationrecord.h"

#include "core/durablefiles.h"
#include "installedversion.h"
#include "core/sha256.h"
#include "updateconstants.h"
#include "updatelog.h"
#include "updatetarget.h"

#include "config/configkeys.h"
#include "core/workingcopy.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>

namespace {

// The members of the record. The launcher (packaging/halvik-tessaro) reads the format members,
// the version, the previous program and both counts, and writes the count of failed starts.
constexpr char kFormatMember[] = "format";
constexpr char kCompatibleFormatMember[] = "compatibleFormat";
constexpr char kVersionMember[] = "version";
constexpr char kPreviousVersionMember[] = "previousVersion";
constexpr char kPreviousProgramMember[] = "previousProgram";
constexpr char kFilesMember[] = "files";
constexpr char kTargetMember[] = "target";
constexpr char kSetAsideMember[] = "setAside";
constexpr char kSha256Member[] = "sha256";
constexpr char kCreatedDirectoriesMember[] = "createdDirectories";
constexpr char kFailedStartsMember[] = "failedStarts";
constexpr char kWindowsShownMember[] = "windowsShown";

// The members of this program's format all suffice for a reader of the first format.
constexpr int kFirstFormat = 1;

QString recordIn(const QString &root)
{
    return root + QLatin1Char('/') + QLatin1String(WorkingCopy::kProbationFile);
}

// A whole non-negative number, or nothing.
std::optional<int> count(const QJsonValue &value)
{
    // A double without an exact whole value gives the default.
    const qint64 number = value.toInteger(-1);
    if (number < 0 || number > 1000000000)
        return std::nullopt;
    return int(number);
}

// The relative name as an absolute path inside root, or nothing when it is empty, absolute or
// climbs out: the record only ever names what the update changed in the working directory.
std::optional<QString> inside(const QString &root, const QJsonValue &value)
{
    const std::optional<QString> relative = UpdateTarget::insideWorkingDirectory(value.toString());
    if (!relative || relative->isEmpty())
        return std::nullopt;
    return root + QLatin1Char('/') + *relative;
}

} // namespace

ProbationRecord::ProbationRecord(const QString &root)
    : root(root)
{
}

bool ProbationRecord::exists(const QString &root)
{
    return DurableFiles::exists(recordIn(root));
}

Result<std::optional<ProbationRecord>> ProbationRecord::load(const QString &root, bool *tooNew)
{
    const auto refuse = [](const QString &why) {
        return Failure{QStringLiteral("%1: %2").arg(QLatin1String(WorkingCopy::kProbationFile), why)};
    };
    if (tooNew)
        *tooNew = false;
    QFile file(recordIn(root));
    if (!file.open(QIODevice::ReadOnly)) {
        if (!exists(root))
            return std::optional<ProbationRecord>();
        return refuse(file.errorString());
    }
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return refuse(QStringLiteral("not a record"));
    const QJsonObject stored = document.object();

    const std::optional<int> format = count(stored.value(QLatin1String(kFormatMember)));
    if (!format || *format < kFirstFormat)
        return refuse(QStringLiteral("no format"));
    if (*format > Update::kProbationFormat) {
        const std::optional<int> compatible = count(stored.value(QLatin1String(kCompatibleFormatMember)));
        if (!compatible || *compatible > Update::kProbationFormat) {
            if (tooNew)
                *tooNew = true;
            return refuse(QStringLiteral("format %1 needs a program that knows format %2 or newer, this one knows format %3")
                                  .arg(*format)
                                  .arg(compatible ? QString::number(*compatible) : QString::number(*format))
                                  .arg(Update::kProbationFormat));
        }
    }

    ProbationRecord record(root);
    record.stored = stored;
    const QJsonValue version = stored.value(QLatin1String(kVersionMember));
    if (!version.isDouble() || !std::isfinite(version.toDouble()))
        return refuse(QStringLiteral("no version"));
    record.version = version.toDouble();
    const QJsonValue previous = stored.value(QLatin1String(kPreviousVersionMember));
    if (previous.isString())
        record.previousVersion = previous.toString();
    const QJsonValue previousProgram = stored.value(QLatin1String(kPreviousProgramMember));
    if (!previousProgram.toString().isEmpty()) {
        const std::optional<QString> name = inside(root, previousProgram);
        if (!name)
            return refuse(QStringLiteral("the previous program lies outside the working directory"));
        record.previousProgram = *name;
    }
    for (const QJsonValue &value : stored.value(QLatin1String(kFilesMember)).toArray()) {
        const QJsonObject entry = value.toObject();
        const std::optional<QString> target = inside(root, entry.value(QLatin1String(kTargetMember)));
        const QJsonValue setAsideValue = entry.value(QLatin1String(kSetAsideMember));
        const std::optional<QString> setAside = inside(root, setAsideValue);
        if (!target || (!setAsideValue.toString().isEmpty() && !setAside))
            return refuse(QStringLiteral("a file lies outside the working directory"));
        record.files.append({*target, setAside.value_or(QString()), entry.value(QLatin1String(kSha256Member)).toString().toLatin1()});
    }
    for (const QJsonValue &value : stored.value(QLatin1String(kCreatedDirectoriesMember)).toArray()) {
        const std::optional<QString> directory = inside(root, value);
        if (!directory)
            return refuse(QStringLiteral("a directory lies outside the working directory"));
        record.createdDirectories.append(*directory);
    }
    record.failedStarts = count(stored.value(QLatin1String(kFailedStartsMember))).value_or(0);
    record.windowsShown = count(stored.value(QLatin1String(kWindowsShownMember))).value_or(0);
    return std::optional<ProbationRecord>(record);
}

std::optional<QStringList> ProbationRecord::keptFiles(const QString &root)
{
    const QString pending = recordIn(root) + QLatin1String(WorkingCopy::kPendingSuffix);
    if (DurableFiles::exists(pending)) {
        // Dropped on purpose: a pending record never takes effect, and one that stays is removed
        // again at the next start.
        (void)DurableFiles::remove(pending);
    }
    bool tooNew = false;
    const Result<std::optional<ProbationRecord>> record = load(root, &tooNew);
    if (record && record.value())
        return record.value()->setAsideFiles();
    if (record)
        return QStringList();
    const QString &why = record.error();
    if (tooNew) {
        qCInfo(lcUpdate).noquote() << "update: the set-aside files stay for the version on probation:" << why;
        return std::nullopt;
    }
    // Written in one step, so it is never half there; what cannot be read cannot be put back.
    qCWarning(lcUpdate).noquote() << "update: removing a probation record that cannot be used:" << why;
    if (const Result<> removed = DurableFiles::remove(recordIn(root)); !removed)
        qCWarning(lcUpdate).noquote() << "update: cannot remove the probation record:" << removed.error();
    return QStringList();
}

Result<> ProbationRecord::save() const
{
    QJsonObject record = stored;
    if (!record.contains(QLatin1String(kFormatMember))) {
        record.insert(QLatin1String(kFormatMember), Update::kProbationFormat);
        record.insert(QLatin1String(kCompatibleFormatMember), kFirstFormat);
    }
    record.insert(QLatin1String(kVersionMember), version);
    record.insert(QLatin1String(kPreviousVersionMember), previousVersion ? QJsonValue(*previousVersion) : QJsonValue());
    record.insert(QLatin1String(kPreviousProgramMember), previousProgram.isEmpty() ? QString() : relative(previousProgram));
    QJsonArray entries;
    for (const File &file : files) {
        QJsonObject entry;
        entry.insert(QLatin1String(kTargetMember), relative(file.target));
        entry.insert(QLatin1String(kSetAsideMember), file.setAside.isEmpty() ? QString() : relative(file.setAside));
        entry.insert(QLatin1String(kSha256Member), QString::fromLatin1(file.sha256));
        entries.append(entry);
    }
    record.insert(QLatin1String(kFilesMember), entries);
    QJsonArray directories;
    for (const QString &directory : createdDirectories)
        directories.append(relative(directory));
    record.insert(QLatin1String(kCreatedDirectoriesMember), directories);
    record.insert(QLatin1String(kFailedStartsMember), failedStarts);
    record.insert(QLatin1String(kWindowsShownMember), windowsShown);

    if (const Result<> written = DurableFiles::writeWhole(path(), QJsonDocument(record).toJson(QJsonDocument::Indented)); !written) {
        return Failure{QStringLiteral("%1: cannot write the probation record: %2")
                               .arg(QLatin1String(WorkingCopy::kProbationFile), written.error())};
    }
    return {};
}

Result<> ProbationRecord::remove() const
{
    Result<> removed = exists(root) ? DurableFiles::remove(path()) : Result<>();
    if (removed)
        removed = DurableFiles::sync(root);
    if (removed)
        return {};
    return Failure{QStringLiteral("%1: cannot remove the probation record: %2")
                           .arg(QLatin1String(WorkingCopy::kProbationFile), removed.error())};
}

Result<> ProbationRecord::end() const
{
    // The record first: a set-aside file that a cut leaves behind is no longer kept, and the next
    // start's cleanup removes it.
    if (Result<> removed = remove(); !removed)
        return removed;
    // Dropped on purpose: a set-aside file that cannot be removed now carries the set-aside
    // prefix, so the cleanup at the next start removes it.
    for (const QString &setAside : setAsideFiles())
        (void)DurableFiles::remove(setAside);
    (void)DurableFiles::syncDirectoriesOf(setAsideFiles());
    return {};
}

Result<> ProbationRecord::putBack() const
{
    QStringList failed;
    QStringList changed;
    QStringList touched;
    for (auto it = files.crbegin(); it != files.crend(); ++it) {
        touched.append(it->target);
        if (it->setAside.isEmpty()) {
            if (!DurableFiles::exists(it->target))
                continue;
            if (const Result<> removed = DurableFiles::remove(it->target); !removed)
                failed.append(relative(it->target) + QStringLiteral(": ") + removed.error());
            continue;
        }
        // Not there: put back by an earlier run, or by the launcher (the program).
        if (!DurableFiles::exists(it->setAside))
            continue;
        if (DurableFiles::exists(it->target) && Sha256::ofFile(it->target).valueOr(QByteArray()) != it->sha256) {
            changed.append(relative(it->target));
            continue;
        }
        if (const Result<> moved = DurableFiles::moveOver(it->setAside, it->target); !moved)
            failed.append(relative(it->target) + QStringLiteral(": ") + moved.error());
    }
    // The previous files are on the disk before anything says the version is gone.
    if (const Result<> flushed = DurableFiles::syncDirectoriesOf(touched); !flushed)
        failed.append(QStringLiteral("cannot flush the previous files to the disk: ") + flushed.error());
    if (!failed.isEmpty())
        return Failure{failed.join(QStringLiteral("; "))};

    if (Result<> putBack = InstalledVersion::putBack(version, previousVersion); !putBack)
        return putBack;
    // Innermost first; a directory that holds other files stays.
    for (auto it = createdDirectories.crbegin(); it != createdDirectories.crend(); ++it)
        QDir().rmdir(*it);
    // Dropped on purpose: an empty directory that comes back after a power cut is harmless.
    (void)DurableFiles::syncDirectoriesOf(createdDirectories);
    if (Result<> removed = remove(); !removed)
        return removed;
    if (!changed.isEmpty())
        qCWarning(lcUpdate).noquote() << "update: changed since the install, so left as they are:" << changed.join(QStringLiteral(", "));
    return {};
}

QStringList ProbationRecord::setAsideFiles() const
{
    QStringList names;
    for (const File &file : files) {
        if (!file.setAside.isEmpty())
            names.append(file.setAside);
    }
    return names;
}

QString ProbationRecord::path() const
{
    return recordIn(root);
}

QString ProbationRecord::relative(const QString &absolute) const
{
    const QString prefix = root + QLatin1Char('/');
    return absolute.startsWith(prefix) ? absolute.mid(prefix.size()) : absolute;
}
