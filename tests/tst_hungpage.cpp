#include "support/debuglog.h"
#include "support/receiptshell.h"

#include "app/window/mainwindow.h"
#include "config/configkeys.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

#include <chrono>
#include <thread>

namespace {

// The limit for these tests, in place of the 15 s a till has: every span below is measured in
// it, so the cases keep their proportions.
constexpr double kLimitSeconds = 1.5;
constexpr int kLimitMs = int(kLimitSeconds * 1000);

// A page of the service without a receipt, which the shell marks.
const QByteArray kPage = salePage(QString(), QString());

} // namespace

// A page caught in an endless script is ended and loaded again; a page that is only busy for a
// while, or waits for the operator, is left alone.
class tst_HungPage : public QObject
{
    Q_OBJECT

private slots:
    void pageThatStopsAnswering_data();
    void pageThatStopsAnswering();
};

void tst_HungPage::pageThatStopsAnswering_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("ended");

    QTest::newRow("an endless loop: ended, the page loaded again") << "endless loop" << true;
    QTest::newRow("busy for less than the limit: left alone") << "busy" << false;
    QTest::newRow("confirm() open for twice the limit: left alone") << "confirm" << false;
    QTest::newRow("alert() open for twice the limit: left alone") << "alert" << false;
    QTest::newRow("prompt() open for twice the limit: left alone") << "prompt" << false;
    QTest::newRow("the window's own thread held for twice the limit: left alone") << "window thread busy" << false;
    QTest::newRow("an endless loop while the window is hidden: left alone") << "hidden" << false;
    // Each stretch is shorter than the limit, all of them longer: what ends each one is a sign
    // of life.
    QTest::newRow("busy in stretches with a print request between them: left alone") << "print" << false;
    // Without the cap on a late tick, the window's held thread would count against the page
    // that was busy meanwhile, and what is left of its work would end it.
    QTest::newRow("the window's thread held while the page is busy, the page busy a little longer: left alone")
            << "window thread and page busy" << false;
}

void tst_HungPage::pageThatStopsAnswering()
{
    QFETCH(QString, kind);
    QFETCH(bool, ended);

    Shell shell;
    shell.environment.workDir.setSetting(QString::fromLatin1(Config::kHungPageTimeout), kLimitSeconds);
    shell.environment.service.route(QStringLiteral("/page"), ServiceReply::html(kPage));
    QVERIFY(shell.start());
    if (kind != QLatin1String("hidden"))
        shell.window->show();
    QVERIFY(shell.open(QStringLiteral("/page")));
    QWebEnginePage *page = shell.view->page();
    const qint64 renderer = page->renderProcessPid();
    QVERIFY(renderer > 0);

    const DebugLog log;
    QString confirmShown;
    if (kind == QLatin1String("endless loop") || kind == QLatin1String("hidden")) {
        page->runJavaScript(QStringLiteral("setTimeout(function () { for (;;) {} }, 50)"));
    } else if (kind == QLatin1String("busy")) {
        page->runJavaScript(QStringLiteral("setTimeout(function () { var end = Date.now() + %1; while (Date.now() < end) {} }, 50)")
                                    .arg(kLimitMs * 6 / 10));
    } else if (kind == QLatin1String("confirm") || kind == QLatin1String("alert") || kind == QLatin1String("prompt")) {
        // The operator leaves the question open for twice the limit, then answers it.
        QTimer::singleShot(2 * kLimitMs + 500, this, [&confirmShown] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                confirmShown = box->text();
                box->button(QMessageBox::Ok)->click();
            } else if (auto *input = qobject_cast<QInputDialog *>(QApplication::activeModalWidget())) {
                confirmShown = input->labelText();
                input->setTextValue(QStringLiteral("2"));
                input->accept();
            }
        });
        const QString script = kind == QLatin1String("confirm") ? QStringLiteral("document.title = String(confirm('Storno?'));")
                : kind == QLatin1String("alert")                ? QStringLiteral("alert('Storno?'); document.title = 'true';")
                                                                 : QStringLiteral("document.title = String(prompt('Storno?', '1') === '2');");
        page->runJavaScript(QStringLiteral("setTimeout(function () { %1 }, 50)").arg(script));
    } else if (kind == QLatin1String("window thread busy")) {
        QTimer::singleShot(50, this, [] { std::this_thread::sleep_for(std::chrono::milliseconds(2 * kLimitMs)); });
    } else if (kind == QLatin1String("print")) {
        page->runJavaScript(QStringLiteral("setTimeout(function () { for (var i = 0; i < 3; ++i) {"
                                           " var end = Date.now() + %1; while (Date.now() < end) {} window.print(); } }, 50)")
                                    .arg(kLimitMs * 7 / 10));
    } else if (kind == QLatin1String("window thread and page busy")) {
        // The page is busy from 50 ms on, so a question is waiting for it when the window's thread
        // is held, from half a limit on, for two limits; the page's work goes on for half a limit
        // after that. Counted, the page was silent for less than the limit and a third.
        page->runJavaScript(QStringLiteral("setTimeout(function () { var end = Date.now() + %1; while (Date.now() < end) {} }, 50)")
                                    .arg(kLimitMs * 3 - 50));
        QTimer::singleShot(kLimitMs / 2, this, [] { std::this_thread::sleep_for(std::chrono::milliseconds(2 * kLimitMs)); });
    }

    if (ended) {
        // Asked once more after the limit, ended a third of it later; the page comes back.
        QTRY_VERIFY_WITH_TIMEOUT(page->renderProcessPid() > 0 && page->renderProcessPid() != renderer, 6 * kLimitMs);
        QTRY_COMPARE_WITH_TIMEOUT(shellMark(shell.view), QStringLiteral("true"), kLoadTimeout);
        QCOMPARE(shell.view->url(), shell.environment.service.url(QStringLiteral("/page")));
        QVERIFY2(log.has({QStringLiteral("Page recovery"), QStringLiteral("did not answer")}), qPrintable(log.lines().join(QLatin1Char('\n'))));
        return;
    }

    // Three times the limit: far past the moment a hanging page is ended.
    QTest::qWait(3 * kLimitMs);
    QCOMPARE(page->renderProcessPid(), renderer);
    QVERIFY2(!log.has({QStringLiteral("Page recovery")}), qPrintable(log.lines().join(QLatin1Char('\n'))));
    if (kind == QLatin1String("confirm") || kind == QLatin1String("alert") || kind == QLatin1String("prompt")) {
        QCOMPARE(confirmShown, QStringLiteral("Storno?"));
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(shell.view, QStringLiteral("document.title")), QStringLiteral("true"), kLoadTimeout);
    } else if (kind != QLatin1String("hidden")) {
        QCOMPARE(evaluate(shell.view, QStringLiteral("String(1 + 1)")), QStringLiteral("2"));
    }
}

QTEST_MAIN(tst_HungPage)
#include "tst_hungpage.moc"
