#include "receiptports.h"

#include "receiptportworker.h"


#include <utility>

ReceiptPorts::ReceiptPorts(QObject *parent)
    : QObject(parent)
    , thread(this, QStringLiteral("receipt port"))
{
    qRegisterMetaType<PortResult>();
}

ReceiptPorts::~ReceiptPorts()
{
    finish();
}

void ReceiptPorts::finish()
{
    // Past the timeout, the receipt being written gives up at once, the rest is not written.
    thread.finish(worker, [target = worker] { target->stop(); }, finishTimeout);
}

void ReceiptPorts::choose(const QString &name, bool query)
{
    portName = name;
    statusQuery = query;
    // Once finished, the worker is gone with its thread.
    if (worker && !thread.isFinished()) {
        QMetaObject::invokeMethod(worker, [target = worker, name, query] {
            target->choose(name, query);
        }, Qt::QueuedConnection);
    }
}

void ReceiptPorts::write(const Receipt &receipt)
{
    if (thread.isFinished())
        return;
    ReceiptPortWorker *target = startedWorker();
    QMetaObject::invokeMethod(target, [target, receipt] { target->write(receipt); }, Qt::QueuedConnection);
}

void ReceiptPorts::setFinishTimeout(std::chrono::milliseconds timeout)
{
    finishTimeout = timeout;
}

ReceiptPortWorker *ReceiptPorts::startedWorker()
{
    if (worker)
        return worker;
    worker = new ReceiptPortWorker;
    connect(worker, &ReceiptPortWorker::receiptWritten, this, &ReceiptPorts::receiptWritten);
    // The port is made on the worker's thread, before the first receipt.
    QMetaObject::invokeMethod(worker, [target = worker, name = portName, query = statusQuery] {
        target->choose(name, query);
    }, Qt::QueuedConnection);
    thread.start(worker);
    return worker;
}
