#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class PageRoute;
class QWebEnginePage;
class QWebEngineView;

// The one script object that pages of the main frame find as their global "JSConnector".
//
// The object itself lives in a web channel of an isolated script world; a page only sees a
// frozen global with the two documented methods, which forwards each call into that world.
// So pages reach displayString() and downloadReport() and nothing else of this object.
class JSConnector final : public QObject
{
    Q_OBJECT

public:
    explicit JSConnector(QObject *parent = nullptr);
    ~JSConnector() override;

    // Installs the object into every document that the main frame of view's page loads from
    // now on, before the document's own scripts run. Call once, before the first load.
    void attachToView(QWebEngineView *view);

signals:
    void display_string_received(QString displayString);
    void download_report_request_received(QString url);

public slots:
    void displayString(QString string);
    void downloadReport(QString url);

private slots:
    void attachObject();

private:
    QPointer<QWebEnginePage> frame;
    // The page's route, whose web channel carries this object in the shell's world.
    QPointer<PageRoute> route;
};
