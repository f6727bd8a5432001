#include "jsconnector.h"

#include "pageroute.h"
#include "pagescripts.h"

#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

namespace {

constexpr char kObjectName[] = "JSConnector";
constexpr char kShimScriptName[] = "tessaro-bridge-shim";
constexpr char kForwarderScriptName[] = "tessaro-bridge-forwarder";

QWebEngineScript documentCreationScript(const QString &name, const QString &source, quint32 world)
{
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setWorldId(world);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    // Child frames must not get the object as a global of their own.
    script.setRunsOnSubFrames(false);
    return script;
}

} // namespace

JSConnector::JSConnector(QObject *parent)
    : QObject(parent)
{
}

JSConnector::~JSConnector()
{
    // The page may outlive this object; its channel must not keep an object that is about to go.
    if (route)
        route->channel()->deregisterObject(this);
}

void JSConnector::attachToView(QWebEngineView *view)
{
    frame = view->page();
    attachObject();
}

// Puts the channel and the two scripts on the page. The page keeps both across navigations, so
// every new document of the main frame gets the object before its own scripts run.
void JSConnector::attachObject()
{
    if (!frame)
        return;

    if (!route) {
        // The channel and its transport live in the isolated world only: a page can neither see
        // qt.webChannelTransport nor open a channel of its own on it.
        route = PageRoute::of(frame);
        route->channel()->registerObject(QString::fromLatin1(kObjectName), this);
    }

    QWebEngineScriptCollection &scripts = frame->scripts();
    for (const QWebEngineScript &old : scripts.find(QString::fromLatin1(kForwarderScriptName)))
        scripts.remove(old);
    for (const QWebEngineScript &old : scripts.find(QString::fromLatin1(kShimScriptName)))
        scripts.remove(old);

    const QString forwarder = PageScripts::source(QStringLiteral(":/qtwebchannel/qwebchannel.js"))
            + QLatin1Char('\n') + PageScripts::source(QStringLiteral(":/bridge/forwarder.js"));
    scripts.insert(documentCreationScript(QString::fromLatin1(kForwarderScriptName), forwarder, PageRoute::kWorld));
    scripts.insert(documentCreationScript(QString::fromLatin1(kShimScriptName),
                                          PageScripts::source(QStringLiteral(":/bridge/pageshim.js")),
                                          QWebEngineScript::MainWorld));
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
