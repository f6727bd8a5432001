#pragma once

#include <QtGlobal>

typedef struct _http_s http_t;

// One connection to the printing system (the scheduler CUPS_SERVER or the client configuration
// names) whose every exchange is bounded by Output::kPrintingSystemTimeout, so a scheduler that
// does not answer holds the program up for that long at most.
class CupsConnection final
{
public:
    CupsConnection();
    ~CupsConnection();
    CupsConnection(const CupsConnection &) = delete;
    CupsConnection &operator=(const CupsConnection &) = delete;

    // Null when the scheduler could not be reached.
    http_t *http() const;

private:
    http_t *connection = nullptr;
};
