#pragma once

#include <QList>
#include <QMainWindow>
#include <QSslError>
#include <QString>

class JSConnector;
class QProgressBar;
class QPushButton;
class QShortcut;
class QWebEngineCertificateError;
class QWebEngineDownloadRequest;
class ReceiptIndicator;
class ReceiptOutput;
class ReceiptStatus;
class ReportDownloads;

namespace Ui {
class MainWindow;
}

// The one top-level window: the service's web application in a web view, with a status bar that
// carries the page-load progress, what became of the last receipt, the reprint button and the
// settings button. It hosts the parts that do the work: the script bridge, the receipt output and
// the report downloads.
class MainWindow final : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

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

private:
    // Reads the output choice from settings.ini again.
    void load_printer_settings();
    // Outputs one receipt in the current mode.
    void print_invoice(QString text);
    // The receipt indicator and the reprint button (disabled until the first receipt), left of
    // the settings button, and the reprint shortcut.
    void addReceiptControls();
    // Once the start page has loaded and the Updates dialog has closed (never during it): the
    // receipt output gets ready for its first receipt.
    void warmUpReceiptsOnceStarted();

    Ui::MainWindow *ui = nullptr;
    QProgressBar *progressBar = nullptr;
    QPushButton *btnSettings = nullptr;
    ReceiptIndicator *receiptIndicator = nullptr;
    QPushButton *btnReprint = nullptr;
    QShortcut *reprintShortcut = nullptr;
    JSConnector *jsConnector = nullptr;
    ReceiptOutput *receiptOutput = nullptr;
    ReportDownloads *reportDownloads = nullptr;
    bool startPageLoaded = false;
    bool updatesClosed = false;
};
