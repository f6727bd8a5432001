#pragma once

#include <QObject>
#include <QSet>
#include <QString>

#include "config/serviceorigin.h"

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QWebEngineDownloadRequest;
class QWebEnginePage;
class ReportHandOver;

// Brings reports to the desktop by both roads: the reports that pages ask for, fetched from the
// service, and the content the web view cannot display, taken over as a download. Each one that
// arrives whole replaces report.pdf in the working directory and is opened in the desktop's viewer.
class ReportDownloads final : public QObject
{
    Q_OBJECT

public:
    // serviceBaseUrl: scheme and host of the service, no trailing slash; reports are fetched
    // from it alone. pageOrigin: only pages of this origin may hand over downloads.
    ReportDownloads(const QString &serviceBaseUrl, const ServiceOrigin &pageOrigin,
                    QObject *parent = nullptr);
    // Drops the report requests still under way and the downloads still waiting.
    ~ReportDownloads() override;

    // Asks the service for the report at pathAndQuery (appended to the base URL as it stands,
    // and logged) through the shell's own network access, without the page's cookies. Returns
    // the reply, which reportFinished() takes once it has finished, or nullptr when the address
    // would leave the service.
    QNetworkReply *request(const QString &pathAndQuery);
    // Hands a finished report reply over and releases it. A redirect is followed here while it
    // stays on the service (the next reply comes back here by itself); one that leads elsewhere
    // fails the report.
    void reportFinished(QNetworkReply *reply);

    // Takes over a download that page wants to make; once accepted, downloadChanged() follows it
    // until it has ended. Only downloads of page itself, only while page shows a document of the
    // service's origin, and only those whose address (after any redirects) is the service's, are
    // taken.
    void takeOver(QWebEngineDownloadRequest *download, const QWebEnginePage *page);
    // Follows a download taken over: once complete it becomes report.pdf, once failed it is
    // dropped; either way it is released.
    void downloadChanged(QWebEngineDownloadRequest *download);

private:
    // Asks for url, the report first requested at requested, reached after redirects redirects.
    QNetworkReply *fetch(const QUrl &url, const QUrl &requested, int redirects);
    // Asks for the target of the redirect that reply brought, when that stays on the service.
    void followRedirect(const QNetworkReply *reply, const QUrl &target);

    ServiceOrigin pageOrigin;
    QNetworkAccessManager *networkManager = nullptr;
    std::unique_ptr<ReportHandOver> handOver;
    // The downloads taken over that have not ended yet.
    QSet<quint32> following;
};
