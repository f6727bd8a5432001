#include "support/closedport.h"
#include "support/receiptshell.h"
#include "support/shellwindow.h"

#include "app/appconstants.h"
#include "app/window/mainwindow.h"
#include "config/configkeys.h"

#include <QLabel>
#include <QPushButton>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

namespace {

// A page of the service without a receipt, which the shell marks.
const QByteArray kPage = salePage(QString(), QString());

// What the shell's own page shows.
struct OutageView
{
    explicit OutageView(MainWindow &window)
        : panel(window.findChild<QWidget *>(QStringLiteral("outagePanel")))
        , heading(window.findChild<QLabel *>(QStringLiteral("lblOutageHeading")))
        , address(window.findChild<QLabel *>(QStringLiteral("lblOutageAddress")))
        , reason(window.findChild<QLabel *>(QStringLiteral("lblOutageReason")))
        , formMayBeLost(window.findChild<QLabel *>(QStringLiteral("lblOutageFormMayBeLost")))
        , countdown(window.findChild<QLabel *>(QStringLiteral("lblOutageCountdown")))
        , retryNow(window.findChild<QPushButton *>(QStringLiteral("btnOutageRetryNow")))
    {
    }

    bool isComplete() const { return panel && heading && address && reason && formMayBeLost && countdown && retryNow; }
    bool isShown() const { return panel->isVisible(); }

    QWidget *panel;
    QLabel *heading;
    QLabel *address;
    QLabel *reason;
    QLabel *formMayBeLost;
    QLabel *countdown;
    QPushButton *retryNow;
};

// The page in view is the service's page at address, loaded whole and shown.
bool showsPage(QWebEngineView *view, const QUrl &address)
{
    return view->isVisible() && view->url() == address
            && evaluate(view, QStringLiteral("document.body ? document.body.innerText : ''")).contains(QLatin1String("Sale"));
}

// The start page has loaded: the document itself says so (while it loads, the view already tells
// its address, and the empty document before it is complete).
bool startPageLoaded(QWebEngineView *view, const QUrl &address)
{
    return QTest::qWaitFor([&] {
        return evaluate(view, QStringLiteral("location.href + ' ' + document.readyState"))
                == address.toString() + QStringLiteral(" complete");
    }, kLoadTimeout);
}

} // namespace

// While the service cannot be reached the window shows a page of the shell's own and keeps
// trying; the service's page is back soon after the service answers, and no form is sent twice.
class tst_Outage : public QObject
{
    Q_OBJECT

private slots:
    void serviceComesBack_data();
    void serviceComesBack();
    void failedFormIsNotSentAgain();
    void noOutage_data();
    void noOutage();
};

void tst_Outage::serviceComesBack_data()
{
    QTest::addColumn<bool>("atStart");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("pressRetryNow");

    QTest::newRow("start page on a closed port, which then opens") << true << "closed port" << false;
    QTest::newRow("a navigation to a closed port, which then opens; tried from the button") << false << "closed port" << true;
    QTest::newRow("a page answered 503 twice, then itself") << false << "503" << false;
}

void tst_Outage::serviceComesBack()
{
    QFETCH(bool, atStart);
    QFETCH(QString, failure);
    QFETCH(bool, pressRetryNow);

    ShellEnvironment env;
    QVERIFY(env.isReady());
    LocalService late;
    late.route(QStringLiteral("/page"), ServiceReply::html(kPage));
    const quint16 port = closedLoopbackPort();
    QVERIFY(port);
    QUrl target = QUrl(QStringLiteral("http://127.0.0.1:%1/page").arg(port));
    int busyAnswers = 0;
    if (failure == QLatin1String("503")) {
        target = env.service.url(QStringLiteral("/page"));
        env.service.route(QStringLiteral("/page"), [&busyAnswers](const LoggedRequest &) {
            return ++busyAnswers <= 2 ? ServiceReply::html("<p>deploying</p>", 503) : ServiceReply::html(kPage);
        });
    }
    if (atStart)
        env.workDir.setSetting(QString::fromLatin1(Config::kMainUrl), target.toString());

    MainWindow window;
    window.show();
    auto *view = ShellWindow::webView(window);
    OutageView outage(window);
    QVERIFY(view && outage.isComplete());
    if (!atStart) {
        QVERIFY(startPageLoaded(view, env.service.url(QStringLiteral("/blank"))));
        view->setUrl(target);
    }

    QTRY_VERIFY_WITH_TIMEOUT(outage.isShown(), kLoadTimeout);
    QVERIFY(!view->isVisible());
    QCOMPARE(outage.heading->text(), QString::fromUtf8(App::kOutageHeading));
    QCOMPARE(outage.address->text(), target.toString());
    QVERIFY2(outage.reason->text().contains(failure == QLatin1String("503") ? QStringLiteral("503") : QStringLiteral("CONNECTION_REFUSED")),
             qPrintable(outage.reason->text()));
    QVERIFY(!outage.formMayBeLost->isVisible());
    QCOMPARE(outage.retryNow->text(), QString::fromUtf8(App::kOutageRetryNow));
    QTRY_VERIFY_WITH_TIMEOUT(QRegularExpression(QStringLiteral("^Novi pokušaj za [1-5] s$")).match(outage.countdown->text()).hasMatch(),
                             kLoadTimeout);

    if (failure == QLatin1String("closed port")) {
        // An attempt or two fail first, so the next one is some seconds away.
        QTest::qWait(1500);
        QVERIFY(outage.isShown());
        QVERIFY(late.start(port));
        if (pressRetryNow)
            outage.retryNow->click();
    }
    // The next attempt comes within 5 s; the button tries at once.
    QTRY_VERIFY_WITH_TIMEOUT(showsPage(view, target), pressRetryNow ? 2000 : 7000);
    QVERIFY(!outage.isShown());
    // The shell's own page is no entry of the page's history, nor is the failed attempt.
    QCOMPARE(evaluate(view, QStringLiteral("String(history.length)")), atStart ? QStringLiteral("1") : QStringLiteral("2"));
    if (failure == QLatin1String("503"))
        QCOMPARE(busyAnswers, 3);
}

// A sale sent as a form fails with 502: it may have reached the service. The shell does not
// send it again, says so, and its attempts load the start page.
void tst_Outage::failedFormIsNotSentAgain()
{
    ShellEnvironment env;
    QVERIFY(env.isReady());
    env.service.route(QStringLiteral("/blank"), ServiceReply::html(kPage));
    env.service.route(QStringLiteral("/till"), ServiceReply::html(
            "<!DOCTYPE html><html><body><form method=\"post\" action=\"/sale\"><input name=\"item\" value=\"7\"></form></body></html>"));
    env.service.route(QStringLiteral("/sale"), ServiceReply::html("<p>bad gateway</p>", 502));

    MainWindow window;
    window.show();
    auto *view = ShellWindow::webView(window);
    OutageView outage(window);
    QVERIFY(view && outage.isComplete());
    QTRY_VERIFY_WITH_TIMEOUT(showsPage(view, env.service.url(QStringLiteral("/blank"))), kLoadTimeout);
    view->setUrl(env.service.url(QStringLiteral("/till")));
    QTRY_COMPARE_WITH_TIMEOUT(evaluate(view, QStringLiteral("String(document.forms.length)")), QStringLiteral("1"), kLoadTimeout);
    evaluate(view, QStringLiteral("document.forms[0].submit()"));

    QTRY_VERIFY_WITH_TIMEOUT(outage.isShown(), kLoadTimeout);
    QVERIFY(outage.formMayBeLost->isVisible());
    QCOMPARE(outage.formMayBeLost->text(), QString::fromUtf8(App::kOutageFormMayBeLost));
    QCOMPARE(outage.address->text(), env.service.url(QStringLiteral("/sale")).toString());

    QTRY_VERIFY_WITH_TIMEOUT(showsPage(view, env.service.url(QStringLiteral("/blank"))), 7000);
    QVERIFY(!outage.isShown());
    const QList<LoggedRequest> sales = env.service.requestsFor(QStringLiteral("/sale"));
    QCOMPARE(sales.size(), 1);
    QCOMPARE(sales.first().method, QByteArray("POST"));
}

void tst_Outage::noOutage_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a download: its navigation ends aborted") << "download";
    QTest::newRow("a certificate error: refused, not tried again") << "certificate";
    QTest::newRow("the service's own 404 page") << "404";
}

// These end a navigation without a page of the service's, yet the network is fine: no own page
// and no attempt of the shell's.
void tst_Outage::noOutage()
{
    QFETCH(QString, kind);

    ShellEnvironment env;
    QVERIFY(env.isReady());
    env.service.route(QStringLiteral("/report.pdf"), ServiceReply::bytes("application/pdf", "%PDF-1.4 report"));
    env.service.route(QStringLiteral("/missing"), ServiceReply::html("<p>no such page</p>", 404));
    LocalService secure;
    QVERIFY(secure.enableTls());
    secure.route(QStringLiteral("/page"), ServiceReply::html(kPage));
    QVERIFY(secure.start());

    MainWindow window;
    window.show();
    auto *view = ShellWindow::webView(window);
    OutageView outage(window);
    QVERIFY(view && outage.isComplete());
    QVERIFY(startPageLoaded(view, env.service.url(QStringLiteral("/blank"))));

    QSignalSpy started(view->page(), &QWebEnginePage::loadStarted);
    QSignalSpy finished(view->page(), &QWebEnginePage::loadFinished);
    const QUrl target = kind == QLatin1String("download") ? env.service.url(QStringLiteral("/report.pdf"))
            : kind == QLatin1String("404") ? env.service.url(QStringLiteral("/missing"))
            : secure.url(QStringLiteral("/page"));
    view->setUrl(target);
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), kLoadTimeout);
    // The first attempt would come 1 s after the failure.
    QTest::qWait(2000);
    QCOMPARE(started.size(), 1);
    QVERIFY(!outage.isShown());
    QVERIFY(view->isVisible());
    if (kind == QLatin1String("certificate"))
        QVERIFY(secure.requests().isEmpty());
}

QTEST_MAIN(tst_Outage)
#include "tst_outage.moc"
