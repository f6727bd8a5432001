#pragma once

#include "core/workerthread.h"
#include "printingconstants.h"
#include "printjoboutcome.h"
#include "printqueue.h"

#include <QObject>
#include <QString>

#include <chrono>

class PrintingSystemWorker;

// The printing system for the thread that owns this object: hands queue lookups and print jobs
// to a thread of its own, started with the first request, and tells the answers through signals,
// so that a scheduler that is slow or does not answer never holds the owner's thread up.
class PrintingSystem final : public QObject
{
    Q_OBJECT

public:
    explicit PrintingSystem(QObject *parent = nullptr);
    // Finishes unless finish() has run.
    ~PrintingSystem() override;

    // The owner's shut-down: jobs still being followed are given up with a debug line; the
    // submission under way is finished, and those handed over before it are still sent while the
    // scheduler answers (each exchange bounded by the exchange timeout); then the thread is
    // joined. No request is taken and no signal comes any more. Only the first call does anything.
    void finish();

    // Looks up the queue for wantedName as PrintQueue::find() does; queueFound() answers with the
    // same request.
    void findQueue(quint64 request, const QString &wantedName);
    // Asks for the installed printers' names (PrintQueue::installedNames()); printersListed()
    // answers.
    void listPrinters();
    // Hands pdf to the queue destination as one job named title (mediaOption as for
    // PrintJob::submit()) for the receipt numbered receipt; followTimeout: how long the job may
    // take to start printing. jobEnded() tells how it ended. Requests are carried out in the
    // order they are made.
    void print(quint64 receipt, const QString &destination, const QByteArray &pdf, const QString &title,
               const QString &mediaOption, std::chrono::milliseconds followTimeout,
               const QByteArray &format = QByteArray());
    // The receipt is printed again: its job is cancelled unless it has begun to print, and its
    // end is not told (PrintingSystemWorker::withdraw()).
    void withdraw(quint64 receipt);
    // Asks for the state of job jobId in queue (see PrintJob::stateOf()); jobLookedUp() answers.
    void lookUpJob(quint64 request, const QString &queue, int jobId);
    // How long one exchange may wait for the scheduler (Output::kPrintingSystemTimeout unless set).
    void setExchangeTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds timeout() const { return exchangeTimeout; }

signals:
    // failure: why there is no queue when the printing system was not reached or did not
    // answer; empty otherwise.
    void queueFound(quint64 request, const PrintQueue &queue, const QString &failure);
    // names in the printing system's order; failure: why there is no list when the printing
    // system was not reached or did not answer, empty otherwise.
    void printersListed(const QStringList &names, const QString &failure);
    void jobEnded(const PrintJobOutcome &outcome);
    void jobMade(quint64 receipt, int jobId, const QString &queue);
    void jobLookedUp(quint64 request, const QString &state);

private:
    // The worker, started with its thread if need be; nullptr once finished.
    PrintingSystemWorker *startedWorker();

    WorkerThread thread;
    PrintingSystemWorker *worker = nullptr;     // lives on thread
    std::chrono::milliseconds exchangeTimeout = Output::kPrintingSystemTimeout;
};
