#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "app/reporthandover.h"
#include "bridge/jsconnector.h"
#include "config/configkeys.h"
#include "config/settings.h"
#include "output/outputconstants.h"
#include "output/outputselection.h"
#include "output/receiptbytes.h"
#include "output/receiptorigin.h"
#include "output/receiptport.h"
#include "output/receiptprinter.h"
#include "update/updates.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QPrinter>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVariant>
#include <QWebEngineCertificateError>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <utility>

namespace {

// The receipt capture runs in a script world of its own: page scripts can neither replace the
// DOM functions it calls nor see it.
constexpr quint32 kReceiptCaptureWorld = QWebEngineScript::UserWorld;

// Reads the value of the receipt element (empty text for a missing element or one without a
// value), then marks #IsShell, and answers [document origin, receipt text].
// A document gives the same receipt once: a load that ends again on the same document (a link to
// a PDF or an attachment leaves the receipt page in view) answers empty text, while a new receipt
// that the page puts in place is output. The note is kept on the window of the capture's own
// world, which every reload or new document replaces.
QString receiptCaptureScript(const char *receiptElement)
{
    return QStringLiteral(R"((function () {
    var element = document.getElementById('%1');
    var value = element ? element.value : undefined;
    var kind = typeof value;
    var text = (kind === 'string' || kind === 'number' || kind === 'boolean') ? String(value) : '';
    if (text !== '' && window.receiptTaken === text)
        text = '';
    else if (text !== '')
        window.receiptTaken = text;
    var mark = document.querySelector('#%2');
    if (mark)
        mark.setAttribute('value', 'true');
    return [String(location.origin), text];
})())")
            .arg(QLatin1String(receiptElement), QLatin1String(Output::kShellMarkElement));
}

} // namespace
#include <QWebEngineProfile>
#include <QWebEngineSettings>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);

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

    receiptPrinter = new ReceiptPrinter;
    load_printer_settings();
    serviceUrl = QUrl(Config::startPageUrl());

    // mainUrl is taken as it stands: a malformed address gives a page that does not load, and
    // the window stays usable.
    ui->webView->setUrl(QUrl(Config::startPageUrl()));

    networkManager = new QNetworkAccessManager;
    reportHandOver = new ReportHandOver(Config::serviceBaseUrl());

    // Last: the update check runs modally while the window is still hidden. Every member a slot
    // uses is set by now, as page signals are delivered inside the dialog's event loop. With an
    // update installed, the dialog's button ends this process and construction never returns.
    {
        Updates updates(this, true);
        updates.exec();
    }
}

MainWindow::~MainWindow()
{
    // First, while every member is still in place: a receipt that is printing is finished. That
    // wait runs events; receipts arriving meanwhile find no printer and are dropped.
    delete std::exchange(receiptPrinter, nullptr);
    delete progressBar;
    delete btnSettings;
    delete serialPort;
    delete ui;
    printer.reset();
    delete jsConnector;
    // Takes any report reply still under way with it, so no report slot runs from here on.
    delete networkManager;
    // Removes downloads that were still waiting for their hand-over.
    delete reportHandOver;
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

void MainWindow::print_invoice(QString text)
{
    print_invoice(text, serialMode);
}

void MainWindow::print_invoice(const QString &text, bool serial)
{
    // No receipt printer: the window is closing, and no receipt goes out any more.
    if (!receiptPrinter)
        return;
    if (serial)
        serialPort->writeReceipt(ReceiptBytes::fromText(text));
    else
        receiptPrinter->print(text, printer);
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
// is read, then the page is marked, and only then the receipt is output.
void MainWindow::on_webView_loadFinished(bool ok)
{
    Q_UNUSED(ok);
    progressBar->hide();

    // The answer comes later, and the Settings dialog may change the mode meanwhile: the receipt
    // is output in the mode its element was chosen for, so plain text never goes to the printer
    // as HTML nor an HTML document raw to the serial port.
    const bool serial = serialMode;
    const char *element = serial ? Output::kSerialReceiptElement : Output::kHtmlReceiptElement;
    ui->webView->page()->runJavaScript(receiptCaptureScript(element), kReceiptCaptureWorld,
                                       [window = QPointer<MainWindow>(this), serial](const QVariant &capture) {
        if (window)
            window->output_captured_receipt(capture, serial);
    });
}

void MainWindow::output_captured_receipt(const QVariant &capture, bool serial)
{
    // A page that goes away before it answered gives no answer; nothing else may be touched then.
    const QVariantList answer = capture.toList();
    if (answer.size() != 2)
        return;
    const QString origin = answer.at(0).toString();
    const QString text = answer.at(1).toString();
    if (text.isEmpty())
        return;
    if (!ReceiptOrigin(serviceUrl).accepts(origin)) {
        qDebug("receipt not output: the page of %s is not the service's", qPrintable(origin));
        return;
    }
    print_invoice(text, serial);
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

// The report is fetched through the window's own network access manager: it carries none of the
// page's cookies or sign-in state.
void MainWindow::on_download_report_request_received(QString url)
{
    const QString address = reportHandOver->address(url);
    qDebug().noquote() << "Report request:" << address;
    const QUrl target = reportHandOver->requestUrl(address);
    if (!target.isValid()) {
        qDebug().noquote() << "Report request refused, it leaves the service:" << address;
        return;
    }
    QNetworkReply *reply = networkManager->get(QNetworkRequest(target));
    connect(reply, &QNetworkReply::finished, this, &MainWindow::on_report_downloaded);
    connect(reply, &QNetworkReply::sslErrors,
            this, qOverload<QList<QSslError>>(&MainWindow::on_ssl_error));
}

void MainWindow::on_report_downloaded()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    reportHandOver->handOver(reply);
    reply->deleteLater();
}

// Certificate errors of report requests are never overridden: the request fails and its
// finished() hands over nothing.
void MainWindow::on_ssl_error(QList<QSslError> errlist)
{
    Q_UNUSED(errlist);
}

// Every view in the process shares the page's profile: only downloads of this window's page are
// taken. They are written to a private directory first and become report.pdf when complete.
void MainWindow::on_webView_unsupportedContent(QWebEngineDownloadRequest *download)
{
    if (!download || download->page() != ui->webView->page() || download->isSavePageDownload())
        return;
    const QString directory = reportHandOver->downloadDirectory();
    if (directory.isEmpty())
        return;
    download->setDownloadDirectory(directory);
    download->setDownloadFileName(QStringLiteral("download-%1").arg(download->id()));
    connect(download, &QWebEngineDownloadRequest::stateChanged,
            this, &MainWindow::on_webView_file_downloaded);
    connect(download, &QWebEngineDownloadRequest::isFinishedChanged,
            this, &MainWindow::on_webView_file_downloaded);
    download->accept();
}

void MainWindow::on_webView_file_downloaded()
{
    auto *download = qobject_cast<QWebEngineDownloadRequest *>(sender());
    if (!download)
        return;
    const QWebEngineDownloadRequest::DownloadState state = download->state();
    const bool completed = state == QWebEngineDownloadRequest::DownloadCompleted && download->isFinished();
    const bool failed = state == QWebEngineDownloadRequest::DownloadInterrupted
            || state == QWebEngineDownloadRequest::DownloadCancelled;
    if (!completed && !failed)
        return;
    disconnect(download, nullptr, this, nullptr);

    const QString file = QDir(download->downloadDirectory()).filePath(download->downloadFileName());
    if (completed) {
        reportHandOver->handOverFile(file);
    } else {
        // An interrupted download would wait for someone to resume it: it is given up instead.
        // The engine's own reason texts do not cover every reason it reports: the number does.
        qDebug().noquote() << "Report" << download->url().toString() << "not saved: download"
                           << (state == QWebEngineDownloadRequest::DownloadCancelled ? "cancelled" : "interrupted")
                           << QStringLiteral("(reason %1)").arg(int(download->interruptReason()));
        download->cancel();
        QFile::remove(file);
    }
    download->deleteLater();
}
