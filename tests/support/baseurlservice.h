#pragma once

#include <QString>

class LocalService;

// Serves the shell's own service base URL (a build setting) from a local service, so that requests
// the shell sends to fixed addresses on the service, such as reports, reach the test. Only a plain
// HTTP base on a loopback address can be served this way; its port is shared by every test run on
// the machine, so a test that uses it holds that port only while it runs.
namespace BaseUrlService {

// Empty when the base URL can be served here; otherwise why not.
QString unservableReason();

// Starts service on the base URL's address and port. A port that another run still holds is
// waited for a while; false, with the reason in *why, when it stays taken.
bool start(LocalService &service, QString *why);

} // namespace BaseUrlService

// Starts service at the shell's own service base URL, where the shell's fixed addresses go; skips
// the test when that base cannot be served on this machine.
#define START_AT_SERVICE_BASE_URL(service)                                                  \
    do {                                                                                    \
        if (!BaseUrlService::unservableReason().isEmpty())                                  \
            QSKIP(qPrintable(BaseUrlService::unservableReason()));                          \
        QString whyNot;                                                                     \
        QVERIFY2(BaseUrlService::start(service, &whyNot), qPrintable(whyNot));              \
    } while (false)
