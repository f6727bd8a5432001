#include "receiptports.h"

#include "receiptportworker.h"

#include <QTimer>

#include <atomic>
#include <memory>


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

void ReceiptPorts::pulse(quint64 request, const QByteArray &bytes, QDeadlineTimer deadline)
{
    if (thread.isFinished())
        return;
    // The pulse belongs to whichever comes first: the port's thread, to send it, or its deadline
    // here, which tells at once that it was not sent while a receipt before it still holds the
    // port. The one that comes second does nothing.
    const auto claim = std::make_shared<std::atomic_bool>(false);
    ReceiptPortWorker *target = startedWorker();
    QMetaObject::invokeMethod(target, [target, request, bytes, deadline, claim] {
        target->pulse(request, bytes, deadline, claim);
    }, Qt::QueuedConnection);
    QTimer::singleShot(std::chrono::milliseconds(qMax<qint64>(0, deadline.remainingTime())), this, [this, request, claim] {
        if (!claim->exchange(true) && !thread.isFinished())
            emit pulseSent(request, false, portName, PortResult{});
    });
}

void ReceiptPorts::askDrawer(quint64 request, QDeadlineTimer deadline)
{
    if (thread.isFinished())
        return;
    ReceiptPortWorker *target = startedWorker();
    QMetaObject::invokeMethod(target, [target, request, deadline] { target->askDrawer(request, deadline); },
                              Qt::QueuedConnection);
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
    connect(worker, &ReceiptPortWorker::pulseSent, this, &ReceiptPorts::pulseSent);
    connect(worker, &ReceiptPortWorker::drawerAnswered, this, &ReceiptPorts::drawerAnswered);
    // The port is made on the worker's thread, before the first receipt.
    QMetaObject::invokeMethod(worker, [target = worker, name = portName, query = statusQuery] {
        target->choose(name, query);
    }, Qt::QueuedConnection);
    thread.start(worker);
    return worker;
}
