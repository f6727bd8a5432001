/*
 * Moves a worker to a QThread of its own and later ends both with a queued stop, an interruption
 * request where needed and a blocking wait.
 */
#include "workerthread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

WorkerThread::WorkerThread(QObject *owner, QString name)
    : owner(owner)
    , name(std::move(name))
{
}

void WorkerThread::start(QObject *worker, const std::function<void()> &begin)
{
    thread = new QThread(owner);
    thread->setObjectName(name);
    worker->moveToThread(thread);
    if (begin)
        QObject::connect(thread, &QThread::started, worker, begin);
    QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    thread->start();
}

bool WorkerThread::isFinished() const
{
    return finished;
}

void WorkerThread::finish(QObject *worker, const std::function<void()> &stop, std::chrono::milliseconds grace)
{
    if (std::exchange(finished, true) || !thread)
        return;
    if (grace.count() <= 0)
        thread->requestInterruption();
    QMetaObject::invokeMethod(worker, stop, Qt::QueuedConnection);
    if (grace.count() <= 0 || !thread->wait(QDeadlineTimer(grace))) {
        thread->requestInterruption();
        thread->wait();
    }
    // Once wait() has returned the worker can post nothing more, and its queued calls still sit in
    // the owner's event queue as MetaCall events that would run later.
    QCoreApplication::removePostedEvents(owner, QEvent::MetaCall);
}
