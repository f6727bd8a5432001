#include "reportdownloads.h"

#include "reporthandover.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>

ReportDownloads::ReportDownloads(const QString &serviceBaseUrl, const ServiceOrigin &pageOrigin,
                                 QObject *parent)
    : QObject(parent)
    , pageOrigin(pageOrigin)
    , networkManager(new QNetworkAccessManager)
    , handOver(std::make_unique<ReportHandOver>(serviceBaseUrl))
{
}

ReportDownloads::~ReportDownloads()
{
    // Takes any report reply still under way with it, so no report is handed over from here on.
    delete networkManager;
    // The hand-over goes last: it removes the downloads that were still waiting.
}

QNetworkReply *ReportDownloads::request(const QString &pathAndQuery)
{
    const QString address = handOver->address(pathAndQuery);
    qDebug().noquote() << "Report request:" << address;
    const QUrl target = handOver->requestUrl(address);
    if (!target.isValid()) {
        qDebug().noquote() << "Report request refused, it leaves the service:" << address;
        return nullptr;
    }
    return networkManager->get(QNetworkRequest(target));
}

void ReportDownloads::reportFinished(QNetworkReply *reply)
{
    if (!reply)
        return;
    handOver->handOver(reply);
    reply->deleteLater();
}

// Every view in the process shares the page's profile: only downloads of the window's own page
// are taken. They are written to a private directory first and become report.pdf when complete.
void ReportDownloads::takeOver(QWebEngineDownloadRequest *download, const QWebEnginePage *page)
{
    if (!download || download->page() != page || download->isSavePageDownload())
        return;
    // Saving a file and opening it on the desktop is for the service's pages alone, as printing is.
    if (!pageOrigin.contains(page->url())) {
        qDebug().noquote() << "Download" << download->url().toString() << "refused: the page of"
                           << page->url().toString() << "is not the service's";
        return;
    }
    const QString directory = handOver->downloadDirectory();
    if (directory.isEmpty())
        return;
    download->setDownloadDirectory(directory);
    download->setDownloadFileName(QStringLiteral("download-%1").arg(download->id()));
    download->accept();
    following.insert(download->id());
}

void ReportDownloads::downloadChanged(QWebEngineDownloadRequest *download)
{
    if (!download || !following.contains(download->id()))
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
        qDebug().noquote() << "Report" << download->url().toString() << "not saved: download"
                           << (state == QWebEngineDownloadRequest::DownloadCancelled ? "cancelled" : "interrupted")
                           << QStringLiteral("(reason %1)").arg(int(download->interruptReason()));
        download->cancel();
        QFile::remove(file);
    }
    download->deleteLater();
}
