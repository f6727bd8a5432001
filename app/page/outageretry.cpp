/*
 * Follows the page's loads and, once one fails for a reason that time may mend, loads again after
 * growing pauses until an answer comes. loadingChanged() sorts each result; failed() records it,
 * picks the target and starts nextAttempt, whose timeout runs attempt(), and that load reports
 * back to loadingChanged(). active spans the whole outage, attempting only a load under way.
 * changed() tells listeners to read the state again, ended() that the outage is over.
 */
#include "outageretry.h"

#include "app/appconstants.h"
#include "app/applog.h"
#include "mainframerequests.h"
#include "net/replyverdict.h"

#include <QDebug>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>

#include <algorithm>
#include <cmath>

namespace {

// The engine's network error codes that time may mend.
constexpr int kConnectionClosed = -100;
constexpr int kConnectionReset = -101;
constexpr int kConnectionRefused = -102;
constexpr int kConnectionAborted = -103;
constexpr int kConnectionFailed = -104;
constexpr int kNameNotResolved = -105;
constexpr int kInternetDisconnected = -106;
constexpr int kAddressUnreachable = -109;
constexpr int kConnectionTimedOut = -118;
constexpr int kNameResolutionFailed = -137;
constexpr int kTimedOut = -7;
constexpr int kNetworkChanged = -21;
constexpr int kEmptyResponse = -324;

} // namespace

OutageRetry::OutageRetry(QWebEnginePage *page, const QUrl &startPage, const MainFrameRequests *requests,
                         QObject *parent)
    : QObject(parent)
    , page(page)
    , startPage(startPage)
    , requests(requests)
    , nextAttempt(new QTimer(this))
    , countdown(new QTimer(this))
{
    nextAttempt->setSingleShot(true);
    connect(nextAttempt, &QTimer::timeout, this, &OutageRetry::attempt);
    countdown->setInterval(std::chrono::seconds(1));
    connect(countdown, &QTimer::timeout, this, &OutageRetry::tick);
    connect(page, &QWebEnginePage::loadingChanged, this, &OutageRetry::loadingChanged);
}

// The same codes count in four error domains, so -102 is an outage whichever of them reports it.
// Errors of other domains, such as certificate errors, are not retried.
bool OutageRetry::isOutage(int errorDomain, int errorCode)
{
    switch (errorDomain) {
    case QWebEngineLoadingInfo::ConnectionErrorDomain:
    case QWebEngineLoadingInfo::DnsErrorDomain:
    case QWebEngineLoadingInfo::HttpErrorDomain:
    case QWebEngineLoadingInfo::InternalErrorDomain:
        switch (errorCode) {
        case kConnectionClosed:
        case kConnectionReset:
        case kConnectionRefused:
        case kConnectionAborted:
        case kConnectionFailed:
        case kNameNotResolved:
        case kInternetDisconnected:
        case kAddressUnreachable:
        case kConnectionTimedOut:
        case kNameResolutionFailed:
        case kTimedOut:
        case kNetworkChanged:
        case kEmptyResponse:
            return true;
        default:
            return false;
        }
    case QWebEngineLoadingInfo::HttpStatusCodeDomain:
        return ReplyVerdict::isTryAgainStatus(errorCode);
    default:
        return false;
    }
}

// failures counts from 1: the pauses are 1, 2 and 4 s, then 5 s from the fourth failure on.
std::chrono::milliseconds OutageRetry::delayAfter(int failures)
{
    return App::kOutageRetryDelay.after(failures);
}

int OutageRetry::secondsToNextAttempt() const
{
    if (!active || attempting || !nextAttempt->isActive())
        return 0;
    // Rounded up, so 3200 ms left reads 4 and the last second reads 1 rather than 0.
    return int(std::ceil(nextAttempt->remainingTime() / 1000.0));
}

void OutageRetry::retryNow()
{
    if (active)
        attempt();
}

void OutageRetry::loadingChanged(const QWebEngineLoadingInfo &info)
{
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        return;
    case QWebEngineLoadingInfo::LoadFailedStatus:
        if (isOutage(info.errorDomain(), info.errorCode())) {
            failed(info);
            return;
        }
        break;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        // Aborted: a download, or another navigation took the place of this one. An attempt
        // that did not get through counts as failed.
        if (active && attempting) {
            attempting = false;
            // Counted up before the delay is taken: a second failure in a row waits 2 s. Address,
            // reason and target stay those of the last real failure.
            nextAttempt->start(delayAfter(++failures));
            emit changed();
        }
        return;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        break;
    }
    if (!active)
        return;
    // The service answered (or something other than the network failed): the page shows it.
    active = false;
    // The failure count is left alone, as failed() sets it to 1 when the next outage begins.
    attempting = false;
    formFailed = false;
    nextAttempt->stop();
    countdown->stop();
    qCInfo(lcPage).noquote() << "Service reachable again:" << info.url().toString(QUrl::RemovePassword);
    emit ended();
}

void OutageRetry::failed(const QWebEngineLoadingInfo &info)
{
    // Read before active is set: it decides whether the count starts over and whether the outage
    // is logged, which happens once per outage.
    const bool began = !active;
    active = true;
    attempting = false;
    failures = began ? 1 : failures + 1;
    failedAddress = info.url();
    failure = info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain
            ? QStringLiteral("HTTP %1").arg(info.errorCode())
            : info.errorString();
    // A form may have reached the service before the failure, and sending it again could save a
    // sale twice: the start page is tried instead, and the operator is told to check.
    if (requests->answersForm(info.url()))
        formFailed = true;
    // formFailed holds until the outage ends. When the start page then fails too, that request is
    // a GET, yet the target and the operator's warning stay.
    target = formFailed ? startPage : info.url();
    if (began)
        qCWarning(lcPage).noquote() << "Service not reachable:" << failedAddress.toString(QUrl::RemovePassword) << failure
                           << (formFailed ? "(a form: not sent again)" : "");
    // Started before changed() goes out, so a listener asking for the seconds left gets the new
    // pause and not 0.
    nextAttempt->start(delayAfter(failures));
    countdown->start();
    emit changed();
}

void OutageRetry::attempt()
{
    // Needed when the button comes before the timeout: the pending timer would otherwise start
    // another load on top of this one.
    nextAttempt->stop();
    attempting = true;
    emit changed();
    // A fresh request: never a reload, which could send a form again.
    page->load(target);
}

// Nothing is counted here; listeners work out the seconds from the time nextAttempt has left.
void OutageRetry::tick()
{
    emit changed();
}
