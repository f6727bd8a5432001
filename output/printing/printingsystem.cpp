/*
 * Passes each request from the owner's thread to a worker on a second thread as a queued call, so
 * that the caller returns without waiting for the scheduler. The first request creates the worker
 * and starts the thread. The worker's signals are connected to the signals of the same names here,
 * so answers come back through the owner's event loop. After finish() requests return without
 * doing anything.
 */
#include "printingsystem.h"

#include "printingsystemworker.h"


#include <cups/cups.h>

#include <utility>

PrintingSystem::PrintingSystem(QObject *parent)
    : QObject(parent)
    , thread(this, QStringLiteral("printing system"))
{
}

PrintingSystem::~PrintingSystem()
{
    finish();
}

void PrintingSystem::finish()
{
    // At once, yet bounded: what is still queued before the stop ends within its exchanges'
    // timeouts.
    thread.finish(worker, [target = worker] { target->stop(); }, std::chrono::milliseconds(0));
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
                           const QString &mediaOption, std::chrono::milliseconds followTimeout,
                           const QByteArray &format)
{
    PrintingSystemWorker *target = startedWorker();
    if (!target)
        return;
    // The arguments are captured by value because the call runs after print() has returned. The Qt
    // types are implicitly shared, so the PDF's bytes are not duplicated.
    QMetaObject::invokeMethod(target, [=] {
        target->print(receipt, destination, pdf, title, mediaOption, followTimeout, format);
    }, Qt::QueuedConnection);
}

void PrintingSystem::lookUpJob(quint64 request, const QString &queue, int jobId)
{
    PrintingSystemWorker *target = startedWorker();
    if (!target)
        return;
    QMetaObject::invokeMethod(target, [=] { target->lookUpJob(request, queue, jobId); }, Qt::QueuedConnection);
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
    // Kept here as well, since a worker that does not exist yet gets it through its constructor in
    // startedWorker().
    exchangeTimeout = timeout;
    // Once finished, the worker is gone with its thread.
    if (worker && !thread.isFinished()) {
        QMetaObject::invokeMethod(worker, [target = worker, timeout] {
            target->setExchangeTimeout(timeout);
        }, Qt::QueuedConnection);
    }
}

PrintingSystemWorker *PrintingSystem::startedWorker()
{
    // Tested before worker, because that pointer is not cleared when the thread finishes.
    if (thread.isFinished())
        return nullptr;
    if (worker)
        return worker;
    // Read here on the calling thread, whose choice of scheduler counts; begin() applies the
    // values on the worker's thread.
    worker = new PrintingSystemWorker(QByteArray(cupsServer()), ippPort(), cupsEncryption(), exchangeTimeout);
    // Connected before the thread starts, so that no answer is emitted unheard.
    connect(worker, &PrintingSystemWorker::queueFound, this, &PrintingSystem::queueFound);
    connect(worker, &PrintingSystemWorker::printersListed, this, &PrintingSystem::printersListed);
    connect(worker, &PrintingSystemWorker::jobEnded, this, &PrintingSystem::jobEnded);
    connect(worker, &PrintingSystemWorker::jobMade, this, &PrintingSystem::jobMade);
    connect(worker, &PrintingSystemWorker::jobLookedUp, this, &PrintingSystem::jobLookedUp);
    thread.start(worker, [target = worker] { target->begin(); });
    return worker;
}
