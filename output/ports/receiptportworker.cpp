/*
 * Carries out the receipt printer's jobs on the worker's thread. Receipts, drawer pulses and
 * drawer questions share the port choose() set up and go out through its blocking writeReceipt(),
 * so the next queued call starts only once the last has returned. Deadlines and interruption are
 * therefore checked when a job's turn comes.
 */
#include "receiptportworker.h"

#include "portlog.h"
#include "receiptbytes.h"

#include <QDebug>
#include <QThread>

ReceiptPortWorker::ReceiptPortWorker() = default;

ReceiptPortWorker::~ReceiptPortWorker() = default;

void ReceiptPortWorker::choose(const QString &portName, bool statusQuery)
{
    // A new port starts with its defaults, so line settings and status query are set again.
    port = std::make_unique<ReceiptPort>(portName);
    if (!portName.isEmpty())
        port->applyLineSettings();
    port->setStatusQuery(statusQuery);
    this->statusQuery = statusQuery;
}

void ReceiptPortWorker::write(const Receipt &receipt)
{
    // The window has closed and waits no longer: what is left is not written.
    if (thread()->isInterruptionRequested()) {
        ++notWritten;
        return;
    }
    if (!port)
        choose(QString(), false);
    // Only a null raw falls back to the text; an empty one that is not null is sent as it is.
    const PortResult result = port->writeReceipt(receipt.raw.isNull() ? ReceiptBytes::fromText(receipt.text) : receipt.raw);
    emit receiptWritten(port->portName(), result);
}

void ReceiptPortWorker::pulse(quint64 request, const QByteArray &bytes, QDeadlineTimer deadline,
                              const std::shared_ptr<std::atomic_bool> &claim)
{
    // Its deadline has told already that it was not sent: it never is.
    if (claim->exchange(true))
        return;
    if (!port)
        choose(QString(), false);
    // The claim is taken by now and the owner's timer stays silent, so the refusal must be told
    // here.
    if (deadline.hasExpired() || thread()->isInterruptionRequested()) {
        emit pulseSent(request, false, port->portName(), PortResult{});
        return;
    }
    // A pulse is only the pulse: no status question before it.
    port->setStatusQuery(false);
    const PortResult result = port->writeReceipt(bytes);
    // The port outlives the pulse: the next receipt needs the chosen setting back.
    port->setStatusQuery(statusQuery);
    emit pulseSent(request, true, port->portName(), result);
}

void ReceiptPortWorker::askDrawer(quint64 request, QDeadlineTimer deadline)
{
    if (!port)
        choose(QString(), false);
    if (deadline.hasExpired() || thread()->isInterruptionRequested()) {
        emit drawerAnswered(request, -1);
        return;
    }
    port->setDrawerQuery(true);
    // With no bytes to send, the call only opens the port and asks the question.
    const PortResult result = port->writeReceipt(QByteArray());
    port->setDrawerQuery(false);
    const bool answered = result.outcome == PortOutcome::Written && result.printerStatus.answer == PrinterStatus::Answer::Answered;
    emit drawerAnswered(request, answered ? result.printerStatus.drawerPin : -1);
}

void ReceiptPortWorker::stop()
{
    if (notWritten > 0)
        qCWarning(lcPorts, "%d receipt(s) not printed: the window closed", notWritten);
    // Destroyed here, on the thread that made it, before the event loop ends.
    port.reset();
    thread()->quit();
}
