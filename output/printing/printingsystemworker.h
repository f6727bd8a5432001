#pragma once

#include "printjoboutcome.h"
#include "printqueue.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class CupsConnection;
class PrintJob;

// Does the exchanges with the printing system on the thread it lives on, all over one connection
// of that thread: looks queues up, submits print jobs and follows each job until it ends.
class PrintingSystemWorker final : public QObject
{
    Q_OBJECT

public:
    // server, port and encryption: the printing system as cupsServer(), ippPort() and
    // cupsEncryption() name it on the thread that hands the work over (these are kept per thread).
    PrintingSystemWorker(const QByteArray &server, int port, int encryption,
                         std::chrono::milliseconds exchangeTimeout);
    ~PrintingSystemWorker() override;

    // Everything below runs on the worker's thread; begin() first.
    void begin();
    void setExchangeTimeout(std::chrono::milliseconds timeout);
    // Answers with queueFound() for the same request. Skipped once the thread is asked to end.
    void findQueue(quint64 request, const QString &wantedName);
    // Answers with printersListed(). Skipped once the thread is asked to end.
    void listPrinters();
    // Submits pdf to destination as one job (see PrintJob::submit()) for the receipt numbered
    // receipt, and follows it: followTimeout for the job to start printing; jobEnded() tells how
    // it ended. Once the thread is asked to end and the scheduler has stopped answering, nothing
    // more is tried.
    void print(quint64 receipt, const QString &destination, const QByteArray &pdf, const QString &title,
               const QString &mediaOption, std::chrono::milliseconds followTimeout, const QByteArray &format = QByteArray());
    // The receipt is printed again: its job, when it has not started printing, is cancelled, and
    // its end is not told.
    void withdraw(quint64 receipt);
    // Asks the printing system for the state of job jobId in queue; jobLookedUp() answers.
    void lookUpJob(quint64 request, const QString &queue, int jobId);
    // Gives up the jobs still being followed (one debug line names them), closes the connection
    // and ends the thread's event loop.
    void stop();

signals:
    // failure: why the printing system gave no queue when it was not reached or did not answer;
    // empty otherwise.
    void queueFound(quint64 request, const PrintQueue &queue, const QString &failure);
    // failure: why there is no list when the printing system was not reached or did not answer.
    void printersListed(const QStringList &names, const QString &failure);
    void jobEnded(const PrintJobOutcome &outcome);
    // The job for receipt has been made in queue, as jobId.
    void jobMade(quint64 receipt, int jobId, const QString &queue);
    // state: as PrintJob::stateOf() says it; empty when unknown.
    void jobLookedUp(quint64 request, const QString &state);

private:
    bool isEnding() const;

    QByteArray server;
    int port = 0;
    int encryption = 0;
    std::unique_ptr<CupsConnection> connection;
    QList<PrintJob *> following;
    QHash<const PrintJob *, quint64> receiptOf;
};
