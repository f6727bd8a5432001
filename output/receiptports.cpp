#include "receiptports.h"

#include "receiptportworker.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <utility>

ReceiptPorts::ReceiptPorts(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<ReceiptPort::Result>();
}

ReceiptPorts::~ReceiptPorts()
{
    finish();
}

void ReceiptPorts::finish()
{
    if (std::exchange(finished, true) || !thread)
        return;
    QMetaObject::invokeMethod(worker, &ReceiptPortWorker::stop, Qt::QueuedConnection);
    if (!thread->wait(QDeadlineTimer(finishTimeout))) {
        // The receipt being written gives up at once, the rest is not written.
        thread->requestInterruption();
        thread->wait();
    }
    // What the worker told before it ended is not passed on: the owner is shutting down.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
}

void ReceiptPorts::choose(const QString &name, bool query)
{
    portName = name;
    statusQuery = query;
    // Once finished, the worker is gone with its thread.
    if (worker && !finished) {
        QMetaObject::invokeMethod(worker, [target = worker, name, query] {
            target->choose(name, query);
        }, Qt::QueuedConnection);
    }
}

void ReceiptPorts::write(const Receipt &receipt)
{
    if (finished)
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
    thread = new QThread(this);
    thread->setObjectName(QStringLiteral("receipt port"));
    worker = new ReceiptPortWorker;
    worker->moveToThread(thread);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &ReceiptPortWorker::receiptWritten, this, &ReceiptPorts::receiptWritten);
    // The port is made on the worker's thread, before the first receipt.
    QMetaObject::invokeMethod(worker, [target = worker, name = portName, query = statusQuery] {
        target->choose(name, query);
    }, Qt::QueuedConnection);
    thread->start();
    return worker;
}
