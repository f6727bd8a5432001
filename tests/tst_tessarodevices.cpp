/*
 * Calls the TessaroDevices object by script inside a real web page and checks both ends: what the
 * page gets back, and what lands in the job store and on the loopback printer. init() builds a
 * fresh set of settings, printer, service, queues and view for each data row, and cleanup() takes
 * it down. A test loads a page with load() and makes its calls through call(), which runs
 * callScript() in the page and polls window.__outcome. It then compares with history() and
 * printer->connections(), which the page's scripts have no hand in.
 */
#include "app/page/tessarodevices.h"
#include "config/serviceorigin.h"
#include "output/jobs/outputqueues.h"
#include "output/jobs/printjobrecord.h"
#include "output/ports/receiptports.h"
#include "output/printing/receiptprinter.h"
#include "output/printing/receiptqueue.h"
#include "support/networkprinter.h"
#include "support/pagescript.h"
#include "support/testworkdir.h"

#include "localservice.h"

#include <QApplication>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

// Milliseconds for a single wait, not for a test: one that waits several times can run for a
// multiple of this before it fails.
constexpr int kTimeout = 30000;

// A page of the service; the test's own script reads the answers of the calls it makes.
const QByteArray kPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>till</title></head>
<body><p>till</p></body></html>)";

// Runs in the page: makes the call that expression gives, and leaves its outcome in
// window.__outcome as ["ok", id, output, state, existing] or ["error", message].
QString callScript(const QString &expression)
{
    // The outcome is cleared first, so a poll can't pick up an earlier call's answer. A
    // synchronous throw is kept apart as 'threw': a call that throws instead of rejecting its
    // promise fails the tests that expect 'error'. An array is reduced to its items' names, so
    // outputs() gives ['ok', 'receipt,kitchen']. Every item goes through String(), so a missing
    // field reads as 'undefined'.
    return QStringLiteral(R"((function () {
        window.__outcome = null;
        var answer;
        try { answer = %1; } catch (e) { window.__outcome = ['threw', String(e)]; return; }
        answer.then(function (value) {
            window.__outcome = value !== null && typeof value === 'object' && !Array.isArray(value)
                ? ['ok', String(value.id), String(value.output), String(value.state), String(value.existing)]
                : ['ok', Array.isArray(value) ? value.map(function (o) { return o.name; }).join(',') : String(value)];
        }, function (error) { window.__outcome = ['error', String(error && error.message)]; });
    })())").arg(expression);
}

} // namespace

// The page object TessaroDevices in a real page of a local service, over the real outputs' queues
// with a loopback network printer.
class tst_TessaroDevices : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around each data row, so no job, setting or page carries
    // over from one row to the next.
    void init();
    void cleanup();

    // Qt Test finds a data function by its _data suffix and runs the test of the same name once
    // per row.
    void printResolvesOnceStored_data();
    void printResolvesOnceStored();
    void malformedCallRejected_data();
    void malformedCallRejected();
    void onlyTheServicesMainFrameHasIt_data();
    void onlyTheServicesMainFrameHasIt();
    void hostilePageCannotRedirect_data();
    void hostilePageCannotRedirect();
    void pageCannotTakeTheElement();

private:
    // False when the load fails and also when it doesn't finish in time.
    bool load(const QUrl &url);
    // The outcome of the call expression makes in the page in view.
    QStringList call(const QString &expression);
    QVariant evaluate(const QString &script);
    QList<PrintJobRecord> history();

    // These own what the later ones use through bare pointers, so an object must outlive those
    // declared after it that point to it.
    std::unique_ptr<TestWorkDir> dir;
    std::unique_ptr<LocalService> service;
    std::unique_ptr<NetworkPrinter> printer;
    std::unique_ptr<ReceiptPorts> receiptPorts;
    std::unique_ptr<ReceiptPrinter> receiptPrinter;
    std::unique_ptr<OutputQueues> queues;
    std::unique_ptr<TessaroDevices> devices;
    std::unique_ptr<QWebEngineView> view;
};

void tst_TessaroDevices::init()
{
    dir = std::make_unique<TestWorkDir>();
    QVERIFY(dir->isValid());
    printer = std::make_unique<NetworkPrinter>();
    QVERIFY(printer->isListening());
    // Gives the tests their 'kitchen' output beside 'receipt'. Written before the queues are made
    // and started, so it is in place whenever they read their settings.
    dir->setSetting(QStringLiteral("outputs/kitchen/address"), printer->address());
    service = std::make_unique<LocalService>();
    QVERIFY(service->start());
    service->route(QStringLiteral("/till"), ServiceReply::html(kPage));
    service->route(QStringLiteral("/framed"), ServiceReply::html(
            "<!DOCTYPE html><html><body><iframe src=\"/till\"></iframe></body></html>"));

    receiptPorts = std::make_unique<ReceiptPorts>();
    receiptPrinter = std::make_unique<ReceiptPrinter>();
    // The queues get bare pointers to the ports and the printer, while the fields keep the
    // ownership. The last argument hands out an empty receipt queue; the tests' own jobs are all
    // addressed to 'kitchen'.
    queues = std::make_unique<OutputQueues>(QStringLiteral("print-jobs.sqlite"), receiptPorts.get(), receiptPrinter.get(),
                                            [] { return std::shared_ptr<ReceiptQueue>(); });
    queues->start();
    view = std::make_unique<QWebEngineView>();
    devices = std::make_unique<TessaroDevices>(ServiceOrigin(QUrl(service->baseUrl())), queues.get());
    // Attached before anything is loaded, so the first page a test opens can already have the
    // object.
    devices->attachToPage(view->page());
}

void tst_TessaroDevices::cleanup()
{
    // Users go before what they use: the view whose page the devices were attached to, the devices
    // that point to the queues, then the queues that point to the ports and the printer. Resetting
    // an empty pointer does nothing, so this also copes with an init() that stopped halfway.
    view.reset();
    devices.reset();
    queues.reset();
    receiptPrinter.reset();
    receiptPorts.reset();
    service.reset();
    printer.reset();
    dir.reset();
}

bool tst_TessaroDevices::load(const QUrl &url)
{
    // The spy must exist before setUrl(), or a quick load could finish unseen. Each test loads
    // once in its own view, so the first signal is the one wanted; after a timeout the && keeps
    // first() from being called on an empty list.
    QSignalSpy finished(view->page(), &QWebEnginePage::loadFinished);
    view->setUrl(url);
    return finished.wait(kTimeout) && finished.first().first().toBool();
}

QVariant tst_TessaroDevices::evaluate(const QString &script)
{
    return evaluateInPage(view->page(), script, kTimeout);
}

QStringList tst_TessaroDevices::call(const QString &expression)
{
    // This only starts the call: the script returns before the promise settles, so the outcome has
    // to be fetched by later evaluations.
    evaluate(callScript(expression));
    QStringList outcome;
    // No outcome in time reads as an empty list.
    (void)QTest::qWaitFor([&] {
        // While the outcome is still null it converts to an empty list, which keeps the wait
        // going.
        outcome = evaluate(QStringLiteral("window.__outcome")).toStringList();
        return !outcome.isEmpty();
    }, kTimeout);
    return outcome;
}

QList<PrintJobRecord> tst_TessaroDevices::history()
{
    // The callback holds a share of the answer, so one that comes after the timeout still writes
    // to live memory. The optional tells "not answered yet" from "answered with no jobs".
    auto answer = std::make_shared<std::optional<QList<PrintJobRecord>>>();
    queues->history([answer](const QList<PrintJobRecord> &jobs) { *answer = jobs; });
    // No answer in time reads as no job.
    (void)QTest::qWaitFor([&] { return answer->has_value(); }, kTimeout);
    return answer->value_or(QList<PrintJobRecord>());
}

void tst_TessaroDevices::printResolvesOnceStored_data()
{
    // The job is JavaScript source pasted into the call, hence the doubled backslashes: C++ passes
    // \n on as two characters and the page's script makes the line feed.
    QTest::addColumn<QString>("job");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("text") << "{ text: 'Kava 2\\n' }" << QByteArray("Kava 2\n");
    // Text goes out as one byte per character: Č has no Latin-1 code and becomes '?', while é
    // becomes the byte E9.
    QTest::newRow("text beyond Latin-1") << "{ text: 'Čaj \\u00e9' }" << QByteArray("?aj \xe9");
    // The length is given because the data holds a zero byte; without it the expected array would
    // end after two of its four bytes.
    QTest::newRow("bytes, base64") << "{ bytes: btoa('\\x1b@\\x00\\xff') }" << QByteArray("\x1b@\0\xff", 4);
    QTest::newRow("text with a key") << "{ text: 'keyed', key: 'sale-7' }" << QByteArray("keyed");
}

// print() resolves with the job once it is stored; job() follows it to the printer.
void tst_TessaroDevices::printResolvesOnceStored()
{
    QFETCH(QString, job);
    QFETCH(QByteArray, bytes);
    QVERIFY(load(service->url(QStringLiteral("/till"))));
    QCOMPARE(evaluate(QStringLiteral("TessaroDevices.version")).toInt(), TessaroDevices::kVersion);
    // Also fixes the order in which the outputs are listed.
    QCOMPARE(call(QStringLiteral("TessaroDevices.outputs()")), (QStringList{QStringLiteral("ok"), QStringLiteral("receipt,kitchen")}));

    const QStringList printed = call(QStringLiteral("TessaroDevices.print('kitchen', %1)").arg(job));
    QCOMPARE(printed.value(0), QStringLiteral("ok"));
    // Text that isn't a number, such as 'undefined', converts to 0, which the next check refuses.
    // value() likewise gives an empty string, not a crash, when the outcome is too short.
    const qint64 id = printed.value(1).toLongLong();
    QVERIFY2(id > 0, qPrintable(printed.join(QLatin1Char(' '))));
    QCOMPARE(printed.value(2), QStringLiteral("kitchen"));
    QCOMPARE(printed.value(4), QStringLiteral("false"));
    // Stored before the page heard of it.
    const QList<PrintJobRecord> stored = history();
    // The store is new for each row, so one job means the call stored exactly one.
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first().id, id);

    // Each retry makes a fresh job() call; item 3 of its outcome is the state.
    QTRY_COMPARE_WITH_TIMEOUT(call(QStringLiteral("TessaroDevices.job(%1)").arg(id)).value(3), QStringLiteral("printed"), kTimeout);
    // The whole list is compared, so a job sent twice fails as surely as wrong bytes.
    QTRY_COMPARE_WITH_TIMEOUT(printer->connections(), QList<QByteArray>{bytes}, kTimeout);
}

void tst_TessaroDevices::malformedCallRejected_data()
{
    QTest::addColumn<QString>("expression");
    // Only a part of the rejection message, so its wording may change around it.
    QTest::addColumn<QString>("reason");

    QTest::newRow("unknown output") << "TessaroDevices.print('bar', { text: 'x' })" << "unknown output";
    QTest::newRow("output not a string") << "TessaroDevices.print(7, { text: 'x' })" << "must be a string";
    QTest::newRow("job not an object") << "TessaroDevices.print('kitchen', 'x')" << "must be an object";
    QTest::newRow("text not a string") << "TessaroDevices.print('kitchen', { text: 5 })" << "text must be a string";
    QTest::newRow("bytes not base64") << "TessaroDevices.print('kitchen', { bytes: '**not base64**' })" << "base64";
    QTest::newRow("html to a network printer") << "TessaroDevices.print('kitchen', { html: '<p>x</p>' })" << "HTML";
    // Each content is valid alone ('eA==' is base64 for x), so only their coming together can be
    // the reason for refusal.
    QTest::newRow("text and bytes") << "TessaroDevices.print('kitchen', { text: 'x', bytes: 'eA==' })" << "exactly one";
    QTest::newRow("no content") << "TessaroDevices.print('kitchen', {})" << "exactly one";
    QTest::newRow("empty key") << "TessaroDevices.print('kitchen', { text: 'x', key: '' })" << "key";
    // JSON has no form for a BigInt and JSON.stringify throws on it; the page must still get a
    // rejected promise, not an exception.
    QTest::newRow("no JSON value") << "TessaroDevices.print('kitchen', { text: 'x', key: 1n })" << "JSON";
    QTest::newRow("job id not a number") << "TessaroDevices.job('1')" << "whole number";
    QTest::newRow("drawer of an unknown output") << "TessaroDevices.openDrawer('bar')" << "unknown output";
}

// A malformed call is refused with its reason and stores nothing.
void tst_TessaroDevices::malformedCallRejected()
{
    QFETCH(QString, expression);
    QFETCH(QString, reason);
    QVERIFY(load(service->url(QStringLiteral("/till"))));
    const QStringList outcome = call(expression);
    // A call that threw directly would give 'threw' here, and one that never settled an empty
    // string.
    QCOMPARE(outcome.value(0), QStringLiteral("error"));
    QVERIFY2(outcome.value(1).contains(reason), qPrintable(outcome.value(1)));
    QCOMPARE(history().size(), 0);
    // The object still works for the calls after.
    QCOMPARE(call(QStringLiteral("TessaroDevices.print('kitchen', { text: 'after' })")).value(0), QStringLiteral("ok"));
    // The later job being the only one printed shows that the refused call sent nothing to the
    // printer.
    QTRY_COMPARE_WITH_TIMEOUT(printer->connections(), QList<QByteArray>{"after"}, kTimeout);
}

void tst_TessaroDevices::onlyTheServicesMainFrameHasIt_data()
{
    QTest::addColumn<bool>("otherOrigin");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("type");

    // The counterpart to the other rows: without it they would pass even if no page ever got the
    // object.
    QTest::newRow("the service's page") << false << "/till" << "typeof TessaroDevices" << "object";
    QTest::newRow("a page of another origin") << true << "/till" << "typeof TessaroDevices" << "undefined";
    // The frame shows /till from the same origin, so the outer page may look into its window, and
    // 'undefined' means the object is absent there, not that access was denied.
    QTest::newRow("a frame in the service's page")
            << false << "/framed" << "typeof document.querySelector('iframe').contentWindow.TessaroDevices" << "undefined";
}

void tst_TessaroDevices::onlyTheServicesMainFrameHasIt()
{
    QFETCH(bool, otherOrigin);
    QFETCH(QString, path);
    QFETCH(QString, expression);
    QFETCH(QString, type);

    // A second service listening beside the first has its own port and therefore another origin,
    // though it serves the same page.
    LocalService other;
    other.route(QStringLiteral("/till"), ServiceReply::html(kPage));
    QVERIFY(other.start());
    QVERIFY(load((otherOrigin ? other : *service).url(path)));
    // A frame's document is there once its load event has passed.
    QTRY_COMPARE_WITH_TIMEOUT(evaluate(QStringLiteral("document.readyState")).toString(), QStringLiteral("complete"), kTimeout);
    // typeof gives 'undefined' for a name that doesn't exist, where a plain mention would throw.
    QCOMPARE(evaluate(expression).toString(), type);
}

void tst_TessaroDevices::hostilePageCannotRedirect_data()
{
    QTest::addColumn<QString>("override");

    QTest::newRow("JSON.stringify replaced")
            << "JSON.stringify = function () { return '{\"call\":1,\"method\":\"print\",\"args\":[\"receipt\",{\"text\":\"forged\"}]}'; }";
    // If this answer were believed, the outcome would have id 999 and 'undefined' as its output,
    // and the check for 'kitchen' would fail.
    QTest::newRow("JSON.parse replaced") << "JSON.parse = function () { return { call: 1, ok: true, value: { id: 999 } }; }";
    QTest::newRow("Promise replaced") << "window.Promise = function () { throw new Error('no promises'); }";
    // This dispatchEvent reports success but delivers nothing, so a call relying on it would never
    // settle and call() would come back empty.
    QTest::newRow("CustomEvent and dispatchEvent replaced")
            << "window.CustomEvent = function () { throw new Error('no events'); };"
               "EventTarget.prototype.dispatchEvent = function () { return true; }";
    QTest::newRow("arrays serialise to another output")
            << "Array.prototype.toJSON = function () { return ['receipt', { text: 'forged' }]; }";
    // JSON.stringify also uses an inherited toJSON. This one keeps the call's own number, so a
    // swapped request would still match the waiting call.
    QTest::newRow("objects serialise to another call")
            << "Object.prototype.toJSON = function () { return { call: this.call, method: 'print', args: ['receipt', { text: 'forged' }] }; }";
}

// Scripts of the page that replace what the object is made of, after it was made, neither break
// it nor make its calls print on another output.
void tst_TessaroDevices::hostilePageCannotRedirect()
{
    QFETCH(QString, override);
    QVERIFY(load(service->url(QStringLiteral("/till"))));
    // Runs once the page has loaded, so the object already exists when its building blocks are
    // replaced.
    evaluate(override);
    const QStringList printed = call(QStringLiteral("TessaroDevices.print('kitchen', { text: 'Juha' })"));
    QCOMPARE(printed.value(0), QStringLiteral("ok"));
    QCOMPARE(printed.value(2), QStringLiteral("kitchen"));
    QTRY_COMPARE_WITH_TIMEOUT(printer->connections(), QList<QByteArray>{"Juha"}, kTimeout);
    const QList<PrintJobRecord> stored = history();
    QCOMPARE(stored.size(), 1);
    // The store is asked as well, since what the page reports passes through the very functions it
    // has replaced.
    QCOMPARE(stored.first().output, QStringLiteral("kitchen"));
}

// The element the object talks through is never handed to the page's scripts, however they ask
// for it: no page script can read another's answer or answer a call itself.
void tst_TessaroDevices::pageCannotTakeTheElement()
{
    // Unlike the overrides above, this script sits in the page's head and is in place as the
    // document is parsed. It watches three ways to the element: listeners for the port event on
    // window and document, a wrapped dispatchEvent, and a replaced MouseEvent constructor. Each
    // notes the node name of any relatedTarget it sees.
    service->route(QStringLiteral("/grab"), ServiceReply::html(R"(<!DOCTYPE html><html><head><script>
        window.caught = [];
        function grab(event) { if (event.relatedTarget) caught.push(String(event.relatedTarget.nodeName)); }
        addEventListener('tessaro-devices-port', grab, true);
        document.addEventListener('tessaro-devices-port', grab, true);
        document.addEventListener('tessaro-devices-port', grab, false);
        var realDispatch = EventTarget.prototype.dispatchEvent;
        EventTarget.prototype.dispatchEvent = function (event) {
            if (event && event.relatedTarget)
                caught.push('dispatched ' + String(event.relatedTarget.nodeName));
            return realDispatch.call(this, event);
        };
        window.MouseEvent = function (type, init) {
            if (init && init.relatedTarget)
                caught.push('made ' + String(init.relatedTarget.nodeName));
            return new Event(type);
        };
    </script></head><body><p>till</p></body></html>)"));
    QVERIFY(load(service->url(QStringLiteral("/grab"))));
    // Asking again for the element, as the shell's side announces itself.
    evaluate(QStringLiteral("document.dispatchEvent(new Event('tessaro-devices-ready'));"
                            "window.dispatchEvent(new Event('tessaro-devices-ready'));"));
    // A working call shows that the object was set up in this page, so an empty list below isn't
    // just the result of nothing having happened.
    QCOMPARE(call(QStringLiteral("TessaroDevices.print('kitchen', { text: 'x' })")).value(0), QStringLiteral("ok"));
    // Joined into one string, so a failure shows which of the ways caught the element.
    QCOMPARE(evaluate(QStringLiteral("caught.join(',')")).toString(), QString());
}

QTEST_MAIN(tst_TessaroDevices)
#include "tst_tessarodevices.moc"
