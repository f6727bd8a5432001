#include "jsconnector.h"

#include "bridgelog.h"
#include "pageroute.h"
#include "pagescripts.h"

#include <QJsonObject>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

namespace {

constexpr char kShimScriptName[] = "tessaro-bridge-shim";
constexpr char kForwarderScriptName[] = "tessaro-bridge-forwarder";
// The kind of the route's messages that carry a page's call.
constexpr char kCallKind[] = "bridge";
// The events with which the shim hands its private element to the shell's world, once, before
// any page script runs.
constexpr char kPortEvent[] = "tessaro-bridge-port";
constexpr char kReadyEvent[] = "tessaro-bridge-ready";

} // namespace

JSConnector::JSConnector(const ServiceOrigin &serviceOrigin, QObject *parent)
    : QObject(parent)
    , calls(QLatin1String(kCallKind), serviceOrigin, lcBridge,
            QStringLiteral("bridge call ignored: the page of %1 is not the service's"))
{
}

// Puts the two scripts on the page, which keeps them across navigations and renderers: the shim
// in the page's world, the forwarder in the shell's world behind the route.
void JSConnector::attachToView(QWebEngineView *view)
{
    QWebEnginePage *page = view->page();
    PageRoute *route = PageRoute::of(page);
    connect(route, &PageRoute::received, this, &JSConnector::received);

    route->addScript(QString::fromLatin1(kForwarderScriptName),
                     QStringLiteral("%1('%2', '%3', '%4');")
                             .arg(PageScripts::source(QStringLiteral(":/bridge/forwarder.js")),
                                  QLatin1String(kCallKind), QLatin1String(kPortEvent), QLatin1String(kReadyEvent)));

    QWebEngineScriptCollection &scripts = page->scripts();
    for (const QWebEngineScript &old : scripts.find(QString::fromLatin1(kShimScriptName)))
        scripts.remove(old);
    QWebEngineScript shim;
    shim.setName(QString::fromLatin1(kShimScriptName));
    shim.setSourceCode(QStringLiteral("%1('%2', '%3');")
                               .arg(PageScripts::source(QStringLiteral(":/bridge/pageshim.js")),
                                    QLatin1String(kPortEvent), QLatin1String(kReadyEvent)));
    shim.setWorldId(QWebEngineScript::MainWorld);
    shim.setInjectionPoint(QWebEngineScript::DocumentCreation);
    // Child frames must not get the object as a global of their own.
    shim.setRunsOnSubFrames(false);
    scripts.insert(shim);
}

void JSConnector::received(const QString &kind, const QString &, const QUrl &, const QJsonObject &body)
{
    if (!calls.isKind(kind) || !calls.fromService(body))
        return;
    const QString method = body.value(QLatin1String("method")).toString();
    const QString text = body.value(QLatin1String("text")).toString();
    if (method == QLatin1String("displayString"))
        displayString(text);
    else if (method == QLatin1String("downloadReport"))
        downloadReport(text);
}

void JSConnector::displayString(QString string)
{
    if (string.isEmpty())
        return;
    emit display_string_received(string);
}

void JSConnector::downloadReport(QString url)
{
    emit download_report_request_received(url);
}
