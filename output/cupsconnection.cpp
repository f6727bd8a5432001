#include "cupsconnection.h"

#include "outputconstants.h"

#include <cups/cups.h>

#include <chrono>

namespace {

// Called when an exchange has waited the whole timeout: 0 gives it up.
int giveUp(http_t *, void *)
{
    return 0;
}

} // namespace

CupsConnection::CupsConnection()
{
    const int timeoutMs = static_cast<int>(Output::kPrintingSystemTimeout.count());
    // cupsServer() is a host name or the path of a local socket; both connect here.
    connection = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                              timeoutMs, nullptr);
    if (connection)
        httpSetTimeout(connection, std::chrono::duration<double>(Output::kPrintingSystemTimeout).count(), giveUp, nullptr);
}

CupsConnection::~CupsConnection()
{
    if (connection)
        httpClose(connection);
}

http_t *CupsConnection::http() const
{
    return connection;
}
