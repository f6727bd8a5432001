#pragma once

#include <QObject>
#include <QSet>
#include <QString>

#include "config/serviceorigin.h"
#include "core/lograte.h"

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QWebEngineDownloadRequest;
class QWebEnginePage;
class ReportHandOver;

// Brings reports to the desktop by both roads: the reports that pages ask for, fetched from the
// service, and the content the web view cannot display, taken over as a download. Each one that
// arrives whole replaces report.pdf in the working directory and is opened in the desktop's viewer.
// It follows its own replies and downloads until they have ended.
class ReportDownloads final : public QObject
{
    Q_OBJECT

public:
    // serviceBaseUrl: scheme and host of the service, no trailing slash; reports are fetched
    // from it alone. pageOrigin: only pages of this origin may hand over downloads.
    ReportDownloads(const QString &serviceBaseUrl, const ServiceOrigin &pageOrigin,
                    QObject *parent = nullptr);
    // Stops first (see stop()); the downloads still waiting are removed.
    ~ReportDownloads() override;

    // Asks the service for the report at pathAndQuery (appended to the base URL as it stands,
    // and logged) through the shell's own network access, without the page's cookies, unless the
    // address would leave the service. A redirect is followed while it stays on the service; one
    // that leads elsewhere fails the report.
    void request(const QString &pathAndQuery);

    // Takes over a download that page wants to make and follows it until it has ended. Only
    // downloads of page itself, only while page shows a document of the service's origin, and
    // only those whose address (after any redirects) is the service's, are taken.
    void takeOver(QWebEngineDownloadRequest *download, const QWebEnginePage *page);

    // The owner's shut-down: the report requests under way are dropped and the downloads taken
    // over no longer followed; from here on nothing is requested, taken over or handed over.
    void stop();

signals:
    // A report request has ended, its report handed over or not.
    void reportDownloaded();
    // A download taken over has ended, its report handed over or not.
    void fileDownloaded();

private:
    // Asks for url, the report first requested at requested, reached after redirects redirects.
    void fetch(const QUrl &url, const QUrl &requested, int redirects);
    // Hands a finished report reply over and releases it, or follows the redirect it brought.
    void reportFinished(QNetworkReply *reply);
    // Asks for the target of the redirect that reply brought, when that stays on the service;
    // false when the report ends here.
    bool followRedirect(const QNetworkReply *reply, const QUrl &target);
    // Once a download taken over is complete it becomes report.pdf, once failed it is dropped;
    // either way it is released.
    void downloadChanged(QWebEngineDownloadRequest *download);

    ServiceOrigin pageOrigin;
    QNetworkAccessManager *networkManager = nullptr;
    std::unique_ptr<ReportHandOver> handOver;
    // The downloads taken over that have not ended yet.
    QSet<quint32> following;
    bool stopped = false;
    // Refused downloads can come from a page that loops: logged once a minute per page, with a count.
    LogRate refusedLines;
};
