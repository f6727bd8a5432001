#pragma once

#include <QList>
#include <QMainWindow>
#include <QSslError>
#include <QString>

class HungPageWatch;
class JSConnector;
class MainFrameRequests;
class OutagePanel;
class OutageRetry;
class PageRecovery;
class QProgressBar;
class QPushButton;
class QShortcut;
class QUrl;
class QWebEngineCertificateError;
class QWebEngineDownloadRequest;
class ReceiptIndicator;
class ReceiptOutput;
class ReceiptStatus;
class RendererMemoryWatch;
class ReportDownloads;
class ServiceOrigin;
class ShellPage;
class TessaroDevices;
class WebProfile;

namespace Ui {
class MainWindow;
}

// The one top-level window: the service's web application in a web view, with a status bar that
// carries the page-load progress, what became of the last receipt, the reprint button and the
// settings button. It hosts the parts that do the work: the script bridge, the receipt output, the
// report downloads, and those that keep its page alive (recovery, the watches, outage retries
// with the shell's own outage page).
class MainWindow final : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // True once the page has finished its first load (whatever its outcome).
    bool pageLoaded() const;

    // Once the start page has loaded and the update check is over (never during it): the receipt
    // output gets ready for its first receipt (in printer mode only).
    void warmUpReceipts();

public slots:
    // The window's end, run from the application's aboutToQuit (and from the restart after an
    // update, which does not end the loop): the page is no longer kept alive, report requests are
    // dropped, a receipt that is printing is finished (within its bound, running events), then the
    // page is saved. Only the first call does anything; the destructor makes it when nothing did.
    void shutDown();

signals:
    // The page has finished its first load: the start page is in place.
    void firstLoadFinished();

private slots:
    void on_webView_loadProgress(int progress);
    void on_webView_loadStarted();
    void on_webView_loadFinished(bool ok);
    void on_ssl_error(const QWebEngineCertificateError &error);
    void on_btnSettings_clicked();
    void on_display_string_received(QString message);
    void on_download_report_request_received(QString url);
    void on_report_downloaded();
    void on_ssl_error(QList<QSslError> errlist);
    void on_webView_unsupportedContent(QWebEngineDownloadRequest *download);
    void on_webView_file_downloaded();
    void reprintLastReceipt();
    void showReceiptStatus(const ReceiptStatus &status);
    // Ends the renderer of a page that no longer answers; the page then loads again.
    void endHungPage();
    // Replaces a renderer grown past its ceiling; the page then loads again.
    void replaceOversizedRenderer(qint64 usedMiB);
    // The shell's own page while the service cannot be reached, and the web view again after.
    void showOutage();
    void showPage();

private:
    // Makes the window's page and sets on it everything it carries: certificate errors refused,
    // downloads, the interceptor that tells forms, the script bridge, recovery after its
    // renderer ends, the watches on a page that hangs and on its renderer's memory, retries while
    // the service cannot be reached.
    void setUpPage(const QUrl &startPage, const ServiceOrigin &serviceOrigin);
    // Ends the parts that keep the page alive (recovery, the watches, outage retries).
    void stopKeepingPage();
    // Takes the page apart, then its profile, which waits until the web engine has written out
    // what the pages keep (within a bound, see WebProfile). The last step of shutDown(), after
    // stopKeepingPage(). The window shows no page after.
    void savePage();
    // Reads the output choice from settings.ini again.
    void load_printer_settings();
    // Outputs one receipt in the current mode.
    void print_invoice(QString text);
    // The receipt indicator and the reprint button (disabled until the first receipt), left of
    // the settings button, and the reprint shortcut.
    void addReceiptControls();
    // The buttons that open the outputs and the print history.
    void addOutputControls();

    Ui::MainWindow *ui = nullptr;
    // The page's profile outlives the page.
    WebProfile *webProfile = nullptr;
    ShellPage *page = nullptr;
    MainFrameRequests *mainFrameRequests = nullptr;
    PageRecovery *pageRecovery = nullptr;
    OutageRetry *outageRetry = nullptr;
    HungPageWatch *hungPageWatch = nullptr;
    RendererMemoryWatch *rendererMemoryWatch = nullptr;
    OutagePanel *outagePanel = nullptr;
    QProgressBar *progressBar = nullptr;
    QPushButton *btnSettings = nullptr;
    ReceiptIndicator *receiptIndicator = nullptr;
    QPushButton *btnReprint = nullptr;
    QShortcut *reprintShortcut = nullptr;
    JSConnector *jsConnector = nullptr;
    TessaroDevices *tessaroDevices = nullptr;
    ReceiptOutput *receiptOutput = nullptr;
    ReportDownloads *reportDownloads = nullptr;
    bool loadedOnce = false;
    bool shutDownStarted = false;
};
