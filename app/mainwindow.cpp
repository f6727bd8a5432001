#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "app/appconstants.h"
#include "app/receiptindicator.h"
#include "app/reportdownloads.h"
#include "bridge/jsconnector.h"
#include "config/configkeys.h"
#include "config/serviceorigin.h"
#include "config/settings.h"
#include "output/printerdevices.h"
#include "output/receiptoutput.h"
#include "update/updates.h"

#include <QIcon>
#include <QNetworkReply>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QUrl>
#include <QWebEngineCertificateError>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include <utility>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    connect(ui->webView, &QWebEngineView::loadProgress, this, &MainWindow::on_webView_loadProgress);
    connect(ui->webView, &QWebEngineView::loadStarted, this, &MainWindow::on_webView_loadStarted);
    connect(ui->webView, &QWebEngineView::loadFinished, this, &MainWindow::on_webView_loadFinished);

    QWebEnginePage *page = ui->webView->page();
    connect(page, &QWebEnginePage::certificateError,
            this, qOverload<const QWebEngineCertificateError &>(&MainWindow::on_ssl_error));

    // Content the view cannot display, PDF included, is handed over as a download.
    ui->webView->settings()->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    connect(page->profile(), &QWebEngineProfile::downloadRequested,
            this, &MainWindow::on_webView_unsupportedContent);

    btnSettings = new QPushButton;
    btnSettings->setIcon(QIcon(QStringLiteral(":/img/images/settings.png")));
    btnSettings->setIconSize(QSize(20, 24));
    connect(btnSettings, &QPushButton::clicked, this, &MainWindow::on_btnSettings_clicked);
    ui->statusBar->addPermanentWidget(btnSettings, 0);
    addReceiptControls();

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

    // Receipts and downloads are taken only from the service's pages: those of the start page's
    // origin or of the service base URL's.
    const QString startPage = Config::startPageUrl();
    const ServiceOrigin serviceOrigin(QList<QUrl>{QUrl(startPage), QUrl(Config::serviceBaseUrl())});
    receiptOutput = new ReceiptOutput(serviceOrigin, this);
    receiptOutput->attachToPage(page);
    connect(receiptOutput, &ReceiptOutput::receiptStatus, this, &MainWindow::showReceiptStatus);

    // mainUrl is taken as it stands: a malformed address gives a page that does not load, and
    // the window stays usable.
    ui->webView->setUrl(QUrl(startPage));

    reportDownloads = new ReportDownloads(Config::serviceBaseUrl(), serviceOrigin);

    // Last: the update check runs modally while the window is still hidden. Every member a slot
    // uses is set by now, as page signals are delivered inside the dialog's event loop. With an
    // update installed, the dialog's button ends this process and construction never returns.
    {
        Updates updates(this, true);
        updates.exec();
    }
    updatesClosed = true;
    warmUpReceiptsOnceStarted();
}

MainWindow::~MainWindow()
{
    // First, while every member is still in place: a receipt that is printing is finished. That
    // wait runs events; receipts arriving meanwhile are dropped.
    delete std::exchange(receiptOutput, nullptr);
    delete progressBar;
    delete btnSettings;
    delete ui;
    delete jsConnector;
    // Takes any report still under way with it, so no report slot runs from here on.
    delete reportDownloads;
}

void MainWindow::addReceiptControls()
{
    // Before the settings button, and before any widget on the left is added.
    receiptIndicator = new ReceiptIndicator;
    ui->statusBar->insertPermanentWidget(0, receiptIndicator, 0);

    btnReprint = new QPushButton(QString::fromUtf8(App::kReprintText));
    btnReprint->setObjectName(QStringLiteral("btnReprint"));
    btnReprint->setToolTip(QString::fromUtf8(App::kReprintToolTip));
    btnReprint->setEnabled(false);
    ui->statusBar->insertPermanentWidget(1, btnReprint, 0);
    connect(btnReprint, &QPushButton::clicked, this, &MainWindow::reprintLastReceipt);

    reprintShortcut = new QShortcut(QKeySequence(QString::fromLatin1(App::kReprintShortcut)), this);
    reprintShortcut->setEnabled(false);
    connect(reprintShortcut, &QShortcut::activated, this, &MainWindow::reprintLastReceipt);
}

void MainWindow::load_printer_settings()
{
    receiptOutput->load_printer_settings();
}

void MainWindow::print_invoice(QString text)
{
    receiptOutput->print_invoice(text);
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

// Every finished load, failed or not, is looked at the same way: the receipt of the current mode
// is read, then the page is marked, and only then the receipt is output. (Each document's page
// has already read its receipt by itself after its load handlers; this catches a receipt put in
// place for a later load of the same document.)
void MainWindow::on_webView_loadFinished(bool ok)
{
    Q_UNUSED(ok);
    progressBar->hide();
    // Closing: the receipt output is already gone.
    if (receiptOutput)
        receiptOutput->capture();
    if (!startPageLoaded) {
        startPageLoaded = true;
        warmUpReceiptsOnceStarted();
    }
}

void MainWindow::warmUpReceiptsOnceStarted()
{
    if (startPageLoaded && updatesClosed && receiptOutput)
        receiptOutput->warmUp();
}

// Certificate errors of page requests are never overridden: the request is abandoned.
void MainWindow::on_ssl_error(const QWebEngineCertificateError &error)
{
    QWebEngineCertificateError rejected = error;
    rejected.rejectCertificate();
}

// Whatever the dialog's outcome, the output configuration is read again, so a confirmed choice
// serves the very next receipt. The dialog opens at once; the installed printers fill in when the
// printing system has told them.
void MainWindow::on_btnSettings_clicked()
{
    auto *settings = new Settings(this, PrinterDevices::asEntries(PrinterDevices::present()));
    connect(receiptOutput, &ReceiptOutput::installedPrintersListed, settings, &Settings::showInstalledPrinters);
    receiptOutput->listInstalledPrinters();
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
    QNetworkReply *reply = reportDownloads->request(url);
    if (!reply)
        return;
    connect(reply, &QNetworkReply::finished, this, &MainWindow::on_report_downloaded);
    connect(reply, &QNetworkReply::sslErrors, this, qOverload<QList<QSslError>>(&MainWindow::on_ssl_error));
}

void MainWindow::on_report_downloaded()
{
    reportDownloads->reportFinished(qobject_cast<QNetworkReply *>(sender()));
}

// Certificate errors of report requests are never overridden: the request fails and its
// finished() hands over nothing.
void MainWindow::on_ssl_error(QList<QSslError> errlist)
{
    Q_UNUSED(errlist);
}

void MainWindow::on_webView_unsupportedContent(QWebEngineDownloadRequest *download)
{
    if (!download)
        return;
    // Followed from the moment it is accepted; one that is not taken over is ignored.
    connect(download, &QWebEngineDownloadRequest::stateChanged, this, &MainWindow::on_webView_file_downloaded);
    connect(download, &QWebEngineDownloadRequest::isFinishedChanged, this, &MainWindow::on_webView_file_downloaded);
    reportDownloads->takeOver(download, ui->webView->page());
}

void MainWindow::on_webView_file_downloaded()
{
    reportDownloads->downloadChanged(qobject_cast<QWebEngineDownloadRequest *>(sender()));
}

// Only ever on the operator's request.
void MainWindow::reprintLastReceipt()
{
    if (receiptOutput)
        receiptOutput->reprintLastReceipt();
}

// Never a dialog: a sale must not be interrupted.
void MainWindow::showReceiptStatus(const ReceiptStatus &status)
{
    receiptIndicator->showStatus(status);
    const bool canReprint = receiptOutput && receiptOutput->hasLastReceipt();
    btnReprint->setEnabled(canReprint);
    reprintShortcut->setEnabled(canReprint);
}
