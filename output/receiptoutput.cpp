#include "receiptoutput.h"

#include "outputselection.h"
#include "output/printing/printingsystem.h"
#include "receiptcapture.h"
#include "output/ports/receiptports.h"
#include "output/printing/receiptprinter.h"
#include "output/printing/receiptqueue.h"

#include "config/outputsettings.h"
#include "output/jobs/jobconstants.h"
#include "output/jobs/outputdefinition.h"
#include "output/jobs/outputqueues.h"
#include "output/ports/portconstants.h"
#include "output/ports/receiptbytes.h"


#include <utility>

ReceiptOutput::ReceiptOutput(const ServiceOrigin &serviceOrigin, QObject *parent)
    : QObject(parent)
    , receiptCapture(new ReceiptCapture(serviceOrigin, this))
    , serialPort(new ReceiptPorts(this))
    , receiptPrinter(new ReceiptPrinter(this))
{
    connect(receiptCapture, &ReceiptCapture::captured, this, [this](const Receipt &receipt) {
        output(receipt, PrintJobRecord::Source::ReceiptElement);
    });
    connect(receiptPrinter->printingSystem(), &PrintingSystem::printersListed,
            this, &ReceiptOutput::installedPrintersListed);
    load_printer_settings();
    // Every receipt goes through the receipt output's queue, stored before it is sent.
    queues = new OutputQueues(QString::fromLatin1(Jobs::kDatabaseFile), serialPort, receiptPrinter,
                              [this] { return printer; }, this);
    connect(queues, &OutputQueues::receiptWritten, this, &ReceiptOutput::written);
    connect(queues, &OutputQueues::receiptHanded, this, [this](const QString &queue) {
        emit receiptStatus(ReceiptStatus::printing(queue));
    });
    connect(queues, &OutputQueues::receiptPrinted, this, &ReceiptOutput::printed);
    queues->start();
}

ReceiptOutput::~ReceiptOutput()
{
    finish();
    delete std::exchange(queues, nullptr);
    delete std::exchange(receiptPrinter, nullptr);
    delete std::exchange(serialPort, nullptr);
    printer.reset();
}

void ReceiptOutput::finish()
{
    if (std::exchange(finished, true))
        return;
    // The jobs queued are sent first (within the ports' bound), then the text receipt being
    // written is finished while the printer finishes its receipt; what becomes of them meanwhile
    // is still told and recorded, nothing after. What is still queued then stays queued, on the
    // disk, for the next start.
    queues->drain(Output::kPortsFinishTimeout);
    queues->stopSending();
    receiptPrinter->finish();
    serialPort->finish();
    queues->finish();
    queues->disconnect(this);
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
    if (queues)
        queues->reload();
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
    output(Receipt{text, currentMode(), {}}, PrintJobRecord::Source::ReceiptElement);
}

OutputQueues *ReceiptOutput::outputs() const
{
    return queues;
}

bool ReceiptOutput::hasLastReceipt() const
{
    return lastReceipt.has_value();
}

void ReceiptOutput::reprintLastReceipt()
{
    if (!lastReceipt)
        return;
    if (lastReceipt->mode == Receipt::Mode::Html && lastJob)
        queues->withdraw(lastJob);
    output(*lastReceipt, PrintJobRecord::Source::Reprint);
}

void ReceiptOutput::output(const Receipt &receipt, PrintJobRecord::Source source)
{
    // The output is shutting down: no receipt goes out any more.
    if (finished)
        return;
    lastReceipt = receipt;
    lastJob = 0;
    PrintJobRecord job;
    job.output = QString::fromLatin1(OutputDefinitions::kReceipt);
    job.kind = receipt.mode == Receipt::Mode::Html ? PrintJobRecord::Kind::Html : PrintJobRecord::Kind::Text;
    job.content = receipt.mode == Receipt::Mode::Html ? receipt.text.toUtf8() : ReceiptBytes::fromText(receipt.text);
    job.source = source;
    const quint64 number = ++lastNumber;
    queues->submit(job, [this, number](const Result<OutputQueues::Submitted> &submitted) {
        if (!submitted) {
            emit receiptStatus(ReceiptStatus::notStored(submitted.error()));
            return;
        }
        // Only the last receipt handed over is the one the reprint button prints again.
        if (number == lastNumber)
            lastJob = submitted.value().job.id;
    });
}

void ReceiptOutput::written(const QString &portName, const PortResult &result)
{
    emit receiptStatus(ReceiptStatus::fromPort(portName, result));
}

void ReceiptOutput::printed(const PrintJobOutcome &outcome)
{
    emit receiptStatus(ReceiptStatus::fromPrintJob(outcome));
}
