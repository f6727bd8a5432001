/*
 * Decides whether an address shares scheme, host and effective port with one of the service's
 * addresses, and writes those addresses out as origins. Both uses take default ports from one
 * helper, so a port left out and the same port spelled out count as equal.
 */
#include "serviceorigin.h"

#include <algorithm>

namespace {

int effectivePort(const QUrl &url)
{
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
        return url.port(443);
    if (scheme == QLatin1String("http") || scheme == QLatin1String("ws"))
        return url.port(80);
    return url.port();
}

} // namespace

ServiceOrigin::ServiceOrigin(const QUrl &serviceUrl)
    : services{serviceUrl}
{
}

ServiceOrigin::ServiceOrigin(const QList<QUrl> &serviceUrls)
    : services(serviceUrls)
{
}

bool ServiceOrigin::contains(const QUrl &url) const
{
    if (!url.isValid() || url.isRelative())
        return false;
    // QUrl keeps scheme and host in lower case, so the comparison is case-blind as origins are.
    return std::any_of(services.cbegin(), services.cend(), [&url](const QUrl &service) {
        // A default-constructed ServiceOrigin holds one empty QUrl, which fails here, so it
        // matches nothing.
        return service.isValid() && !service.scheme().isEmpty()
                && url.scheme() == service.scheme()
                && url.host() == service.host()
                && effectivePort(url) == effectivePort(service);
    });
}

bool ServiceOrigin::accepts(const QString &documentOrigin) const
{
    // The text "null" parses as a relative URL, so contains() refuses it.
    return contains(QUrl(documentOrigin, QUrl::StrictMode));
}

QStringList ServiceOrigin::origins() const
{
    QStringList serialised;
    for (const QUrl &service : services) {
        if (!service.isValid() || service.scheme().isEmpty() || service.host().isEmpty())
            continue;
        const int port = service.port();
        QUrl origin;
        origin.setScheme(service.scheme());
        origin.setHost(service.host());
        // On http, port 80 equals the default and is left out, while 8470 is kept; the host x is
        // only a filler for the lookup.
        if (port != -1 && port != effectivePort(QUrl(service.scheme() + QStringLiteral("://x"))))
            origin.setPort(port);
        serialised.append(origin.toString(QUrl::FullyEncoded));
    }
    return serialised;
}
