#pragma once

#include "installjournal.h"
#include "core/result.h"
#include "probationrecord.h"
#include "updatefile.h"

#include <QObject>
#include <QString>
#include <QTime>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;

// Fetches every file of an update into a staging file beside its target and, once all of them
// have arrived intact and are on the disk, installs them together and records the version: an
// existing target is swapped with its new file in one step and set aside under its "_old_" name.
// An install journal, written before the first change, lets the next start put everything back
// after a crash; when any step fails, everything is put back at once. So an update is installed
// whole or not at all, and each target always holds its old or its new file. An installed
// version is on probation: its probation record, written with it, keeps what the install changed
// until the version has proved itself.
class UpdateInstaller final : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<QTime()>;

    // version: recorded as the installed version once every file is in place.
    // httpsOnly: every address must be https (because the check itself went over https).
    // timeOfDay gives the time for set-aside names; when empty, the local time of day is used.
    // The manager must outlive the installer.
    UpdateInstaller(QNetworkAccessManager *manager, const UpdateFileList &files, double version,
                    bool httpsOnly, Clock timeOfDay = {}, QObject *parent = nullptr);
    // Drops transfers still under way, as cancel() does.
    ~UpdateInstaller() override;

    // A transfer fails when no byte arrives for this long. Set it before start().
    void setTransferTimeout(std::chrono::milliseconds timeout);

    // Checks every entry and starts all transfers side by side; returns at once. finished()
    // follows later in every case, also when an entry is refused before anything is fetched.
    void start();
    // Drops the transfers still under way and their staging files; installs nothing and emits
    // no finished(). Does nothing once the update has finished.
    void cancel();

signals:
    void downloadProgress(qint64 bytesRead, qint64 totalBytes);
    // The update is installed, or nothing of it is: the result tells the first failure in a few
    // words.
    void finished(const Result<> &installed);

private:
    struct Transfer;
    enum class State { Idle, Downloading, Succeeded, Failed, Cancelled };

    QString inWorkingDirectory(const QString &relative) const;
    bool prepare();
    bool planDirectories(QStringList *toCreate);
    void removeLeftoverStagingFiles(const QString &directory);
    void store(Transfer &transfer);
    void transferFinished(Transfer &transfer);
    void install();
    ProbationRecord probationRecord() const;
    std::optional<QString> freeSetAsideName(const Transfer &transfer, const QTime &now, QStringList *taken) const;
    void fail(const QString &why);
    void finishLater();
    void dropTransfers();
    void putBack();

    QNetworkAccessManager *manager;
    // The working directory when the update started; every name is resolved against it.
    QString root;
    // The running program's file when the update started.
    QString programPath;
    UpdateFileList files;
    double version;
    bool httpsOnly;
    Clock timeOfDay;
    std::chrono::milliseconds transferTimeout;
    State state = State::Idle;
    int pending = 0;
    QString error;
    std::vector<std::unique_ptr<Transfer>> transfers;
    // Written before the first directory or staging file is made, and again with the set-aside
    // names before the first target is touched.
    std::optional<InstallJournal> journal;
};
