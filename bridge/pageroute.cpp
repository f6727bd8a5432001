#include "pageroute.h"

#include "bridgelog.h"
#include "pagescripts.h"

#include <QJsonDocument>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

namespace {

// The route's name in the channel, as its scripts address it.
constexpr char kRouteObject[] = "tessaroRoute";
// The kind of the message with which the route announces each document.
constexpr char kDocumentKind[] = "document";

} // namespace

PageRoute::PageRoute(QWebEnginePage *page)
    : QObject(page)
    , page(page)
{
    auto *webChannel = new QWebChannel(this);
    webChannel->registerObject(QString::fromLatin1(kRouteObject), this);
    // The channel and its transport live in the shell's world only: a page can neither see
    // qt.webChannelTransport nor send anything on it.
    page->setWebChannel(webChannel, kWorld);

    prelude = PageScripts::source(QStringLiteral(":/bridge/pageroute.js"));
}

PageRoute *PageRoute::of(QWebEnginePage *page)
{
    if (auto *route = page->findChild<PageRoute *>(QString(), Qt::FindDirectChildrenOnly))
        return route;
    return new PageRoute(page);
}

void PageRoute::addScript(const QString &name, const QString &source)
{
    if (!page)
        return;
    QWebEngineScriptCollection &scripts = page->scripts();
    for (const QWebEngineScript &old : scripts.find(name))
        scripts.remove(old);

    sources.insert(name, source);
    QWebEngineScript script;
    script.setName(name);
    // Each script brings the route along, so it works whatever order the scripts run in.
    script.setSourceCode(withPrelude(source, false));
    script.setWorldId(kWorld);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    // Only the main frame's documents: child frames send nothing.
    script.setRunsOnSubFrames(false);
    scripts.insert(script);
}

void PageRoute::runNow(const QString &name, const QString &then)
{
    if (page && sources.contains(name))
        page->runJavaScript(withPrelude(sources.value(name), true) + QLatin1Char('\n') + then, kWorld);
}

QString PageRoute::withPrelude(const QString &source, bool late) const
{
    return QStringLiteral("%1('%2', %3, %4);\n%5")
            .arg(prelude, QLatin1String(kRouteObject))
            .arg(staticMetaObject.indexOfProperty("message"))
            .arg(late ? QLatin1String("true") : QLatin1String("false"), source);
}

// Measured with this engine: after a renderer that hung is ended, the page's next renderer runs
// its documents without the scripts the page was given; so may a page made after another page's
// renderer was ended. Put on the page again while a document of it is live, they run again from
// the next document on. (Put on it while it has no renderer, they are lost for the next one.)
void PageRoute::reinstallScripts()
{
    if (!page)
        return;
    qCDebug(lcBridge, "page route: a document of the page ran without the shell's scripts; they are put on the page again");
    QWebEngineScriptCollection &scripts = page->scripts();
    const QList<QWebEngineScript> all = scripts.toList();
    for (const QWebEngineScript &script : all)
        scripts.remove(script);
    for (const QWebEngineScript &script : all)
        scripts.insert(script);
}

QString PageRoute::message() const
{
    return {};
}

void PageRoute::deliver(const QString &message)
{
    const QJsonObject object = QJsonDocument::fromJson(message.toUtf8()).object();
    const QString kind = object.value(QLatin1String("kind")).toString();
    const QString document = object.value(QLatin1String("document")).toString();
    const QUrl url(object.value(QLatin1String("url")).toString());
    if (kind.isEmpty() || document.isEmpty() || !object.value(QLatin1String("body")).isObject()) {
        if (const std::optional<int> leftOut = malformedLines.admit(QString()))
            qCWarning(lcBridge).noquote() << LogRate::withLeftOut(QStringLiteral("page route: malformed message dropped"), *leftOut);
        return;
    }
    if (kind == QLatin1String(kDocumentKind)) {
        if (object.value(QLatin1String("body")).toObject().value(QLatin1String("late")).toBool())
            reinstallScripts();
        emit documentStarted(document, url);
        return;
    }
    emit received(kind, document, url, object.value(QLatin1String("body")).toObject());
}
