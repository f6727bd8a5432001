#pragma once

#include "bridge/pagemessagefilter.h"

#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>

class OutputQueues;
class QJsonArray;
class QJsonObject;
class QUrl;
class QWebEnginePage;

// The second script object of the service's pages: the global "TessaroDevices", in documents of
// the service's origin in the main frame only (other origins and frames inside the page get
// none). Its calls return promises: print a job on a named output, learn what became of a job,
// list the outputs, open the cash drawer and ask whether it is open. Calls travel as the
// bridge's do, over the page's route, and each answer goes back to the document that asked, on
// an element page scripts cannot reach. A malformed call is refused with its reason and stores
// nothing; refused calls are logged at most once a minute per document origin and method.
class TessaroDevices final : public QObject
{
    Q_OBJECT

public:
    // The version pages read as TessaroDevices.version.
    static constexpr int kVersion = 1;

    TessaroDevices(const ServiceOrigin &serviceOrigin, OutputQueues *outputs, QObject *parent = nullptr);
    // Installs the object into every document of the service's origin that page's main frame
    // loads from now on, before the document's own scripts run. Call once, before the first load.
    void attachToPage(QWebEnginePage *page);

private:
    void received(const QString &kind, const QString &document, const QUrl &url, const QJsonObject &body);
    void print(const QString &document, int call, const QJsonArray &args);
    void job(const QString &document, int call, const QJsonArray &args);
    void outputs(const QString &document, int call);
    void openDrawer(const QString &document, int call, const QJsonArray &args);
    void drawer(const QString &document, int call, const QJsonArray &args);
    void resolve(const QString &document, int call, const QJsonValue &value);
    void reject(const QString &document, int call, const QString &method, const QString &reason);
    void answer(const QString &document, const QJsonObject &answer);
    // The output named by args[0], or the reason why there is none.
    QString outputProblem(const QJsonArray &args) const;

    ServiceOrigin origin;
    QPointer<OutputQueues> queues;
    QPointer<QWebEnginePage> page;
    PageMessageFilter calls;
    LogRate refusedLines;
};
