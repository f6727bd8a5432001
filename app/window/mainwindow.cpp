#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "app/appconstants.h"
#include "app/page/hungpagewatch.h"
#include "app/page/mainframerequests.h"
#include "app/page/outagepanel.h"
#include "app/page/outageretry.h"
#include "app/page/pagerecovery.h"
#include "receiptindicator.h"
#include "app/page/renderermemorywatch.h"
#include "app/reports/reportdownloads.h"
#include "app/page/shellpage.h"
#include "app/page/webprofile.h"
#include "bridge/jsconnector.h"
#include "config/configkeys.h"
#include "config/serviceorigin.h"
#include "config/settings.h"
#include "output/ports/printerdevices.h"
#include "output/receiptoutput.h"
#include "output/jobs/outputqueues.h"
#include "app/page/tessarodevices.h"
#include "outputsdialog.h"
#include "printhistorydialog.h"
#include "update/updateconstants.h"
#include "core/workingcopy.h"

#include <QCoreApplication>
#include <QDir>
#include <QIcon>
#include <QProgressBar>
#include <QToolButton>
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

    // The status bar's widgets become the status bar's children as they are added.
    btnSettings = new QPushButton;
    btnSettings->setIcon(QIcon(QStringLiteral(":/img/images/settings.png")));
    btnSettings->setIconSize(QSize(20, 24));
    connect(btnSettings, &QPushButton::clicked, this, &MainWindow::on_btnSettings_clicked);
    ui->statusBar->addPermanentWidget(btnSettings, 0);
    addOutputControls();
    addReceiptControls();

    progressBar = new QProgressBar;
    progressBar->hide();
    progressBar->setMinimum(0);
    progressBar->setMaximum(100);
    ui->statusBar->addWidget(progressBar, 1);

    // Receipts and downloads are taken only from the service's pages: those of the start page's
    // origin or of the service base URL's.
    const QUrl startPage(Config::startPageUrl());
    const ServiceOrigin serviceOrigin(QList<QUrl>{startPage, QUrl(Config::serviceBaseUrl())});
    receiptOutput = new ReceiptOutput(serviceOrigin, this);
    connect(receiptOutput, &ReceiptOutput::receiptStatus, this, &MainWindow::showReceiptStatus);
    connect(receiptOutput->outputs(), &OutputQueues::attentionChanged, receiptIndicator, &ReceiptIndicator::showAttention);

    setUpPage(startPage, serviceOrigin);

    // mainUrl is taken as it stands: a malformed address gives a page that does not load, and
    // the window stays usable.
    ui->webView->setUrl(startPage);

    reportDownloads = new ReportDownloads(Config::serviceBaseUrl(), serviceOrigin, this);
    connect(reportDownloads, &ReportDownloads::reportDownloaded, this, &MainWindow::on_report_downloaded);
    connect(reportDownloads, &ReportDownloads::fileDownloaded, this, &MainWindow::on_webView_file_downloaded);

    // The application's end takes the window's parts down while the whole window still stands.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindow::shutDown);
}

// A window that was not shut down (an end without the application's loop, a test that makes the
// window alone) is shut down here, then no part tells the window anything any more while the
// parts it owns go with it.
MainWindow::~MainWindow()
{
    shutDown();
    for (QObject *part : findChildren<QObject *>())
        disconnect(part, nullptr, this, nullptr);
    delete ui;
}

void MainWindow::shutDown()
{
    if (std::exchange(shutDownStarted, true))
        return;
    // Nothing begins a recovery or a retry from here on, and no report is handed over.
    stopKeepingPage();
    reportDownloads->stop();
    // Then, while the page and every part are still in place: a receipt that is printing is
    // finished. That wait runs events; receipts arriving meanwhile are dropped.
    receiptOutput->finish();
    savePage();
}

void MainWindow::stopKeepingPage()
{
    delete std::exchange(pageRecovery, nullptr);
    delete std::exchange(outageRetry, nullptr);
    delete std::exchange(hungPageWatch, nullptr);
    delete std::exchange(rendererMemoryWatch, nullptr);
}

// The page goes before its profile: the engine ends a profile only once no page uses it. The view
// is left without a page.
void MainWindow::savePage()
{
    delete std::exchange(page, nullptr);
    delete std::exchange(webProfile, nullptr);
}

// Everything that the window's page carries is set on it here, before its first load: it keeps
// all of it for the window's life, through every renderer it has.
void MainWindow::setUpPage(const QUrl &startPage, const ServiceOrigin &serviceOrigin)
{
    // What the service's pages keep lives in the working directory and survives the program.
    // Not a QObject and owned by no parent: it must outlive its page, and savePage() ends the two
    // in that order.
    webProfile = new WebProfile(QDir::current().absoluteFilePath(QLatin1String(WorkingCopy::kWebProfileDirectory)));
    page = new ShellPage(webProfile->profile(), ui->webView);
    ui->webView->setPage(page);
    connect(page, &QWebEnginePage::certificateError,
            this, qOverload<const QWebEngineCertificateError &>(&MainWindow::on_ssl_error));

    // Content the view cannot display, PDF included, is handed over as a download.
    page->settings()->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    connect(page->profile(), &QWebEngineProfile::downloadRequested,
            this, &MainWindow::on_webView_unsupportedContent);

    mainFrameRequests = new MainFrameRequests(this);
    page->setUrlRequestInterceptor(mainFrameRequests);

    receiptOutput->attachToPage(page);

    jsConnector = new JSConnector(serviceOrigin, this);
    jsConnector->attachToView(ui->webView);
    tessaroDevices = new TessaroDevices(serviceOrigin, receiptOutput->outputs(), this);
    tessaroDevices->attachToPage(page);
    connect(jsConnector, &JSConnector::display_string_received,
            this, &MainWindow::on_display_string_received);
    connect(jsConnector, &JSConnector::download_report_request_received,
            this, &MainWindow::on_download_report_request_received);

    pageRecovery = new PageRecovery(page, startPage, serviceOrigin, mainFrameRequests, this);
    connect(pageRecovery, &PageRecovery::recoveryLoadStarting, receiptOutput, &ReceiptOutput::beginRecoveryLoad);

    // A page that hangs is ended like a crashed one, only while the window is shown.
    hungPageWatch = new HungPageWatch(page, Config::hungPageTimeout(), [this] { return isVisible(); }, this);
    connect(page, &ShellPage::javaScriptDialogOpened, hungPageWatch, &HungPageWatch::dialogOpened);
    connect(page, &ShellPage::javaScriptDialogClosed, hungPageWatch, &HungPageWatch::dialogClosed);
    connect(hungPageWatch, &HungPageWatch::hung, this, &MainWindow::endHungPage);

    // A renderer grown past its ceiling is replaced like a crashed one, when that loses nothing.
    rendererMemoryWatch = new RendererMemoryWatch(page, startPage, Config::rendererMemoryLimitMiB(),
                                                  App::kMemoryCheckInterval, App::kIdleBeforeReplace, this);
    connect(page, &ShellPage::javaScriptDialogOpened, rendererMemoryWatch, &RendererMemoryWatch::dialogOpened);
    connect(page, &ShellPage::javaScriptDialogClosed, rendererMemoryWatch, &RendererMemoryWatch::dialogClosed);
    connect(rendererMemoryWatch, &RendererMemoryWatch::overLimit, this, &MainWindow::replaceOversizedRenderer);

    // The shell's own page during an outage takes the web view's place.
    outageRetry = new OutageRetry(page, startPage, mainFrameRequests, this);
    outagePanel = new OutagePanel(outageRetry);
    outagePanel->hide();
    ui->gridLayout->addWidget(outagePanel, 0, 0, 1, 2);
    connect(outageRetry, &OutageRetry::changed, this, &MainWindow::showOutage);
    connect(outageRetry, &OutageRetry::ended, this, &MainWindow::showPage);
}

void MainWindow::endHungPage()
{
    pageRecovery->endRenderer(QStringLiteral("the page did not answer for %1 s")
                                      .arg(double(Config::hungPageTimeout().count()) / 1000.0));
}

void MainWindow::replaceOversizedRenderer(qint64 usedMiB)
{
    pageRecovery->endRenderer(QStringLiteral("the renderer held %1 MiB, more than the %2 MiB allowed")
                                      .arg(usedMiB).arg(Config::rendererMemoryLimitMiB()));
}

void MainWindow::showOutage()
{
    outagePanel->refresh();
    if (!outagePanel->isHidden())
        return;
    ui->webView->hide();
    outagePanel->show();
}

void MainWindow::showPage()
{
    outagePanel->hide();
    ui->webView->show();
    ui->webView->setFocus();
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

// Compact tool buttons between the receipt controls and the settings button: the outputs and the
// print history.
void MainWindow::addOutputControls()
{
    auto *outputs = new QToolButton;
    outputs->setObjectName(QStringLiteral("btnOutputs"));
    outputs->setText(QStringLiteral("Izlazi"));
    outputs->setToolTip(QStringLiteral("Izlazi: pisači blagajne, probni ispis"));
    ui->statusBar->insertPermanentWidget(0, outputs, 0);
    connect(outputs, &QToolButton::clicked, this, [this] {
        auto *dialog = new OutputsDialog(receiptOutput->outputs(), this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
    });
    auto *history = new QToolButton;
    history->setObjectName(QStringLiteral("btnPrintHistory"));
    history->setText(QStringLiteral("Povijest ispisa"));
    history->setToolTip(QStringLiteral("Svi ispisi svih izlaza; ponovni ispis"));
    ui->statusBar->insertPermanentWidget(1, history, 0);
    connect(history, &QToolButton::clicked, this, [this] {
        auto *dialog = new PrintHistoryDialog(receiptOutput->outputs(), this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
    });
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
    // Closing: the page is gone.
    if (page)
        receiptOutput->capture();
    if (!std::exchange(loadedOnce, true)) {
        if (webProfile)
            webProfile->pageLoaded();
        emit firstLoadFinished();
    }
}

bool MainWindow::pageLoaded() const
{
    return loadedOnce;
}

void MainWindow::warmUpReceipts()
{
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

// The report is fetched and followed by the report downloads; its end comes back to
// on_report_downloaded().
void MainWindow::on_download_report_request_received(QString url)
{
    reportDownloads->request(url);
}

// A report that a page asked for has ended, handed to the desktop's viewer or not: the window
// shows nothing of it.
void MainWindow::on_report_downloaded()
{
}

// Certificate errors of report requests are never overridden: the report downloads accept none,
// so the request fails and hands over nothing. Nothing reaches the window.
void MainWindow::on_ssl_error(QList<QSslError> errlist)
{
    Q_UNUSED(errlist);
}

// The download is followed by the report downloads; its end comes back to
// on_webView_file_downloaded().
void MainWindow::on_webView_unsupportedContent(QWebEngineDownloadRequest *download)
{
    reportDownloads->takeOver(download, page);
}

// A download taken over has ended, handed to the desktop's viewer or not: the window shows
// nothing of it.
void MainWindow::on_webView_file_downloaded()
{
}

// Only ever on the operator's request.
void MainWindow::reprintLastReceipt()
{
    receiptOutput->reprintLastReceipt();
}

// Never a dialog: a sale must not be interrupted.
void MainWindow::showReceiptStatus(const ReceiptStatus &status)
{
    receiptIndicator->showStatus(status);
    const bool canReprint = receiptOutput->hasLastReceipt();
    btnReprint->setEnabled(canReprint);
    reprintShortcut->setEnabled(canReprint);
}
