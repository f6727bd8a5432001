#pragma once

#include <QObject>
#include <QString>

#include "config/serviceorigin.h"
#include "output/ports/receipt.h"
#include "output/ports/receiptport.h"
#include "output/jobs/printjobrecord.h"
#include "receiptstatus.h"

#include <memory>
#include <optional>

class QWebEnginePage;
class OutputQueues;
class ReceiptCapture;
class ReceiptPorts;
class ReceiptPrinter;
class ReceiptQueue;
struct PrintJobOutcome;

// Takes the receipt that a page of the service carries to the receipt printer, in the output
// that settings.ini chooses: raw text to a serial (or parallel) port, or an HTML document
// printed on an installed printer. Tells what became of each receipt, and outputs the last one
// again when asked.
class ReceiptOutput final : public QObject
{
    Q_OBJECT

public:
    // serviceOrigin: only pages of this origin output receipts. Reads the output choice at once.
    explicit ReceiptOutput(const ServiceOrigin &serviceOrigin, QObject *parent = nullptr);
    // Finishes first unless finish() has run.
    ~ReceiptOutput() override;

    // The owner's shut-down, while the port and the printer are still in place: a receipt that is
    // printing is finished and the text receipts handed over are written (each within its bound;
    // that wait runs events, and what becomes of them is still told meanwhile). Receipts arriving
    // meanwhile or later are dropped, and no status is told after. Only the first call does
    // anything.
    void finish();

    // Takes the receipts of the documents that page's main frame shows from now on (see
    // ReceiptCapture). Call once, before the page's first load.
    void attachToPage(QWebEnginePage *page);

    // Reads the output settings: the port for the next text receipts is chosen (on the port's
    // thread), the printer replaced with a fresh one, serialMode set when useSerialPort is there.
    // Never waits for the printing system: once warmUp() has run, in printer mode the new printer
    // is looked up on its thread and the page warmed; otherwise that waits for the first HTML
    // receipt. The port asks the printer for its status when printerStatusQuery is on.
    void load_printer_settings();

    // After a finished load of the attached page: its document is read and marked again, and a
    // receipt that document has not output yet is output (in the mode current now).
    void capture();

    // Called right before the attached page is loaded again because its renderer ended: the first
    // document of that load outputs its receipt only if the document the dead renderer held had
    // not output its receipt yet.
    void beginRecoveryLoad();

    // The window has started (its start page has loaded, the Updates dialog has closed): in
    // printer mode the off-screen page is made and warmed up now and the printer looked up, so
    // that the first receipt is as fast as the rest; later in printer mode again after a change
    // of the settings. In serial mode nothing: a till that prints text does not pay for the page.
    void warmUp();

    // Asks the printing system (on its own thread) for the installed printers;
    // installedPrintersListed() answers.
    void listInstalledPrinters();

    // Outputs one receipt in the current mode.
    void print_invoice(const QString &text);

    // True: receipts go to serialPort as raw text; false: they are printed on printer as HTML.
    bool isSerialMode() const;

    // True once a receipt has been output.
    bool hasLastReceipt() const;
    // Outputs the last receipt again, in the mode it was output in, to the port or printer now
    // configured. An HTML receipt whose print job has not started printing yet is cancelled first,
    // so it does not come out twice. Nothing before the first receipt. Only ever on request:
    // nothing is re-sent on its own.
    void reprintLastReceipt();
    // Every output of the till and its queue; the receipt output's is this one's.
    OutputQueues *outputs() const;

signals:
    // After each receipt (a reprint too): what became of it. An HTML receipt reports twice: when
    // it is handed to the print queue, and when its print has ended.
    void receiptStatus(const ReceiptStatus &status);
    // The installed printers' names in the printing system's order; failure: why there are none
    // when the printing system was not reached or did not answer.
    void installedPrintersListed(const QStringList &names, const QString &failure);

private:
    void output(const Receipt &receipt, PrintJobRecord::Source source);
    void printed(const PrintJobOutcome &outcome);
    void written(const QString &portName, const PortResult &result);
    Receipt::Mode currentMode() const;

    ReceiptCapture *receiptCapture = nullptr;
    // Text receipts go to the port on a thread of its own.
    ReceiptPorts *serialPort = nullptr;
    // Shared with a receipt still printing on it, so that replacing it does not cut that short.
    std::shared_ptr<ReceiptQueue> printer;
    bool serialMode = false;
    bool started = false;       // warmUp() was called
    bool finished = false;      // finish() was called: nothing goes out any more
    ReceiptPrinter *receiptPrinter = nullptr;
    // The last receipt output, in memory only, and its number with the receipt printer (HTML).
    std::optional<Receipt> lastReceipt;
    qint64 lastJob = 0;         // its job, once stored
    quint64 lastNumber = 0;     // of the receipts handed over
    OutputQueues *queues = nullptr;
};
