#include "support/closedport.h"
#include "support/receiptshell.h"
#include "support/shellwindow.h"

#include "app/appconstants.h"
#include "app/window/mainwindow.h"
#include "config/configkeys.h"

#include <QElapsedTimer>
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

    QTest::addColumn<int>("busyAnswers");   // 503 answers before the page itself

    QTest::newRow("start page on a closed port, which then opens") << true << "closed port" << false << 0;
    QTest::newRow("a navigation to a closed port, which then opens; tried from the button") << false << "closed port" << true << 0;
    QTest::newRow("a page answered 503 twice, then itself") << false << "503" << false << 2;
    QTest::newRow("a page answered 503 four times: tries 1, 2, 4 and 5 s apart") << false << "503" << false << 4;
}

void tst_Outage::serviceComesBack()
{
    QFETCH(bool, atStart);
    QFETCH(QString, failure);
    QFETCH(bool, pressRetryNow);
    QFETCH(int, busyAnswers);

    ShellEnvironment env;
    QVERIFY(env.isReady());
    LocalService late;
    late.route(QStringLiteral("/page"), ServiceReply::html(kPage));
    ClosedPort held;
    const quint16 port = held.port();
    QVERIFY(port);
    QUrl target = QUrl(QStringLiteral("http://127.0.0.1:%1/page").arg(port));
    // When each request for the page came, in ms since the start.
    QList<qint64> tries;
    QElapsedTimer clock;
    clock.start();
    if (failure == QLatin1String("503")) {
        target = env.service.url(QStringLiteral("/page"));
        env.service.route(QStringLiteral("/page"), [&tries, &clock, busyAnswers](const LoggedRequest &) {
            tries.append(clock.elapsed());
            return tries.size() <= busyAnswers ? ServiceReply::html("<p>deploying</p>", 503) : ServiceReply::html(kPage);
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

    if (failure == QLatin1String("closed port") && pressRetryNow) {
        // Pressed while the next scheduled try is at least 3 s away (after three failures): the
        // page is back well before that try could bring it.
        QTRY_VERIFY_WITH_TIMEOUT(QRegularExpression(QStringLiteral("^Novi pokušaj za [45] s$")).match(outage.countdown->text()).hasMatch(),
                                 15000);
        QVERIFY(held.open(late));
        outage.retryNow->click();
        QTRY_VERIFY_WITH_TIMEOUT(showsPage(view, target), 1500);
    } else if (failure == QLatin1String("closed port")) {
        // An attempt or two fail first, so the next one is some seconds away.
        QTest::qWait(1500);
        QVERIFY(outage.isShown());
        QVERIFY(held.open(late));
    }
    // The next attempt comes within 5 s; the button tries at once.
    QTRY_VERIFY_WITH_TIMEOUT(showsPage(view, target), pressRetryNow ? 2000 : 7000 + busyAnswers * 3000);
    QVERIFY(!outage.isShown());
    // The shell's own page is no entry of the page's history, nor is the failed attempt.
    QCOMPARE(evaluate(view, QStringLiteral("String(history.length)")), atStart ? QStringLiteral("1") : QStringLiteral("2"));
    if (failure == QLatin1String("503")) {
        // One request for each failed try and one for the page, in order, each after at least
        // its pause: 1, 2 and 4 s, then every 5 s (a coarse timer may fire 5 % early).
        QCOMPARE(tries.size(), busyAnswers + 1);
        const qint64 pauses[] = {1000, 2000, 4000, 5000, 5000};
        for (qsizetype i = 1; i < tries.size(); ++i)
            QVERIFY2(tries.at(i) - tries.at(i - 1) >= pauses[i - 1] * 9 / 10,
                     qPrintable(QStringLiteral("try %1 came %2 ms after the one before").arg(i + 1).arg(tries.at(i) - tries.at(i - 1))));
    }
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
    // An error of the service's own, not one that says "try again": shown as it is.
    QTest::newRow("the service's own 500 page") << "500";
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
    env.service.route(QStringLiteral("/broken"), ServiceReply::html("<p>internal error</p>", 500));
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
            : kind == QLatin1String("500") ? env.service.url(QStringLiteral("/broken"))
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
