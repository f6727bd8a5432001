#pragma once

#include <QString>
#include <QUrl>

class QNetworkReply;

// What a finished reply from the service amounts to: it failed on the network, the service
// refused it, it points elsewhere, or it is the service's answer. Asked with redirects left to
// the caller (QNetworkRequest::ManualRedirectPolicy), a redirect is an answer of its own.
class ReplyVerdict final
{
public:
    enum class Kind {
        Answered,       // no network error and no HTTP status of 400 or above, no redirect
        Redirected,     // a redirect answer (3xx with a Location): see target()
        Refused,        // an HTTP status of 400 or above
        NetworkFailed,  // a network or TLS error: see errorText()
        Cancelled,      // aborted: by its owner, or by the network layer's transfer timeout
    };

    // True for the HTTP statuses with which the service says "try again" (a gateway or an
    // overload: 502, 503, 504): the update check and the window's page both ask again later.
    static bool isTryAgainStatus(int status);

    // Judges reply, which has finished.
    explicit ReplyVerdict(const QNetworkReply &reply);

    Kind kind() const { return verdictKind; }
    // True for an answer with a 2xx status: what a transfer that follows no redirect accepts.
    bool isSuccess() const;
    // The HTTP status (0 when none came) and its reason phrase as the service sent it.
    int status() const { return httpStatus; }
    // "404 Not Found": the status and its reason phrase, as a failure text shows them.
    QString statusText() const;
    // The network layer's description of the error, for NetworkFailed and Cancelled.
    QString errorText() const { return networkError; }
    // Where a redirect leads, resolved against the reply's address; empty unless Redirected.
    QUrl target() const { return redirectTarget; }

private:
    Kind verdictKind = Kind::Answered;
    int httpStatus = 0;
    QString reasonPhrase;
    QString networkError;
    QUrl redirectTarget;
};
