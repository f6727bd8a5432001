#pragma once

#include "output/ports/receipt.h"

#include "bridge/pagemessagefilter.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <optional>

class QJsonObject;
class QWebEnginePage;

// Takes the receipt of each document that a page's main frame shows, once, and hands over those
// of the service's pages. The page reads its receipt itself, after its own load handlers have
// run or as it leaves, and marks IsShell before the receipt is sent; the receipt reaches this
// object over the page's route even when the document has gone by then.
class ReceiptCapture final : public QObject
{
    Q_OBJECT

public:
    // serviceOrigin: only documents of this origin hand over receipts.
    explicit ReceiptCapture(const ServiceOrigin &serviceOrigin, QObject *parent = nullptr);

    // Takes receipts from every document that page's main frame loads from now on, including
    // after a restart of its renderer. Call once, before the page's first load.
    void attachTo(QWebEnginePage *page);

    // The receipt element that counts from now on: PrintInvoiceData for text receipts,
    // PrintInvoiceDataHTML for HTML receipts.
    void setMode(Receipt::Mode mode);

    // After a finished load: the document in view is read and marked again; a receipt it has
    // already handed over is not handed over a second time, another one is.
    void captureAgain();

    // Right before the page is loaded again because its renderer ended: the first document of
    // that load hands over its receipt only if the receipt of the document the dead renderer held
    // had not been handed over yet (and that load shows the same address), so that nothing is
    // output twice and nothing is lost.
    void beginRecoveryLoad();

signals:
    // A receipt of a document of the service, in the mode that was current when it arrived.
    void captured(const Receipt &receipt);

private:
    // What is known of one document of the main frame.
    struct Document
    {
        QString id;
        QUrl url;
        QString handedOver[2];      // the last receipt handed over, for each mode
        bool anyHandedOver = false;
    };
    // The document a recovery load replaces.
    struct Replaced
    {
        QString id;
        QUrl url;
    };

    void documentStarted(const QString &id, const QUrl &url);
    void received(const QString &kind, const QString &id, const QUrl &url, const QJsonObject &body);
    Document &note(const QString &id, const QUrl &url);
    const Document *find(const QString &id) const;
    // True when the receipt of a recovery load's first document is the one already output.
    bool replacesOutputReceipt(const Document &document) const;

    PageMessageFilter receipts;
    QPointer<QWebEnginePage> page;
    Receipt::Mode mode = Receipt::Mode::Html;
    QList<Document> documents;          // the latest last
    QString inView;                     // the latest document started
    std::optional<Replaced> recoveryAsked;      // begun, its first document not started yet
    std::optional<Replaced> recovering;         // for the document in recoveryDocument
    QString recoveryDocument;
};
