#include "support/debuglog.h"
#include "support/ptypair.h"
#include "support/receiptshell.h"

#include "app/window/mainwindow.h"

#include <QElapsedTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

#include <signal.h>

namespace {

// Kills the renderer of the page in view, as the system does when memory runs out; returns its
// process id (0 when the page had none).
qint64 killRenderer(QWebEngineView *view)
{
    const qint64 pid = view->page()->renderProcessPid();
    if (pid > 0)
        ::kill(pid_t(pid), SIGKILL);
    return pid;
}

// Waits until the page has a renderer other than `dead` and shows address, marked by the shell.
bool backAt(QWebEngineView *view, qint64 dead, const QUrl &address)
{
    return QTest::qWaitFor([&] {
        const qint64 pid = view->page()->renderProcessPid();
        return pid > 0 && pid != dead && view->url() == address
                && evaluate(view, QStringLiteral("document.readyState")) == QLatin1String("complete")
                && shellMark(view) == QLatin1String("true");
    }, kLoadTimeout);
}

// A page of the service without a receipt, which the shell marks.
const QByteArray kPlainPage = salePage(QString(), QString());

// A window on its start page, which the shell marks like every other page of the service.
bool startShell(Shell &shell)
{
    shell.environment.service.route(QStringLiteral("/blank"), ServiceReply::html(kPlainPage));
    return shell.start();
}

} // namespace

// The window's page comes back by itself whenever its renderer ends, without sending a form
// again and without printing a receipt twice or losing one.
class tst_PageRecovery : public QObject
{
    Q_OBJECT

private slots:
    void loadsAgainAfterRendererEnds_data();
    void loadsAgainAfterRendererEnds();
    void receiptOutputBeforeIsNotOutputAgain();
    void receiptNotYetReadIsOutputOnce();
    void rendererEndingAgainAndAgainEndsOnStartPage();
};

void tst_PageRecovery::loadsAgainAfterRendererEnds_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected");   // path of the page back in view; "/blank" is the start page

    QTest::newRow("a service page: the same address again") << "page" << "/page?item=7";
    QTest::newRow("the answer to a form: the start page") << "form" << "/blank";
    QTest::newRow("a form answered by a redirect: the page it led to") << "redirected form" << "/page?item=7";
    QTest::newRow("another site's page: the start page") << "elsewhere" << "/blank";
}

void tst_PageRecovery::loadsAgainAfterRendererEnds()
{
    QFETCH(QString, kind);
    QFETCH(QString, expected);

    Shell shell;
    QVERIFY(startShell(shell));
    LocalService &service = shell.environment.service;
    service.route(QStringLiteral("/page"), ServiceReply::html(kPlainPage));
    service.route(QStringLiteral("/form"), ServiceReply::html(
            "<!DOCTYPE html><html><body><input type=\"hidden\" id=\"IsShell\" value=\"false\">"
            "<form method=\"post\" action=\"/sale\"><input name=\"item\" value=\"7\"></form></body></html>"));
    service.route(QStringLiteral("/sale"), ServiceReply::html(kPlainPage));
    service.route(QStringLiteral("/sale-then-page"), ServiceReply::redirect("/page?item=7"));
    LocalService elsewhere;
    elsewhere.route(QStringLiteral("/other"), ServiceReply::html(kPlainPage));
    QVERIFY(elsewhere.start());

    if (kind == QLatin1String("page")) {
        QVERIFY(shell.open(QStringLiteral("/page?item=7")));
    } else if (kind == QLatin1String("elsewhere")) {
        QVERIFY(shell.open(elsewhere.url(QStringLiteral("/other")).toString()));
    } else {
        QVERIFY(shell.open(QStringLiteral("/form")));
        if (kind == QLatin1String("redirected form"))
            evaluate(shell.view, QStringLiteral("document.forms[0].action = '/sale-then-page'"));
        QSignalSpy finished(shell.view, &QWebEngineView::loadFinished);
        evaluate(shell.view, QStringLiteral("document.forms[0].submit()"));
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty() && shellMark(shell.view) == QLatin1String("true"), kLoadTimeout);
    }
    const QList<LoggedRequest> before = service.requests();

    const DebugLog log;
    const qint64 dead = killRenderer(shell.view);
    QVERIFY(dead > 0);
    QVERIFY2(backAt(shell.view, dead, service.url(expected)), qPrintable(shell.view->url().toString()));

    // One fresh GET, no form sent again.
    const QList<LoggedRequest> after = service.requests().mid(before.size());
    QStringList asked;
    for (const LoggedRequest &request : after) {
        if (request.path != QLatin1String("/favicon.ico"))
            asked.append(QString::fromLatin1(request.method) + QLatin1Char(' ') + request.pathAndQuery());
    }
    QCOMPARE(asked, QStringList{QStringLiteral("GET ") + expected});
    // One line says why and where.
    QVERIFY2(log.has({QStringLiteral("Page recovery"), QStringLiteral("killed"), service.url(expected).toString()}),
             qPrintable(log.lines().join(QLatin1Char('\n'))));
}

// The receipt page's renderer dies after its receipt went out, twice: the page comes back each
// time, its receipt is not printed again.
void tst_PageRecovery::receiptOutputBeforeIsNotOutputAgain()
{
    PtyPair printer;
    Shell shell;
    QVERIFY(printer.isOpen() && shell.startSerial(printer.slavePath()));
    shell.environment.service.route(QStringLiteral("/sale"), ServiceReply::html(salePage(QStringLiteral("PrintInvoiceData"), QStringLiteral("R1\n"))));
    QVERIFY(shell.open(QStringLiteral("/sale")));
    QTRY_COMPARE_WITH_TIMEOUT(printer.received(), QByteArray("R1\n"), kLoadTimeout);

    for (int round = 0; round < 2; ++round) {
        const qint64 dead = killRenderer(shell.view);
        QVERIFY(dead > 0);
        QVERIFY(backAt(shell.view, dead, shell.environment.service.url(QStringLiteral("/sale"))));
    }
    QCOMPARE(shell.environment.service.requestsFor(QStringLiteral("/sale")).size(), 3);
    // Receipts go out in order: the next sale's receipt right behind the first shows that no copy
    // of it was still on its way.
    shell.environment.service.route(QStringLiteral("/next"), ServiceReply::html(salePage(QStringLiteral("PrintInvoiceData"), QStringLiteral("R9\n"))));
    QVERIFY(shell.open(QStringLiteral("/next")));
    QTRY_COMPARE_WITH_TIMEOUT(printer.received(), QByteArray("R1\nR9\n"), kLoadTimeout);
    // A reload the operator asks for still prints, as on any load: only the recovery holds back.
    shell.view->reload();
    QTRY_COMPARE_WITH_TIMEOUT(printer.received(), QByteArray("R1\nR9\nR9\n"), kLoadTimeout);
}

// The receipt page's renderer dies while the page still loads (an image holds its load event),
// before its receipt was read: the page that comes back prints it, once.
void tst_PageRecovery::receiptNotYetReadIsOutputOnce()
{
    PtyPair printer;
    Shell shell;
    QVERIFY(printer.isOpen() && shell.startSerial(printer.slavePath()));
    LocalService &service = shell.environment.service;
    service.route(QStringLiteral("/sale"), ServiceReply::html(salePage(QString(), QString(),
            "<input type=\"hidden\" id=\"PrintInvoiceData\" value=\"R2\"><img src=\"/slow.png\">")));
    ServiceReply slowImage = ServiceReply::bytes("image/png", QByteArray());
    slowImage.delay = std::chrono::milliseconds(1500);
    service.route(QStringLiteral("/slow.png"), slowImage);

    shell.view->setUrl(service.url(QStringLiteral("/sale")));
    QTRY_VERIFY_WITH_TIMEOUT(!service.requestsFor(QStringLiteral("/slow.png")).isEmpty(), kLoadTimeout);
    const qint64 dead = killRenderer(shell.view);
    QVERIFY(dead > 0);
    QVERIFY(printer.received().isEmpty());

    QVERIFY(backAt(shell.view, dead, service.url(QStringLiteral("/sale"))));
    QTRY_COMPARE_WITH_TIMEOUT(printer.received(), QByteArray("R2"), kLoadTimeout);
    // The second image request came, so the load that printed was the recovery's own.
    QCOMPARE(service.requestsFor(QStringLiteral("/slow.png")).size(), 2);
    // Receipts go out in order: the next sale's receipt right behind it shows that no second copy
    // was still on its way.
    service.route(QStringLiteral("/next"), ServiceReply::html(salePage(QStringLiteral("PrintInvoiceData"), QStringLiteral("R3"))));
    QVERIFY(shell.open(QStringLiteral("/next")));
    QTRY_COMPARE_WITH_TIMEOUT(printer.received(), QByteArray("R2R3"), kLoadTimeout);
}

// A page that ends its renderer again and again: twice its own address, the third time the start
// page, and then the page waits before it is loaded again.
void tst_PageRecovery::rendererEndingAgainAndAgainEndsOnStartPage()
{
    Shell shell;
    QVERIFY(startShell(shell));
    LocalService &service = shell.environment.service;
    service.route(QStringLiteral("/page"), ServiceReply::html(kPlainPage));
    QVERIFY(shell.open(QStringLiteral("/page")));

    const QUrl page = service.url(QStringLiteral("/page"));
    const QUrl start = service.url(QStringLiteral("/blank"));
    const DebugLog log;
    for (const QUrl &expected : {page, page, start}) {
        const qint64 dead = killRenderer(shell.view);
        QVERIFY(dead > 0);
        QVERIFY2(backAt(shell.view, dead, expected), qPrintable(shell.view->url().toString()));
    }

    QElapsedTimer spaced;
    spaced.start();
    const qint64 dead = killRenderer(shell.view);
    QVERIFY(backAt(shell.view, dead, start));
    QVERIFY2(spaced.elapsed() >= 1500, qPrintable(QString::number(spaced.elapsed())));
    QVERIFY2(log.has({QStringLiteral("Page recovery"), start.toString(), QStringLiteral("in 2 s")}),
             qPrintable(log.lines().join(QLatin1Char('\n'))));
}

QTEST_MAIN(tst_PageRecovery)
#include "tst_pagerecovery.moc"
