/*
 * Loads small HTML pages from a local service into a real web view and checks which of their
 * JSConnector calls come out as signals of the C++ object. For each case init() builds service,
 * view and connector anew and gathers both signals in one list; the cases compare that list, so a
 * lost, repeated or reordered call shows. Calls arrive asynchronously, so many pages end with
 * displayString('done'), or move on to /next, which makes that call, and the case waits for this
 * marker before comparing. Where a case needs to know what script sees, it asks the page through
 * evaluateInPage().
 */
#include "bridge/jsconnector.h"
#include "bridge/pageroute.h"
#include "config/serviceorigin.h"
#include "support/debuglog.h"
#include "support/pagescript.h"

#include "localservice.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDeadlineTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

#include <memory>

// The bridge as pages meet it: a real page from a local service in a real web view.
class tst_JSConnector : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around each test function and, for data-driven ones,
    // around each row, so no row sees the calls or pages of the one before.
    void init();
    void cleanup();

    void callsFromInlineScriptAtParseTime();
    void callsSurviveLeavingAtOnce_data();
    void callsSurviveLeavingAtOnce();
    void callsOfAnotherOriginIgnored();
    void childFrameHasNoGlobalOfItsOwn();
    void availableAgainAfterNavigation_data();
    void availableAgainAfterNavigation();
    void pageSeesOnlyTheTwoMethods();
    void pageCannotMakeTheObjectDoMore();

private:
    // Loads path of the service into the view and waits for the load to finish.
    void load(const QString &path);
    // Calls that reached the C++ object, as "display:<text>" / "report:<text>", in order.
    QStringList calls() const;
    // Waits until the page's calls ending with displayString('done') have all arrived.
    bool waitForDone();

    std::unique_ptr<LocalService> service;
    std::unique_ptr<QWebEngineView> view;
    std::unique_ptr<JSConnector> connector;
    // Filled by the two lambdas connected in init(), which run while the event loop spins; a test
    // must therefore wait, not just read, after a page has made a call.
    QStringList received;
};

void tst_JSConnector::init()
{
    service = std::make_unique<LocalService>();
    QVERIFY(service->start());
    // The page the cases leave for: its own call marks that everything before it has arrived.
    service->route(QStringLiteral("/next"), ServiceReply::html(
            "<!DOCTYPE html><html><body><script>JSConnector.displayString('done');</script></body></html>"));
    view = std::make_unique<QWebEngineView>();
    // The connector is bound to the origin of this one service. A page served from another port
    // has another origin, which callsOfAnotherOriginIgnored() builds on.
    connector = std::make_unique<JSConnector>(ServiceOrigin(QUrl(service->baseUrl())));
    // Attached before any page is loaded, so that the very first document already has the global
    // when its inline scripts run.
    connector->attachToView(view.get());
    received.clear();
    // The prefix lets both signals share one list, which keeps their order relative to each other:
    // displayString('x') becomes "display:x", downloadReport('') becomes "report:".
    connect(connector.get(), &JSConnector::display_string_received, this,
            [this](const QString &text) { received << QStringLiteral("display:") + text; });
    connect(connector.get(), &JSConnector::download_report_request_received, this,
            [this](const QString &url) { received << QStringLiteral("report:") + url; });
}

void tst_JSConnector::cleanup()
{
    // The view goes first, while the connector attached to it and the service its page came from
    // still exist; the order is explicit because the members' own destruction would take the
    // connector before the view.
    view.reset();
    connector.reset();
    service.reset();
}

void tst_JSConnector::load(const QString &path)
{
    // The spy is created before setUrl(), so a quick loadFinished cannot be missed. The signal
    // tells nothing about bridge calls, so callers still have to wait for those separately.
    QSignalSpy finished(view->page(), &QWebEnginePage::loadFinished);
    view->setUrl(service->url(path));
    QVERIFY(finished.wait(30000));
}

QStringList tst_JSConnector::calls() const
{
    return received;
}

bool tst_JSConnector::waitForDone()
{
    QDeadlineTimer deadline(30000);
    // qWait() runs the event loop, without which no signal from the page could be delivered here.
    // The loop ends at the marker or after 30 seconds.
    while (!received.contains(QStringLiteral("display:done")) && !deadline.hasExpired())
        QTest::qWait(10);
    // The list is asked again instead of the deadline, since the marker may arrive during the very
    // last wait, when the deadline has expired as well.
    return received.contains(QStringLiteral("display:done"));
}

// The script sits in the head, so its calls are made before the body has been parsed and well
// before loadFinished.
void tst_JSConnector::callsFromInlineScriptAtParseTime()
{
    service->route(QStringLiteral("/calls"), ServiceReply::html(R"(<!DOCTYPE html><html><head><script>
        JSConnector.displayString('');
        JSConnector.displayString('x');
        JSConnector.downloadReport('');
        JSConnector.downloadReport('/r?id=1');
        JSConnector.displayString('done');
    </script></head><body></body></html>)"));
    load(QStringLiteral("/calls"));
    QVERIFY(waitForDone());
    // The empty display text is dropped; the empty report path is passed on unchanged.
    QCOMPARE(calls(), QStringList({QStringLiteral("display:x"), QStringLiteral("report:"),
                                   QStringLiteral("report:/r?id=1"), QStringLiteral("display:done")}));
}

// A page may call and leave at once: the calls were made, so they all arrive, once each, in the
// order made, although the document is gone before the shell's side of its channel could be up.
void tst_JSConnector::callsSurviveLeavingAtOnce_data()
{
    // The column holds only the content of the body; the test puts the surrounding document around
    // it. The expected list leaves out the final "display:done", which comes from /next and is
    // appended by the test.
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("parse time, then location.replace") << QByteArray(R"(<script>
        JSConnector.displayString('a');
        JSConnector.downloadReport('/r?id=1');
        location.replace('/next');
        </script>)") << QStringList{QStringLiteral("display:a"), QStringLiteral("report:/r?id=1")};

    // The same texts the page's loop builds, "report:/r0" to "report:/r49". Numbering them makes a
    // gap, a repeat or a swap visible, which fifty equal calls would not.
    QStringList many;
    for (int i = 0; i < 50; ++i)
        many << QStringLiteral("report:/r%1").arg(i);
    QTest::newRow("fifty calls at parse time, then location.replace") << QByteArray(R"(<script>
        for (var i = 0; i < 50; ++i)
            JSConnector.downloadReport('/r' + i);
        location.replace('/next');
        </script>)") << many;

    QTest::newRow("load handler, then navigation") << QByteArray(R"(<script>
        addEventListener('load', function () {
            JSConnector.displayString('loaded');
            JSConnector.downloadReport('/on-load');
            location.href = '/next';
        });
        </script>)") << QStringList{QStringLiteral("display:loaded"), QStringLiteral("report:/on-load")};

    // A form without a method is sent with GET, so the request is for /next?from=form; the row
    // relies on the service answering it with the page routed as /next.
    QTest::newRow("parse time, then form submission") << QByteArray(R"(
        <form id="form" action="/next"><input name="from" value="form"></form>
        <script>
        JSConnector.downloadReport('/before-submit');
        document.getElementById('form').submit();
        </script>)") << QStringList{QStringLiteral("report:/before-submit")};

    // The handler runs only once the navigation started by location.replace() takes the document
    // away, so 'leaving' follows 'parsing' although its listener is registered first, and still
    // has to come before the marker of /next.
    QTest::newRow("while leaving, at pagehide") << QByteArray(R"(<script>
        addEventListener('pagehide', function () { JSConnector.displayString('leaving'); });
        JSConnector.displayString('parsing');
        location.replace('/next');
        </script>)") << QStringList{QStringLiteral("display:parsing"), QStringLiteral("display:leaving")};

    // beforeunload comes earlier than pagehide and unload, while the document is still current.
    // The handler neither cancels the event nor returns a value, so no confirmation dialog holds
    // up the navigation.
    QTest::newRow("while leaving, at beforeunload") << QByteArray(R"(<script>
        addEventListener('beforeunload', function () { JSConnector.displayString('before'); });
        JSConnector.displayString('parsing');
        location.replace('/next');
        </script>)") << QStringList{QStringLiteral("display:parsing"), QStringLiteral("display:before")};

    // unload is the last of the leaving events, which makes this the latest moment at which the
    // old document can call. It uses downloadReport, so that both methods are tried during
    // departure.
    QTest::newRow("while leaving, at unload") << QByteArray(R"(<script>
        addEventListener('unload', function () { JSConnector.downloadReport('/at-unload'); });
        JSConnector.displayString('parsing');
        location.replace('/next');
        </script>)") << QStringList{QStringLiteral("display:parsing"), QStringLiteral("report:/at-unload")};
}

void tst_JSConnector::callsSurviveLeavingAtOnce()
{
    QFETCH(QByteArray, page);
    QFETCH(QStringList, expected);

    service->route(QStringLiteral("/leave"), ServiceReply::html("<!DOCTYPE html><html><body>" + page + "</body></html>"));
    // Not load(): this page navigates away by itself, so a loadFinished would not say which
    // document it belongs to. The marker from /next is the sign that the departure is complete.
    view->setUrl(service->url(QStringLiteral("/leave")));
    QVERIFY(waitForDone());
    // QFETCH made a local copy, so appending the marker leaves the row's data alone. The first row
    // thus compares with "display:a", "report:/r?id=1", "display:done".
    QCOMPARE(calls(), expected << QStringLiteral("display:done"));
}

// A document of another origin has the global too, but its calls go nowhere: one debug line each.
void tst_JSConnector::callsOfAnotherOriginIgnored()
{
    LocalService other;
    QVERIFY(other.start());
    // Both services run on the same machine, so the port is what sets their origins apart; with
    // equal ports the case would prove nothing.
    QVERIFY(other.port() != service->port());
    // A page that loops: its calls are ignored, and the log tells of them once.
    other.route(QStringLiteral("/foreign"), ServiceReply::html(QStringLiteral(R"(<!DOCTYPE html><html><body><script>
        for (var i = 0; i < 200; ++i)
            JSConnector.downloadReport('/reports/daily');
        location.replace('%1');
        </script></body></html>)").arg(service->url(QStringLiteral("/next")).toString()).toUtf8()));

    const QString line = QStringLiteral("bridge call ignored: the page of %1 is not the service's").arg(other.baseUrl());
    // Has to be announced before the page loads. Besides keeping the warning out of the output, it
    // makes the test fail if the warning never comes.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(line));
    const DebugLog log;
    view->setUrl(other.url(QStringLiteral("/foreign")));
    // The foreign page ends by moving to /next on the connector's own service, so the marker also
    // shows that the bridge takes calls again after a foreign document.
    QVERIFY(waitForDone());
    QCOMPARE(calls(), QStringList{QStringLiteral("display:done")});
    // The 200 ignored calls of the loop must leave exactly one line, so that a looping page cannot
    // flood the log.
    QCOMPARE(log.lines().count(line), 1);
}

void tst_JSConnector::childFrameHasNoGlobalOfItsOwn()
{
    service->route(QStringLiteral("/parent"), ServiceReply::html(R"(<!DOCTYPE html><html><body>
        <p id="main"></p><p id="child"></p>
        <script>document.getElementById('main').textContent = typeof JSConnector;</script>
        <iframe src="/child"></iframe></body></html>)"));
    // Parent and child share an origin, so the child may write into the parent's document. It asks
    // for the property on its own window, since what counts is whether the frame itself was given
    // the global.
    service->route(QStringLiteral("/child"), ServiceReply::html(R"(<!DOCTYPE html><html><body><script>
        parent.document.getElementById('child').textContent = typeof window.JSConnector;
    </script></body></html>)"));
    load(QStringLiteral("/parent"));
    // The paragraph starts out empty and gets the word "undefined" only from the child's script,
    // so the comparison cannot succeed before that script has run.
    QTRY_COMPARE_WITH_TIMEOUT(evaluateInPage(view->page(), QStringLiteral(
                                  "document.getElementById('child').textContent")).toString(),
                              QStringLiteral("undefined"), 30000);
    QCOMPARE(evaluateInPage(view->page(), QStringLiteral("document.getElementById('main').textContent")).toString(),
             QStringLiteral("object"));
}

void tst_JSConnector::availableAgainAfterNavigation_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("expected");

    QTest::newRow("link") << QStringLiteral("document.getElementById('link').click()")
                          << QStringLiteral("report:/nav?via=link");
    QTest::newRow("form submission") << QStringLiteral("document.getElementById('form').submit()")
                                     << QStringLiteral("report:/nav?via=form");
    QTest::newRow("script navigation") << QStringLiteral("location.href = '/nav?via=script'")
                                       << QStringLiteral("report:/nav?via=script");
    // A reload keeps the address, so the second call has the same text as the first. This is why
    // the test waits for a count of two instead of for a particular text.
    QTest::newRow("reload") << QStringLiteral("location.reload()") << QStringLiteral("report:/nav");
}

void tst_JSConnector::availableAgainAfterNavigation()
{
    QFETCH(QString, action);
    QFETCH(QString, expected);

    // The page reports its own path and query, so each call names the navigation that produced its
    // document: following the link gives "/nav?via=link".
    service->route(QStringLiteral("/nav"), ServiceReply::html(R"(<!DOCTYPE html><html><body>
        <a id="link" href="/nav?via=link">again</a>
        <form id="form" action="/nav"><input name="via" value="form"></form>
        <script>JSConnector.downloadReport(location.pathname + location.search);</script>
        </body></html>)"));
    load(QStringLiteral("/nav"));
    // The first document's call must be in before the action starts; otherwise the count of two
    // below could not be attributed to the second document.
    QTRY_COMPARE_WITH_TIMEOUT(calls(), QStringList{QStringLiteral("report:/nav")}, 30000);

    evaluateInPage(view->page(), action);
    QTRY_COMPARE_WITH_TIMEOUT(calls().size(), 2, 30000);
    QCOMPARE(calls().last(), expected);
}

void tst_JSConnector::pageSeesOnlyTheTwoMethods()
{
    service->route(QStringLiteral("/look"), ServiceReply::html("<!DOCTYPE html><html><body></body></html>"));
    load(QStringLiteral("/look"));

    // typeof gives "undefined" for undeclared names instead of throwing, so the probe runs to its
    // end whatever is missing. keys lists enumerable properties, names also hidden ones. The
    // results go through String because JSON would turn an undefined array element into null.
    const QString probe = QStringLiteral(R"(JSON.stringify({
        qt: typeof qt,
        route: typeof tessaroRoute,
        bridge: typeof tessaroBridge,
        transport: typeof (window.qt && window.qt.webChannelTransport),
        channel: typeof QWebChannel,
        keys: Object.keys(JSConnector),
        names: Object.getOwnPropertyNames(JSConnector),
        deleteLater: typeof JSConnector.deleteLater,
        objectName: typeof JSConnector.objectName,
        attachObject: typeof JSConnector.attachObject,
        signal: typeof JSConnector.display_string_received,
        results: [JSConnector.displayString('a'), JSConnector.downloadReport('/b')].map(String)
    }))");
    // If the script fails or returns something else, the object is empty and its values read as
    // empty strings, which differ from "undefined", so a broken probe cannot pass for a clean
    // result.
    const QJsonObject seen = QJsonDocument::fromJson(evaluateInPage(view->page(), probe).toString().toUtf8()).object();
    QCOMPARE(seen.value("qt").toString(), QStringLiteral("undefined"));
    QCOMPARE(seen.value("route").toString(), QStringLiteral("undefined"));
    QCOMPARE(seen.value("bridge").toString(), QStringLiteral("undefined"));
    QCOMPARE(seen.value("transport").toString(), QStringLiteral("undefined"));
    QCOMPARE(seen.value("channel").toString(), QStringLiteral("undefined"));
    // Arrays compare in order, so the global must define displayString before downloadReport.
    const QJsonArray twoMethods{QStringLiteral("displayString"), QStringLiteral("downloadReport")};
    QCOMPARE(seen.value("keys").toArray(), twoMethods);
    QCOMPARE(seen.value("names").toArray(), twoMethods);
    for (const char *member : {"deleteLater", "objectName", "attachObject", "signal"})
        QCOMPARE(seen.value(member).toString(), QStringLiteral("undefined"));
    // Both methods return nothing to the page.
    QCOMPARE(seen.value("results").toArray(), QJsonArray({QStringLiteral("undefined"), QStringLiteral("undefined")}));
    // The probe itself made these two calls. Its return value does not wait for them to reach the
    // C++ side, hence the retrying comparison.
    QTRY_COMPARE_WITH_TIMEOUT(calls(), QStringList({QStringLiteral("display:a"), QStringLiteral("report:/b")}), 30000);
}

void tst_JSConnector::pageCannotMakeTheObjectDoMore()
{
    // A hostile page: replaces and extends the global, forges hand-overs (on the document, on an
    // element of its own offered as the shim's, by asking for the shim's element again), passes
    // text made to look like a message of another kind, and tries to reach the channel transport.
    service->route(QStringLiteral("/hostile"), ServiceReply::html(R"(<!DOCTYPE html><html><body><script>
        var grabbed = 'none';
        var own = document.createElement('span');
        var attempts = [
          function () { window.JSConnector = { displayString: function () {} }; },
          function () { JSConnector.extra = function () {}; },
          function () { JSConnector.displayString = function () {}; },
          function () { delete window.JSConnector; },
          function () { Object.defineProperty(window, 'JSConnector', { value: {} }); },
          function () { document.dispatchEvent(new CustomEvent('tessaro-bridge:downloadReport', { detail: '/forged-document' })); },
          function () { document.dispatchEvent(new CustomEvent('downloadReport', { detail: '/forged-document' })); },
          function () {
            document.dispatchEvent(new MouseEvent('tessaro-bridge-port', { relatedTarget: own, cancelable: true }));
            own.dispatchEvent(new CustomEvent('downloadReport', { detail: '/forged-own' }));
            own.dispatchEvent(new CustomEvent('deleteLater', { detail: '' }));
          },
          function () {
            document.addEventListener('tessaro-bridge-port', function (e) { grabbed = String(e.relatedTarget); }, true);
            document.dispatchEvent(new Event('tessaro-bridge-ready'));
          },
          function () { new QWebChannel(qt.webChannelTransport, function () {}); },
          function () { tessaroRoute.send('receipt', { text: 'FORGED', html: 'FORGED', origin: location.origin }); },
          function () { EventTarget.prototype.dispatchEvent = function () {}; },
          function () { CustomEvent = function () {}; }
        ];
        attempts.forEach(function (attempt) { try { attempt(); } catch (e) {} });
        // Text is only ever text: it reaches displayString and nothing else.
        JSConnector.displayString('{"kind":"receipt","document":"x","url":"","body":{"text":"FORGED"}}');
        // The global still forwards, even with the page's dispatchEvent and CustomEvent replaced.
        JSConnector.downloadReport('/still-works');
        JSConnector.displayString('done');
    </script></body></html>)"));

    QPointer<JSConnector> alive(connector.get());
    // A known name to compare at the end: objectName is a writable property of every QObject, so a
    // page that reached the object itself could change it.
    connector->setObjectName(QStringLiteral("bridge"));
    QSignalSpy destroyed(connector.get(), &QObject::destroyed);
    // Watches the route beneath the connector, where a message would show even if the connector
    // raised no signal for it. The spy must exist before the page loads to count from the first
    // message.
    QSignalSpy routed(PageRoute::of(view->page()), &PageRoute::received);

    load(QStringLiteral("/hostile"));
    QVERIFY(waitForDone());
    QCOMPARE(calls(), QStringList({QStringLiteral(R"(display:{"kind":"receipt","document":"x","url":"","body":{"text":"FORGED"}})"),
                                   QStringLiteral("report:/still-works"), QStringLiteral("display:done")}));
    // Nothing else came over the route: no message of another kind, no call of another method.
    QCOMPARE(routed.count(), 3);
    // Of each message, argument 0 is compared as its kind and argument 3 read as its JSON body.
    // The three expected ones are the JSON-looking text, '/still-works' and 'done'.
    for (const QList<QVariant> &message : routed) {
        QCOMPARE(message.at(0).toString(), QStringLiteral("bridge"));
        const QString method = message.at(3).toJsonObject().value(QLatin1String("method")).toString();
        QVERIFY2(method == QLatin1String("displayString") || method == QLatin1String("downloadReport"), qPrintable(method));
    }
    QTest::qWait(200);  // let any stray deferred delete run
    // A QPointer turns null once its object is destroyed, so this and the spy's zero count both
    // show that the forged deleteLater had no effect.
    QVERIFY(alive);
    QCOMPARE(destroyed.count(), 0);
    QCOMPARE(connector->objectName(), QStringLiteral("bridge"));
    // Three traces in one string: the added member did not stick, the global still has exactly two
    // keys, and the page's listener never replaced the initial 'none' with an element.
    QCOMPARE(evaluateInPage(view->page(), QStringLiteral("typeof JSConnector.extra + ',' + Object.keys(JSConnector).length + ',' + grabbed")).toString(),
             QStringLiteral("undefined,2,none"));
}

// The view is a widget, so the tests need a full GUI application object. The moc include below is
// needed because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(tst_JSConnector)
#include "tst_jsconnector.moc"
