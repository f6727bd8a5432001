/*
 * Turns a port result or a print job outcome into the level, headline and detail lines shown to
 * the operator. fromPort reads the printer's status flags through printerReasons, fromPrintJob
 * reads state keywords through readReasons; both put the most pressing reason first, because the
 * headline takes only the first one while the detail joins the whole list. Every factory ends in
 * made, which also stamps the time. Nothing is kept between calls.
 */
#include "receiptstatus.h"

#include "outputconstants.h"
#include "output/ports/portconstants.h"
#include "output/ports/portoutcome.h"
#include "output/ports/receiptport.h"
#include "output/printing/printingconstants.h"
#include "output/printing/printjoboutcome.h"

#include <QStringList>

#include <algorithm>
#include <iterator>

namespace {

QString operatorText(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// The printing system's state reasons that the operator can act on, most pressing first. The
// keywords are matched without their severity suffix ("-error", "-warning", "-report").
struct KnownReason
{
    const char *keyword;
    const char *text;
};
// The order of the rows is the priority: a row moved up wins the headline over those below it.
// Several keywords may share one text, which is then listed once.
constexpr KnownReason kKnownReasons[] = {
    {"media-empty", Output::kPaperOutReason},
    {"media-needed", Output::kPaperOutReason},
    {"cover-open", Output::kCoverOpenReason},
    {"door-open", Output::kCoverOpenReason},
    {"interlock-open", Output::kCoverOpenReason},
    {"media-jam", Output::kPaperJamReason},
    {"offline", Output::kOfflineReason},
    {"shutdown", Output::kOfflineReason},
    {"paused", Output::kQueueStoppedReason},
    {"other", Output::kPrinterErrorReason},
    {"media-low", Output::kPaperLowReason},
};

// Cuts one suffix at most: "media-empty-error" becomes "media-empty", while "media-empty" comes
// back unchanged.
QString withoutSeverity(const QString &keyword)
{
    for (const char *suffix : {"-error", "-warning", "-report"}) {
        if (keyword.endsWith(QLatin1String(suffix)))
            return keyword.chopped(int(qstrlen(suffix)));
    }
    return keyword;
}

// What the printer's reasons say: the texts of the known ones, most pressing first and each once,
// then the unknown keywords as they are.
struct Reasons
{
    QStringList known;
    QStringList unknown;

    QStringList all() const { return known + unknown; }
};

Reasons readReasons(const QStringList &keywords)
{
    Reasons reasons;
    // The table is the outer loop, so its order decides and not the printer's: "media-low-warning,
    // media-empty-error" gives the paper-out text first, then the paper-low one.
    for (const KnownReason &reason : kKnownReasons) {
        const QString reasonText = operatorText(reason.text);
        for (const QString &keyword : keywords) {
            if (withoutSeverity(keyword) == QLatin1String(reason.keyword) && !reasons.known.contains(reasonText))
                reasons.known << reasonText;
        }
    }
    // A second pass collects what the table does not know, in the printer's order and with the
    // severity suffix left on. "none" stands for no reason at all and is dropped, as are empty
    // keywords.
    for (const QString &keyword : keywords) {
        const QString bare = withoutSeverity(keyword);
        const bool known = std::any_of(std::begin(kKnownReasons), std::end(kKnownReasons),
                                       [&bare](const KnownReason &reason) { return bare == QLatin1String(reason.keyword); });
        if (!known && keyword != QLatin1String("none") && !keyword.isEmpty())
            reasons.unknown << keyword;
    }
    return reasons;
}

// What an ESC/POS printer said, most pressing first.
QStringList printerReasons(const PrinterStatus &status)
{
    QStringList reasons;
    if (status.paperEnd)
        reasons << operatorText(Output::kPaperOutReason);
    if (status.coverOpen)
        reasons << operatorText(Output::kCoverOpenReason);
    if (status.error)
        reasons << operatorText(Output::kPrinterErrorReason);
    // Offline is named only when nothing above explains it: an open cover that also takes the
    // printer offline reads as cover open alone. The check has to come before the paper-low one,
    // or low paper would hide that the printer is offline.
    if (status.offline && reasons.isEmpty())
        reasons << operatorText(Output::kOfflineReason);
    if (status.paperNearEnd)
        reasons << operatorText(Output::kPaperLowReason);
    return reasons;
}

// The configured name, with the device it stands for when that differs (COM1 is /dev/ttyS0).
QString portShown(const QString &portName)
{
    const QString device = ReceiptPort::devicePath(portName);
    // Both values go into one arg call, so a percent sign with a digit in the port name is not
    // taken for a place marker.
    return device == portName ? portName : QStringLiteral("%1 (%2)").arg(portName, device);
}

// The detail line about a port (%1) that cannot be opened, for each reason known; the short
// reason is the port's own (PortFailureText).
struct OpenFailureText
{
    PortFailure failure;
    const char *detail;
};
constexpr OpenFailureText kOpenFailureTexts[] = {
    {PortFailure::NoPermission, Output::kNoPermissionDetail},
    {PortFailure::NoSuchDevice, Output::kNoSuchDeviceDetail},
    {PortFailure::InUse, Output::kInUseDetail},
    {PortFailure::NotADevice, Output::kNotADeviceDetail},
    {PortFailure::BadAddress, Output::kBadAddressDetail},
    {PortFailure::UnknownHost, Output::kUnknownHostDetail},
    {PortFailure::Refused, Output::kRefusedDetail},
    {PortFailure::NoAnswer, Output::kNotAnsweringDetail},
};

// The result points into the constant table and stays valid for the whole run. It is null for a
// failure without a row, and the caller then falls back to a general detail line.
const OpenFailureText *openFailureText(PortFailure failure)
{
    const auto found = std::find_if(std::begin(kOpenFailureTexts), std::end(kOpenFailureTexts),
                                    [failure](const OpenFailureText &text) { return text.failure == failure; });
    return found == std::end(kOpenFailureTexts) ? nullptr : found;
}

ReceiptStatus made(ReceiptStatus::Level level, const QString &shortText, const QStringList &detail)
{
    ReceiptStatus status;
    status.level = level;
    status.text = shortText;
    status.detail = detail.join(u'\n');
    // The time is that of building the status, so a status should be made as soon as the outcome
    // is known.
    status.time = QDateTime::currentDateTime();
    return status;
}

} // namespace

ReceiptStatus ReceiptStatus::printing(const QString &queue)
{
    const QString printer = queue.isEmpty() ? operatorText(Output::kDefaultPrinterName) : queue;
    return made(Level::Printing, operatorText(Output::kPrintingText), {operatorText(Output::kPrintingDetail).arg(printer)});
}

ReceiptStatus ReceiptStatus::notStored(const QString &reason)
{
    return made(Level::Failed, operatorText(Output::kNotPrintedText).arg(reason), {reason});
}

ReceiptStatus ReceiptStatus::fromPort(const QString &portName, const PortResult &result)
{
    const QString port = portShown(portName);
    const PrinterStatus &printer = result.printerStatus;
    const QStringList reasons = printerReasons(printer);
    QStringList detail;

    switch (result.outcome) {
    case PortOutcome::NotOpened:
        // An unset port comes first: without a name there is no device to put into the other
        // texts.
        if (portName.isEmpty())
            return made(Level::Failed, operatorText(Output::kNotPrintedText).arg(operatorText(Output::kNoPortReason)),
                        {operatorText(Output::kNoPortDetail)});
        {
            const OpenFailureText *known = openFailureText(result.failure);
            return made(Level::Failed, operatorText(Output::kNotPrintedText).arg(PortFailureText::cannotOpenReason(portName, result.failure)),
                        {operatorText(known ? known->detail : Output::kNotOpenedDetail).arg(port)});
        }
    case PortOutcome::WriteFailed:
        // An incomplete write is a failure whatever the printer reports; its reasons only add a
        // detail line.
        detail << operatorText(Output::kNotAllBytesDetail).arg(port);
        if (!reasons.isEmpty())
            detail << operatorText(Output::kPrinterReportsDetail).arg(reasons.join(QStringLiteral(", ")));
        return made(Level::Failed, operatorText(Output::kNotPrintedText).arg(operatorText(Output::kNotAllBytesReason)), detail);
    case PortOutcome::Written:
        break;
    }

    detail << operatorText(Output::kSentToDetail).arg(port);
    if (!reasons.isEmpty())
        detail << operatorText(Output::kPrinterReportsDetail).arg(reasons.join(QStringLiteral(", ")));
    // From here on the first matching case wins, from worst to best. first() needs a non-empty
    // list, so stopped() may hold only when a flag that printerReasons turns into a text is set.
    if (printer.stopped())
        return made(Level::Failed, operatorText(Output::kPrinterReportsText).arg(reasons.first()), detail);
    // paperNearEnd always adds a reason, so first() has an entry here.
    if (printer.paperNearEnd)
        return made(Level::Warning, operatorText(Output::kSentWithWarningText).arg(reasons.first()), detail);
    // A printer that answers for itself is ready, whatever its DSR line says.
    if (printer.ready())
        return made(Level::Sent, operatorText(Output::kSentText), detail << operatorText(Output::kReadyDetail));

    const bool noAnswer = printer.answer == PrinterStatus::Answer::NoAnswer;
    // Both detail lines are added before either headline is chosen. With no DSR and no answer, the
    // detail names both, while the headline gives the missing DSR.
    if (!result.dataSetReady)
        detail << operatorText(Output::kNoDsrDetail);
    if (noAnswer)
        detail << operatorText(Output::kNoAnswerDetail);
    if (!result.dataSetReady)
        return made(Level::Warning, operatorText(Output::kSentWithWarningText).arg(operatorText(Output::kNoDsrReason)), detail);
    if (noAnswer)
        return made(Level::Warning, operatorText(Output::kSentWithWarningText).arg(operatorText(Output::kStatusUnknownReason)), detail);
    // Reached with DSR set and a printer that neither reported ready nor left a question
    // unanswered: it counts as sent, but without the line that says the printer is ready.
    return made(Level::Sent, operatorText(Output::kSentText), detail);
}

ReceiptStatus ReceiptStatus::fromPrintJob(const PrintJobOutcome &outcome)
{
    const Reasons reasons = readReasons(outcome.reasons);
    QStringList detail;
    if (!outcome.queue.isEmpty())
        detail << operatorText(Output::kQueueDetail).arg(outcome.queue);
    // Unknown keywords appear here as they came; the level and the headline below look at the
    // known reasons only.
    if (!reasons.all().isEmpty())
        detail << operatorText(Output::kPrinterReportsDetail).arg(reasons.all().join(QStringLiteral(", ")));
    if (!outcome.detail.isEmpty())
        detail << outcome.detail;

    switch (outcome.state) {
    case PrintJobOutcome::State::Completed:
        // A finished job with only unknown keywords therefore still counts as sent, while a known
        // one such as "media-low" makes it a warning.
        if (reasons.known.isEmpty())
            return made(Level::Sent, operatorText(Output::kSentText), detail);
        return made(Level::Warning, operatorText(Output::kSentWithWarningText).arg(reasons.known.first()), detail);
    case PrintJobOutcome::State::Failed:
        return made(Level::Failed,
                    operatorText(Output::kNotPrintedText)
                            .arg(reasons.known.isEmpty() ? operatorText(Output::kJobFailedReason) : reasons.known.first()),
                    detail);
    case PrintJobOutcome::State::TimedOut:
        break;
    }
    // A job that timed out may still print, so the headline says unconfirmed instead of not
    // printed, yet the level is Failed to make the operator look. A known reason follows after a
    // colon.
    const QString unconfirmed = operatorText(Output::kUnconfirmedText);
    return made(Level::Failed,
                reasons.known.isEmpty() ? unconfirmed : unconfirmed + QStringLiteral(": ") + reasons.known.first(),
                detail);
}

QString ReceiptStatus::toolTip() const
{
    const QString headline = QStringLiteral("%1  %2").arg(time.toString(QStringLiteral("HH:mm:ss")), text);
    // The detail already has its line breaks, so the headline just goes on top; without detail no
    // empty line is left behind.
    return detail.isEmpty() ? headline : headline + u'\n' + detail;
}
