#include "receiptoutput.h"

#include "outputconstants.h"
#include "outputselection.h"
#include "receiptbytes.h"
#include "receiptport.h"
#include "receiptprinter.h"
#include "receiptqueue.h"

#include "bridge/pagescripts.h"
#include "config/configkeys.h"

#include <QDebug>
#include <QPointer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <utility>

namespace {

// The capture runs in a script world of its own: page scripts can neither replace the DOM
// functions it calls nor see it.
constexpr quint32 kCaptureWorld = QWebEngineScript::UserWorld;

// The capture script called for one receipt element.
QString captureScript(const char *receiptElement)
{
    static const QString function = PageScripts::source(QStringLiteral(":/output/receiptcapture.js"));
    return QStringLiteral("%1('%2', '%3')")
            .arg(function, QLatin1String(receiptElement), QLatin1String(Output::kShellMarkElement));
}

} // namespace

ReceiptOutput::ReceiptOutput(const ServiceOrigin &serviceOrigin, QObject *parent)
    : QObject(parent)
    , origin(serviceOrigin)
    , receiptPrinter(new ReceiptPrinter(this))
{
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
}

bool ReceiptOutput::isSerialMode() const
{
    return serialMode;
}

void ReceiptOutput::capture(QWebEnginePage *page)
{
    // The answer comes later, and the Settings dialog may change the mode meanwhile: the receipt
    // is output in the mode its element was chosen for, so plain text never goes to the printer
    // as HTML nor an HTML document raw to the serial port.
    // A new document begins with nothing output; the page announces it when it starts loading.
    connect(page, &QWebEnginePage::loadStarted, this, &ReceiptOutput::documentLeaving, Qt::UniqueConnection);
    const bool serial = serialMode;
    const char *element = serial ? Output::kSerialReceiptElement : Output::kHtmlReceiptElement;
    page->runJavaScript(captureScript(element), kCaptureWorld,
                        [self = QPointer<ReceiptOutput>(this), serial](const QVariant &capture) {
        if (self)
            self->outputCaptured(capture, serial);
    });
}

void ReceiptOutput::outputCaptured(const QVariant &capture, bool serial)
{
    // A page that goes away before it answered gives no answer; nothing is output then.
    const QVariantList answer = capture.toList();
    if (answer.size() != 3)
        return;
    const QString documentOrigin = answer.at(0).toString();
    const QString text = answer.at(1).toString();
    const bool holdsReceipt = answer.at(2).toBool();
    const bool firstOfRecovery = std::exchange(recoveringOutputDocument, false);
    if (!holdsReceipt)
        return;
    if (!origin.accepts(documentOrigin)) {
        qDebug("receipt not output: the page of %s is not the service's", qPrintable(documentOrigin));
        return;
    }
    documentReceiptOutput = true;
    if (text.isEmpty())
        return;
    if (firstOfRecovery) {
        qDebug("receipt not output again: it was output before the page's renderer ended");
        return;
    }
    output(text, serial);
}

void ReceiptOutput::beginRecoveryLoad()
{
    recoveringOutputDocument = documentReceiptOutput;
}

void ReceiptOutput::documentLeaving()
{
    documentReceiptOutput = false;
}

void ReceiptOutput::print_invoice(const QString &text)
{
    output(text, serialMode);
}

bool ReceiptOutput::hasLastReceipt() const
{
    return lastReceipt.has_value();
}

void ReceiptOutput::reprintLastReceipt()
{
    if (lastReceipt)
        output(lastReceipt->text, lastReceipt->serial);
}

void ReceiptOutput::output(const QString &text, bool serial)
{
    // No receipt printer: the output is closing, and no receipt goes out any more.
    if (!receiptPrinter)
        return;
    lastReceipt = LastReceipt{text, serial};
    if (serial) {
        const ReceiptPort::Result result = serialPort->writeReceipt(ReceiptBytes::fromText(text));
        emit receiptStatus(ReceiptStatus::fromPort(serialPort->portName(), result));
    } else {
        // First: the print's end is reported later, and must come after this.
        emit receiptStatus(ReceiptStatus::printing(printer->wantedName()));
        receiptPrinter->print(text, printer);
    }
}

void ReceiptOutput::printed(const PrintJobOutcome &outcome)
{
    emit receiptStatus(ReceiptStatus::fromPrintJob(outcome));
}
