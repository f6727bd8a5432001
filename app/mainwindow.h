#pragma once

#include <QList>
#include <QMainWindow>
#include <QSslError>
#include <QString>
#include <QUrl>

#include <memory>

class JSConnector;
class QNetworkAccessManager;
class QPrinter;
class QProgressBar;
class QPushButton;
class QVariant;
class QWebEngineCertificateError;
class QWebEngineDownloadRequest;
class ReceiptPort;
class ReceiptPrinter;
class ReportHandOver;

namespace Ui {
class MainWindow;
}

// The one top-level window: the service's web application in a web view, with a status bar that
// carries the page-load progress and the settings button.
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

private:
    // Reads useSerialPort and printerPort from settings.ini and replaces serialPort and printer
    // with fresh objects for them; sets serialMode when useSerialPort is there.
    void load_printer_settings();
    // Outputs one receipt in the current mode: its bytes on serialPort, or the HTML document
    // printed on printer (queued behind receipts still printing).
    void print_invoice(QString text);
    // Outputs one receipt in the given mode (true: serial).
    void print_invoice(const QString &text, bool serial);
    // Continues a finished load once the page has said what receipt it carries; serial is the
    // mode the receipt element was chosen for.
    void output_captured_receipt(const QVariant &capture, bool serial);

    Ui::MainWindow *ui = nullptr;
    QNetworkAccessManager *networkManager = nullptr;
    QProgressBar *progressBar = nullptr;
    QPushButton *btnSettings = nullptr;
    ReceiptPort *serialPort = nullptr;
    // Shared with a receipt still printing on it, so that replacing it does not cut that short.
    std::shared_ptr<QPrinter> printer;
    JSConnector *jsConnector = nullptr;
    bool serialMode = false;
    ReceiptPrinter *receiptPrinter = nullptr;
    // The address the service was started from: receipts come only from pages of its origin.
    QUrl serviceUrl;
    ReportHandOver *reportHandOver = nullptr;
};
