#include "receiptcapture.h"

#include "outputconstants.h"
#include "outputlog.h"

#include "bridge/pageroute.h"
#include "bridge/pagescripts.h"

#include <QDebug>
#include <QJsonObject>
#include <QWebEnginePage>

#include <utility>

namespace {

constexpr char kCaptureScriptName[] = "tessaro-receipt-capture";
// The kind of the route's messages that carry a receipt.
constexpr char kReceiptKind[] = "receipt";

// Documents whose receipts are kept in mind: a message of a document that has just been left
// can still arrive after the next one has started.
constexpr qsizetype kRememberedDocuments = 8;

int modeIndex(Receipt::Mode mode)
{
    return mode == Receipt::Mode::Text ? 0 : 1;
}

bool sameAddress(const QUrl &a, const QUrl &b)
{
    return a.adjusted(QUrl::RemoveFragment) == b.adjusted(QUrl::RemoveFragment);
}

} // namespace

ReceiptCapture::ReceiptCapture(const ServiceOrigin &serviceOrigin, QObject *parent)
    : QObject(parent)
    , receipts(QLatin1String(kReceiptKind), serviceOrigin, lcOutput,
               QStringLiteral("receipt not output: the page of %1 is not the service's"))
{
}

void ReceiptCapture::attachTo(QWebEnginePage *target)
{
    page = target;
    PageRoute *route = PageRoute::of(target);
    connect(route, &PageRoute::documentStarted, this, &ReceiptCapture::documentStarted);
    connect(route, &PageRoute::received, this, &ReceiptCapture::received);
    const QString script = QStringLiteral("%1('%2', '%3', '%4');")
            .arg(PageScripts::source(QStringLiteral(":/output/receiptcapture.js")),
                 QLatin1String(Output::kSerialReceiptElement), QLatin1String(Output::kHtmlReceiptElement),
                 QLatin1String(Output::kShellMarkElement));
    route->addScript(QString::fromLatin1(kCaptureScriptName), script);
}

void ReceiptCapture::setMode(Receipt::Mode receiptMode)
{
    mode = receiptMode;
}

void ReceiptCapture::captureAgain()
{
    // The answer comes over the route; a document that is gone by now gives none. A document
    // that did not get the capture gets it now.
    if (page)
        PageRoute::of(page)->runNow(QString::fromLatin1(kCaptureScriptName), QStringLiteral("tessaroCaptureAgain();"));
}

void ReceiptCapture::beginRecoveryLoad()
{
    const Document *held = find(inView);
    recoveryAsked = held ? Replaced{held->id, held->url} : Replaced{};
}

void ReceiptCapture::documentStarted(const QString &id, const QUrl &url)
{
    note(id, url);
    inView = id;
    // The first document after a recovery load was begun is that load's; the next one ends it.
    recovering = std::exchange(recoveryAsked, std::nullopt);
    recoveryDocument = recovering ? id : QString();
}

void ReceiptCapture::received(const QString &kind, const QString &id, const QUrl &url, const QJsonObject &body)
{
    if (!receipts.isKind(kind))
        return;
    // The receipt keeps the mode it was read for, even if the Settings dialog changes it later.
    const Receipt::Mode receiptMode = mode;
    const QString text = body.value(QLatin1String(receiptMode == Receipt::Mode::Text ? "text" : "html")).toString();
    if (text.isEmpty())
        return;
    if (!receipts.fromService(body))
        return;

    Document &document = note(id, url);
    QString &handedOver = document.handedOver[modeIndex(receiptMode)];
    // Once per document: a later finished load on the same document (a download from a receipt
    // page) does not output it again.
    if (handedOver == text)
        return;
    handedOver = text;

    if (id == recoveryDocument) {
        const bool outputBefore = replacesOutputReceipt(document);
        recovering.reset();
        recoveryDocument.clear();
        if (outputBefore) {
            document.anyHandedOver = true;
            qCDebug(lcOutput, "receipt not output again: it was output before the page's renderer ended");
            return;
        }
    }
    document.anyHandedOver = true;
    emit captured(Receipt{text, receiptMode});
}

ReceiptCapture::Document &ReceiptCapture::note(const QString &id, const QUrl &url)
{
    for (Document &document : documents) {
        if (document.id == id)
            return document;
    }
    if (documents.size() >= kRememberedDocuments)
        documents.removeFirst();
    documents.append(Document{id, url, {}, false});
    return documents.last();
}

const ReceiptCapture::Document *ReceiptCapture::find(const QString &id) const
{
    for (const Document &document : documents) {
        if (document.id == id)
            return &document;
    }
    return nullptr;
}

bool ReceiptCapture::replacesOutputReceipt(const Document &document) const
{
    if (!recovering || recovering->id.isEmpty())
        return false;
    // Looked up only now: the dead renderer's last messages may have arrived after the recovery
    // load was begun.
    const Document *replaced = find(recovering->id);
    return replaced && replaced->anyHandedOver && sameAddress(replaced->url, document.url);
}
