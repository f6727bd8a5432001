#pragma once

#include "printingconstants.h"

#include <QString>

#include <chrono>

typedef struct _http_s http_t;

// One connection to the printing system (the scheduler CUPS_SERVER or the client configuration
// names) whose every exchange is bounded by its timeout, so a scheduler that does not answer holds
// the calling thread up for that long at most. It is opened when first needed and opened again
// when the scheduler has closed it or an exchange on it was left unfinished. Use it on one thread.
class CupsConnection final
{
public:
    explicit CupsConnection(std::chrono::milliseconds timeout = Output::kPrintingSystemTimeout);
    ~CupsConnection();
    CupsConnection(const CupsConnection &) = delete;
    CupsConnection &operator=(const CupsConnection &) = delete;

    // The connection, ready for the exchanges of one call into the client library; null when the
    // scheduler could not be reached. Ask again for each call: once an exchange has timed out, the
    // rest of that call is not waited for.
    http_t *http();

    // How long one exchange may wait for the scheduler; applies from the next exchange on.
    void setTimeout(std::chrono::milliseconds timeout);

    // Why the last exchange failed, in a few words: the scheduler was not reached, did not answer
    // in time, or said no (its own message).
    QString failure() const;
    // True when the scheduler could not be reached or did not answer the last exchange in time.
    bool isSilent() const;

private:
    void close();

    http_t *connection = nullptr;
    std::chrono::milliseconds exchangeTimeout;
    bool unreachable = false;
};
