#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>

// Notes the method of each request for a document of the page's main frame, redirects included,
// so the window can tell a document that answers a form (a POST) from one that a plain GET
// brings back, and a form that failed from a page that can simply be asked for again.
class MainFrameRequests final : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT

public:
    explicit MainFrameRequests(QObject *parent = nullptr);

    // Called by the engine for every request of the page, on a thread of its choosing.
    void interceptRequest(QWebEngineUrlRequestInfo &info) override;

    // The method of the latest main-frame request for url (after redirects: of the hop that went
    // to url), upper case; "GET" when none was seen.
    QByteArray methodFor(const QUrl &url) const;
    // True when the document at url answers a request other than a GET: asking for it again
    // would send a form again.
    bool answersForm(const QUrl &url) const;

signals:
    // Carries each main-frame request to the thread this object lives on.
    void mainFrameRequested(const QUrl &url, const QByteArray &method);

private:
    void note(const QUrl &url, const QByteArray &method);

    // Latest last, a few of them: enough for the document in view and a navigation under way.
    QList<QPair<QUrl, QByteArray>> latest;
};
