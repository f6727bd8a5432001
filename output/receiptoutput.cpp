#include "receiptoutput.h"

#include "outputselection.h"
#include "output/printing/printingsystem.h"
#include "receiptcapture.h"
#include "output/ports/receiptports.h"
#include "output/printing/receiptprinter.h"
#include "output/printing/receiptqueue.h"

#include "config/outputsettings.h"


#include <utility>

ReceiptOutput::ReceiptOutput(const ServiceOrigin &serviceOrigin, QObject *parent)
    : QObject(parent)
    , receiptCapture(new ReceiptCapture(serviceOrigin, this))
    , serialPort(new ReceiptPorts(this))
    , receiptPrinter(new ReceiptPrinter(this))
{
    connect(receiptCapture, &ReceiptCapture::captured, this, &ReceiptOutput::output);
    connect(serialPort, &ReceiptPorts::receiptWritten, this, &ReceiptOutput::written);
    connect(receiptPrinter, &ReceiptPrinter::receiptPrinted, this, &ReceiptOutput::printed);
    connect(receiptPrinter->printingSystem(), &PrintingSystem::printersListed,
            this, &ReceiptOutput::installedPrintersListed);
    load_printer_settings();
}

ReceiptOutput::~ReceiptOutput()
{
    finish();
    delete std::exchange(receiptPrinter, nullptr);
    delete std::exchange(serialPort, nullptr);
    printer.reset();
}

void ReceiptOutput::finish()
{
    if (std::exchange(finished, true))
        return;
    // The text receipts handed over are written while the printer finishes its receipt; what
    // becomes of them meanwhile is still told, nothing after.
    receiptPrinter->finish();
    serialPort->finish();
    receiptPrinter->disconnect(this);
    receiptPrinter->printingSystem()->disconnect(this);
    serialPort->disconnect(this);
}

void ReceiptOutput::attachToPage(QWebEnginePage *page)
{
    receiptCapture->attachTo(page);
}

void ReceiptOutput::load_printer_settings()
{
    OutputSelection selection = OutputSelection::from(OutputSettings::load());
    // Posted to the port's thread: it applies from the next text receipt on.
    serialPort->choose(selection.portName, selection.statusQuery);
    printer = std::move(selection.printer);
    if (selection.serialMode)
        serialMode = *selection.serialMode;
    receiptCapture->setMode(currentMode());
    if (started && !serialMode)
        receiptPrinter->warmUp(printer);
}

void ReceiptOutput::warmUp()
{
    started = true;
    if (!serialMode)
        receiptPrinter->warmUp(printer);
}

bool ReceiptOutput::isSerialMode() const
{
    return serialMode;
}

Receipt::Mode ReceiptOutput::currentMode() const
{
    return serialMode ? Receipt::Mode::Text : Receipt::Mode::Html;
}

void ReceiptOutput::capture()
{
    receiptCapture->captureAgain();
}

void ReceiptOutput::beginRecoveryLoad()
{
    receiptCapture->beginRecoveryLoad();
}

void ReceiptOutput::listInstalledPrinters()
{
    receiptPrinter->printingSystem()->listPrinters();
}

void ReceiptOutput::print_invoice(const QString &text)
{
    output(Receipt{text, currentMode()});
}

bool ReceiptOutput::hasLastReceipt() const
{
    return lastReceipt.has_value();
}

void ReceiptOutput::reprintLastReceipt()
{
    if (!lastReceipt)
        return;
    if (lastReceipt->mode == Receipt::Mode::Html)
        receiptPrinter->withdraw(lastPrinted);
    output(*lastReceipt);
}

void ReceiptOutput::output(const Receipt &receipt)
{
    // The output is shutting down: no receipt goes out any more.
    if (finished)
        return;
    lastReceipt = receipt;
    if (receipt.mode == Receipt::Mode::Text) {
        serialPort->write(receipt);
    } else {
        // First: the print's end is reported later, and must come after this.
        emit receiptStatus(ReceiptStatus::printing(printer->wantedName()));
        lastPrinted = receiptPrinter->print(receipt.text, printer);
    }
}

void ReceiptOutput::written(const QString &portName, const PortResult &result)
{
    emit receiptStatus(ReceiptStatus::fromPort(portName, result));
}

void ReceiptOutput::printed(const PrintJobOutcome &outcome)
{
    emit receiptStatus(ReceiptStatus::fromPrintJob(outcome));
}
