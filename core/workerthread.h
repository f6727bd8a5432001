#pragma once

#include <QString>

#include <chrono>
#include <functional>

class QObject;
class QThread;

// A worker object on a thread of its own, for the object on the owner's thread that hands it
// work: started with the first request, ended once. The port's thread and the printing system's
// thread are both driven through it, so a device or a scheduler that takes its time never holds
// the owner's thread up.
class WorkerThread final
{
public:
    // owner: the object that holds this one, on the owner's thread; name: the thread's name.
    WorkerThread(QObject *owner, QString name);
    WorkerThread(const WorkerThread &) = delete;
    WorkerThread &operator=(const WorkerThread &) = delete;

    // Moves worker (without a parent) to a new thread, which deletes it when it ends, and starts
    // the thread; begin, when given, runs on that thread first. Once only.
    void start(QObject *worker, const std::function<void()> &begin = {});
    // True once finish() has been called: the worker is gone or going.
    bool isFinished() const;

    // Ends the thread, once: queues stop on the worker's thread behind the work already handed
    // over, waits up to grace for the thread to end, and then asks it to end at once
    // (QThread::requestInterruption) and waits for it. A grace of zero asks at once, before stop
    // is queued. What the worker sent to the owner meanwhile is dropped: the owner is ending.
    void finish(QObject *worker, const std::function<void()> &stop, std::chrono::milliseconds grace);

private:
    QObject *owner;
    QString name;
    QThread *thread = nullptr;
    bool finished = false;
};
