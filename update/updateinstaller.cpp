#include "updateinstaller.h"

#include "updateconstants.h"
#include "updatetarget.h"

#include <QCryptographicHash>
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
    bool stagingOpened = false;
    QCryptographicHash hash{QCryptographicHash::Sha256};
    // A, once the previous T has been set aside.
    QString setAside;
    bool installed = false;
};

UpdateInstaller::UpdateInstaller(QNetworkAccessManager *manager, const UpdateFileList &files,
                                 bool httpsOnly, Clock timeOfDay, QObject *parent)
    : QObject(parent)
    , manager(manager)
    , files(files)
    , httpsOnly(httpsOnly)
    , timeOfDay(timeOfDay ? std::move(timeOfDay) : Clock(&QTime::currentTime))
{
}

UpdateInstaller::~UpdateInstaller()
{
    cancel();
}

void UpdateInstaller::setCommit(Commit commit)
{
    this->commit = std::move(commit);
}

void UpdateInstaller::start()
{
    if (state != State::Idle)
        return;
    state = State::Downloading;
    root = QDir::currentPath();
    if (!prepare())
        return;

    pending = int(transfers.size());
    for (qsizetype i = 0; i < qsizetype(transfers.size()); ++i) {
        Transfer &transfer = *transfers[i];
        QNetworkRequest request(transfer.target.url);
        // A redirection is an answer of its own, not a way to fetch the file from elsewhere.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply *reply = manager->get(request);
        reply->setProperty(Update::kFilePathProperty, files.at(i).filePath);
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

// Checks the whole answer before anything is fetched, then opens a staging file beside each
// target, creating missing directories.
bool UpdateInstaller::prepare()
{
    QSet<QString> targets;
    for (const UpdateFile &file : std::as_const(files)) {
        QString why;
        const UpdateTarget target = UpdateTarget::resolve(file, httpsOnly, &why);
        if (!target.isValid()) {
            fail(why);
            return false;
        }
        if (targets.contains(target.target())) {
            fail(QStringLiteral("%1: named twice in the update").arg(target.target()));
            return false;
        }
        targets.insert(target.target());
        transfers.push_back(std::make_unique<Transfer>(target));
    }

    for (const auto &transfer : transfers)
        removeLeftoverStagingFiles(transfer->target.directory);

    for (const auto &transfer : transfers) {
        if (!makeDirectory(transfer->target.directory))
            return false;
        transfer->staging.setFileName(inWorkingDirectory(transfer->target.stagingName()));
        transfer->stagingOpened = transfer->staging.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
        if (!transfer->stagingOpened) {
            fail(QStringLiteral("%1: %2").arg(transfer->target.stagingName(), transfer->staging.errorString()));
            return false;
        }
    }
    return true;
}

// Creates directory with every missing parent, remembering what it created so that a failed
// update leaves no empty directories behind.
bool UpdateInstaller::makeDirectory(const QString &directory)
{
    if (directory.isEmpty())
        return true;
    QString path;
    for (const QString &part : directory.split(QLatin1Char('/'))) {
        path = path.isEmpty() ? part : path + QLatin1Char('/') + part;
        const QString absolute = inWorkingDirectory(path);
        const QFileInfo info(absolute);
        if (info.isDir())
            continue;
        if (info.exists() || !QDir().mkdir(absolute)) {
            fail(QStringLiteral("%1: cannot create the directory").arg(path));
            return false;
        }
        createdDirectories.append(absolute);
    }
    return true;
}

// Staging files of an interrupted update stay where they were, also outside the program's
// directory that the start-up cleanup walks: each attempt clears those beside its own targets.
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

    if (reply->error() != QNetworkReply::NoError) {
        fail(QStringLiteral("%1: %2").arg(name, reply->errorString()));
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299) {
        fail(QStringLiteral("%1: the service answered %2 %3")
                     .arg(name).arg(status)
                     .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
        return;
    }
    store(transfer);
    if (state != State::Downloading)
        return;
    transfer.staging.close();
    if (transfer.staging.error() != QFileDevice::NoError) {
        fail(QStringLiteral("%1: %2").arg(transfer.target.stagingName(), transfer.staging.errorString()));
        return;
    }
    if (!transfer.target.sha256.isEmpty() && transfer.hash.result().toHex() != transfer.target.sha256) {
        fail(QStringLiteral("%1: the content does not match its SHA256 sum").arg(name));
        return;
    }
    transfer.reply = nullptr;
    reply->deleteLater();

    if (pending == 0)
        install();
}

// Every file has arrived: set aside what each replaces and move the new files in, in answer
// order. Any failure puts back what this run has changed.
void UpdateInstaller::install()
{
    for (const auto &transfer : transfers) {
        const QString name = transfer->target.target();
        qDebug() << "update directory" << transfer->target.directory;
        qDebug() << "update target" << name;
        const QString target = inWorkingDirectory(name);

        const QFileInfo existing(target);
        if (existing.exists() || existing.isSymLink()) {
            if (existing.isDir() && !existing.isSymLink()) {
                fail(QStringLiteral("%1: a directory is in the way").arg(name));
                return;
            }
            const QString setAsideName = transfer->target.setAsideName(timeOfDay());
            const QString setAside = inWorkingDirectory(setAsideName);
            // The new file takes the permissions of the one it replaces, so a program stays
            // executable.
            QFile::setPermissions(transfer->staging.fileName(), QFile::permissions(target));
            // Never replaces: when the set-aside name is taken, the update fails.
            if (!QFile::rename(target, setAside)) {
                fail(QStringLiteral("%1: cannot set it aside as %2").arg(name, setAsideName));
                return;
            }
            transfer->setAside = setAside;
        }
        if (!QFile::rename(transfer->staging.fileName(), target)) {
            fail(QStringLiteral("%1: cannot move the new file in place").arg(name));
            return;
        }
        transfer->installed = true;
    }
    QString why;
    if (commit && !commit(&why)) {
        fail(why);
        return;
    }
    state = State::Succeeded;
    finishLater();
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
    removeStagingFiles();
    removeCreatedDirectories();
    finishLater();
}

void UpdateInstaller::cancel()
{
    if (state != State::Downloading)
        return;
    state = State::Cancelled;
    pending = 0;
    dropTransfers();
    removeStagingFiles();
    removeCreatedDirectories();
}

// finished() always arrives from the event loop, never from inside start() or a reply's signal.
void UpdateInstaller::finishLater()
{
    QMetaObject::invokeMethod(this, &UpdateInstaller::finished, Qt::QueuedConnection);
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

// Undoes the install in reverse order: the new file goes, the set-aside one takes its name again.
void UpdateInstaller::putBack()
{
    for (auto it = transfers.rbegin(); it != transfers.rend(); ++it) {
        Transfer &transfer = **it;
        const QString target = inWorkingDirectory(transfer.target.target());
        if (transfer.installed) {
            QFile::remove(target);
            transfer.installed = false;
        }
        if (!transfer.setAside.isEmpty()) {
            if (!QFile::rename(transfer.setAside, target))
                qDebug() << "update: cannot put back" << transfer.setAside << "as" << target;
            transfer.setAside.clear();
        }
    }
}

void UpdateInstaller::removeStagingFiles()
{
    for (const auto &transfer : transfers) {
        if (!transfer->stagingOpened)
            continue;
        transfer->staging.close();
        QFile::remove(transfer->staging.fileName());
    }
}

void UpdateInstaller::removeCreatedDirectories()
{
    // Innermost first; a directory that is not empty stays.
    for (auto it = createdDirectories.crbegin(); it != createdDirectories.crend(); ++it)
        QDir().rmdir(*it);
    createdDirectories.clear();
}

int UpdateInstaller::pendingDownloads() const
{
    return pending;
}

bool UpdateInstaller::isFinished() const
{
    return state == State::Succeeded || state == State::Failed;
}

bool UpdateInstaller::succeeded() const
{
    return state == State::Succeeded;
}

QString UpdateInstaller::errorString() const
{
    return error;
}
