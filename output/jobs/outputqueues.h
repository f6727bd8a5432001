#pragma once

#include "core/result.h"
#include "output/ports/portoutcome.h"
#include "output/printing/printjoboutcome.h"
#include "outputdefinition.h"
#include "printjobrecord.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class JobStore;
class QTimer;
class ReceiptPorts;
class ReceiptPrinter;
class ReceiptQueue;

// Every output of the till and its queue of jobs. A job is stored in the job database (on the
// disk, on the database's thread) before it counts as queued; each output then sends its jobs one
// at a time in the order queued, on its own port thread (a device or a network printer) or to the
// printing system (an installed printer), so an output whose printer is off, refuses or takes no
// byte holds up no other output and never the window. HTML jobs share the one off-screen renderer
// of the receipt printer.
//
// What an output does when its printer cannot take a job is its whenUnavailable: keep tries again
// until the printer takes it, fail fails it at once and leaves it to the operator. A job older than
// its output's maxAgeMinutes when its turn comes is held, not sent. A job whose sending had begun
// when the program ended is held as maybe printed at the next start, never sent again by itself.
class OutputQueues final : public QObject
{
    Q_OBJECT

public:
    // How an output is doing, for the page and the operator.
    struct OutputState
    {
        OutputDefinition definition;
        int queued = 0;         // waiting to be sent, the one being sent included
        int held = 0;
        int failed = 0;         // failed since the start
        QString problem;        // why its printer did not take the last job; empty when it did
        // "ready", "sending", "unavailable" (its printer did not take the last job), "held"
        // (jobs wait for the operator).
        QString stateName() const;
    };
    struct Submitted
    {
        PrintJobRecord job;
        bool existing = false;  // the caller key named a job of the last 24 hours: that one
    };

    // receiptPorts and printer are the receipt output's port and the receipt printer (shared by
    // every HTML and installed-printer output); receiptQueue gives the receipt output's printer in
    // printer mode. All three belong to the caller and outlive this object's finish().
    OutputQueues(const QString &databasePath, ReceiptPorts *receiptPorts, ReceiptPrinter *printer,
                 std::function<std::shared_ptr<ReceiptQueue>()> receiptQueue, QObject *parent = nullptr);
    ~OutputQueues() override;

    // Opens the job database and sends what an earlier run left queued, in order.
    void start();
    // The owner's shut-down, while the port and the printer are still in place: nothing more is
    // sent; the outputs' own port threads end (a job being sent gets their bound), then the
    // database's thread, once the states already known are written. Only the first call does
    // anything.
    void finish();
    // Before the shut-down: runs events until every output has sent what it holds (or, for an
    // installed printer, handed it to the printing system), except outputs waiting for their
    // printer, or bound has passed.
    void drain(std::chrono::milliseconds bound);
    // Nothing more is sent from now on; what becomes of the jobs under way is still recorded.
    void stopSending();
    // Reads the outputs from settings.ini again: a job goes to its output's address as configured
    // when it is sent. The jobs of an output that is gone are held.
    void reload();

    // Why job cannot be taken (an unknown output, HTML for an output that is no installed
    // printer, too large, a caller key too long); empty when it can.
    QString refusal(const PrintJobRecord &job) const;
    // Stores job (its output, kind, content, source and caller key) and queues it; done is told
    // once it is on the disk, or why it was not stored (see refusal(), a full queue, a full disk).
    void submit(PrintJobRecord job, std::function<void(const Result<Submitted> &)> done);
    // One job as stored, without its content.
    void job(qint64 id, std::function<void(const std::optional<PrintJobRecord> &)> done);
    // The newest jobs, newest first, without their contents.
    void history(std::function<void(const QList<PrintJobRecord> &)> done);
    QList<OutputState> outputs() const;
    std::optional<OutputDefinition> output(const QString &name) const;

    // The operator's: a job of the history printed again as a new job on its output; a held job
    // queued again (at the end of its output's queue) or dropped; a test print.
    void printAgain(qint64 id, std::function<void(const Result<Submitted> &)> done);
    void release(qint64 id);
    void drop(qint64 id);
    void testPrint(const QString &output, std::function<void(const Result<Submitted> &)> done);
    // The receipt output's job id is printed again by the receipt button: a job still waiting is
    // not sent, an HTML job that has not started printing is cancelled; either way it ends as
    // maybe printed (or failed, when it never left) and its output goes on with the next.
    void withdraw(qint64 id);

    // Sends the output's drawer pulse now, never later: it fails when the output cannot take it
    // within Jobs::kPulseDeadline, and is never sent again.
    void openDrawer(const QString &output, std::function<void(const Result<> &)> done);
    // "open", "closed" or "unknown" within Jobs::kDrawerAnswerDeadline; asked only of an ESC/POS
    // output on a link that answers, never while one of its jobs is being sent.
    void askDrawer(const QString &output, std::function<void(const QString &)> done);

    // Held jobs, and jobs failed since the operator last looked (seen()).
    int attention() const;
    void seen();

signals:
    // A job was stored or changed its state (content left out).
    void jobChanged(const PrintJobRecord &job);
    void attentionChanged(int count);
    // The job database could not be opened: jobs are refused until the next start.
    void unavailable(const QString &reason);
    // The receipt output's ends, for its status: a job written to its port, an HTML job handed
    // to its printer, an installed printer's job ended.
    void receiptWritten(const QString &portName, const PortResult &result);
    void receiptHanded(const QString &queue);
    void receiptPrinted(const PrintJobOutcome &outcome);

private:
    struct Line;
    Line *lineFor(const OutputDefinition &definition);
    void pump(Line *line);
    void send(Line *line, const PrintJobRecord &job);
    void portWritten(Line *line, const PortResult &result);
    void printed(const PrintJobOutcome &outcome);
    void finished(Line *line, PrintJobRecord::State state, const QString &reason, int printerJob = -1,
                  const QString &printerQueue = QString());
    void unavailableNow(Line *line, const QString &reason);
    void setState(qint64 id, PrintJobRecord::State state, const QString &reason, int printerJob = -1,
                  const QString &printerQueue = QString());
    void recovered(const QList<PrintJobRecord> &jobs);
    void countAttention();
    void countHeld();
    void lookedUp(quint64 request, const QString &jobState);
    void deleteLine(Line *line);
    // Every output has sent what it holds, but those waiting for their printer.
    bool drained() const;
    // Nothing waits on the output and nothing is being sent or read for it.
    bool isIdle(const Line *line) const;

    JobStore *store = nullptr;
    ReceiptPorts *receiptPorts = nullptr;
    ReceiptPrinter *printer = nullptr;
    std::function<std::shared_ptr<ReceiptQueue>()> receiptQueue;
    QHash<QString, Line *> lines;
    // The receipt printer's numbers of the jobs sent to installed printers, with their outputs.
    QHash<quint64, QString> printing;
    quint64 lastRequest = 0;
    // Jobs of installed printers left printing by the last run, while the printing system is asked.
    QHash<quint64, PrintJobRecord> lookUps;
    int heldJobs = 0;
    int failedUnseen = 0;
    bool started = false;
    bool recoveredAll = false;  // the jobs the last run left are queued
    bool ending = false;        // nothing more is sent
    bool closed = false;        // finish() has run
    bool broken = false;
    QString brokenReason;
};
