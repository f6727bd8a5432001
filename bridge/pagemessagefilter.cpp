/*
 * Sorts a page's messages for one receiver: isKind() first, so that messages of other kinds never
 * reach fromService() and its refusal log.
 */
#include "pagemessagefilter.h"

#include <QJsonObject>

PageMessageFilter::PageMessageFilter(QString kind, ServiceOrigin origin, const QLoggingCategory &(*category)(),
                                     QString refusedLine)
    : kind(std::move(kind))
    , origin(std::move(origin))
    , category(category)
    , refusedLine(std::move(refusedLine))
{
}

bool PageMessageFilter::isKind(const QString &messageKind) const
{
    return messageKind == kind;
}

bool PageMessageFilter::fromService(const QJsonObject &body)
{
    // A missing or non-string origin becomes an empty string here.
    const QString documentOrigin = body.value(QLatin1String("origin")).toString();
    if (origin.accepts(documentOrigin))
        return true;
    // The message is refused either way; admit() only decides whether this refusal is logged.
    if (const std::optional<int> leftOut = rate.admit(documentOrigin))
        qCWarning(category).noquote() << LogRate::withLeftOut(refusedLine.arg(documentOrigin), *leftOut);
    return false;
}
