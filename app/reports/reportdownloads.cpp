#include "reportdownloads.h"

#include "reporthandover.h"

#include "app/applog.h"
#include "net/replyverdict.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>

#include <utility>

namespace {

// An address for the short debug lines of a refused download: its scheme, host and path say
// enough there (no password, query or fragment), and a data: address would carry its whole
// content into the log.
QString loggable(const QUrl &url)
{
    if (url.scheme() == QLatin1String("data"))
        return QStringLiteral("a data: address");
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

// Where a download's bytes come from: a blob: address carries the origin of the page that made it.
QUrl downloadSource(const QUrl &url)
{
    return url.scheme() == QLatin1String("blob") ? QUrl(url.path()) : url;
}

// What a report request carries along its redirects: the address first requested, for the debug
// lines, and the number of redirects that led to it.
constexpr auto kRequestedAttribute = QNetworkRequest::Attribute(QNetworkRequest::User);
constexpr auto kRedirectsAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 1);

} // namespace

ReportDownloads::ReportDownloads(const QString &serviceBaseUrl, const ServiceOrigin &pageOrigin,
                                 QObject *parent)
    : QObject(parent)
    , pageOrigin(pageOrigin)
    // Its own: report requests share no cookie, cache or header with anything else.
    , networkManager(new QNetworkAccessManager(this))
    , handOver(std::make_unique<ReportHandOver>(serviceBaseUrl))
{
}

// The hand-over goes last: it removes the downloads that were still waiting.
ReportDownloads::~ReportDownloads()
{
    stop();
}

void ReportDownloads::stop()
{
    if (std::exchange(stopped, true))
        return;
    // Takes any report reply still under way with it, so no report is handed over from here on.
    delete std::exchange(networkManager, nullptr);
    following.clear();
}

void ReportDownloads::request(const QString &pathAndQuery)
{
    const QString address = handOver->address(pathAndQuery);
    qCDebug(lcReports).noquote() << "Report request:" << address;
    if (stopped) {
        qCWarning(lcReports).noquote() << "Report request not made: the window is closing";
        return;
    }
    const QUrl target = handOver->requestUrl(address);
    if (!target.isValid()) {
        qCWarning(lcReports).noquote() << "Report request refused, it leaves the service:" << address;
        return;
    }
    fetch(target, target, 0);
}

// Redirects are followed here, hop by hop. Qt's own same-origin policy compares ports as written
// ("https://svc" and "https://svc:443" differ), and its policy of checking each hop in a handler
// asks for the later hops of a chain more than once in Qt 6.4.
void ReportDownloads::fetch(const QUrl &url, const QUrl &requested, int redirects)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(kRequestedAttribute, requested);
    request.setAttribute(kRedirectsAttribute, redirects);
    QNetworkReply *reply = networkManager->get(request);
    // Certificate errors are never overridden: the request fails and hands over nothing.
    connect(reply, &QNetworkReply::finished, this, [this, reply] { reportFinished(reply); });
}

void ReportDownloads::reportFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    if (stopped)
        return;
    const ReplyVerdict verdict(*reply);
    if (verdict.kind() == ReplyVerdict::Kind::Redirected && followRedirect(reply, verdict.target()))
        return;
    if (verdict.kind() != ReplyVerdict::Kind::Redirected)
        handOver->handOver(*reply, verdict);
    emit reportDownloaded();
}

bool ReportDownloads::followRedirect(const QNetworkReply *reply, const QUrl &target)
{
    const QUrl requested = reply->request().attribute(kRequestedAttribute).toUrl();
    const int redirects = reply->request().attribute(kRedirectsAttribute).toInt() + 1;
    if (!handOver->onService(target)) {
        qCWarning(lcReports).noquote() << "Report" << loggable(requested)
                           << "not saved: redirected away from the service, to" << loggable(target);
        return false;
    }
    // Qt's own limit, the same as for any request that follows redirects by itself.
    const int limit = QNetworkRequest().maximumRedirectsAllowed();
    if (redirects > limit) {
        qCWarning(lcReports).noquote() << "Report" << loggable(requested) << "not saved: more than" << limit << "redirects";
        return false;
    }
    fetch(target, requested, redirects);
    return true;
}

// Every view in the process shares the page's profile: only downloads of the window's own page
// are taken. They are written to a private directory first and become report.pdf when complete.
void ReportDownloads::takeOver(QWebEngineDownloadRequest *download, const QWebEnginePage *page)
{
    if (stopped || !download || download->page() != page || download->isSavePageDownload())
        return;
    // Saving a file and opening it on the desktop is for the service's pages alone, as printing is.
    if (!pageOrigin.contains(page->url())) {
        if (const std::optional<int> leftOut = refusedLines.admit(page->url().toString()))
            qCWarning(lcReports).noquote() << LogRate::withLeftOut(QStringLiteral("Download %1 refused: the page of %2 is not the service's")
                                                                           .arg(download->url().toString(), page->url().toString()),
                                                                   *leftOut);
        return;
    }
    // The engine follows a navigation's redirects before it knows that the answer is a download,
    // and other hosts' pages (a sign-in, a payment) must still open: the check is on where the
    // download ends.
    if (!pageOrigin.contains(downloadSource(download->url()))) {
        if (const std::optional<int> leftOut = refusedLines.admit(page->url().toString()))
            qCWarning(lcReports).noquote() << LogRate::withLeftOut(QStringLiteral("Download refused: it comes from outside the service, from %1")
                                                                           .arg(loggable(download->url())),
                                                                   *leftOut);
        return;
    }
    const QString directory = handOver->downloadDirectory();
    if (directory.isEmpty())
        return;
    download->setDownloadDirectory(directory);
    download->setDownloadFileName(QStringLiteral("download-%1").arg(download->id()));
    // Followed from the moment it is accepted.
    following.insert(download->id());
    connect(download, &QWebEngineDownloadRequest::stateChanged, this, [this, download] { downloadChanged(download); });
    connect(download, &QWebEngineDownloadRequest::isFinishedChanged, this, [this, download] { downloadChanged(download); });
    download->accept();
}

void ReportDownloads::downloadChanged(QWebEngineDownloadRequest *download)
{
    if (stopped || !following.contains(download->id()))
        return;
    const QWebEngineDownloadRequest::DownloadState state = download->state();
    const bool completed = state == QWebEngineDownloadRequest::DownloadCompleted && download->isFinished();
    const bool failed = state == QWebEngineDownloadRequest::DownloadInterrupted
            || state == QWebEngineDownloadRequest::DownloadCancelled;
    if (!completed && !failed)
        return;
    following.remove(download->id());

    const QString file = QDir(download->downloadDirectory()).filePath(download->downloadFileName());
    if (completed) {
        handOver->handOverFile(file);
    } else {
        // An interrupted download would wait for someone to resume it: it is given up instead.
        // The engine's own reason texts do not cover every reason it reports: the number does.
        qCWarning(lcReports).noquote() << "Report" << download->url().toString() << "not saved: download"
                           << (state == QWebEngineDownloadRequest::DownloadCancelled ? "cancelled" : "interrupted")
                           << QStringLiteral("(reason %1)").arg(int(download->interruptReason()));
        download->cancel();
        QFile::remove(file);
    }
    download->deleteLater();
    emit fileDownloaded();
}
