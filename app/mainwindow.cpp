#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "bridge/jsconnector.h"
#include "config/configkeys.h"
#include "config/settings.h"
#include "output/outputselection.h"
#include "output/receiptport.h"

#include <QIcon>
#include <QNetworkAccessManager>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);

    QWebEnginePage *page = ui->webView->page();
    connect(page, &QWebEnginePage::certificateError, this, &MainWindow::on_ssl_error);

    btnSettings = new QPushButton;
    btnSettings->setIcon(QIcon(QStringLiteral(":/img/images/settings.png")));
    btnSettings->setIconSize(QSize(20, 24));
    connect(btnSettings, &QPushButton::clicked, this, &MainWindow::on_btnSettings_clicked);
    ui->statusBar->addPermanentWidget(btnSettings, 0);

    progressBar = new QProgressBar;
    progressBar->hide();
    progressBar->setMinimum(0);
    progressBar->setMaximum(100);
    ui->statusBar->addWidget(progressBar, 1);

    jsConnector = new JSConnector;
    jsConnector->attachToView(ui->webView);
    connect(jsConnector, &JSConnector::display_string_received,
            this, &MainWindow::on_display_string_received);
    connect(jsConnector, &JSConnector::download_report_request_received,
            this, &MainWindow::on_download_report_request_received);

    load_printer_settings();

    // mainUrl is taken as it stands: a malformed address gives a page that does not load, and
    // the window stays usable.
    ui->webView->setUrl(QUrl(Config::startPageUrl()));

    networkManager = new QNetworkAccessManager;
}

MainWindow::~MainWindow()
{
    delete progressBar;
    delete btnSettings;
    delete serialPort;
    delete ui;
    printer.reset();
    delete jsConnector;
    // Takes any report reply still under way with it, so no report slot runs from here on.
    delete networkManager;
}

void MainWindow::load_printer_settings()
{
    OutputSelection selection = OutputSelection::fromSettings();
    delete serialPort;
    serialPort = selection.serialPort.release();
    printer = std::move(selection.printer);
    if (selection.serialMode)
        serialMode = *selection.serialMode;
}

void MainWindow::on_webView_loadStarted()
{
    progressBar->setMinimum(0);
    progressBar->show();
}

void MainWindow::on_webView_loadProgress(int progress)
{
    progressBar->setValue(progress);
}

void MainWindow::on_webView_loadFinished(bool ok)
{
    Q_UNUSED(ok);
    progressBar->hide();
}

// Certificate errors of page requests are never overridden: the request is abandoned.
void MainWindow::on_ssl_error(const QWebEngineCertificateError &error)
{
    QWebEngineCertificateError rejected = error;
    rejected.rejectCertificate();
}

// Whatever the dialog's outcome, the output configuration is read again, so a confirmed choice
// serves the very next receipt.
void MainWindow::on_btnSettings_clicked()
{
    auto *settings = new Settings(this);
    settings->exec();
    load_printer_settings();
    delete settings;
}

// Pages may send display texts freely; they have no visible effect.
void MainWindow::on_display_string_received(QString message)
{
    Q_UNUSED(message);
}

void MainWindow::on_download_report_request_received(QString url)
{
    Q_UNUSED(url);
}
