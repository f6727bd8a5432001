#pragma once

#include "pagemessagefilter.h"

#include <QObject>
#include <QString>

class QJsonObject;
class QUrl;
class QWebEngineView;

// The one script object that pages of the main frame find as their global "JSConnector".
//
// A page only sees a frozen global with the two documented methods. Each call is handed to the
// shell's isolated script world and from there over the page's route to this object the moment
// it is made, so a page that navigates away right after calling loses nothing; calls arrive in
// the order the page made them, each once. Pages reach displayString() and downloadReport() and
// nothing else of this object, and only documents of the service's origin reach those.
class JSConnector final : public QObject
{
    Q_OBJECT

public:
    // serviceOrigin: only documents of this origin have their calls taken.
    explicit JSConnector(const ServiceOrigin &serviceOrigin, QObject *parent = nullptr);

    // Installs the object into every document that the main frame of view's page loads from
    // now on, before the document's own scripts run. Call once, before the first load.
    void attachToView(QWebEngineView *view);

signals:
    void display_string_received(QString displayString);
    void download_report_request_received(QString url);

public slots:
    void displayString(QString string);
    void downloadReport(QString url);

private:
    // A message of the page's route; the bridge's calls are those of its own kind.
    void received(const QString &kind, const QString &document, const QUrl &url, const QJsonObject &body);

    PageMessageFilter calls;
};
