#include "networkreceiptport.h"

#include "brokenpipeguard.h"
#include "descriptorwriter.h"
#include "networkprinteraddress.h"
#include "portconstants.h"
#include "portlog.h"
#include "printerstatusquery.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QList>
#include <QThread>
#include <QThreadPool>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using PortFailure = PortFailure;

bool endRequested()
{
    return QThread::currentThread()->isInterruptionRequested();
}

// How long to wait in one poll(): short enough to notice an end request, never past deadline.
int sliceOf(const QDeadlineTimer &deadline)
{
    return static_cast<int>(qBound<qint64>(0, deadline.remainingTime(), qint64(Output::kDrainWaitSlice.count())));
}

// The host's addresses. A host name is looked up on a thread of the pool, so that a resolver that
// takes long holds the receipt up only until deadline; its answer is dropped when it comes later.
QList<QHostAddress> addressesOf(const QString &host, const QDeadlineTimer &deadline, bool &timedOut)
{
    timedOut = false;
    if (const QHostAddress numeric(host); !numeric.isNull())
        return {numeric};

    struct Lookup
    {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        QList<QHostAddress> addresses;
    };
    const auto lookup = std::make_shared<Lookup>();
    QThreadPool::globalInstance()->start([lookup, host] {
        const QHostInfo info = QHostInfo::fromName(host);
        const std::lock_guard<std::mutex> guard(lookup->lock);
        lookup->addresses = info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>();
        lookup->finished = true;
        lookup->done.notify_all();
    });
    std::unique_lock<std::mutex> guard(lookup->lock);
    while (!lookup->finished && !deadline.hasExpired() && !endRequested())
        lookup->done.wait_for(guard, Output::kDrainWaitSlice);
    timedOut = !lookup->finished;
    return lookup->addresses;
}

// Starts a connection to address:port; the socket, non-blocking, or -1 with errno set.
int startConnection(const QHostAddress &address, quint16 port)
{
    sockaddr_storage target {};
    socklen_t length = 0;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto *v4 = reinterpret_cast<sockaddr_in *>(&target);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        v4->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof *v4;
    } else {
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(&target);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&v6->sin6_addr, bytes.c, sizeof bytes.c);
        v6->sin6_scope_id = address.scopeId().toUInt();
        length = sizeof *v6;
    }
    const int descriptor = ::socket(target.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return -1;
    if (::connect(descriptor, reinterpret_cast<const sockaddr *>(&target), length) == 0 || errno == EINPROGRESS)
        return descriptor;
    const int error = errno;
    ::close(descriptor);
    errno = error;
    return -1;
}

// The error the connection has met, if any (0: none).
int socketError(int descriptor)
{
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return errno;
    return error;
}

PortFailure failureOf(int error)
{
    switch (error) {
    case ECONNREFUSED:
        return PortFailure::Refused;
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
        return PortFailure::NoAnswer;
    default:
        return PortFailure::Unknown;
    }
}

// Reads and drops what the printer sent (status bytes it volunteers): closing a connection with
// unread bytes would reset it, and the printer could drop what it has not printed yet.
enum class Input { Drained, Ended, Failed };
Input discardInput(int descriptor)
{
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count > 0 || (count < 0 && errno == EINTR))
            continue;
        if (count == 0)
            return Input::Ended;
        return errno == EAGAIN ? Input::Drained : Input::Failed;
    }
}

} // namespace

NetworkReceiptPort::NetworkReceiptPort(const QString &portName, std::optional<PrinterStatusQuery::Questions> statusQuery)
    : name(portName)
    , askStatus(statusQuery)
{
}

PortResult NetworkReceiptPort::writeReceipt(const QByteArray &bytes)
{
    PortResult result;
    const int descriptor = connectToPrinter(result);
    if (descriptor < 0)
        return result;

    // The connection stands: the printer is there.
    result.dataSetReady = true;
    bool written = false;
    {
        const BrokenPipeGuard pipeGuard;
        if (askStatus)
            result.printerStatus = PrinterStatusQuery::ask(descriptor, *askStatus);
        written = DescriptorWriter::write(descriptor, bytes) == bytes.size() && finish(descriptor);
        discardInput(descriptor);
    }
    ::close(descriptor);
    if (!written)
        qCWarning(lcPorts, "%s", Output::kNothingWritten);
    result.outcome = written ? PortOutcome::Written : PortOutcome::WriteFailed;
    return result;
}

int NetworkReceiptPort::connectToPrinter(PortResult &result)
{
    const std::optional<NetworkPrinterAddress> address = NetworkPrinterAddress::parse(name);
    if (!address) {
        result.failure = PortFailure::BadAddress;
        return -1;
    }
    const QDeadlineTimer deadline(Output::kConnectTimeout);
    bool lookupTimedOut = false;
    const QList<QHostAddress> addresses = addressesOf(address->host(), deadline, lookupTimedOut);
    if (addresses.isEmpty()) {
        result.failure = lookupTimedOut ? PortFailure::NoAnswer : PortFailure::UnknownHost;
        result.systemError = lookupTimedOut ? QStringLiteral("no address for %1 within %2 ms")
                                                      .arg(address->host()).arg(Output::kConnectTimeout.count())
                                            : QStringLiteral("no address for %1").arg(address->host());
        return -1;
    }

    // Each address of the host in turn, all within the one limit.
    int lastError = ETIMEDOUT;
    for (const QHostAddress &candidate : addresses) {
        const int descriptor = startConnection(candidate, address->port());
        if (descriptor < 0) {
            lastError = errno;
            continue;
        }
        for (;;) {
            pollfd connected{descriptor, POLLOUT, 0};
            const int ready = ::poll(&connected, 1, sliceOf(deadline));
            if (ready > 0) {
                lastError = socketError(descriptor);
                if (lastError == 0)
                    return descriptor;
                break;
            }
            if (ready < 0 && errno == EINTR)
                continue;
            if (deadline.hasExpired() || endRequested()) {
                lastError = ETIMEDOUT;
                break;
            }
        }
        ::close(descriptor);
        if (deadline.hasExpired() || endRequested())
            break;
    }
    result.failure = failureOf(lastError);
    result.systemError = lastError == ETIMEDOUT
            ? QStringLiteral("no connection within %1 ms").arg(Output::kConnectTimeout.count())
            : qt_error_string(lastError);
    return -1;
}

bool NetworkReceiptPort::finish(int descriptor)
{
    if (::shutdown(descriptor, SHUT_WR) != 0)
        return false;
    // The bytes sent but not acknowledged yet, the end included, shrink as the printer takes them;
    // a pause of kDrainTimeout in that fails the receipt like a stalled device.
    QDeadlineTimer stall(Output::kDrainTimeout);
    int before = -1;
    for (;;) {
        if (socketError(descriptor) != 0)
            return false;
        int pending = 0;
        if (::ioctl(descriptor, TIOCOUTQ, &pending) != 0)
            return false;
        if (pending == 0)
            return true;
        if (pending != before)
            stall.setRemainingTime(Output::kDrainTimeout);
        before = pending;
        if (stall.hasExpired() || endRequested())
            return false;
        // Woken early by what the printer sends; once it has ended its side there is nothing to
        // wait on but time, and the acknowledgement of our end is a round trip away: looked for
        // again soon, so a printer that closes first costs no extra pause per receipt.
        const int interval = static_cast<int>(Output::kDeviceRetryInterval.count());
        pollfd answered{descriptor, POLLIN, 0};
        if (::poll(&answered, 1, interval) > 0) {
            const Input input = discardInput(descriptor);
            if (input == Input::Failed)
                return false;
            if (input == Input::Ended)
                ::poll(nullptr, 0, static_cast<int>(Output::kEndAcknowledgeInterval.count()));
        }
    }
}
