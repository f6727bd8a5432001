/*
 * Makes a job at the scheduler, sends its one document and then asks for the job's state on a
 * timer until an end is known or a time limit runs out. submit() does the hand-over and starts the
 * timer; poll() then reports an end through finish(), tries to cancel through notPrinted(), or
 * arranges the next poll through followOn(). outcome gathers what is learned on the way, and ended
 * makes sure that it is emitted once. The exchanges block and share one connection, so the calls
 * belong on that connection's thread.
 */
#include "printjob.h"

#include "cupsconnection.h"
#include "printinglog.h"

#include <QByteArray>
#include <QDebug>
#include <QTimer>

#include <cups/cups.h>

#include <algorithm>

namespace {

// What the printing system says about a job and its printer at one moment.
struct JobStatus
{
    // Set when the reply held a job state. Otherwise the other fields keep their defaults and
    // printing() is false, which then means unknown rather than not printing.
    bool known = false;
    ipp_jstate_t jobState = IPP_JSTATE_PENDING;
    QStringList jobReasons;
    ipp_pstate_t printerState = IPP_PSTATE_IDLE;
    QStringList printerReasons;
    QString message;
    int pagesDone = 0;

    // The printer is not reached: it is offline, or the printing system is still trying to
    // connect to it.
    bool printerUnreached() const
    {
        // Compared by prefix because a reason may carry a severity suffix, as in offline-report.
        return std::any_of(printerReasons.begin(), printerReasons.end(), [](const QString &reason) {
            return reason.startsWith(QLatin1String("offline")) || reason.startsWith(QLatin1String("connecting-to-device"));
        });
    }
    // The job is on the printer: processing, with a page done or a printer that is reached.
    bool printing() const
    {
        // Processing alone does not prove printing, as the job may be processing while the printer
        // is still being connected to. With no page done and the reason connecting-to-device this
        // is false; with one page done it is true whatever the reasons say.
        return jobState == IPP_JSTATE_PROCESSING && (pagesDone > 0 || !printerUnreached());
    }
};

// A null response or a missing attribute gives an empty list. The keyword none stands for no
// reason at all and is dropped, so it never shows up in a message.
QStringList keywords(ipp_t *response, const char *name)
{
    QStringList result;
    ipp_attribute_t *attribute = ippFindAttribute(response, name, IPP_TAG_KEYWORD);
    for (int i = 0; attribute && i < ippGetCount(attribute); ++i) {
        const QString keyword = QString::fromUtf8(ippGetString(attribute, i, nullptr));
        if (!keyword.isEmpty() && keyword != QLatin1String("none"))
            result.append(keyword);
    }
    return result;
}

QString text(ipp_t *response, const char *name)
{
    // IPP_TAG_ZERO accepts whatever value type the attribute has, so text is found with or without
    // a language attached.
    ipp_attribute_t *attribute = ippFindAttribute(response, name, IPP_TAG_ZERO);
    const char *value = attribute ? ippGetString(attribute, 0, nullptr) : nullptr;
    return value ? QString::fromUtf8(value).trimmed() : QString();
}

QByteArray printerUri(const QByteArray &queue)
{
    char uri[HTTP_MAX_URI];
    // Assembled by the library so that characters a URI cannot hold are encoded: a space in the
    // queue name becomes %20.
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", queue.constData());
    return QByteArray(uri);
}

// Makes a job on queue and returns its number (0 when none was made). The request names the
// queue directly: the client library's own cupsCreateJob() first looks the queue up, and when
// that fails it asks again on a connection of its own that waits far longer than ours.
int createJob(http_t *http, const QByteArray &queue, const QByteArray &title, const QString &mediaOption)
{
    ipp_t *request = ippNewRequest(IPP_OP_CREATE_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri(queue).constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.constData());
    if (!mediaOption.isEmpty()) {
        cups_option_t *options = nullptr;
        const int count = cupsAddOption("media", mediaOption.toUtf8().constData(), 0, &options);
        // Each call encodes just the options that belong to the group it is given, hence one call
        // for each group. The values are copied into the request, so the options can be freed at
        // once.
        cupsEncodeOptions2(request, count, options, IPP_TAG_OPERATION);
        cupsEncodeOptions2(request, count, options, IPP_TAG_JOB);
        cupsFreeOptions(count, options);
    }
    const QByteArray resource = "/printers/" + queue;
    // cupsDoRequest() frees the request, so the response is all that is left to delete.
    ipp_t *response = cupsDoRequest(http, request, resource.constData());
    // The statuses up to IPP_STATUS_OK_CONFLICTING are the successful ones, including the one for
    // ignored or substituted attributes. A job made without the exact media asked for therefore
    // still counts as made.
    ipp_attribute_t *id = cupsLastError() <= IPP_STATUS_OK_CONFLICTING && response
            ? ippFindAttribute(response, "job-id", IPP_TAG_INTEGER) : nullptr;
    const int result = id ? ippGetInteger(id, 0) : 0;
    ippDelete(response);
    return result;
}

// Asks about the job first and its printer second. Without a job state the result stays unknown
// and the printer is not asked. When just the printer's answer is missing, the result is known,
// with the printer taken as idle and without reasons.
JobStatus askStatus(http_t *http, const QString &destination, int jobId)
{
    JobStatus status;
    if (!http)
        return status;

    const QByteArray uri = printerUri(destination.toUtf8());

    ipp_t *request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.constData());
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
    static const char *const jobAttributes[] = {"job-state", "job-state-reasons", "job-printer-state-message",
                                                "job-impressions-completed"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  int(std::size(jobAttributes)), nullptr, jobAttributes);
    ipp_t *job = cupsDoRequest(http, request, "/");
    ipp_attribute_t *state = job ? ippFindAttribute(job, "job-state", IPP_TAG_ENUM) : nullptr;
    if (!state) {
        ippDelete(job);
        return status;
    }
    status.known = true;
    status.jobState = static_cast<ipp_jstate_t>(ippGetInteger(state, 0));
    status.jobReasons = keywords(job, "job-state-reasons");
    // Stays 0 when the count is not reported; printing() then goes by the printer's reasons alone.
    if (ipp_attribute_t *pages = ippFindAttribute(job, "job-impressions-completed", IPP_TAG_INTEGER))
        status.pagesDone = ippGetInteger(pages, 0);
    // Copied into a QString now, because the response that owns the text is deleted next.
    const QString jobMessage = text(job, "job-printer-state-message");
    ippDelete(job);

    request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.constData());
    static const char *const printerAttributes[] = {"printer-state", "printer-state-reasons", "printer-state-message"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  int(std::size(printerAttributes)), nullptr, printerAttributes);
    ipp_t *printer = cupsDoRequest(http, request, "/");
    if (ipp_attribute_t *printerState = printer ? ippFindAttribute(printer, "printer-state", IPP_TAG_ENUM) : nullptr)
        status.printerState = static_cast<ipp_pstate_t>(ippGetInteger(printerState, 0));
    status.printerReasons = keywords(printer, "printer-state-reasons");
    status.message = text(printer, "printer-state-message");
    ippDelete(printer);
    // The printer's message comes first; the job's own is the fallback.
    if (status.message.isEmpty())
        status.message = jobMessage;
    return status;
}

} // namespace

PrintJob::PrintJob(CupsConnection &connection, QObject *parent)
    : QObject(parent)
    , connection(connection)
    , pollTimer(new QTimer(this))
{
    // Single shot, because followOn() chooses a new wait after each answer, and a slow exchange
    // must not let further polls pile up.
    pollTimer->setSingleShot(true);
    connect(pollTimer, &QTimer::timeout, this, &PrintJob::poll);
}

PrintJob::~PrintJob() = default;

void PrintJob::setFollowTimeout(std::chrono::milliseconds timeout)
{
    followTimeout = timeout;
}

bool PrintJob::isWithdrawn() const
{
    return withdrawn;
}

int PrintJob::jobId() const
{
    return outcome.jobId;
}

QString PrintJob::queue() const
{
    return outcome.queue;
}

void PrintJob::submit(const QString &destination, const QByteArray &pdf, const QString &title,
                      const QString &mediaOption, const QByteArray &format)
{
    outcome.queue = destination;
    http_t *http = connection.http();
    if (!http) {
        // finished() is emitted while submit() is still running, so listeners have to be connected
        // beforehand, as PrintingSystemWorker::print() does.
        finish(PrintJobOutcome::State::Failed, connection.failure());
        return;
    }

    const QByteArray queue = destination.toUtf8();
    const QByteArray name = title.toUtf8();
    const int id = createJob(http, queue, name, mediaOption);
    if (id <= 0) {
        finish(PrintJobOutcome::State::Failed, QStringLiteral("no job made: %1").arg(connection.failure()));
        return;
    }
    outcome.jobId = id;
    emit made(id);

    // One document, the last of the job: the job can start printing as soon as it has arrived.
    http = connection.http();
    bool sent = http && cupsStartDocument(http, queue.constData(), id, name.constData(),
                                          format.isEmpty() ? CUPS_FORMAT_PDF : format.constData(), 1)
            == HTTP_STATUS_CONTINUE;
    sent = sent && cupsWriteRequestData(http, pdf.constData(), size_t(pdf.size())) == HTTP_STATUS_CONTINUE;
    // Also called after a failed write, to bring the request to its end. Without a connection an
    // error status takes its place.
    const ipp_status_t finished = http ? cupsFinishDocument(http, queue.constData()) : IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
    if (!sent || finished > IPP_STATUS_OK_CONFLICTING) {
        // Taken before the cancel below, which is an exchange of its own, so that the reason told
        // is the one for the document.
        const QString reason = connection.failure();
        // A job without its document would wait in the queue for ever.
        if (http_t *again = connection.http())
            cupsCancelJob2(again, queue.constData(), id, 0);
        finish(PrintJobOutcome::State::Failed, QStringLiteral("document not sent: %1").arg(reason));
        return;
    }

    // The time to start printing counts from here, after the document has been handed over.
    deadline.setRemainingTime(followTimeout);
    printingLimit = false;
    interval = Output::kJobPollFirstInterval;
    pollTimer->start(interval);
}

void PrintJob::poll()
{
    if (ended)
        return;
    const JobStatus status = askStatus(connection.http(), outcome.queue, outcome.jobId);
    // An unanswered question leaves outcome as the last answer set it and goes on to the deadline,
    // so a short silence does not end the following.
    if (status.known) {
        outcome.jobState = QString::fromUtf8(ippEnumString("job-state", status.jobState));
        outcome.reasons = status.printerReasons;
        // The job's reasons go after the printer's, without repeats: offline-report from the
        // printer with offline-report and job-printing from the job gives offline-report,
        // job-printing.
        for (const QString &reason : status.jobReasons) {
            if (!outcome.reasons.contains(reason))
                outcome.reasons.append(reason);
        }
        outcome.detail = status.message;

        switch (status.jobState) {
        case IPP_JSTATE_COMPLETED:
            finish(PrintJobOutcome::State::Completed, status.message);
            return;
        case IPP_JSTATE_ABORTED:
        case IPP_JSTATE_CANCELED:
            finish(PrintJobOutcome::State::Failed,
                   status.message.isEmpty() ? QStringLiteral("the job ended as %1").arg(outcome.jobState) : status.message);
            return;
        case IPP_JSTATE_STOPPED:
            // Stopped, it would print whenever someone starts it again.
            notPrinted(status.message.isEmpty() ? QStringLiteral("the job ended as %1").arg(outcome.jobState) : status.message);
            return;
        default:
            // A pending, held or processing job has not ended; the queue's state and the deadline
            // decide below.
            break;
        }
        // A stopped queue does not print until someone starts it again: the job would wait in it.
        if (status.printerState == IPP_PSTATE_STOPPED && !status.printing()) {
            notPrinted(status.message.isEmpty() ? QStringLiteral("the queue is stopped") : status.message);
            return;
        }
    }

    // Once time is up, a job that prints gets the second limit, and one known not to print is
    // cancelled. The rest end as timed out.
    if (deadline.hasExpired()) {
        // With a followTimeout of 60000 ms and a printing limit of 300000 ms, for example, the
        // message names 60000 ms at first and 360000 ms under the second limit.
        const std::chrono::milliseconds limit = printingLimit ? followTimeout + Output::kJobPrintingTimeout : followTimeout;
        const QString late = status.printing() || printingLimit
                ? QStringLiteral("not ended after %1 ms").arg(limit.count())
                : QStringLiteral("not printing after %1 ms").arg(limit.count());
        // The printing system's message may stem from an earlier poll when this one got no answer.
        const QString detail = outcome.detail.isEmpty() ? late : late + QStringLiteral(": ") + outcome.detail;
        if (status.known && status.printing() && !printingLimit) {
            // It prints: followed to its end, within a limit of its own.
            followPrinting();
        } else if (status.known && !status.printing() && !printingLimit) {
            notPrinted(detail);
            return;
        } else {
            // Reached when the state is unknown or the second limit has run out. A job once seen
            // printing is not cancelled for being late, even if its printer is no longer reached.
            finish(PrintJobOutcome::State::TimedOut, detail);
            return;
        }
    }
    followOn();
}

void PrintJob::followOn()
{
    // Doubles the wait up to the longest one: from 250 ms with a longest of 1000 ms the waits
    // would be 500, 1000 and 1000 ms.
    interval = std::min(interval * 2, Output::kJobPollLongestInterval);
    // Cut to the time left so that a poll falls due at the deadline. Rounding up turns 0.4 ms left
    // into 1 ms; rounding down would give 0 and poll again without a pause.
    pollTimer->start(std::min(interval, std::chrono::ceil<std::chrono::milliseconds>(deadline.remainingTimeAsDuration())));
}

void PrintJob::followPrinting()
{
    // The exchange sets the flag and returns its former value, so a second call leaves the
    // deadline alone and cannot extend the following again.
    if (std::exchange(printingLimit, true))
        return;
    deadline.setRemainingTime(Output::kJobPrintingTimeout);
}

bool PrintJob::cancel()
{
    http_t *http = connection.http();
    const QByteArray queue = outcome.queue.toUtf8();
    // The final 0 asks for a cancel without purging the job.
    return http && cupsCancelJob2(http, queue.constData(), outcome.jobId, 0) <= IPP_STATUS_OK_CONFLICTING;
}

void PrintJob::notPrinted(const QString &detail)
{
    // Cancelling comes before asking: a state read first could be out of date by the time the
    // cancel arrives.
    if (cancel()) {
        outcome.jobState = QStringLiteral("canceled");
        finish(PrintJobOutcome::State::Failed, detail + QStringLiteral(" (the job was cancelled)"));
        return;
    }
    // Not cancelled: it may have ended, or begun to print, meanwhile.
    const JobStatus now = askStatus(connection.http(), outcome.queue, outcome.jobId);
    if (now.known && now.jobState == IPP_JSTATE_COMPLETED) {
        finish(PrintJobOutcome::State::Completed, now.message);
    } else if (now.known && (now.jobState == IPP_JSTATE_CANCELED || now.jobState == IPP_JSTATE_ABORTED)) {
        // Something else ended the job, so the caller's detail is passed on without saying that it
        // was cancelled here.
        finish(PrintJobOutcome::State::Failed, detail);
    } else if (now.known && now.printing()) {
        followPrinting();
        // The timer is single shot and poll() returns right after notPrinted(), so without this
        // call the job would not be polled again.
        followOn();
    } else {
        // Neither cancelled nor printing that anyone can tell: it may still print.
        finish(PrintJobOutcome::State::TimedOut,
               detail + QStringLiteral(" (not cancelled: %1)").arg(connection.failure()));
    }
}

void PrintJob::withdraw()
{
    // Without a number there is no job to cancel, and an ended job has already told its end.
    if (ended || outcome.jobId <= 0)
        return;
    const JobStatus status = askStatus(connection.http(), outcome.queue, outcome.jobId);
    // The canceled, aborted and completed states have the highest values, so this one comparison
    // covers every ended job. With an unknown state the cancel is still tried.
    if (status.known && (status.printing() || status.jobState >= IPP_JSTATE_CANCELED))
        return;
    if (cancel()) {
        // Set before finish(), because its log line and the worker's handler for finished() both
        // look at it. When the cancel is refused it stays false and polling goes on.
        withdrawn = true;
        outcome.jobState = QStringLiteral("canceled");
        finish(PrintJobOutcome::State::Failed, QStringLiteral("cancelled: the receipt is printed again"));
    }
}

void PrintJob::finish(PrintJobOutcome::State state, const QString &detail)
{
    if (ended)
        return;
    // Set before finished() is emitted, so that a listener calling back into the job finds it
    // ended.
    ended = true;
    pollTimer->stop();
    outcome.state = state;
    // Replaces the printer's message that poll() may have left here.
    outcome.detail = detail;
    if (withdrawn) {
        qCDebug(lcPrinting, "receipt job %d on %s cancelled: the receipt is printed again", outcome.jobId, qPrintable(outcome.queue));
    } else if (state == PrintJobOutcome::State::Completed) {
        qCDebug(lcPrinting, "receipt job %d on %s completed", outcome.jobId, qPrintable(outcome.queue));
    } else {
        qCWarning(lcPrinting, "receipt job %d on %s %s: %s%s", outcome.jobId, qPrintable(outcome.queue),
               state == PrintJobOutcome::State::Failed ? "failed" : "timed out", qPrintable(detail),
               outcome.reasons.isEmpty() ? "" : qPrintable(QStringLiteral(" (%1)").arg(outcome.reasons.join(QStringLiteral(", ")))));
    }
    // The job must outlive this call, since the callers up to submit() or poll() still have to
    // return. The worker therefore removes it with deleteLater().
    emit finished(outcome);
}

QString PrintJob::stateOf(CupsConnection &connection, const QString &destination, int jobId)
{
    // No connection, a refused request and a job that the scheduler no longer knows all come back
    // as unknown, and so as an empty string.
    const JobStatus status = askStatus(connection.http(), destination, jobId);
    return status.known ? QString::fromUtf8(ippEnumString("job-state", status.jobState)) : QString();
}
