#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

// The service's origin (scheme, host and port). Only its pages may hand receipts and downloads
// to the shell, and reports are fetched from it alone.
class ServiceOrigin final
{
public:
    // serviceUrl: any address of the service, e.g. its start page or its base URL.
    explicit ServiceOrigin(const QUrl &serviceUrl = QUrl());
    // The service known by several addresses (its start page and its base URL): each one's
    // origin counts.
    explicit ServiceOrigin(const QList<QUrl> &serviceUrls);

    // True when url has the scheme, host and port of the service (default ports count as
    // written).
    bool contains(const QUrl &url) const;

    // documentOrigin: a page's origin as the page itself serialises it ("http://host:port",
    // "null" for documents without one).
    bool accepts(const QString &documentOrigin) const;
    // Each address's origin as a page serialises it ("http://127.0.0.1:8470", the default port
    // left out).
    QStringList origins() const;

private:
    QList<QUrl> services;
};
