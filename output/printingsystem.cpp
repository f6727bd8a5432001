/*
 * Runs printing requests on a worker thread that the first request starts. Each request is posted
 * to the worker as a queued call, so the caller does not wait for the answer and the worker takes
 * requests in the order they were posted. Answers come back as signals on this object's thread.
 * finish() ends the thread for good, and requests made after it are dropped without an answer.
 */
#include "printingsystem.h"

#include "printingsystemworker.h"

#include <QCoreApplication>
#include <QThread>

#include <cups/cups.h>

#include <utility>

PrintingSystem::PrintingSystem(QObject *parent)
    : QObject(parent)
{
}

PrintingSystem::~PrintingSystem()
{
    finish();
}

void PrintingSystem::finish()
{
    // Set even when no thread was ever started, so that a request after finish() cannot start one.
    if (std::exchange(finished, true) || !thread)
        return;
    // This flag can be read while a call is still running, whereas stop() waits its turn behind
    // the requests posted before it.
    thread->requestInterruption();
    QMetaObject::invokeMethod(worker, &PrintingSystemWorker::stop, Qt::QueuedConnection);
    // Bounded: what is still queued before the stop ends within its exchanges' timeouts.
    thread->wait();
    // What the worker told before it ended is not passed on: the owner is shutting down.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
}

void PrintingSystem::findQueue(quint64 request, const QString &wantedName)
{
    PrintingSystemWorker *target = startedWorker();
    if (!target)
        return;
    QMetaObject::invokeMethod(target, [target, request, wantedName] {
        target->findQueue(request, wantedName);
    }, Qt::QueuedConnection);
}

void PrintingSystem::listPrinters()
{
    PrintingSystemWorker *target = startedWorker();
    if (!target)
        return;
    QMetaObject::invokeMethod(target, &PrintingSystemWorker::listPrinters, Qt::QueuedConnection);
}

void PrintingSystem::print(quint64 receipt, const QString &destination, const QByteArray &pdf, const QString &title,
                           const QString &mediaOption, std::chrono::milliseconds followTimeout)
{
    PrintingSystemWorker *target = startedWorker();
    if (!target)
        return;
    // Captures copies, because the caller's references may be gone by the time the worker's thread
    // runs this.
    QMetaObject::invokeMethod(target, [=] {
        target->print(receipt, destination, pdf, title, mediaOption, followTimeout);
    }, Qt::QueuedConnection);
}

void PrintingSystem::withdraw(quint64 receipt)
{
    PrintingSystemWorker *target = startedWorker();
    if (!target)
        return;
    QMetaObject::invokeMethod(target, [target, receipt] { target->withdraw(receipt); }, Qt::QueuedConnection);
}

void PrintingSystem::setExchangeTimeout(std::chrono::milliseconds timeout)
{
    // Kept for a worker that does not exist yet: startedWorker() passes it to the constructor.
    exchangeTimeout = timeout;
    // Once finished, the worker is gone with its thread.
    if (worker && !finished) {
        QMetaObject::invokeMethod(worker, [target = worker, timeout] {
            target->setExchangeTimeout(timeout);
        }, Qt::QueuedConnection);
    }
}

PrintingSystemWorker *PrintingSystem::startedWorker()
{
    if (finished)
        return nullptr;
    if (worker)
        return worker;
    thread = new QThread(this);
    thread->setObjectName(QStringLiteral("printing system"));
    // Server, port and encryption are read on the calling thread, because CUPS keeps these
    // settings per thread.
    worker = new PrintingSystemWorker(QByteArray(cupsServer()), ippPort(), cupsEncryption(), exchangeTimeout);
    worker->moveToThread(thread);
    connect(thread, &QThread::started, worker, &PrintingSystemWorker::begin);
    // The worker has no parent, as moveToThread() requires, so this connection is what deletes it
    // when the thread ends.
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &PrintingSystemWorker::queueFound, this, &PrintingSystem::queueFound);
    connect(worker, &PrintingSystemWorker::printersListed, this, &PrintingSystem::printersListed);
    connect(worker, &PrintingSystemWorker::jobEnded, this, &PrintingSystem::jobEnded);
    thread->start();
    return worker;
}
