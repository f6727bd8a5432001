#include "bridge/jsconnector.h"
#include "config/configkeys.h"
#include "config/serviceorigin.h"
#include "output/receiptoutput.h"
#include "support/debuglog.h"
#include "support/pagescript.h"
#include "support/ptypair.h"
#include "support/receiptshell.h"
#include "support/testworkdir.h"

#include "localservice.h"

#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

// A page of the service whose receipt is "next": once it is out, whatever came before is out too.
const QByteArray kNextPage = salePage(QStringLiteral("PrintInvoiceData"), QStringLiteral("next"));

} // namespace

// The capture as the page meets it: a real page in a real view, a receipt output in serial mode
// to a pseudo-terminal, the page's own renderer ended by force.
class tst_ReceiptCapture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void pageCannotForgeOrMoveTheCapture();
    void recoveryLoad_data();
    void recoveryLoad();

private:
    // Loads path (of the service) and waits until the page has been marked.
    bool open(const QString &path);
    // Ends the page's renderer as a crash would.
    bool killRenderer();

    std::unique_ptr<TestWorkDir> workDir;
    std::unique_ptr<LocalService> service;
    std::unique_ptr<PtyPair> printer;
    std::unique_ptr<QWebEngineView> view;
    std::unique_ptr<JSConnector> connector;
    std::unique_ptr<ReceiptOutput> output;
};

// One window page for every case, as the window has: made before any renderer of the process is
// ended. (A page made after that may run without the scripts it was given; the route then catches
// up at the page's next finished load, and that is not what these cases are about.)
void tst_ReceiptCapture::initTestCase()
{
    workDir = std::make_unique<TestWorkDir>();
    service = std::make_unique<LocalService>();
    QVERIFY(workDir->isValid() && service->start());
    service->route(QStringLiteral("/next"), ServiceReply::html(kNextPage));

    view = std::make_unique<QWebEngineView>();
    // The bridge shares the page's channel with the capture, as in the window.
    connector = std::make_unique<JSConnector>(ServiceOrigin(QUrl(service->baseUrl())));
    connector->attachToView(view.get());
    output = std::make_unique<ReceiptOutput>(ServiceOrigin(QUrl(service->baseUrl())));
    output->attachToPage(view->page());
    connect(view.get(), &QWebEngineView::loadFinished, output.get(), [this] { output->capture(); });
}

// A fresh printer for each case.
void tst_ReceiptCapture::init()
{
    printer = std::make_unique<PtyPair>();
    QVERIFY(printer->isOpen());
    workDir->setSetting(QString::fromLatin1(Config::kUseSerialPort), true);
    workDir->setSetting(QString::fromLatin1(Config::kPrinterPort), printer->slavePath());
    output->load_printer_settings();
}

void tst_ReceiptCapture::cleanupTestCase()
{
    output.reset();
    view.reset();
    connector.reset();
    printer.reset();
    service.reset();
    workDir.reset();
}

bool tst_ReceiptCapture::open(const QString &path)
{
    const QUrl url = service->url(path);
    QSignalSpy finished(view.get(), &QWebEngineView::loadFinished);
    view->setUrl(url);
    return QTest::qWaitFor([&] { return !finished.isEmpty() && view->url() == url; }, kLoadTimeout)
            && QTest::qWaitFor([&] { return shellMark(view.get()) == QLatin1String("true"); }, kLoadTimeout);
}

bool tst_ReceiptCapture::killRenderer()
{
    QWebEnginePage *page = view->page();
    const qint64 pid = page->renderProcessPid();
    if (pid <= 0)
        return false;
    QSignalSpy ended(page, &QWebEnginePage::renderProcessTerminated);
    return ::kill(pid_t(pid), SIGKILL) == 0 && ended.wait(kLoadTimeout);
}

// Page scripts cannot reach the route or the capture, cannot make the capture read early by
// firing its events themselves, and a child frame's receipt is not the page's.
void tst_ReceiptCapture::pageCannotForgeOrMoveTheCapture()
{
    service->route(QStringLiteral("/child"), ServiceReply::html(salePage(QStringLiteral("PrintInvoiceData"), QStringLiteral("CHILD"))));
    service->route(QStringLiteral("/sale"), ServiceReply::html(salePage({}, {},
            "<input type=\"hidden\" id=\"PrintInvoiceData\" value=\"EARLY\">"
            "<iframe src=\"/child\"></iframe>"
            "<script>"
            "var seen = [typeof qt, typeof tessaroRoute, typeof tessaroCaptureAgain].join(',');"
            "window.dispatchEvent(new Event('pagehide'));"
            "window.dispatchEvent(new Event('load'));"
            "JSConnector.displayString(JSON.stringify({kind: 'receipt', body: {text: 'FORGED'}}));"
            "document.dispatchEvent(new CustomEvent('tessaro-bridge:displayString', {detail: 'FORGED'}));"
            "addEventListener('load', function () {"
            "  document.getElementById('PrintInvoiceData').value = 'REAL';"
            "});"
            "</script>")));

    QVERIFY(open(QStringLiteral("/sale")));
    QCOMPARE(evaluate(view.get(), QStringLiteral("seen")), QStringLiteral("undefined,undefined,undefined"));
    QVERIFY(open(QStringLiteral("/next")));
    QTRY_COMPARE_WITH_TIMEOUT(printer->received(), QByteArray("REALnext"), kLoadTimeout);
}

void tst_ReceiptCapture::recoveryLoad_data()
{
    QTest::addColumn<bool>("hangsFirst");       // the first load never finishes: its receipt is not out yet
    QTest::addColumn<bool>("begin");            // beginRecoveryLoad() before the load after the crash
    QTest::addColumn<QString>("again");         // what is loaded after the crash
    QTest::addColumn<QByteArray>("printed");

    QTest::newRow("receipt already out: not again") << false << true << "/sale" << QByteArray("R1next");
    QTest::newRow("renderer ended before the receipt was out: out once") << true << true << "/sale" << QByteArray("R1next");
    QTest::newRow("another address after the crash: out") << false << true << "/other" << QByteArray("R1R1next");
    QTest::newRow("no recovery load: a load prints again") << false << false << "/sale" << QByteArray("R1R1next");
}

// The load after the page's renderer ended outputs the receipt only if the document the renderer
// held had not output it yet: nothing twice, nothing lost.
void tst_ReceiptCapture::recoveryLoad()
{
    QFETCH(bool, hangsFirst);
    QFETCH(bool, begin);
    QFETCH(QString, again);
    QFETCH(QByteArray, printed);
    const QByteArray sale = salePage(QStringLiteral("PrintInvoiceData"), QStringLiteral("R1"));
    // The receipt is in place, then a script hangs the renderer before the page has loaded.
    QByteArray hanging = sale;
    hanging.replace("</body>", "<script>for (;;) {}</script></body>");
    service->route(QStringLiteral("/sale"), ServiceReply::html(hangsFirst ? hanging : sale));
    service->route(QStringLiteral("/other"), ServiceReply::html(sale));

    if (hangsFirst) {
        view->setUrl(service->url(QStringLiteral("/sale")));
        QTRY_VERIFY_WITH_TIMEOUT(!service->requestsFor(QStringLiteral("/sale")).isEmpty(), kLoadTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(view->page()->renderProcessPid() > 0, kLoadTimeout);
        service->route(QStringLiteral("/sale"), ServiceReply::html(sale));
    } else {
        QVERIFY(open(QStringLiteral("/sale")));
        QTRY_COMPARE_WITH_TIMEOUT(printer->received(), QByteArray("R1"), kLoadTimeout);
    }
    QVERIFY(killRenderer());

    const DebugLog log;
    if (begin)
        output->beginRecoveryLoad();
    QVERIFY(open(again));
    QVERIFY(open(QStringLiteral("/next")));
    QTRY_COMPARE_WITH_TIMEOUT(printer->received(), printed, kLoadTimeout);
    const bool suppressed = printed == "R1next" && !hangsFirst;
    QCOMPARE(log.lines().contains(QStringLiteral("receipt not output again: it was output before the page's renderer ended")),
             suppressed);
}

QTEST_MAIN(tst_ReceiptCapture)
#include "tst_receiptcapture.moc"
