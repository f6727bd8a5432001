#include "receiptoutput.h"

#include "outputselection.h"
#include "receiptbytes.h"
#include "receiptcapture.h"
#include "receiptport.h"
#include "receiptprinter.h"
#include "receiptqueue.h"

#include "config/configkeys.h"

#include <QDebug>

#include <utility>

ReceiptOutput::ReceiptOutput(const ServiceOrigin &serviceOrigin, QObject *parent)
    : QObject(parent)
    , origin(serviceOrigin)
    , receiptCapture(new ReceiptCapture(serviceOrigin, this))
    , receiptPrinter(new ReceiptPrinter(this))
{
    connect(receiptCapture, &ReceiptCapture::captured, this, &ReceiptOutput::output);
    connect(receiptPrinter, &ReceiptPrinter::receiptPrinted, this, &ReceiptOutput::printed);
    load_printer_settings();
}

ReceiptOutput::~ReceiptOutput()
{
    // First, while the port and the printer are still in place: a receipt that is printing is
    // finished. That wait runs events; receipts arriving meanwhile are dropped.
    delete std::exchange(receiptPrinter, nullptr);
    delete std::exchange(serialPort, nullptr);
    printer.reset();
}

void ReceiptOutput::attachToPage(QWebEnginePage *page)
{
    receiptCapture->attachTo(page);
}

void ReceiptOutput::load_printer_settings()
{
    OutputSelection selection = OutputSelection::fromSettings();
    delete serialPort;
    serialPort = selection.serialPort.release();
    serialPort->setParent(this);
    serialPort->setStatusQuery(Config::printerStatusQuery());
    printer = std::move(selection.printer);
    if (selection.serialMode)
        serialMode = *selection.serialMode;
    receiptCapture->setMode(currentMode());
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
    if (lastReceipt)
        output(*lastReceipt);
}

void ReceiptOutput::output(const Receipt &receipt)
{
    // No receipt printer: the output is closing, and no receipt goes out any more.
    if (!receiptPrinter)
        return;
    lastReceipt = receipt;
    if (receipt.mode == Receipt::Mode::Text) {
        const ReceiptPort::Result result = serialPort->writeReceipt(ReceiptBytes::fromText(receipt.text));
        emit receiptStatus(ReceiptStatus::fromPort(serialPort->portName(), result));
    } else {
        // First: the print's end is reported later, and must come after this.
        emit receiptStatus(ReceiptStatus::printing(printer->wantedName()));
        receiptPrinter->print(receipt.text, printer);
    }
}

void ReceiptOutput::printed(const PrintJobOutcome &outcome)
{
    emit receiptStatus(ReceiptStatus::fromPrintJob(outcome));
}
