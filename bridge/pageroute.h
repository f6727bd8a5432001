#pragma once

#include "core/lograte.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWebEngineScript>

class QWebEnginePage;

// The road from the shell's own scripts in a page's main frame to the shell.
//
// The scripts run in the shell's isolated script world, which page scripts cannot enter. A script
// hands a message over the moment it sends it: nothing waits for the web channel's start-up
// exchange, so a message sent while its document is leaving (at pagehide, or from a load handler
// that replaces the page) still arrives. Each message carries the id and the address of the
// document that sent it, as the shell's world sees them.
class PageRoute final : public QObject
{
    Q_OBJECT
    // How a message arrives: the shell's scripts write it here, as JSON. A property write is the
    // one message of the channel's protocol that needs neither the start-up exchange nor an answer.
    Q_PROPERTY(QString message READ message WRITE deliver NOTIFY messageRead)

public:
    // The shell's script world: the route, the channel and every script that sends here run in it.
    static constexpr quint32 kWorld = QWebEngineScript::ApplicationWorld;

    // The route of page, made with the first call: a child of page, gone with it. It sets the
    // page's web channel for the shell's world.
    static PageRoute *of(QWebEnginePage *page);

    // Runs source in the shell's world of every document that the main frame loads from now on,
    // when the document is created, before the page's own scripts; the script finds
    // tessaroRoute.send(kind, body) there (body: an object made of JSON values). Kept across
    // navigations and across a restart of the page's renderer. A script of the same name that
    // was added before is replaced.
    void addScript(const QString &name, const QString &source);

    // Runs the script added as name in the document in view now, then then (more script of the
    // shell's world). A script does nothing the second time in a document, so this only catches
    // up with a document that did not get it. When the document did not get the shell's scripts
    // at all, they are put on the page afresh (with a debug line), which the engine then runs
    // for the next documents.
    void runNow(const QString &name, const QString &then = QString());

    // Reads give nothing: the property only takes messages.
    QString message() const;
    // A message as the shell's scripts send it; one that is malformed is dropped.
    void deliver(const QString &message);

signals:
    // A new document of the main frame, before any message of its own.
    void documentStarted(const QString &document, const QUrl &url);
    // A message of the document's scripts: the kind they gave it and its body.
    void received(const QString &kind, const QString &document, const QUrl &url, const QJsonObject &body);
    // Never emitted: the property only takes messages, and its value never changes. (The channel
    // wants a change signal for every property.)
    void messageRead();

private:
    explicit PageRoute(QWebEnginePage *page);
    // The route put in front of a script; late: run after the document was created.
    QString withPrelude(const QString &source, bool late) const;
    void reinstallScripts();

    QPointer<QWebEnginePage> page;
    QString prelude;
    // The shell's scripts by name, as they were added.
    QHash<QString, QString> sources;
    // Malformed messages can come from a page that loops: logged once a minute, with a count.
    LogRate malformedLines;
};
