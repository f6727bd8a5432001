/*
 * Keeps one queue for each output and moves jobs from the database to a port or an installed
 * printer, one at a time per output. submit() stores a job and sends it straight away on an idle
 * output; otherwise its id waits until pump() reads it, marks it as printing and passes it to
 * send(). The result returns through portWritten() or printed(), and ends in finished(), which
 * goes on to the next job, or in unavailableNow(), which puts the job back and sets a retry timer.
 * Database work runs on another thread, so its callbacks find the line again by name, because the
 * line may be gone by then. start() takes up what the last run left; stopSending() and finish()
 * end the work.
 */
#include "outputqueues.h"

#include "core/retrydelay.h"
#include "jobconstants.h"
#include "jobstore.h"
#include "jobslog.h"
#include "output/ports/portconstants.h"
#include "output/ports/receipt.h"
#include "output/ports/receiptports.h"
#include "output/printing/printingconstants.h"
#include "output/printing/printingsystem.h"
#include "output/printing/receiptprinter.h"
#include "output/printing/receiptqueue.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace {
constexpr RetryDelay kRetry{Jobs::kRetryFirst, Jobs::kRetryLongest};
// A named output's port thread waits this long for a job under way when the window closes.
constexpr std::chrono::seconds kLineFinishTimeout{2};
// Jobs of the printing system that ended in these states never printed: the job can be sent again.
const QStringList kNeverPrintedJobStates = {QStringLiteral("canceled"), QStringLiteral("aborted"),
                                            QStringLiteral("pending"), QStringLiteral("pending-held")};

// An address that is blank gets a reason of its own, since no port was tried that could have
// failed.
QString portReason(const QString &address, const PortResult &result)
{
    if (address.trimmed().isEmpty())
        return QString::fromUtf8(Output::kNoPortReason);
    return PortFailureText::cannotOpenReason(address, result.failure);
}

// Takes the most telling text there is: the detail, then the list of reasons, then a general
// sentence, so a failed job does not end without a reason.
QString printReason(const PrintJobOutcome &outcome)
{
    if (!outcome.detail.isEmpty())
        return outcome.detail;
    if (!outcome.reasons.isEmpty())
        return outcome.reasons.join(QStringLiteral(", "));
    return QString::fromUtf8(Output::kJobFailedReason);
}
} // namespace

// What is known in memory about one output. At most one job is under way: loading covers the time
// its record is with the database, sending the time it is with the printer, and an active retry
// timer the pause after a failure. pump() starts nothing while one of these holds.
struct OutputQueues::Line
{
    OutputDefinition definition;
    ReceiptPorts *ports = nullptr;              // the receipt output's is borrowed
    // Decides whether deleteLine() deletes ports and whether an address is chosen on them before
    // use.
    bool ownPorts = false;
    std::shared_ptr<ReceiptQueue> queue;        // an installed printer's, for HTML (named outputs)
    QList<qint64> waiting;                      // stored and queued, in order
    qint64 sending = 0;                         // the job being sent (0: none)
    quint64 printNumber = 0;                    // its number with the receipt printer
    bool loading = false;                       // the next job is being read from the database
    int failures = 0;                           // attempts in a row its printer did not take
    // Single shot; while it runs, new jobs queue behind the one that is to be tried again.
    QTimer *retry = nullptr;
    // The reason the last attempt did not succeed. It stays until a job is printed, so a failed
    // job keeps the output shown as unavailable.
    QString problem;
    // Set anew by countHeld() from the database, not counted up and down with each change.
    int held = 0;
    // Grows in finished() for jobs that end as Failed; those that are maybe printed are not in it.
    int failed = 0;
    bool removed = false;                       // gone from settings.ini: deleted once idle
    // Callers waiting for a drawer pulse, by request number; taken out when answered, so each runs
    // once at most.
    QHash<quint64, std::function<void(bool, const PortResult &)>> pulses;
    QHash<quint64, std::function<void(int)>> questions;
};

// The first that applies wins: an output with a problem, two held jobs and three queued ones is
// "unavailable", and "held" once the problem is gone.
QString OutputQueues::OutputState::stateName() const
{
    if (!problem.isEmpty())
        return QStringLiteral("unavailable");
    if (held > 0)
        return QStringLiteral("held");
    if (queued > 0)
        return QStringLiteral("sending");
    return QStringLiteral("ready");
}

OutputQueues::OutputQueues(const QString &databasePath, ReceiptPorts *receiptPorts, ReceiptPrinter *printer,
                           std::function<std::shared_ptr<ReceiptQueue>()> receiptQueue, QObject *parent)
    : QObject(parent)
    , store(new JobStore(databasePath, this))
    , receiptPorts(receiptPorts)
    , printer(printer)
    , receiptQueue(std::move(receiptQueue))
{
    qRegisterMetaType<PrintJobRecord>();
    // Comes after the first database exchange, not at construction. Once broken is set, pump()
    // starts nothing and submit() refuses with the same reason.
    connect(store, &JobStore::opened, this, [this](const Result<> &result, const QString &setAside) {
        if (!setAside.isEmpty())
            qCWarning(lcJobs, "%s", qUtf8Printable(setAside));
        if (!result) {
            broken = true;
            brokenReason = result.error();
            qCWarning(lcJobs, "no job is printed: the job database cannot be opened: %s", qUtf8Printable(result.error()));
            emit unavailable(result.error());
        }
    });
    connect(printer, &ReceiptPrinter::receiptPrinted, this, &OutputQueues::printed);
    // The printing system's job number is on the disk as soon as the job is made: a start after a
    // kill asks the printing system what became of it.
    connect(printer->printingSystem(), &PrintingSystem::jobMade, this, [this](quint64 number, int jobId, const QString &queue) {
        Line *line = lines.value(printing.value(number));
        // The number must still be the one this output is waiting for; a job withdrawn in the
        // meantime has had its printNumber cleared, and its late number is not recorded.
        if (line && line->printNumber == number && line->sending) {
            const qint64 id = line->sending;
            store->run([id, jobId, queue](JobDatabase &database) {
                (void)database.update(id, PrintJobRecord::State::Printing, QString(), jobId, queue);  // the end is recorded anyway
            });
        }
    });
    connect(printer->printingSystem(), &PrintingSystem::jobLookedUp, this, &OutputQueues::lookedUp);
    // Lines are made here, but the jobs of the last run are taken up only by start().
    for (const OutputDefinition &definition : OutputDefinitions::load())
        lineFor(definition);
}

OutputQueues::~OutputQueues()
{
    finish();
    for (Line *line : std::as_const(lines))
        delete line;
}

// Gives the line of that name, making it when there is none. An existing line takes the new
// definition and loses its removed mark, so an output that comes back to the settings while its
// last job is still under way goes on with the same line.
OutputQueues::Line *OutputQueues::lineFor(const OutputDefinition &definition)
{
    if (Line *line = lines.value(definition.name)) {
        line->definition = definition;
        line->removed = false;
        return line;
    }
    auto *line = new Line;
    line->definition = definition;
    line->ownPorts = !definition.isReceipt();
    line->ports = line->ownPorts ? new ReceiptPorts(this) : receiptPorts;
    line->retry = new QTimer(this);
    line->retry->setSingleShot(true);
    // The connections hold the name, not the pointer: a signal that arrives after deleteLine()
    // then finds no line instead of a dead one.
    const QString name = definition.name;
    connect(line->retry, &QTimer::timeout, this, [this, name] {
        if (Line *found = lines.value(name))
            pump(found);
    });
    connect(line->ports, &ReceiptPorts::receiptWritten, this, [this, name](const QString &portName, const PortResult &result) {
        Line *found = lines.value(name);
        if (!found)
            return;
        // Passed on for each write on the receipt port, also when no job of this queue is being
        // sent; portWritten() ignores such a write.
        if (found->definition.isReceipt())
            emit receiptWritten(portName, result);
        portWritten(found, result);
    });
    connect(line->ports, &ReceiptPorts::pulseSent, this, [this, name](quint64 request, bool sent, const QString &, const PortResult &result) {
        if (Line *found = lines.value(name)) {
            if (auto done = found->pulses.take(request))
                done(sent, result);
        }
    });
    connect(line->ports, &ReceiptPorts::drawerAnswered, this, [this, name](quint64 request, int pin) {
        if (Line *found = lines.value(name)) {
            if (auto done = found->questions.take(request))
                done(pin);
        }
    });
    lines.insert(definition.name, line);
    return line;
}

// The receipt ports belong to the caller of the constructor and are left alone. The pointer is
// dead afterwards, so whoever calls this must be done with the line.
void OutputQueues::deleteLine(Line *line)
{
    lines.remove(line->definition.name);
    delete line->retry;
    if (line->ownPorts)
        delete line->ports;
    delete line;
}

void OutputQueues::start()
{
    if (std::exchange(started, true))
        return;
    // Database work runs in the order asked, so a job submitted after this call is stored after
    // the query and does not turn up in its answer as left over.
    store->run<QList<PrintJobRecord>>([](JobDatabase &database) {
        return database.jobsIn({PrintJobRecord::State::Queued, PrintJobRecord::State::Printing, PrintJobRecord::State::Held});
    }, [this](const QList<PrintJobRecord> &jobs) { recovered(jobs); });
}

// Sorts the leftovers by what is known of them. Queued jobs wait again in their old order, jobs
// with a printing system number are asked about, and those whose sending had begun without one are
// marked as maybe printed. Held jobs stay as they are and are only counted.
void OutputQueues::recovered(const QList<PrintJobRecord> &jobs)
{
    for (const PrintJobRecord &job : jobs) {
        Line *line = lines.value(job.output);
        if (job.state == PrintJobRecord::State::Held)
            continue;
        if (job.state == PrintJobRecord::State::Printing && job.printerJob > 0) {
            // An installed printer's job: the printing system knows what became of it.
            const quint64 request = ++lastRequest;
            // Entered before the question is put, so that lookedUp() can match the answer to its
            // job.
            lookUps.insert(request, job);
            printer->printingSystem()->lookUpJob(request, job.printerQueue, job.printerJob);
            continue;
        }
        if (job.state == PrintJobRecord::State::Printing) {
            // Its sending had begun: whether it came out is not known, so it is never sent again
            // by itself.
            qCWarning(lcJobs, "job %lld on %s was being sent when the program ended: held as maybe printed",
                      job.id, qUtf8Printable(job.output));
            ++failedUnseen;
            setState(job.id, PrintJobRecord::State::MaybePrinted, QString::fromUtf8(Jobs::kInterruptedReason));
            continue;
        }
        if (!line) {
            setState(job.id, PrintJobRecord::State::Held, QString::fromUtf8(Jobs::kNoOutputReason).arg(job.output));
            continue;
        }
        line->waiting.append(job.id);
    }
    if (!jobs.isEmpty())
        qCInfo(lcJobs, "%lld job(s) left by the last run taken up", qint64(jobs.size()));
    // From here on submit() may send directly. Earlier, a new job could have overtaken older ones
    // that had not been read yet.
    recoveredAll = true;
    // Asked after the setState() calls above, so jobs just put on hold are in the count.
    countHeld();
    for (Line *line : std::as_const(lines))
        pump(line);
}

// Tells whether the shut-down has anything left worth waiting for: no record on its way from the
// database, no job still going out, and none that could be sent now.
bool OutputQueues::drained() const
{
    for (const Line *line : std::as_const(lines)) {
        if (line->loading)
            return false;
        // Handed to the printing system is as far as the shut-down waits for.
        if (line->sending && !(line->printNumber && printer->pending() == 0))
            return false;
        // Jobs behind a running retry timer do not count: their printer is not taking them, and
        // they stay queued in the database for the next start.
        if (!line->waiting.isEmpty() && !line->retry->isActive() && !broken)
            return false;
    }
    return true;
}

void OutputQueues::drain(std::chrono::milliseconds bound)
{
    // After stopSending() nothing more would be sent, so waiting could only use up the bound.
    if (ending || drained())
        return;
    QEventLoop wait;
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, &wait, &QEventLoop::quit);
    const auto check = [this, &wait] {
        if (drained())
            wait.quit();
    };
    // Queued, because jobChanged is emitted in the middle of steps such as pump(): the check has
    // to see the line after the step, when sending and waiting agree again.
    const QMetaObject::Connection changed = connect(this, &OutputQueues::jobChanged, &wait, check, Qt::QueuedConnection);
    limit.start(bound);
    wait.exec();
    disconnect(changed);
}

// Lets a job under way end but starts no other: pump() and submit() look at ending first. Waiting
// jobs keep their queued state on the disk.
void OutputQueues::stopSending()
{
    ending = true;
    for (Line *line : std::as_const(lines))
        line->retry->stop();
}

// Settles a job left with the printing system by the last run. It is not sent again whatever the
// answer: completed means printed, canceled or aborted means failed, and the rest, such as an
// unknown job, is maybe printed.
void OutputQueues::lookedUp(quint64 request, const QString &jobState)
{
    if (!lookUps.contains(request))
        return;
    const PrintJobRecord job = lookUps.take(request);
    const QString number = QStringLiteral("posao %1 na %2").arg(job.printerJob).arg(job.printerQueue);
    if (jobState == QLatin1String("completed")) {
        setState(job.id, PrintJobRecord::State::Printed, QString());
        return;
    }
    // Reached for outcomes other than completed, so each of them calls for the operator's
    // attention.
    ++failedUnseen;
    if (jobState == QLatin1String("canceled") || jobState == QLatin1String("aborted")) {
        setState(job.id, PrintJobRecord::State::Failed, QStringLiteral("%1: %2").arg(number, jobState));
    } else {
        // Still in the printing system, or not known there: whether it comes out is not ours to say.
        qCWarning(lcJobs, "job %lld on %s was being printed when the program ended (%s: %s): held as maybe printed",
                  job.id, qUtf8Printable(job.output), qUtf8Printable(number), qUtf8Printable(jobState.isEmpty() ? QStringLiteral("unknown") : jobState));
        setState(job.id, PrintJobRecord::State::MaybePrinted,
                 jobState.isEmpty() ? QString::fromUtf8(Jobs::kInterruptedReason) : QStringLiteral("%1: %2").arg(number, jobState));
    }
    countAttention();
}

void OutputQueues::finish()
{
    // The destructor calls this too; the second call does nothing.
    if (std::exchange(closed, true))
        return;
    stopSending();
    // One bound for all of them: an output whose printer takes nothing holds the close up for
    // kLineFinishTimeout at most, however many outputs there are.
    const QDeadlineTimer bound(kLineFinishTimeout);
    for (Line *line : std::as_const(lines)) {
        if (!line->ownPorts)
            continue;
        // Each output gets what the ones before it left of the two seconds: if the first takes
        // 1500 ms, the next has 500 ms, and later ones perhaps 0.
        line->ports->setFinishTimeout(std::chrono::milliseconds(qMax<qint64>(0, bound.remainingTime())));
        line->ports->finish();
    }
    // Last, so that state changes asked for up to here are still carried out by the database.
    store->finish();
}

// Brings the lines into agreement with the settings. Known outputs take their new definition, new
// ones get a line, and those no longer listed lose their waiting jobs to the held state.
void OutputQueues::reload()
{
    const QList<OutputDefinition> definitions = OutputDefinitions::load();
    QStringList names;
    for (const OutputDefinition &definition : definitions) {
        names.append(definition.name);
        Line *line = lineFor(definition);
        if (line->definition.addressKind() == OutputDefinition::AddressKind::Printer && !line->definition.isReceipt()
                && (!line->queue || line->queue->wantedName() != line->definition.printerName()))
            line->queue = std::make_shared<ReceiptQueue>(line->definition.printerName());
        // A mended address is tried at once.
        if (line->retry->isActive()) {
            // Stopped first, since pump() does nothing while the timer is active.
            line->retry->stop();
            pump(line);
        }
    }
    // A copy, because deleteLine() takes entries out of lines during the loop.
    const QList<Line *> all = lines.values();
    for (Line *line : all) {
        if (names.contains(line->definition.name))
            continue;
        line->removed = true;
        for (qint64 id : std::as_const(line->waiting)) {
            setState(id, PrintJobRecord::State::Held, QString::fromUtf8(Jobs::kNoOutputReason).arg(line->definition.name));
        }
        line->waiting.clear();
        line->retry->stop();
        // With a job under way the line has to outlive this call; finished(), unavailableNow() or
        // pump()'s callback deletes it when that job comes back.
        if (!line->sending && !line->loading)
            deleteLine(line);
    }
    countHeld();
}

// The reason a job is turned away before it reaches the database, or an empty text when it is
// accepted. The output is checked first because the later test on HTML reads the line.
QString OutputQueues::refusal(const PrintJobRecord &job) const
{
    const Line *line = lines.value(job.output);
    if (!line || line->removed)
        return QString::fromUtf8(Jobs::kNoOutputReason).arg(job.output);
    if (job.content.size() > Jobs::kMaxJobBytes)
        return QStringLiteral("posao je veći od %1 MiB").arg(Jobs::kMaxJobBytes / (1024 * 1024));
    if (job.content.isEmpty())
        return QStringLiteral("posao je prazan");
    if (job.callerKey.size() > Jobs::kMaxCallerKeyLength)
        return QStringLiteral("ključ je dulji od %1 znakova").arg(Jobs::kMaxCallerKeyLength);
    if (job.kind == PrintJobRecord::Kind::Html && line->definition.addressKind() != OutputDefinition::AddressKind::Printer)
        return QStringLiteral("izlaz %1 nije instalirani pisač: HTML se na njemu ne ispisuje").arg(job.output);
    return QString();
}

// A refusal calls done before this returns; otherwise done runs later, once the database has
// answered. The record it gets is the job as stored, and later states are told through jobChanged.
void OutputQueues::submit(PrintJobRecord job, std::function<void(const Result<Submitted> &)> done)
{
    if (ending)
        return done(Failure{QString::fromUtf8(Jobs::kClosingReason)});
    if (broken)
        return done(Failure{brokenReason});
    if (const QString refused = refusal(job); !refused.isEmpty())
        return done(Failure{refused});
    // An output with nothing before the job takes it at once: it is stored as being sent, in the
    // same commit, and sent as soon as that is on the disk. The output is held for it meanwhile,
    // so a job handed over after it still comes after it.
    Line *idleLine = lines.value(job.output);
    if (idleLine && !(recoveredAll && isIdle(idleLine)))
        idleLine = nullptr;
    // Closes the output to pump() and to the direct way for other jobs until the commit is
    // answered. The callback has to open it again on each of its paths.
    if (idleLine)
        idleLine->loading = true;
    // Being on the disk as Printing has a price: if the program ends between the commit and the
    // sending, the next start holds the job to be maybe printed and does not send it.
    job.state = idleLine ? PrintJobRecord::State::Printing : PrintJobRecord::State::Queued;
    store->run<Result<JobDatabase::Added>>([job](JobDatabase &database) { return database.add(job); },
                                           [this, done, job, taken = idleLine != nullptr](const Result<JobDatabase::Added> &added) {
        // Looked up again, as settings may have been reloaded while the database worked.
        Line *line = lines.value(job.output);
        if (taken && line)
            line->loading = false;
        if (!added) {
            qCWarning(lcJobs, "job not stored: %s", qUtf8Printable(added.error()));
            done(Failure{added.error()});
            if (line)
                pump(line);
            return;
        }
        const PrintJobRecord &stored = added.value().job;
        // The caller key named a recent job, so nothing new is sent; the output that was kept free
        // for this one goes on with what is waiting.
        if (added.value().existing) {
            done(Submitted{stored, true});
            if (line)
                pump(line);
            return;
        }
        if (!line || line->removed) {
            setState(stored.id, PrintJobRecord::State::Held, QString::fromUtf8(Jobs::kNoOutputReason).arg(stored.output));
            countHeld();
        } else if (taken && !ending && !broken) {
            line->sending = stored.id;
            emit jobChanged(stored);
            // The database returns the record without its content, so the content comes from the
            // copy captured here and only the stored values are put into it.
            PrintJobRecord sent = job;
            sent.id = stored.id;
            sent.created = stored.created;
            sent.summary = stored.summary;
            send(line, sent);
        } else {
            // Stored as Printing, but the shut-down began before it was sent: put back to Queued,
            // so that the next start sends it instead of taking it for maybe printed.
            if (taken)
                setState(stored.id, PrintJobRecord::State::Queued, QString());
            line->waiting.append(stored.id);
            emit jobChanged(stored);
            pump(line);
        }
        done(Submitted{stored, false});
    });
}

// Free to take a job past the queue. A running retry timer or a waiting job means others come
// first, and the new one has to line up.
bool OutputQueues::isIdle(const Line *line) const
{
    return !ending && !broken && !line->removed && !line->sending && !line->loading && !line->retry->isActive()
            && line->waiting.isEmpty();
}

// Starts the first waiting job if nothing stands in the way, and can be called at any time because
// it returns at once otherwise. The id stays at the head of waiting until the database has
// answered, so the order holds meanwhile.
void OutputQueues::pump(Line *line)
{
    if (ending || broken || line->removed || line->sending || line->loading || line->retry->isActive()
            || line->waiting.isEmpty())
        return;
    const qint64 id = line->waiting.first();
    // Widened before multiplying: in int, anything above 35791 minutes would overflow. The default
    // of 15 gives 900000 ms.
    const qint64 maxAge = qint64(line->definition.maxAgeMinutes) * 60 * 1000;
    const QString name = line->definition.name;
    line->loading = true;
    // Marked as being sent, on the disk, before a byte goes out: a kill from here on leaves it
    // maybe printed, never printed twice.
    store->run<std::optional<PrintJobRecord>>([id, maxAge](JobDatabase &database) -> std::optional<PrintJobRecord> {
        std::optional<PrintJobRecord> job = database.job(id, true);
        // No longer queued, for instance failed through withdraw(): handed back unchanged, and the
        // callback moves on to the next job.
        if (!job || job->state != PrintJobRecord::State::Queued)
            return job;
        const qint64 age = job->created.msecsTo(QDateTime::currentDateTimeUtc());
        // With a limit of 15 minutes a job 16 minutes old (960000 ms) is held, and one exactly at
        // the limit is still sent.
        if (age > maxAge) {
            job->state = PrintJobRecord::State::Held;
            job->reason = QString::fromUtf8(Jobs::kTooOldReason).arg(maxAge / 60000);
        } else {
            job->state = PrintJobRecord::State::Printing;
            job->reason.clear();
        }
        if (const Result<> updated = database.update(id, job->state, job->reason); !updated) {
            // Given back as Queued with the error as its reason, which is how the callback
            // recognises a mark that did not reach the disk.
            job->state = PrintJobRecord::State::Queued;
            job->reason = updated.error();
        }
        return job;
    }, [this, name, id](const std::optional<PrintJobRecord> &job) {
        Line *line = lines.value(name);
        if (!line)
            return;
        line->loading = false;
        if (line->removed) {
            // Marked for sending, but the output went away before a byte went out: held, so that
            // the operator can decide, instead of looking interrupted at the next start.
            if (job && job->state == PrintJobRecord::State::Printing)
                setState(id, PrintJobRecord::State::Held, QString::fromUtf8(Jobs::kNoOutputReason).arg(name));
            if (!line->sending)
                deleteLine(line);
            return;
        }
        // The job was taken off the list while it was being read, as withdraw() does; its own
        // state change follows, and the next job gets its turn.
        if (line->waiting.isEmpty() || line->waiting.first() != id)
            return pump(line);
        line->waiting.removeFirst();
        if (!job || (job->state != PrintJobRecord::State::Printing && job->state != PrintJobRecord::State::Queued
                     && job->state != PrintJobRecord::State::Held))
            return pump(line);
        // What listeners get leaves out the content, which only send() needs.
        PrintJobRecord told = *job;
        told.content.clear();
        if (job->state == PrintJobRecord::State::Held) {
            qCWarning(lcJobs, "job %lld on %s held, not printed: %s", id, qUtf8Printable(name), qUtf8Printable(job->reason));
            emit jobChanged(told);
            countHeld();
            return pump(line);
        }
        if (job->state == PrintJobRecord::State::Queued) {
            // Not marked: the database did not take the change. Not sent until it does.
            line->waiting.prepend(id);
            line->problem = job->reason;
            line->retry->start(kRetry.after(++line->failures));
            return;
        }
        // Set before send(), which can end the job at once through finished(), and that reads the
        // id from here.
        line->sending = id;
        emit jobChanged(told);
        send(line, *job);
    });
}

// Hands the job over and returns; the result comes through portWritten() for a port and through
// printed() for an installed printer. Where nothing can be sent it calls finished() itself, which
// may delete the line, so callers do not use the line afterwards.
void OutputQueues::send(Line *line, const PrintJobRecord &job)
{
    // A named output's address as settings.ini has it now, also when it was mended by hand.
    if (!line->definition.isReceipt()) {
        if (const std::optional<OutputDefinition> now = OutputDefinitions::find(line->definition.name))
            line->definition = *now;
    }
    const OutputDefinition &definition = line->definition;
    // Text on the receipt output takes the text receipts' road, whatever the mode: its port (none
    // in printer mode), never the installed printer.
    const bool receiptText = definition.isReceipt() && job.kind == PrintJobRecord::Kind::Text;
    if (definition.addressKind() == OutputDefinition::AddressKind::Printer && !receiptText) {
        quint64 number = 0;
        if (job.kind == PrintJobRecord::Kind::Html) {
            // Made again only when the printer's name has changed, so jobs in a row share one
            // queue object.
            if (!definition.isReceipt() && (!line->queue || line->queue->wantedName() != definition.printerName()))
                line->queue = std::make_shared<ReceiptQueue>(definition.printerName());
            const std::shared_ptr<ReceiptQueue> queue = definition.isReceipt() ? receiptQueue() : line->queue;
            number = printer->print(QString::fromUtf8(job.content), queue);
            if (number && definition.isReceipt())
                emit receiptHanded(queue->wantedName());
        } else {
            if (definition.printerName().isEmpty())
                return finished(line, PrintJobRecord::State::Failed,
                                QStringLiteral("za tekst i bajtove izlaz mora imenovati pisač (printer:NAZIV)"));
            number = printer->printRaw(job.content, definition.printerName(), job.summary);
        }
        // Zero means that the printer did not accept the job, so no outcome would ever come for
        // it.
        if (!number)
            return finished(line, PrintJobRecord::State::Failed, QString::fromUtf8(Jobs::kClosingReason));
        line->printNumber = number;
        // Lets printed() and the jobMade handler get from the printer's number back to the output.
        printing.insert(number, definition.name);
        return;
    }
    // refusal() has tested this already, but the address may have changed since the job was
    // stored.
    if (job.kind == PrintJobRecord::Kind::Html)
        return finished(line, PrintJobRecord::State::Failed,
                        QStringLiteral("izlaz %1 nije instalirani pisač: HTML se na njemu ne ispisuje").arg(definition.name));
    // The receipt output's port is the one its settings chose; a named output's is its address
    // as configured now.
    if (line->ownPorts)
        line->ports->choose(definition.address, false);
    Receipt receipt;
    receipt.raw = job.content;
    line->ports->write(receipt);
}

// Nothing went out when the port could not be opened, so an output set to Keep tries again. After
// a failed write it does not, and the job ends as maybe printed. An output set to Fail ends the
// job as failed in both cases.
void OutputQueues::portWritten(Line *line, const PortResult &result)
{
    if (!line->sending)
        return;
    const bool keep = line->definition.whenUnavailable == OutputDefinition::WhenUnavailable::Keep;
    switch (result.outcome) {
    case PortOutcome::Written:
        return finished(line, PrintJobRecord::State::Printed, QString());
    case PortOutcome::NotOpened: {
        const QString reason = portReason(line->definition.address, result);
        return keep ? unavailableNow(line, reason) : finished(line, PrintJobRecord::State::Failed, reason);
    }
    case PortOutcome::WriteFailed:
        // Some bytes may have reached the printer: sent again, they could print twice.
        return keep ? finished(line, PrintJobRecord::State::MaybePrinted, QString::fromUtf8(Jobs::kPartlySentReason))
                    : finished(line, PrintJobRecord::State::Failed, QString::fromUtf8(Output::kNotAllBytesReason));
    }
}

void OutputQueues::printed(const PrintJobOutcome &outcome)
{
    const QString name = printing.take(outcome.receipt);
    Line *line = lines.value(name);
    // An outcome that fits no job under way is dropped, such as that of a job withdrawn before it
    // came.
    if (!line || line->printNumber != outcome.receipt || !line->sending)
        return;
    if (line->definition.isReceipt())
        emit receiptPrinted(outcome);
    if (outcome.succeeded())
        return finished(line, PrintJobRecord::State::Printed, QString(), outcome.jobId, outcome.queue);
    const QString reason = printReason(outcome);
    const bool keep = line->definition.whenUnavailable == OutputDefinition::WhenUnavailable::Keep;
    // With Fail the job ends here whatever its state. With Keep, job number 0 or a state such as
    // "aborted" leads to another attempt, while a state not in the list makes it maybe printed.
    if (!keep)
        return finished(line, PrintJobRecord::State::Failed, reason, outcome.jobId, outcome.queue);
    // A job that never got to print (none was made, or it was cancelled before printing) is tried
    // again; one that may have begun to print is not.
    if (outcome.jobId == 0 || kNeverPrintedJobStates.contains(outcome.jobState))
        return unavailableNow(line, reason);
    finished(line, PrintJobRecord::State::MaybePrinted, reason, outcome.jobId, outcome.queue);
}

// Ends the job under way for good, records how, and starts the next, so a failed job does not
// block those behind it. A removed line is deleted here, so nothing may touch it after this call.
void OutputQueues::finished(Line *line, PrintJobRecord::State state, const QString &reason, int printerJob,
                            const QString &printerQueue)
{
    const qint64 id = line->sending;
    line->sending = 0;
    line->printNumber = 0;
    // The printer gave a final answer, so the next trouble starts again from the shortest delay
    // count.
    line->failures = 0;
    line->problem = state == PrintJobRecord::State::Printed ? QString() : reason;
    if (state != PrintJobRecord::State::Printed) {
        qCWarning(lcJobs, "job %lld on %s %s", id, qUtf8Printable(line->definition.name),
                  qUtf8Printable(PrintJobRecord::stateText(state, reason)));
        // Counts each end other than printed, also maybe printed, while the line's own failed
        // count takes only real failures.
        ++failedUnseen;
        if (state == PrintJobRecord::State::Failed)
            ++line->failed;
    }
    setState(id, state, reason, printerJob, printerQueue);
    // Runs after the state change above, on the same thread, and therefore sees this job in its
    // final state.
    store->run([](JobDatabase &database) { database.prune(); });
    countAttention();
    if (line->removed)
        return deleteLine(line);
    pump(line);
}

// The printer did not take the job and nothing was printed: the job goes back to the head of the
// queue and the output pauses. Unlike finished() it starts no other job, since later ones would
// meet the same printer.
void OutputQueues::unavailableNow(Line *line, const QString &reason)
{
    const qint64 id = line->sending;
    line->sending = 0;
    line->printNumber = 0;
    // Logged when the reason changes, not at each attempt, so a printer left off overnight does
    // not fill the log.
    if (line->problem != reason)
        qCWarning(lcJobs, "output %s cannot take its jobs: %s; kept until it can", qUtf8Printable(line->definition.name),
                  qUtf8Printable(reason));
    line->problem = reason;
    setState(id, PrintJobRecord::State::Queued, reason);
    if (line->removed)
        return deleteLine(line);
    // Put in front, where it was, so that jobs behind it do not overtake it.
    line->waiting.prepend(id);
    line->retry->start(kRetry.after(++line->failures));
}

// Returns before the change is stored. The calls are carried out in order, so of two changes to
// one job the later one stands.
void OutputQueues::setState(qint64 id, PrintJobRecord::State state, const QString &reason, int printerJob,
                            const QString &printerQueue)
{
    store->run<std::optional<PrintJobRecord>>([=](JobDatabase &database) -> std::optional<PrintJobRecord> {
        if (const Result<> updated = database.update(id, state, reason, printerJob, printerQueue); !updated)
            qCWarning(lcJobs, "state of job %lld not recorded: %s", id, qUtf8Printable(updated.error()));
        // Read back after the update, also after a failed one: listeners hear what the database
        // holds, not what was wanted.
        return database.job(id, false);
    }, [this](const std::optional<PrintJobRecord> &job) {
        if (job)
            emit jobChanged(*job);
    });
}

void OutputQueues::job(qint64 id, std::function<void(const std::optional<PrintJobRecord> &)> done)
{
    if (broken)
        return done(std::nullopt);
    store->run<std::optional<PrintJobRecord>>([id](JobDatabase &database) { return database.job(id, false); }, std::move(done));
}

void OutputQueues::history(std::function<void(const QList<PrintJobRecord> &)> done)
{
    if (broken)
        return done({});
    store->run<QList<PrintJobRecord>>([](JobDatabase &database) { return database.history(Jobs::kHistoryJobs); }, std::move(done));
}

QList<OutputQueues::OutputState> OutputQueues::outputs() const
{
    // As settings.ini lists them when last read: the receipt output first, then by name.
    QList<OutputState> states;
    for (const Line *line : std::as_const(lines)) {
        if (line->removed)
            continue;
        OutputState state;
        state.definition = line->definition;
        // The job being sent has left waiting but still counts: two waiting and one under way make
        // 3.
        state.queued = int(line->waiting.size()) + (line->sending ? 1 : 0);
        state.held = line->held;
        state.failed = line->failed;
        state.problem = line->problem;
        states.append(state);
    }
    // Without the first test "bar" would come before "receipt".
    std::sort(states.begin(), states.end(), [](const OutputState &a, const OutputState &b) {
        if (a.definition.isReceipt() != b.definition.isReceipt())
            return a.definition.isReceipt();
        return a.definition.name < b.definition.name;
    });
    return states;
}

std::optional<OutputDefinition> OutputQueues::output(const QString &name) const
{
    const Line *line = lines.value(name);
    if (!line || line->removed)
        return std::nullopt;
    return line->definition;
}

// Sends the content of an old job as a new one with its own id, age and state; the old record is
// not changed here. It goes through submit(), so a missing output or a full queue refuses it like
// any other job.
void OutputQueues::printAgain(qint64 id, std::function<void(const Result<Submitted> &)> done)
{
    if (broken)
        return done(Failure{brokenReason});
    store->run<std::optional<PrintJobRecord>>([id](JobDatabase &database) { return database.job(id, true); },
                                              [this, done](const std::optional<PrintJobRecord> &job) {
        if (!job)
            return done(Failure{QStringLiteral("posao ne postoji")});
        // The record can outlive its content, since old contents are cleared to save space.
        if (!job->contentKept)
            return done(Failure{QString::fromUtf8(Jobs::kNoContentText)});
        // Built field by field: the caller key stays behind, because with it the database could
        // answer with the earlier job and print nothing.
        PrintJobRecord again;
        again.output = job->output;
        again.kind = job->kind;
        again.content = job->content;
        again.summary = job->summary;
        again.source = PrintJobRecord::Source::Reprint;
        submit(again, done);
    });
}

// A held job is printed as a new job (its age counts from now: the operator asked for it); the
// held one ends as not printed, naming the new one.
void OutputQueues::release(qint64 id)
{
    store->run<std::optional<PrintJobRecord>>([id](JobDatabase &database) -> std::optional<PrintJobRecord> {
        std::optional<PrintJobRecord> job = database.job(id, false);
        if (!job || job->state != PrintJobRecord::State::Held)
            return std::nullopt;
        return job;
    }, [this, id](const std::optional<PrintJobRecord> &held) {
        if (!held)
            return;
        // The held job changes only after the new one is stored. If that is refused, it stays held
        // and can be released again.
        printAgain(id, [this, id, output = held->output](const Result<Submitted> &submitted) {
            if (!submitted) {
                qCWarning(lcJobs, "held job %lld not printed: %s", id, qUtf8Printable(submitted.error()));
                return;
            }
            setState(id, PrintJobRecord::State::Failed, QString::fromUtf8(Jobs::kReleasedReason).arg(submitted.value().job.id));
            countHeld();
        });
    });
}

// Checks and changes the state in one piece of database work, so no other exchange comes between
// the two. When the update fails nothing is announced, and the job remains held.
void OutputQueues::drop(qint64 id)
{
    store->run<std::optional<PrintJobRecord>>([id](JobDatabase &database) -> std::optional<PrintJobRecord> {
        std::optional<PrintJobRecord> job = database.job(id, false);
        if (!job || job->state != PrintJobRecord::State::Held)
            return std::nullopt;
        if (!database.update(id, PrintJobRecord::State::Failed, QString::fromUtf8(Jobs::kDroppedReason)))
            return std::nullopt;
        job->state = PrintJobRecord::State::Failed;
        job->reason = QString::fromUtf8(Jobs::kDroppedReason);
        return job;
    }, [this](const std::optional<PrintJobRecord> &job) {
        if (!job)
            return;
        emit jobChanged(*job);
        countHeld();
    });
}

void OutputQueues::testPrint(const QString &name, std::function<void(const Result<Submitted> &)> done)
{
    const std::optional<OutputDefinition> definition = output(name);
    if (!definition)
        return done(Failure{QString::fromUtf8(Jobs::kNoOutputReason).arg(name)});
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy. HH:mm:ss"));
    PrintJobRecord job;
    job.output = name;
    job.source = PrintJobRecord::Source::TestPrint;
    job.summary = QStringLiteral("Probni ispis");
    // HTML goes only to the receipt output in printer mode. A named installed printer gets the
    // same plain text as a port, sent raw.
    if (definition->addressKind() == OutputDefinition::AddressKind::Printer && definition->isReceipt()) {
        job.kind = PrintJobRecord::Kind::Html;
        job.content = QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Probni ispis</title></head>"
                                     "<body><h3>Probni ispis</h3><p>Izlaz: %1</p><p>%2</p></body></html>")
                              .arg(name.toHtmlEscaped(), time).toUtf8();
    } else {
        job.kind = PrintJobRecord::Kind::Text;
        QByteArray text;
        // ESC @ puts an ESC/POS printer back to its initial settings, so a mode left over from an
        // earlier job does not change this print.
        if (definition->escpos)
            text += "\x1b@";
        text += QStringLiteral("Probni ispis\nIzlaz: %1\n%2\n\n\n\n").arg(name, time).toLatin1();
        // GS V 1 cuts the paper; the four line feeds before it move the text on past the print
        // head first.
        if (definition->escpos)
            text += "\x1dV\x01";
        job.content = text;
    }
    submit(job, std::move(done));
}

// Takes a job back because it is being printed again. A waiting one ends as failed, and one with
// the printing system is withdrawn and ends as maybe printed. A job going out through a port has
// no printNumber and is left to finish.
void OutputQueues::withdraw(qint64 id)
{
    for (Line *line : std::as_const(lines)) {
        // If pump() is just reading this job, its callback finds another id at the head and skips
        // it; the state set here is stored after pump()'s mark and stands.
        if (line->waiting.removeOne(id)) {
            setState(id, PrintJobRecord::State::Failed, QString::fromUtf8(Jobs::kReprintedReason));
            return;
        }
        if (line->sending == id && line->printNumber) {
            printer->withdraw(line->printNumber);
            // An outcome that still arrives for this number finds no output in printed() and is
            // ignored.
            printing.remove(line->printNumber);
            // Whether it had begun to print is not known here; the one printed again follows.
            const qint64 sending = line->sending;
            line->sending = 0;
            line->printNumber = 0;
            setState(sending, PrintJobRecord::State::MaybePrinted, QString::fromUtf8(Jobs::kReprintedReason));
            pump(line);
            return;
        }
    }
}

// The pulse is no job: it is not stored, not tried again, and is dropped when the printer stays
// busy past the deadline, so the drawer does not spring open long after it was asked for.
void OutputQueues::openDrawer(const QString &name, std::function<void(const Result<> &)> done)
{
    Line *line = lines.value(name);
    if (!line || line->removed)
        return done(Failure{QString::fromUtf8(Jobs::kNoOutputReason).arg(name)});
    const OutputDefinition::AddressKind kind = line->definition.addressKind();
    if (kind != OutputDefinition::AddressKind::Device && kind != OutputDefinition::AddressKind::Network)
        return done(Failure{QStringLiteral("ladica se otvara samo na pisaču na portu ili u mreži, ne na izlazu %1").arg(name)});
    if (ending)
        return done(Failure{QString::fromUtf8(Jobs::kClosingReason)});
    const quint64 request = ++lastRequest;
    const QString address = line->definition.address;
    // Registered before the pulse is handed over, so the answer finds it. The address is captured
    // as it is now, so that a failure names the port that was tried.
    line->pulses.insert(request, [name, address, done](bool sent, const PortResult &result) {
        if (!sent) {
            qCWarning(lcJobs, "drawer on %s not opened: its printer was busy for %lld ms; the pulse is dropped",
                      qUtf8Printable(name), qint64(Jobs::kPulseDeadline.count()));
            return done(Failure{QStringLiteral("pisač nije bio slobodan %1 s: ladica nije otvorena").arg(Jobs::kPulseDeadline.count() / 1000)});
        }
        // Written means that the bytes went out, not that the drawer has opened; askDrawer() is
        // there for that.
        if (result.outcome == PortOutcome::Written)
            return done({});
        qCWarning(lcJobs, "drawer on %s not opened", qUtf8Printable(name));
        done(Failure{result.outcome == PortOutcome::NotOpened ? portReason(address, result)
                                                             : QString::fromUtf8(Output::kNotAllBytesReason)});
    });
    if (line->ownPorts)
        line->ports->choose(address, false);
    line->ports->pulse(request, line->definition.drawerPulse, QDeadlineTimer(Jobs::kPulseDeadline));
}

void OutputQueues::askDrawer(const QString &name, std::function<void(const QString &)> done)
{
    Line *line = lines.value(name);
    const QString unknown = QStringLiteral("unknown");
    // Never a guess: an output that cannot answer, or one that is sending, is unknown.
    if (!line || line->removed || !line->definition.canAskDrawer() || line->sending || line->loading || ending)
        return done(unknown);
    const quint64 request = ++lastRequest;
    const bool openHigh = line->definition.drawerOpenHigh;
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    // Runs for the drawer's answer or for the timer, whichever comes first; it stops the timer,
    // which would otherwise fire later.
    line->questions.insert(request, [done, openHigh, timer, unknown](int pin) {
        timer->stop();
        timer->deleteLater();
        if (pin < 0)
            return done(unknown);
        // With high as the open level, pin 1 is open and pin 0 closed; with low it is the other
        // way round, as pin 0 makes both sides false and thus equal.
        done((pin == 1) == openHigh ? QStringLiteral("open") : QStringLiteral("closed"));
    });
    connect(timer, &QTimer::timeout, this, [this, name, request] {
        if (Line *found = lines.value(name)) {
            // Taking the entry out is what keeps done from running twice: the later of answer and
            // timeout finds nothing.
            if (auto answer = found->questions.take(request))
                answer(-1);
        }
    });
    timer->start(Jobs::kDrawerAnswerDeadline);
    if (line->ownPorts)
        line->ports->choose(line->definition.address, false);
    line->ports->askDrawer(request, QDeadlineTimer(Jobs::kDrawerAnswerDeadline));
}

// Two held jobs and one unseen failure make 3; after seen() 2 remain, because held jobs count
// until they are released or dropped.
int OutputQueues::attention() const
{
    return heldJobs + failedUnseen;
}

void OutputQueues::seen()
{
    failedUnseen = 0;
    countAttention();
}

// Held jobs are counted where they are kept: a state change that the database has not taken yet
// is asked after it (the database's thread answers in order).
void OutputQueues::countHeld()
{
    store->run<QList<PrintJobRecord>>([](JobDatabase &database) {
        return database.jobsIn({PrintJobRecord::State::Held});
    }, [this](const QList<PrintJobRecord> &held) {
        heldJobs = int(held.size());
        for (Line *line : std::as_const(lines))
            line->held = 0;
        for (const PrintJobRecord &job : held) {
            // A held job whose output no longer exists has no line to count on but is still part
            // of heldJobs, so the total can be more than the sum over the outputs.
            if (Line *line = lines.value(job.output))
                ++line->held;
        }
        countAttention();
    });
}

void OutputQueues::countAttention()
{
    emit attentionChanged(attention());
}
