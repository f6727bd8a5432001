#pragma once

#include "answersignature.h"
#include "updatefile.h"
#include "updateinstaller.h"

#include <QDialog>
#include <QList>
#include <QSslError>
#include <QString>

class QNetworkAccessManager;
class UpdateCheck;

namespace Ui {
class Updates;
}

// The small modal dialog in which the self-update runs: it shows the check for a newer version,
// installs what the check found, and restarts the program.
class Updates final : public QDialog
{
    Q_OBJECT

public:
    // Sends the check before it returns; the caller then runs the dialog modally. An update that
    // a crash interrupted must have been put back before (InstallJournal::recover), as the
    // program's start does. With closeIfUpToDate set, the dialog
    // closes by itself when nothing is on offer. timeOfDay gives the time for set-aside names;
    // when empty, the local time of day is used. publicKey is the key the answers must be signed
    // with (see AnswerSignature); the build's own unless given.
    explicit Updates(QWidget *parent, bool closeIfUpToDate, UpdateInstaller::Clock timeOfDay = {},
                     const QByteArray &publicKey = AnswerSignature::builtInKey());
    ~Updates() override;

signals:
    // The program is about to end for its restart into the installed update, without taking its
    // windows apart: what must reach the disk is written by the slots connected to this (at
    // once, in this thread) before the new program starts.
    void restarting();

private slots:
    void download_progress(qint64 bytesRead, qint64 totalBytes);
    void on_check_for_updates_completed();
    void on_download_updates_completed(const Result<> &installed);
    void on_pushButton_clicked();
    void on_ssl_error(const QList<QSslError> &errlist);

private:
    void checkForUpdates();
    void downloadUpdates(UpdateFileList files);
    [[noreturn]] void restartApplication();
    void dropUpdate();

    Ui::Updates *ui = nullptr;
    bool closeIfUpToDate = false;
    bool restartPending = false;
    QNetworkAccessManager *networkManager = nullptr;
    UpdateCheck *check = nullptr;
    UpdateInstaller *installer = nullptr;
    UpdateInstaller::Clock timeOfDay;
    // The program as it was started, taken before an update can rename it.
    QString programPath;
};
