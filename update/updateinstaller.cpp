#include "updateinstaller.h"

#include "config/configkeys.h"
#include "net/replyverdict.h"
#include "core/durablefiles.h"
#include "installedversion.h"
#include "probationrecord.h"
#include "core/sha256.h"
#include "core/workingcopy.h"
#include "updateconstants.h"
#include "updatelog.h"
#include "updatetarget.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSet>


struct UpdateInstaller::Transfer
{
    explicit Transfer(const UpdateTarget &target) : target(target) {}

    UpdateTarget target;
    QPointer<QNetworkReply> reply;
    QFile staging;
    Sha256 hash;
    // The SHA-256 of the complete file, lower-case hex.
    QByteArray sum;
    // The staged file's inode once it is complete.
    quint64 inode = 0;
};

UpdateInstaller::UpdateInstaller(QNetworkAccessManager *manager, const UpdateFileList &files, double version,
                                 bool httpsOnly, Clock timeOfDay, QObject *parent)
    : QObject(parent)
    , manager(manager)
    , files(files)
    , version(version)
    , httpsOnly(httpsOnly)
    , timeOfDay(timeOfDay ? std::move(timeOfDay) : Clock(&QTime::currentTime))
    , transferTimeout(Config::kDefaultUpdateTransferTimeout)
{
}

UpdateInstaller::~UpdateInstaller()
{
    cancel();
}

void UpdateInstaller::setTransferTimeout(std::chrono::milliseconds timeout)
{
    transferTimeout = timeout;
}

void UpdateInstaller::start()
{
    if (state != State::Idle)
        return;
    state = State::Downloading;
    root = QDir::currentPath();
    // Taken before anything is renamed: on Linux the path follows the running program's file.
    programPath = QCoreApplication::applicationFilePath();
    if (!prepare())
        return;

    pending = int(transfers.size());
    for (const auto &entry : transfers) {
        Transfer &transfer = *entry;
        QNetworkRequest request(transfer.target.url);
        // A redirection is an answer of its own, not a way to fetch the file from elsewhere.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // Aborts the transfer once no byte has arrived for this long.
        request.setTransferTimeout(int(transferTimeout.count()));
        QNetworkReply *reply = manager->get(request);
        // The content goes to disk as it arrives; the network layer holds no more than this.
        reply->setReadBufferSize(Update::kReadBufferBytes);
        transfer.reply = reply;
        connect(reply, &QNetworkReply::downloadProgress, this, &UpdateInstaller::downloadProgress);
        connect(reply, &QNetworkReply::readyRead, this, [this, &transfer] { store(transfer); });
        connect(reply, &QNetworkReply::finished, this, [this, &transfer] { transferFinished(transfer); });
    }
    if (transfers.empty()) {
        state = State::Succeeded;
        finishLater();
    }
}

// Qt reads a relative name that starts with ':' as a resource, so every name is made absolute
// before it reaches the file system.
QString UpdateInstaller::inWorkingDirectory(const QString &relative) const
{
    return root + QLatin1Char('/') + relative;
}

// Checks the whole answer before anything is fetched, writes the journal, then opens a staging
// file beside each target, creating missing directories.
bool UpdateInstaller::prepare()
{
    if (InstallJournal::exists(root)) {
        fail(QStringLiteral("an interrupted update could not be put back yet"));
        return false;
    }

    QSet<QString> targets;
    for (const UpdateFile &file : std::as_const(files)) {
        const Result<UpdateTarget> resolved = UpdateTarget::resolve(file, httpsOnly);
        if (!resolved) {
            fail(resolved.error());
            return false;
        }
        const UpdateTarget &target = resolved.value();
        if (targets.contains(target.target())) {
            fail(QStringLiteral("%1: named twice in the update").arg(target.target()));
            return false;
        }
        targets.insert(target.target());
        // A link below the working copy could take the file (or its set-aside copy) elsewhere.
        if (const Result<> plain = WorkingCopy::refuseLinks(root, target.target()); !plain) {
            fail(plain.error());
            return false;
        }
        transfers.push_back(std::make_unique<Transfer>(target));
    }

    for (const auto &transfer : transfers)
        removeLeftoverStagingFiles(transfer->target.directory);

    QStringList toCreate;
    if (!planDirectories(&toCreate))
        return false;
    InstallJournal record(root);
    record.version = version;
    record.previousVersion = InstalledVersion::stored();
    record.createdDirectories = toCreate;
    for (const auto &transfer : transfers) {
        TargetReplacement replacement;
        replacement.target = inWorkingDirectory(transfer->target.target());
        replacement.staged = inWorkingDirectory(transfer->target.stagingName());
        record.replacements.append(replacement);
    }
    if (const Result<> saved = record.save(); !saved) {
        fail(saved.error());
        return false;
    }
    journal = record;

    for (const QString &directory : std::as_const(toCreate)) {
        if (!QDir().mkdir(directory)) {
            fail(QStringLiteral("%1: cannot create the directory").arg(directory.mid(root.size() + 1)));
            return false;
        }
    }
    for (const auto &transfer : transfers) {
        transfer->staging.setFileName(inWorkingDirectory(transfer->target.stagingName()));
        if (!transfer->staging.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            fail(QStringLiteral("%1: %2").arg(transfer->target.stagingName(), transfer->staging.errorString()));
            return false;
        }
    }
    return true;
}

// The missing directories of every target, outermost first, as absolute paths.
bool UpdateInstaller::planDirectories(QStringList *toCreate)
{
    for (const auto &transfer : transfers) {
        const QString &directory = transfer->target.directory;
        if (directory.isEmpty())
            continue;
        QString path;
        for (const QString &part : directory.split(QLatin1Char('/'))) {
            path = path.isEmpty() ? part : path + QLatin1Char('/') + part;
            const QString absolute = inWorkingDirectory(path);
            if (toCreate->contains(absolute))
                continue;
            const QFileInfo info(absolute);
            if (info.isDir())
                continue;
            if (info.exists() || info.isSymLink()) {
                fail(QStringLiteral("%1: cannot create the directory").arg(path));
                return false;
            }
            toCreate->append(absolute);
        }
    }
    return true;
}

// Staging files of an interrupted update that no journal named (or whose journal could not be
// read) stay where they were, also outside the program's directory that the start-up cleanup
// walks: each attempt clears those beside its own targets.
void UpdateInstaller::removeLeftoverStagingFiles(const QString &directory)
{
    const QString absolute = directory.isEmpty() ? root : inWorkingDirectory(directory);
    // QDir::System also lists symbolic links whose target is gone.
    QDirIterator walk(absolute, QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    while (walk.hasNext()) {
        const QFileInfo entry = walk.nextFileInfo();
        if (entry.fileName().startsWith(QLatin1String(Update::kStagingPrefix), Qt::CaseSensitive))
            QFile::remove(entry.filePath());
    }
}

void UpdateInstaller::store(Transfer &transfer)
{
    if (state != State::Downloading || !transfer.reply)
        return;
    const QByteArray chunk = transfer.reply->readAll();
    if (chunk.isEmpty())
        return;
    if (transfer.staging.write(chunk) != chunk.size()) {
        fail(QStringLiteral("%1: %2").arg(transfer.target.stagingName(), transfer.staging.errorString()));
        return;
    }
    transfer.hash.addData(chunk);
}

void UpdateInstaller::transferFinished(Transfer &transfer)
{
    if (state != State::Downloading || !transfer.reply)
        return;
    QNetworkReply *reply = transfer.reply;
    const QString &name = transfer.target.fileName;
    --pending;

    const ReplyVerdict verdict(*reply);
    if (verdict.kind() == ReplyVerdict::Kind::Cancelled) {
        // The installer drops its replies before it aborts them: this one was given up by the
        // network layer's transfer timeout.
        fail(QStringLiteral("%1: no data for %2 s").arg(name).arg(transferTimeout.count() / 1000.0));
        return;
    }
    if (verdict.kind() == ReplyVerdict::Kind::NetworkFailed) {
        fail(QStringLiteral("%1: %2").arg(name, verdict.errorText()));
        return;
    }
    if (!verdict.isSuccess()) {
        fail(QStringLiteral("%1: ").arg(name) + QLatin1String(Update::kServiceAnsweredText) + verdict.statusText());
        return;
    }
    store(transfer);
    if (state != State::Downloading)
        return;
    // On the disk before any target is touched, so a power cut cannot leave an empty new file.
    if (const Result<> flushed = DurableFiles::sync(transfer.staging); !flushed) {
        fail(QStringLiteral("%1: cannot flush it to the disk: %2").arg(transfer.target.stagingName(), flushed.error()));
        return;
    }
    transfer.staging.close();
    if (transfer.staging.error() != QFileDevice::NoError) {
        fail(QStringLiteral("%1: %2").arg(transfer.target.stagingName(), transfer.staging.errorString()));
        return;
    }
    // The journal tells the new file by its inode, whatever name a crash leaves it under.
    const Result<quint64> inode = DurableFiles::inode(transfer.staging.fileName());
    if (!inode) {
        fail(QStringLiteral("%1: %2").arg(transfer.target.stagingName(), inode.error()));
        return;
    }
    transfer.inode = inode.value();
    transfer.sum = transfer.hash.hexResult();
    if (!transfer.target.sha256.isEmpty() && transfer.sum != transfer.target.sha256) {
        fail(QStringLiteral("%1: the content does not match its SHA256 sum").arg(name));
        return;
    }
    transfer.reply = nullptr;
    reply->deleteLater();

    if (pending == 0)
        install();
}

// Every file has arrived and is on the disk: record in the journal what is about to change, then
// put each new file in place, in answer order, and record the version. Any failure puts back
// what this run has changed.
void UpdateInstaller::install()
{
    const QTime now = timeOfDay();
    QStringList setAsideNames;
    QStringList staged;
    for (qsizetype i = 0; i < qsizetype(transfers.size()); ++i) {
        const Transfer &transfer = *transfers[i];
        TargetReplacement &replacement = journal->replacements[i];
        const QFileInfo existing(replacement.target);
        if (existing.exists() || existing.isSymLink()) {
            if (existing.isDir() && !existing.isSymLink()) {
                fail(QStringLiteral("%1: a directory is in the way").arg(transfer.target.target()));
                return;
            }
            const std::optional<QString> setAside = freeSetAsideName(transfer, now, &setAsideNames);
            if (!setAside) {
                fail(QStringLiteral("%1: no free name to set it aside").arg(transfer.target.target()));
                return;
            }
            replacement.setAside = inWorkingDirectory(*setAside);
            // The new file takes the permissions of the one it replaces, so a program stays
            // executable; flushed with the file.
            QFile::setPermissions(replacement.staged, QFile::permissions(replacement.target));
            if (!DurableFiles::sync(replacement.staged)) {
                fail(QStringLiteral("%1: cannot flush it to the disk").arg(transfer.target.stagingName()));
                return;
            }
        }
        replacement.newFile = transfer.inode;
        staged.append(replacement.staged);
    }
    // The staging files' names, and the directories made for them, on the disk as well.
    if (const Result<> flushed = DurableFiles::syncDirectoriesOf(staged + journal->createdDirectories); !flushed) {
        fail(QStringLiteral("cannot flush the new files to the disk: %1").arg(flushed.error()));
        return;
    }
    if (const Result<> saved = journal->save(); !saved) {
        fail(saved.error());
        return;
    }

    for (qsizetype i = 0; i < qsizetype(transfers.size()); ++i) {
        const UpdateTarget &target = transfers[i]->target;
        qCDebug(lcUpdate) << "update directory" << target.directory;
        qCDebug(lcUpdate) << "update target" << target.target();
        if (const Result<> applied = journal->replacements.at(i).apply(); !applied) {
            fail(QStringLiteral("%1: %2").arg(target.target(), applied.error()));
            return;
        }
    }
    // Every file in place on the disk before the version says so, and the version on the disk
    // before the journal goes.
    if (const Result<> flushed = DurableFiles::syncDirectoriesOf(staged); !flushed) {
        fail(QStringLiteral("cannot flush the installed files to the disk: %1").arg(flushed.error()));
        return;
    }
    if (const Result<> recorded = InstalledVersion::write(version); !recorded) {
        fail(recorded.error());
        return;
    }
    // The new version is on probation from here on; a crash before the journal goes puts back
    // this record with the update.
    if (const Result<> saved = probationRecord().save(); !saved) {
        fail(saved.error());
        return;
    }
    if (const Result<> removed = journal->remove(); !removed) {
        fail(removed.error());
        return;
    }
    journal.reset();
    state = State::Succeeded;
    finishLater();
}

// What the install changed, for the put-back of the version should it fail its probation.
ProbationRecord UpdateInstaller::probationRecord() const
{
    ProbationRecord record(root);
    record.version = version;
    record.previousVersion = journal->previousVersion;
    record.createdDirectories = journal->createdDirectories;
    for (qsizetype i = 0; i < qsizetype(transfers.size()); ++i) {
        const TargetReplacement &replacement = journal->replacements.at(i);
        record.files.append({replacement.target, replacement.setAside, transfers[i]->sum});
        if (!replacement.setAside.isEmpty() && replacement.target == programPath)
            record.previousProgram = replacement.setAside;
    }
    return record;
}

// A set-aside name beside the target that no file has and no other file of this update takes.
std::optional<QString> UpdateInstaller::freeSetAsideName(const Transfer &transfer, const QTime &now,
                                                         QStringList *taken) const
{
    for (int variant = 0; variant < Update::kMaxSetAsideVariants; ++variant) {
        const QString name = transfer.target.setAsideName(now, variant);
        if (!taken->contains(name) && !DurableFiles::exists(inWorkingDirectory(name))) {
            taken->append(name);
            return name;
        }
    }
    return std::nullopt;
}

void UpdateInstaller::fail(const QString &why)
{
    if (state != State::Downloading)
        return;
    state = State::Failed;
    error = why;
    pending = 0;
    dropTransfers();
    putBack();
    finishLater();
}

void UpdateInstaller::cancel()
{
    if (state != State::Downloading)
        return;
    state = State::Cancelled;
    pending = 0;
    dropTransfers();
    putBack();
}

// finished() always arrives from the event loop, never from inside start() or a reply's signal.
void UpdateInstaller::finishLater()
{
    QMetaObject::invokeMethod(
            this,
            [this] {
                if (state == State::Succeeded)
                    emit finished(Result<>());
                else
                    emit finished(Failure{error});
            },
            Qt::QueuedConnection);
}

void UpdateInstaller::dropTransfers()
{
    for (const auto &transfer : transfers) {
        QNetworkReply *reply = transfer->reply;
        transfer->reply = nullptr;
        if (!reply)
            continue;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

// Undoes whatever this run has changed, as the next start would after a crash. Should a step
// fail, the journal stays, and the next start tries again.
void UpdateInstaller::putBack()
{
    for (const auto &transfer : transfers)
        transfer->staging.close();
    if (!journal)
        return;
    if (const Result<> rolledBack = journal->rollBack(); !rolledBack)
        qCWarning(lcUpdate) << "update: cannot put back the update, the next start tries again:" << rolledBack.error();
    journal.reset();
}

