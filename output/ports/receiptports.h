#pragma once

#include "portconstants.h"
#include "receipt.h"
#include "receiptport.h"
#include "core/workerthread.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <chrono>

class ReceiptPortWorker;

// The receipt printer's port for the thread that owns this object. Text receipts are written,
// and the printer asked for its status, on a thread of its own that holds the port, so a printer
// that takes its time or takes nothing never holds the owner's thread up. Receipts go out one
// after the other in the order they are handed over; the outcome of each comes back through
// receiptWritten().
class ReceiptPorts final : public QObject
{
    Q_OBJECT

public:
    explicit ReceiptPorts(QObject *parent = nullptr);
    // Finishes unless finish() has run.
    ~ReceiptPorts() override;

    // The owner's shut-down: the receipts handed over are still written, for
    // Output::kPortsFinishTimeout at most (unless set); what is left then is not written (one
    // debug line counts it), and the thread ends. No receipt is taken and no signal comes any
    // more. Only the first call does anything.
    void finish();

    // The port for the receipts handed over from now on: portName as configured (empty: none is
    // chosen); statusQuery: the printer is asked for its status before each receipt.
    void choose(const QString &portName, bool statusQuery);
    // Writes receipt's text to the port chosen last.
    void write(const Receipt &receipt);
    // The cash drawer on the port chosen last: see ReceiptPortWorker::pulse() and askDrawer().
    // Both wait their turn behind the receipts handed over before them.
    void pulse(quint64 request, const QByteArray &bytes, QDeadlineTimer deadline);
    void askDrawer(quint64 request, QDeadlineTimer deadline);

    // How long closing waits for the receipts handed over.
    void setFinishTimeout(std::chrono::milliseconds timeout);

signals:
    // For each receipt: the port as configured, and how the receipt went there.
    void receiptWritten(const QString &portName, const PortResult &result);
    void pulseSent(quint64 request, bool sent, const QString &portName, const PortResult &result);
    void drawerAnswered(quint64 request, int drawerPin);

private:
    ReceiptPortWorker *startedWorker();

    WorkerThread thread;
    ReceiptPortWorker *worker = nullptr;    // lives on thread
    QString portName;
    bool statusQuery = false;
    std::chrono::milliseconds finishTimeout = Output::kPortsFinishTimeout;
};
