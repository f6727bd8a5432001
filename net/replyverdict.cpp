#include "replyverdict.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// HTTP statuses from this one on mean that the service did not give what was asked for.
constexpr int kFirstRefusalStatus = 400;

} // namespace

ReplyVerdict::ReplyVerdict(const QNetworkReply &reply)
    : httpStatus(reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt())
    , reasonPhrase(reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString())
{
    const QUrl location = reply.attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (reply.error() == QNetworkReply::OperationCanceledError) {
        verdictKind = Kind::Cancelled;
        networkError = reply.errorString();
    } else if (reply.error() != QNetworkReply::NoError) {
        verdictKind = Kind::NetworkFailed;
        networkError = reply.errorString();
    } else if (!location.isEmpty()) {
        // Qt sets the target only for the redirect statuses that carry a Location.
        verdictKind = Kind::Redirected;
        redirectTarget = reply.url().resolved(location);
    } else if (httpStatus >= kFirstRefusalStatus) {
        verdictKind = Kind::Refused;
    }
}

bool ReplyVerdict::isSuccess() const
{
    return verdictKind == Kind::Answered && httpStatus >= 200 && httpStatus <= 299;
}

QString ReplyVerdict::statusText() const
{
    return QStringLiteral("%1 %2").arg(httpStatus).arg(reasonPhrase);
}

bool ReplyVerdict::isTryAgainStatus(int status)
{
    return status == 502 || status == 503 || status == 504;
}
