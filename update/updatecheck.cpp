#include "updatecheck.h"

#include "config/configkeys.h"
#include "net/replyverdict.h"
#include "installedversion.h"
#include "updateconstants.h"
#include "updatelog.h"
#include "updatemanifest.h"
#include "core/workingcopy.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>

namespace {

// Failures of the network that end when the network or the service comes back. A TLS failure,
// a refusal of the answer and an answer of another status are not among them: asking again
// would only give the same.
bool timeMayMend(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    default:
        return false;
    }
}

} // namespace

UpdateCheck::UpdateCheck(QNetworkAccessManager *networkManager, const QByteArray &publicKey, QObject *parent)
    : QObject(parent)
    , networkManager(networkManager)
    , signature(publicKey)
    , retryTimer(new QTimer(this))
{
    retryTimer->setSingleShot(true);
    connect(retryTimer, &QTimer::timeout, this, &UpdateCheck::send);
}

UpdateCheck::~UpdateCheck()
{
    stop();
}

void UpdateCheck::start()
{
    checkUrl = QUrl(Config::checkForNewVersionUrlPrefix() + QLatin1String(Config::kOsCode));
    timeout = Config::updateCheckTimeout();
    failures = 0;
    send();
}

void UpdateCheck::stop()
{
    retryTimer->stop();
    if (reply) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        reply = nullptr;
    }
}

bool UpdateCheck::willRetry() const
{
    return result == Outcome::Failed && retryable;
}

std::chrono::milliseconds UpdateCheck::retryDelay(int failures)
{
    return Update::kCheckRetryDelay.after(failures);
}

void UpdateCheck::send()
{
    QNetworkRequest request(checkUrl);
    // A redirection is reported as a failed check rather than followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // A service that takes the connection and stays silent must not hold the till.
    request.setTransferTimeout(int(timeout.count()));
    reply = networkManager->get(request);
    connect(reply, &QNetworkReply::finished, this, &UpdateCheck::answered);
    connect(reply, &QNetworkReply::downloadProgress, this, &UpdateCheck::downloadProgress);
    connect(reply, &QNetworkReply::sslErrors, this, &UpdateCheck::sslErrors);
}

void UpdateCheck::answered()
{
    QNetworkReply *finishedReply = reply;
    reply = nullptr;
    judge(finishedReply);
    finishedReply->deleteLater();
    if (willRetry())
        retryTimer->start(retryDelay(++failures));
    emit finished();
}

void UpdateCheck::judge(QNetworkReply *finishedReply)
{
    result = Outcome::Failed;
    retryable = false;
    failureText.clear();
    offeredFiles.clear();

    const ReplyVerdict verdict(*finishedReply);
    if (verdict.kind() == ReplyVerdict::Kind::Cancelled) {
        // stop() disconnects the reply before it aborts it: this is the transfer timeout.
        failureText = QStringLiteral("no answer for %1 s").arg(double(timeout.count()) / 1000.0);
    } else if (verdict.kind() == ReplyVerdict::Kind::NetworkFailed) {
        failureText = verdict.errorText();
    } else if (!verdict.isSuccess()) {
        failureText = QLatin1String(Update::kServiceAnsweredText) + verdict.statusText();
    }
    if (!failureText.isEmpty()) {
        retryable = verdict.kind() == ReplyVerdict::Kind::Cancelled || ReplyVerdict::isTryAgainStatus(verdict.status())
                || timeMayMend(finishedReply->error());
        return;
    }

    const QByteArray body = finishedReply->readAll();
    if (const Result<> readable = signature.checkBody(body, finishedReply->rawHeader(Update::kSignatureHeader)); !readable) {
        failureText = readable.error();
        return;
    }
    // The answer is read one character per byte.
    const UpdateFileList files = parseUpdateResponse(QString::fromLatin1(body));
    if (const Result<> fetchable = signature.checkFiles(files); !fetchable) {
        failureText = fetchable.error();
        return;
    }
    offeredFiles = files;
    result = files.isEmpty() ? Outcome::UpToDate : Outcome::UpdateOffered;
}

// The files to install when the answer offers a newer version. The new version is recorded
// only once all of its files are installed; an offer without any file is recorded at once, as
// there is nothing to install. A malformed answer offers nothing.
UpdateFileList UpdateCheck::parseUpdateResponse(const QString &text)
{
    const UpdateManifest manifest = UpdateManifest::read(text);
    if (!manifest.isNewerThan(InstalledVersion::read()))
        return {};
    // A version that failed its probation is not installed again; a higher one is.
    if (manifest.version == InstalledVersion::rejected()) {
        qCWarning(lcUpdate).noquote() << QStringLiteral("update: version %1 is on offer, but it was put back after it failed its probation "
                                             "(%2 in %3): up to date")
                                      .arg(manifest.version)
                                      .arg(QLatin1String(Config::kRejectedVersion), QLatin1String(WorkingCopy::kSettingsFile));
        return {};
    }
    if (manifest.files.isEmpty()) {
        // Nothing to install: up to date either way. A version that cannot be recorded is
        // offered again at the next check.
        if (const Result<> recorded = InstalledVersion::write(manifest.version); !recorded)
            qCWarning(lcUpdate).noquote() << QStringLiteral("update: cannot record version %1: %2").arg(manifest.version).arg(recorded.error());
        return {};
    }
    version = manifest.version;
    return manifest.files;
}
