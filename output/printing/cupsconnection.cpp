#include "cupsconnection.h"

#include <cups/cups.h>

#include <cerrno>
#include <poll.h>

namespace {

// What is left of the timeout for the rest of a call once one of its exchanges has timed out.
constexpr double kSilentSeconds = 0.001;

// Called when an exchange has waited the whole timeout: 0 gives it up. Within one call the client
// library connects again and asks once more (a list is asked for in several exchanges); a scheduler
// that has just not answered is not waited for a second time.
int giveUp(http_t *http, void *)
{
    httpSetTimeout(http, kSilentSeconds, giveUp, nullptr);
    return 0;
}

} // namespace

CupsConnection::CupsConnection(std::chrono::milliseconds timeout)
    : exchangeTimeout(timeout)
{
}

CupsConnection::~CupsConnection()
{
    close();
}

http_t *CupsConnection::http()
{
    if (connection) {
        // Between exchanges nothing is due from the scheduler: a connection with something to read
        // has been closed by it (an idle client is dropped after a while), and one that is not
        // waiting was left in the middle of an exchange that failed. Either way: a fresh one.
        pollfd socket{httpGetFd(connection), POLLIN, 0};
        if (httpGetState(connection) != HTTP_STATE_WAITING || ::poll(&socket, 1, 0) != 0)
            close();
    }
    if (!connection) {
        // cupsServer() is a host name or the path of a local socket; both connect here.
        connection = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                  static_cast<int>(exchangeTimeout.count()), nullptr);
        unreachable = !connection;
    }
    if (connection)
        httpSetTimeout(connection, std::chrono::duration<double>(exchangeTimeout).count(), giveUp, nullptr);
    return connection;
}

void CupsConnection::setTimeout(std::chrono::milliseconds timeout)
{
    exchangeTimeout = timeout;
}

QString CupsConnection::failure() const
{
    if (unreachable)
        return QStringLiteral("printing system not reached: %1").arg(QString::fromUtf8(cupsLastErrorString()));
    if (isSilent())
        return QStringLiteral("the printing system did not answer within %1 ms").arg(exchangeTimeout.count());
    return QString::fromUtf8(cupsLastErrorString());
}

bool CupsConnection::isSilent() const
{
    return unreachable
            || (connection && httpGetState(connection) != HTTP_STATE_WAITING && httpError(connection) == ETIMEDOUT);
}

void CupsConnection::close()
{
    if (connection)
        httpClose(connection);
    connection = nullptr;
}
