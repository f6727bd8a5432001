#include "printerstatusquery.h"

#include "portconstants.h"

#include <QDeadlineTimer>

#include <cerrno>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// DLE EOT n: the real-time status request, answered with one byte.
constexpr unsigned char kDle = 0x10;
constexpr unsigned char kEot = 0x04;
constexpr unsigned char kPrinterStatus = 1;
constexpr unsigned char kOfflineCause = 2;
constexpr unsigned char kRollPaper = 4;

// The fixed bits of every answer: bit 1 and bit 4 set, bit 0 and bit 7 clear.
constexpr unsigned char kAnswerMask = 0x93;
constexpr unsigned char kAnswerBits = 0x12;

// DLE EOT 1
constexpr unsigned char kDrawerPinHigh = 0x04;
constexpr unsigned char kOffline = 0x08;
// DLE EOT 2
constexpr unsigned char kCoverOpen = 0x04;
constexpr unsigned char kStoppedByPaperEnd = 0x20;
constexpr unsigned char kErrorOccurred = 0x40;
// DLE EOT 4: each condition is reported in two bits; either counts.
constexpr unsigned char kPaperNearEnd = 0x0C;
constexpr unsigned char kPaperEnd = 0x60;

int remainingMs(const QDeadlineTimer &deadline)
{
    return static_cast<int>(qMax<qint64>(0, deadline.remainingTime()));
}

// Waits until descriptor is ready for events, or the deadline passes.
bool waitFor(int descriptor, short events, const QDeadlineTimer &deadline)
{
    for (;;) {
        pollfd watched{descriptor, events, 0};
        const int ready = ::poll(&watched, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0 && (watched.revents & events);
    }
}

void discardInput(int descriptor)
{
    if (::isatty(descriptor))
        ::tcflush(descriptor, TCIFLUSH);
    // Also what a device that is no terminal holds; a device that never runs dry (or keeps
    // talking) is read only so far.
    char buffer[256];
    qsizetype discarded = 0;
    while (discarded < Output::kStatusDiscardLimit) {
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return;
        discarded += count;
    }
}

std::optional<unsigned char> question(int descriptor, unsigned char which)
{
    discardInput(descriptor);

    const QDeadlineTimer deadline(Output::kStatusAnswerTimeout);
    const unsigned char request[] = {kDle, kEot, which};
    qsizetype sent = 0;
    while (sent < qsizetype(sizeof request)) {
        const ssize_t count = ::write(descriptor, request + sent, sizeof request - size_t(sent));
        if (count > 0) {
            sent += count;
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && errno == EAGAIN && waitFor(descriptor, POLLOUT, deadline))
            continue;
        return std::nullopt;
    }

    // The first byte that has the form of an answer is the answer; other bytes (automatic
    // status blocks, noise) are skipped.
    const bool terminal = ::isatty(descriptor);
    for (;;) {
        unsigned char buffer[16];
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count > 0) {
            for (ssize_t i = 0; i < count; ++i) {
                if (PrinterStatusQuery::isAnswer(buffer[i]))
                    return buffer[i];
            }
            if (deadline.hasExpired())
                return std::nullopt;
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        // A terminal set up as QSerialPort sets it (no minimum, no time) reads nothing as 0
        // bytes; for any other device that is the end of its data: nothing will ever come.
        const bool nothingYet = (count < 0 && errno == EAGAIN) || (count == 0 && terminal);
        if (!nothingYet || !waitFor(descriptor, POLLIN, deadline))
            return std::nullopt;
    }
}

} // namespace

PrinterStatus PrinterStatusQuery::ask(int descriptor, Questions questions)
{
    PrinterStatus status;
    status.answer = PrinterStatus::Answer::NoAnswer;

    // A printer that answers late must not answer the next question: each question is asked
    // only after the one before has been answered, and what arrived before a question (a late
    // answer of an earlier receipt, a reply to status bytes inside the last receipt) is thrown
    // away first.
    const std::optional<unsigned char> printer = question(descriptor, kPrinterStatus);
    if (!printer)
        return status;
    status.offline = *printer & kOffline;
    status.drawerPin = (*printer & kDrawerPinHigh) ? 1 : 0;
    if (questions == Questions::DrawerOnly) {
        status.answer = PrinterStatus::Answer::Answered;
        return status;
    }

    if (status.offline) {
        const std::optional<unsigned char> cause = question(descriptor, kOfflineCause);
        if (!cause)
            return status;
        status.coverOpen = *cause & kCoverOpen;
        status.paperEnd = *cause & kStoppedByPaperEnd;
        status.error = *cause & kErrorOccurred;
    }

    const std::optional<unsigned char> paper = question(descriptor, kRollPaper);
    if (!paper)
        return status;
    status.paperEnd = status.paperEnd || (*paper & kPaperEnd);
    status.paperNearEnd = *paper & kPaperNearEnd;
    status.answer = PrinterStatus::Answer::Answered;
    return status;
}

bool PrinterStatusQuery::isAnswer(unsigned char byte)
{
    return (byte & kAnswerMask) == kAnswerBits;
}
