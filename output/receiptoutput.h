#pragma once

#include <QObject>
#include <QString>

#include "config/serviceorigin.h"
#include "receiptstatus.h"

#include <memory>
#include <optional>

class QVariant;
class QWebEnginePage;
class ReceiptPort;
class ReceiptPrinter;
class ReceiptQueue;
struct PrintJobOutcome;

// Takes the receipt that a finished page of the service carries to the receipt printer, in the
// output that settings.ini chooses: raw text to a serial (or parallel) port, or an HTML document
// printed on an installed printer. Tells what became of each receipt, and outputs the last one
// again when asked.
class ReceiptOutput final : public QObject
{
    Q_OBJECT

public:
    // serviceOrigin: only pages of this origin output receipts. Reads the output choice at once.
    explicit ReceiptOutput(const ServiceOrigin &serviceOrigin, QObject *parent = nullptr);
    // A receipt that is printing is finished first; nothing is output from here on.
    ~ReceiptOutput() override;

    // Reads useSerialPort and printerPort from settings.ini and replaces serialPort and printer
    // with fresh objects for them; sets serialMode when useSerialPort is there. Does not wait for
    // the printing system: the printer is looked up when the first HTML receipt needs it. The port
    // asks the printer for its status when printerStatusQuery is on.
    void load_printer_settings();

    // Looks at a page that has finished loading: reads the receipt element of the current mode,
    // marks the page as running in the shell, and outputs the receipt when there is one and the
    // page is the service's. The page answers later; the receipt keeps the mode it was read for.
    void capture(QWebEnginePage *page);

    // Called right before the window's page loads again after its renderer ended: the first
    // document that load shows outputs its receipt only if the receipt of the document the dead
    // renderer held had not been output yet. So nothing prints twice, and nothing is lost.
    void beginRecoveryLoad();

    // Outputs one receipt in the current mode.
    void print_invoice(const QString &text);

    // True: receipts go to serialPort as raw text; false: they are printed on printer as HTML.
    bool isSerialMode() const;

    // True once a receipt has been output.
    bool hasLastReceipt() const;
    // Outputs the last receipt again, in the mode it was output in, to the port or printer now
    // configured. Nothing before the first receipt. Only ever on request: nothing is re-sent on
    // its own.
    void reprintLastReceipt();

signals:
    // After each receipt (a reprint too): what became of it. An HTML receipt reports twice: when
    // it is handed to the print queue, and when its print has ended.
    void receiptStatus(const ReceiptStatus &status);

private slots:
    void documentLeaving();

private:
    void outputCaptured(const QVariant &capture, bool serial);
    void output(const QString &text, bool serial);
    void printed(const PrintJobOutcome &outcome);

    // The last receipt output, in memory only.
    struct LastReceipt
    {
        QString text;
        bool serial = false;
    };

    ServiceOrigin origin;
    ReceiptPort *serialPort = nullptr;
    // Shared with a receipt still printing on it, so that replacing it does not cut that short.
    std::shared_ptr<ReceiptQueue> printer;
    bool serialMode = false;
    ReceiptPrinter *receiptPrinter = nullptr;
    std::optional<LastReceipt> lastReceipt;
    // Whether the document in view has had its receipt output; and whether the first document of
    // a recovery load is still to come, with its receipt already output before.
    bool documentReceiptOutput = false;
    bool recoveringOutputDocument = false;
};
