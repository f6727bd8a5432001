#pragma once

#include "printingconstants.h"
#include "printjoboutcome.h"

#include <QDeadlineTimer>
#include <QObject>

#include <chrono>

class CupsConnection;
class QByteArray;
class QTimer;

// Sends one PDF document to a print queue as one job and follows the job until it ends (or for
// a bounded time), then says once through finished() how it ended. A job that is reported as not
// printed (its queue or the job stopped, or it has not started printing in time) is cancelled
// in the printing system at that moment, so it never prints later by surprise.
class PrintJob final : public QObject
{
    Q_OBJECT

public:
    // Every exchange goes over connection, which must outlive the job and be used on its thread.
    explicit PrintJob(CupsConnection &connection, QObject *parent = nullptr);
    ~PrintJob() override;

    // How long the job may take after submit() to start printing (Output::kJobFollowTimeout unless
    // set); a job that is printing then is followed Output::kJobPrintingTimeout longer.
    void setFollowTimeout(std::chrono::milliseconds timeout);

    // Hands pdf to the queue destination as one job named title (format: the document's type,
    // PDF when empty; "application/vnd.cups-raw" goes to the printer unfiltered). mediaOption is the printing
    // system's media option for the job (a custom size), or empty for the queue's default media.
    // Blocks while the document is handed over (each exchange bounded by the connection's
    // timeout); when no job can be made, finished() comes before it returns.
    void submit(const QString &destination, const QByteArray &pdf, const QString &title,
                const QString &mediaOption = QString(), const QByteArray &format = QByteArray());

    // The receipt is being output again: a job that has not started printing yet is cancelled
    // and ends as withdrawn (finished() comes, isWithdrawn() is true); one that prints goes on.
    void withdraw();
    bool isWithdrawn() const;

    // 0 until a job has been made.
    int jobId() const;
    // The queue given to submit().
    QString queue() const;

    // The state of job jobId in queue destination as the printing system names it ("pending",
    // "processing", "completed", "canceled", "aborted", ...); empty when it does not say.
    static QString stateOf(CupsConnection &connection, const QString &destination, int jobId);

signals:
    // The printing system has made the job (before its document is sent).
    void made(int jobId);
    void finished(const PrintJobOutcome &outcome);

private:
    void poll();
    // Reported as not printed: cancelled first; when printing began meanwhile, it is followed on.
    void notPrinted(const QString &detail);
    // From now on the deadline is the one for a job that prints (once).
    void followPrinting();
    // Asks the printing system to cancel the job; true when it did or the job had already ended.
    bool cancel();
    void followOn();
    void finish(PrintJobOutcome::State state, const QString &detail);

    CupsConnection &connection;
    QTimer *pollTimer = nullptr;
    QDeadlineTimer deadline;
    std::chrono::milliseconds followTimeout = Output::kJobFollowTimeout;
    std::chrono::milliseconds interval = Output::kJobPollFirstInterval;
    PrintJobOutcome outcome;
    bool printingLimit = false;     // the deadline is the one for a job that prints
    bool ended = false;
    bool withdrawn = false;
};
