#include "receiptorigin.h"

namespace {

int effectivePort(const QUrl &url)
{
    if (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("wss"))
        return url.port(443);
    if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("ws"))
        return url.port(80);
    return url.port();
}

} // namespace

ReceiptOrigin::ReceiptOrigin(const QUrl &serviceUrl)
    : service(serviceUrl)
{
}

bool ReceiptOrigin::accepts(const QString &documentOrigin) const
{
    const QUrl document(documentOrigin, QUrl::StrictMode);
    if (!service.isValid() || service.scheme().isEmpty() || !document.isValid())
        return false;
    // QUrl keeps scheme and host in lower case, so the comparison is case-blind as origins are.
    return document.scheme() == service.scheme()
            && document.host() == service.host()
            && effectivePort(document) == effectivePort(service);
}
