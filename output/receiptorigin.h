#pragma once

#include <QString>
#include <QUrl>

// Tells whether a page may hand receipts to the shell: only pages of the service's own origin
// (scheme, host and port) may, since a receipt reaches the printer raw and can open the drawer.
class ReceiptOrigin final
{
public:
    // serviceUrl: any address of the service, e.g. its start page.
    explicit ReceiptOrigin(const QUrl &serviceUrl = QUrl());

    // documentOrigin: a page's origin as the page itself serialises it ("http://host:port",
    // "null" for documents without one).
    bool accepts(const QString &documentOrigin) const;

private:
    QUrl service;
};
