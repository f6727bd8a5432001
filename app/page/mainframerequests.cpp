#include "mainframerequests.h"

#include "app/appconstants.h"

#include <QWebEngineUrlRequestInfo>

MainFrameRequests::MainFrameRequests(QObject *parent)
    : QWebEngineUrlRequestInterceptor(parent)
{
    // Direct when the engine asks on this object's thread, queued otherwise: the notes are only
    // ever read and written there.
    connect(this, &MainFrameRequests::mainFrameRequested, this, &MainFrameRequests::note);
}

void MainFrameRequests::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame)
        emit mainFrameRequested(info.requestUrl(), info.requestMethod().toUpper());
}

QByteArray MainFrameRequests::methodFor(const QUrl &url) const
{
    // Requests carry no fragment; the address of a document may.
    const QUrl requested = url.adjusted(QUrl::RemoveFragment);
    for (auto entry = latest.crbegin(); entry != latest.crend(); ++entry) {
        if (entry->first == requested)
            return entry->second;
    }
    return QByteArrayLiteral("GET");
}

bool MainFrameRequests::answersForm(const QUrl &url) const
{
    return methodFor(url) != "GET";
}

void MainFrameRequests::note(const QUrl &url, const QByteArray &method)
{
    latest.append({url.adjusted(QUrl::RemoveFragment), method});
    while (latest.size() > App::kNotedMainFrameRequests)
        latest.removeFirst();
}
