/*
 * Puts a local service on the address and port that the configured base URL names, retrying while
 * the port is taken. start() repeats the check of unservableReason(), then alternates a probe and
 * a real start until both succeed or the deadline passes.
 */
#include "baseurlservice.h"

#include "config/configkeys.h"
#include "localservice.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTest>
#include <QUrl>

namespace {

// How long a port held by another test run is waited for.
constexpr int kPortWaitMs = 20000;
constexpr int kPortRetryMs = 500;

// Only localhost is matched by name. QHostAddress parses numeric addresses and looks no names up,
// so another host name ends as the null address that marks the URL unservable.
QHostAddress loopbackAddress(const QUrl &url)
{
    if (url.host() == QLatin1String("localhost"))
        return QHostAddress(QHostAddress::LocalHost);
    const QHostAddress address(url.host());
    return address.isLoopback() ? address : QHostAddress();
}

} // namespace

QString BaseUrlService::unservableReason()
{
    const QString text = Config::serviceBaseUrl();
    const QUrl url(text);
    // A lone slash after the port is already a path, so a base URL ending in one is refused.
    if (url.scheme() != QLatin1String("http") || loopbackAddress(url).isNull() || !url.path().isEmpty())
        return QStringLiteral("the service base URL %1 is not plain HTTP on a loopback address: "
                              "build with SERVICE_BASE_URL=http://127.0.0.1:<port> to run this test")
                .arg(text);
    return {};
}

bool BaseUrlService::start(LocalService &service, QString *why)
{
    const QString reason = unservableReason();
    if (!reason.isEmpty()) {
        *why = reason;
        return false;
    }
    const QUrl url(Config::serviceBaseUrl());
    const QHostAddress address = loopbackAddress(url);
    // A URL without a port gets 80, the HTTP default.
    const auto port = quint16(url.port(80));
    const QDeadlineTimer deadline(kPortWaitMs);
    // A probe first: the service itself complains loudly about every failed attempt.
    const auto portFree = [&] {
        // Closes when the lambda returns, which frees the port for service.start() right after.
        QTcpServer probe;
        return probe.listen(address, port);
    };
    while (!(portFree() && service.start(port, address))) {
        // Checked only after a failed attempt, so there is at least one; 20000 ms in steps of 500
        // ms allows about 40.
        if (deadline.hasExpired()) {
            *why = QStringLiteral("port %1 of the service base URL %2 is in use: stop what listens "
                                  "there (a running demo service?) and run the test again")
                    .arg(port).arg(url.toString());
            return false;
        }
        QTest::qWait(kPortRetryMs);
    }
    return true;
}
