#pragma once

#include "updatefile.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTime>

#include <functional>
#include <memory>
#include <vector>

class QNetworkAccessManager;

// Fetches every file of an update into a staging file beside its target and, once all of them
// have arrived intact, installs them together: an existing target is set aside under its "_old_"
// name, then the staged file takes its place. When any step fails, everything installed so far is
// put back and every staging file removed, so an update is installed whole or not at all.
class UpdateInstaller final : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<QTime()>;
    // Records the installed update; returns false and says why when that fails.
    using Commit = std::function<bool(QString *error)>;

    // httpsOnly: every address must be https (because the check itself went over https).
    // timeOfDay gives the time for set-aside names; when empty, the local time of day is used.
    // The manager must outlive the installer.
    UpdateInstaller(QNetworkAccessManager *manager, const UpdateFileList &files, bool httpsOnly,
                    Clock timeOfDay = {}, QObject *parent = nullptr);
    // Drops transfers still under way, as cancel() does.
    ~UpdateInstaller() override;

    // Runs once every file is in place, before success is reported. When it fails, the update
    // fails like any other: everything is put back. Set it before start().
    void setCommit(Commit commit);

    // Checks every entry and starts all transfers side by side; returns at once. finished()
    // follows later in every case, also when an entry is refused before anything is fetched.
    void start();
    // Drops the transfers still under way and their staging files; installs nothing and emits
    // no finished(). Does nothing once the update has finished.
    void cancel();

    // Transfers not finished yet.
    int pendingDownloads() const;
    bool isFinished() const;
    // True once every file has been installed.
    bool succeeded() const;
    // The first failure in a few words; empty on success.
    QString errorString() const;

signals:
    void downloadProgress(qint64 bytesRead, qint64 totalBytes);
    // The update is installed (succeeded()) or nothing of it is (errorString()).
    void finished();

private:
    struct Transfer;
    enum class State { Idle, Downloading, Succeeded, Failed, Cancelled };

    QString inWorkingDirectory(const QString &relative) const;
    bool prepare();
    bool makeDirectory(const QString &directory);
    void removeLeftoverStagingFiles(const QString &directory);
    void store(Transfer &transfer);
    void transferFinished(Transfer &transfer);
    void install();
    void fail(const QString &why);
    void finishLater();
    void dropTransfers();
    void putBack();
    void removeStagingFiles();
    void removeCreatedDirectories();

    QNetworkAccessManager *manager;
    // The working directory when the update started; every name is resolved against it.
    QString root;
    UpdateFileList files;
    bool httpsOnly;
    Clock timeOfDay;
    Commit commit;
    State state = State::Idle;
    int pending = 0;
    QString error;
    std::vector<std::unique_ptr<Transfer>> transfers;
    QStringList createdDirectories;
};
