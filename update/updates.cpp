#include "updates.h"
#include "ui_updates.h"

#include "config/configkeys.h"
#include "updatecheck.h"
#include "updateconstants.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSslError>

#include <cstdio>
#include <unistd.h>

Updates::Updates(QWidget *parent, bool closeIfUpToDate, UpdateInstaller::Clock timeOfDay,
                 const QByteArray &publicKey)
    : QDialog(parent)
    , ui(new Ui::Updates)
    , timeOfDay(std::move(timeOfDay))
    // On Linux the running program's path follows its file when an update sets that file aside,
    // so the path that restarts the program is taken now, before anything is renamed.
    , programPath(QCoreApplication::applicationFilePath())
{
    ui->setupUi(this);
    connect(ui->pushButton, &QPushButton::clicked, this, &Updates::on_pushButton_clicked);
    ui->pushButton->setEnabled(false);
    ui->progressBar->hide();
    // The dialog's own network access, deleted last in ~Updates; dropUpdate() ends its transfers
    // when the dialog closes.
    networkManager = new QNetworkAccessManager(this);
    check = new UpdateCheck(networkManager, publicKey, this);
    connect(check, &UpdateCheck::finished, this, &Updates::on_check_for_updates_completed);
    connect(check, &UpdateCheck::downloadProgress, this, &Updates::download_progress);
    connect(check, &UpdateCheck::sslErrors, this, &Updates::on_ssl_error);
    this->closeIfUpToDate = closeIfUpToDate;
    restartPending = false;
    // However the dialog ends, nothing of the update goes on behind it.
    connect(this, &QDialog::finished, this, &Updates::dropUpdate);
    checkForUpdates();
}

Updates::~Updates()
{
    // The installer and the check go first, while their replies still exist (the installer
    // removes its staging files): not left to the order in which the dialog's children go.
    delete installer;
    delete check;
    delete networkManager;
    delete ui;
}

void Updates::checkForUpdates()
{
    ui->progressBar->show();
    check->start();
}

// After a failure that time may mend the check asks again by itself while the dialog shows the
// failure and waits for Close; a later answer goes on as a fresh check would.
void Updates::on_check_for_updates_completed()
{
    ui->progressBar->hide();
    switch (check->outcome()) {
    case UpdateCheck::Outcome::Failed:
        ui->lblStatus->setText(QLatin1String(Update::kCheckFailedText) + check->failure());
        ui->pushButton->setEnabled(true);
        break;
    case UpdateCheck::Outcome::UpToDate:
        // As closing it would, also before it shows.
        if (closeIfUpToDate)
            reject();
        ui->lblStatus->setText(QLatin1String(Update::kUpToDateText));
        ui->pushButton->setEnabled(true);
        break;
    case UpdateCheck::Outcome::UpdateOffered:
        // Also after a failure that the check tried again: the dialog now installs.
        ui->pushButton->setEnabled(false);
        restartPending = true;
        ui->lblStatus->setText(QLatin1String(Update::kNewVersionText));
        downloadUpdates(check->files());
        break;
    case UpdateCheck::Outcome::Pending:
        break;
    }
}

void Updates::downloadUpdates(UpdateFileList files)
{
    ui->progressBar->show();
    // After a check over https, no file may come over plain http.
    const bool httpsOnly = check->url().scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    // The version is recorded as the install's last step, so the update cannot be lost when the
    // dialog goes before the report arrives; an update that cannot be recorded is put back, or
    // it would be installed again at every start.
    installer = new UpdateInstaller(networkManager, files, check->offeredVersion(), httpsOnly, timeOfDay, this);
    installer->setTransferTimeout(Config::updateTransferTimeout());
    connect(installer, &UpdateInstaller::downloadProgress, this, &Updates::download_progress);
    connect(installer, &UpdateInstaller::finished, this, &Updates::on_download_updates_completed);
    installer->start();
}

void Updates::on_download_updates_completed(const Result<> &installed)
{
    ui->progressBar->hide();
    if (installed) {
        ui->lblStatus->setText(QLatin1String(Update::kCompletedText));
    } else {
        // Nothing was installed: the button closes the dialog and the next start offers the
        // update again.
        restartPending = false;
        ui->lblStatus->setText(QLatin1String(Update::kDownloadFailedText) + installed.error());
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

// Ends the process from inside the dialog's event loop: no window is closed and no destructor
// runs while the web engine's threads are still at work. The install has synced the version;
// what the pages keep is written out first, so the new program finds it, and finds it free.
void Updates::restartApplication()
{
    emit restarting();
    // A launcher that watches the program starts it again itself, so the new process is watched
    // too and never started twice.
    if (qEnvironmentVariable(Update::kLauncherRestartsVariable) != QLatin1String("1"))
        QProcess::startDetached(programPath);
    std::fflush(nullptr);
    ::_exit(Update::kRestartExitCode);
}

void Updates::dropUpdate()
{
    check->stop();
    if (installer)
        installer->cancel();
}
