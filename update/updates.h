#pragma once

#include "answersignature.h"
#include "updatefile.h"
#include "updateinstaller.h"

#include <QDialog>
#include <QList>
#include <QSslError>
#include <QString>
#include <QUrl>

#include <chrono>

class QNetworkAccessManager;
class QNetworkReply;

namespace Ui {
class Updates;
}

// The small modal dialog in which the self-update runs: it removes files set aside by an
// earlier update, asks the service for a newer version, installs it, and restarts the program.
class Updates final : public QDialog
{
    Q_OBJECT

public:
    // Puts back an update that a crash interrupted, starts the cleanup and sends the check before
    // it returns; the caller then runs the dialog modally. With closeIfUpToDate set, the dialog
    // closes by itself when nothing is on offer. timeOfDay gives the time for set-aside names;
    // when empty, the local time of day is used. publicKey is the key the answers must be signed
    // with (see AnswerSignature); the build's own unless given.
    explicit Updates(QWidget *parent, bool closeIfUpToDate, UpdateInstaller::Clock timeOfDay = {},
                     const QByteArray &publicKey = AnswerSignature::builtInKey());
    ~Updates() override;

private slots:
    void download_progress(qint64 bytesRead, qint64 totalBytes);
    void on_check_for_updates_completed();
    void on_download_updates_completed();
    void on_pushButton_clicked();
    void on_ssl_error(const QList<QSslError> &errlist);

private:
    void removeReplacedFiles();
    void checkForUpdates();
    UpdateFileList parseUpdateResponse(const QString &text);
    void downloadUpdates(UpdateFileList files);
    [[noreturn]] void restartApplication();
    void dropUpdate();

    Ui::Updates *ui = nullptr;
    bool closeIfUpToDate = false;
    bool restartPending = false;
    QNetworkReply *checkReply = nullptr;
    QNetworkAccessManager *networkManager = nullptr;
    UpdateInstaller *installer = nullptr;
    UpdateInstaller::Clock timeOfDay;
    AnswerSignature signature;
    QUrl checkUrl;
    std::chrono::milliseconds checkTimeout{0};
    // The version on offer, recorded once all of its files are installed.
    double offeredVersion = 0;
    // The program as it was started, taken before an update can rename it.
    QString programPath;
};
