#include "updates.h"
#include "ui_updates.h"

#include "config/configkeys.h"
#include "installedversion.h"
#include "installjournal.h"
#include "replacedfilecleanup.h"
#include "updateconstants.h"
#include "updatemanifest.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSslError>

#include <cstdio>
#include <unistd.h>

Updates::Updates(QWidget *parent, bool closeIfUpToDate, UpdateInstaller::Clock timeOfDay,
                 const QByteArray &publicKey)
    : QDialog(parent)
    , ui(new Ui::Updates)
    , timeOfDay(std::move(timeOfDay))
    , signature(publicKey)
    // On Linux the running program's path follows its file when an update sets that file aside,
    // so the path that restarts the program is taken now, before anything is renamed.
    , programPath(QCoreApplication::applicationFilePath())
{
    // First of all: after a crash in the middle of an install, the set-aside files are the only
    // copies of the old ones, and the cleanup below would remove them.
    InstallJournal::recover();
    ui->setupUi(this);
    connect(ui->pushButton, &QPushButton::clicked, this, &Updates::on_pushButton_clicked);
    ui->pushButton->setEnabled(false);
    ui->progressBar->hide();
    networkManager = new QNetworkAccessManager;
    this->closeIfUpToDate = closeIfUpToDate;
    restartPending = false;
    // However the dialog ends, nothing of the update goes on behind it.
    connect(this, &QDialog::finished, this, &Updates::dropUpdate);
    removeReplacedFiles();
    checkForUpdates();
}

Updates::~Updates()
{
    // The installer goes first, so that it removes its staging files while its replies still exist.
    delete installer;
    delete networkManager;
    delete ui;
}

void Updates::removeReplacedFiles()
{
    ReplacedFileCleanup::run(QCoreApplication::applicationDirPath());
}

void Updates::checkForUpdates()
{
    ui->progressBar->show();
    checkUrl = QUrl(Config::checkForNewVersionUrlPrefix() + QLatin1String(Config::kOsCode));
    QNetworkRequest request(checkUrl);
    // A redirection is reported as a failed check rather than followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // A service that takes the connection and stays silent must not hold the till.
    checkTimeout = Config::updateCheckTimeout();
    request.setTransferTimeout(int(checkTimeout.count()));
    checkReply = networkManager->get(request);
    connect(checkReply, &QNetworkReply::finished, this, &Updates::on_check_for_updates_completed);
    connect(checkReply, &QNetworkReply::downloadProgress, this, &Updates::download_progress);
    connect(checkReply, &QNetworkReply::sslErrors, this, &Updates::on_ssl_error);
}

void Updates::on_check_for_updates_completed()
{
    ui->progressBar->hide();
    QNetworkReply *reply = checkReply;

    QString failure;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::OperationCanceledError) {
        // The dialog disconnects the reply before it aborts it: this is the transfer timeout.
        failure = QStringLiteral("no answer for %1 s").arg(checkTimeout.count() / 1000.0);
    } else if (reply->error() != QNetworkReply::NoError) {
        failure = reply->errorString();
    } else if (status < 200 || status > 299) {
        failure = QStringLiteral("the service answered %1 %2")
                          .arg(status)
                          .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    }
    const QByteArray body = failure.isEmpty() ? reply->readAll() : QByteArray();
    if (failure.isEmpty())
        failure = signature.checkBody(body, reply->rawHeader(Update::kSignatureHeader));
    UpdateFileList files;
    if (failure.isEmpty()) {
        // The answer is read one character per byte.
        files = parseUpdateResponse(QString::fromLatin1(body));
        failure = signature.checkFiles(files);
    }

    if (!failure.isEmpty()) {
        ui->lblStatus->setText(QLatin1String(Update::kCheckFailedText) + failure);
        ui->pushButton->setEnabled(true);
    } else if (files.isEmpty()) {
        if (closeIfUpToDate)
            close();
        ui->lblStatus->setText(QLatin1String(Update::kUpToDateText));
        ui->pushButton->setEnabled(true);
    } else {
        restartPending = true;
        ui->lblStatus->setText(QLatin1String(Update::kNewVersionText));
        downloadUpdates(files);
    }

    checkReply = nullptr;
    reply->deleteLater();
}

// The files to install when the answer offers a newer version. The new version is recorded
// only once all of its files are installed; an offer without any file is recorded at once, as
// there is nothing to install.
UpdateFileList Updates::parseUpdateResponse(const QString &text)
{
    const UpdateManifest manifest = UpdateManifest::read(text);
    if (!manifest.isNewerThan(InstalledVersion::read()))
        return {};
    if (manifest.files.isEmpty()) {
        InstalledVersion::write(manifest.version);
        return {};
    }
    offeredVersion = manifest.version;
    return manifest.files;
}

void Updates::downloadUpdates(UpdateFileList files)
{
    ui->progressBar->show();
    // After a check over https, no file may come over plain http.
    const bool httpsOnly = checkUrl.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    // The version is recorded as the install's last step, so the update cannot be lost when the
    // dialog goes before the report arrives; an update that cannot be recorded is put back, or
    // it would be installed again at every start.
    installer = new UpdateInstaller(networkManager, files, offeredVersion, httpsOnly, timeOfDay, this);
    installer->setTransferTimeout(Config::updateTransferTimeout());
    connect(installer, &UpdateInstaller::downloadProgress, this, &Updates::download_progress);
    connect(installer, &UpdateInstaller::finished, this, &Updates::on_download_updates_completed);
    installer->start();
}

void Updates::on_download_updates_completed()
{
    ui->progressBar->hide();
    if (installer->succeeded()) {
        ui->lblStatus->setText(QLatin1String(Update::kCompletedText));
    } else {
        // Nothing was installed: the button closes the dialog and the next start offers the
        // update again.
        restartPending = false;
        ui->lblStatus->setText(QLatin1String(Update::kDownloadFailedText) + installer->errorString());
    }
    ui->pushButton->setEnabled(true);
}

void Updates::download_progress(qint64 bytesRead, qint64 totalBytes)
{
    ui->progressBar->setMaximum(int(totalBytes));
    ui->progressBar->setValue(int(bytesRead));
}

void Updates::on_pushButton_clicked()
{
    if (restartPending)
        restartApplication();
    else
        close();
}

// TLS errors stay in force: the check fails with the network layer's description.
void Updates::on_ssl_error(const QList<QSslError> &errlist)
{
    Q_UNUSED(errlist);
}

// Ends the process at once, from inside the dialog's event loop: no window is closed and no
// destructor runs while the web engine's threads are still at work. Everything that has to reach
// the disk is there by now (the version was synced as part of the install).
void Updates::restartApplication()
{
    // A launcher that watches the program starts it again itself, so the new process is watched
    // too and never started twice.
    if (qEnvironmentVariable(Update::kLauncherRestartsVariable) != QLatin1String("1"))
        QProcess::startDetached(programPath);
    std::fflush(nullptr);
    ::_exit(Update::kRestartExitCode);
}

void Updates::dropUpdate()
{
    if (checkReply && !checkReply->isFinished()) {
        checkReply->disconnect(this);
        checkReply->abort();
        checkReply->deleteLater();
        checkReply = nullptr;
    }
    if (installer)
        installer->cancel();
}
