#include "support/debuglog.h"
#include "support/receiptshell.h"

#include "app/window/mainwindow.h"
#include "app/page/renderermemorywatch.h"
#include "config/configkeys.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

namespace {

// A page of the service without a receipt, which the shell marks.
const QByteArray kPage = salePage(QString(), QString());

// Every renderer holds more than this.
constexpr qint64 kTinyLimitMiB = 1;

} // namespace

// A renderer grown past its ceiling is replaced, but only when that throws nothing away.
class tst_RendererMemory : public QObject
{
    Q_OBJECT

private slots:
    void replacedOnlyWhenNothingIsLost_data();
    void replacedOnlyWhenNothingIsLost();
    void windowReplacesRendererOnStartPage();
    void windowKeepsRendererUnderOpenDialog();
};

void tst_RendererMemory::replacedOnlyWhenNothingIsLost_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("limitMiB");
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<bool>("replaced");

    QTest::newRow("start page over the ceiling") << "/start" << kTinyLimitMiB << "" << true;
    QTest::newRow("start page under the ceiling") << "/start" << qint64(1 << 20) << "" << false;
    QTest::newRow("another page, the till in use") << "/sale" << kTinyLimitMiB << "input" << false;
    QTest::newRow("another page, the till left alone") << "/sale" << kTinyLimitMiB << "" << true;
    QTest::newRow("another page, left alone with a dialog open") << "/sale" << kTinyLimitMiB << "dialog" << false;
}

void tst_RendererMemory::replacedOnlyWhenNothingIsLost()
{
    QFETCH(QString, path);
    QFETCH(qint64, limitMiB);
    QFETCH(QString, meanwhile);
    QFETCH(bool, replaced);

    LocalService service;
    service.route(QStringLiteral("/start"), ServiceReply::html(kPage));
    service.route(QStringLiteral("/sale"), ServiceReply::html(kPage));
    QVERIFY(service.start());
    QWebEnginePage page;
    QSignalSpy loaded(&page, &QWebEnginePage::loadFinished);
    page.load(service.url(path));
    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), kLoadTimeout);
    QVERIFY(RendererMemoryWatch::residentMiB(page.renderProcessPid()) > kTinyLimitMiB);

    // Looks five times a second; a till left alone for a second counts as idle.
    const std::chrono::milliseconds idleAfter(1000);
    RendererMemoryWatch watch(&page, service.url(QStringLiteral("/start")), limitMiB, std::chrono::milliseconds(200), idleAfter);
    QSignalSpy over(&watch, &RendererMemoryWatch::overLimit);

    QObject keyTarget;
    QTimer typing;
    connect(&typing, &QTimer::timeout, this, [&keyTarget] {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_1, Qt::NoModifier, QStringLiteral("1"));
        QCoreApplication::sendEvent(&keyTarget, &key);
    });
    QDialog dialog;
    if (meanwhile == QLatin1String("input")) {
        typing.start(300);
    } else if (meanwhile == QLatin1String("dialog")) {
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.show();
    }

    // Three times the idle time: long past the moment a renderer that may go is replaced.
    if (replaced) {
        QTRY_VERIFY_WITH_TIMEOUT(!over.isEmpty(), 3 * int(idleAfter.count()));
        QVERIFY(over.first().first().toLongLong() > limitMiB);
    } else {
        QTest::qWait(3 * int(idleAfter.count()));
        QVERIFY(over.isEmpty());
    }
}

// Through the window: on the start page the renderer is replaced and the page loads again.
void tst_RendererMemory::windowReplacesRendererOnStartPage()
{
    Shell shell;
    shell.environment.service.route(QStringLiteral("/blank"), ServiceReply::html(kPage));
    shell.environment.workDir.setSetting(QString::fromLatin1(Config::kRendererMemoryLimitMiB), kTinyLimitMiB);
    QVERIFY(shell.start());
    const qint64 renderer = shell.view->page()->renderProcessPid();
    QVERIFY(renderer > 0);
    const DebugLog log;

    // Looked at every 5 s.
    QTRY_VERIFY_WITH_TIMEOUT(shell.view->page()->renderProcessPid() > 0 && shell.view->page()->renderProcessPid() != renderer, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(shellMark(shell.view), QStringLiteral("true"), kLoadTimeout);
    QCOMPARE(shell.view->url(), shell.environment.service.url(QStringLiteral("/blank")));
    QVERIFY2(log.has({QStringLiteral("Page recovery"), QStringLiteral("more than the 1 MiB allowed")}),
             qPrintable(log.lines().join(QLatin1Char('\n'))));
}

// A page dialog open on the start page holds the renderer, however far over its ceiling: the
// question waits for the operator. Once answered, the renderer is replaced.
void tst_RendererMemory::windowKeepsRendererUnderOpenDialog()
{
    Shell shell;
    int starts = 0;
    // The first load asks a question; the page loaded after the replacement does not.
    shell.environment.service.route(QStringLiteral("/blank"), [&starts](const LoggedRequest &) {
        return ++starts == 1 ? ServiceReply::html(salePage(QString(), QString(),
                                       "<script>setTimeout(function () { document.title = String(confirm('Storno?')); }, 50);</script>"))
                             : ServiceReply::html(kPage);
    });
    shell.environment.workDir.setSetting(QString::fromLatin1(Config::kRendererMemoryLimitMiB), kTinyLimitMiB);

    // The question runs a loop of its own (it may open while the shell still starts): it is
    // looked at, and answered, from inside that loop.
    QString asked;
    qint64 renderer = 0;
    qint64 rendererWhileAsked = 0;
    qint64 residentWhileAsked = 0;
    QElapsedTimer open;
    QTimer look;
    connect(&look, &QTimer::timeout, this, [&] {
        auto *question = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!question)
            return;
        if (!open.isValid()) {
            open.start();
            asked = question->text();
            renderer = shell.view->page()->renderProcessPid();
        }
        // Looked at every 5 s: more than one look with the question open.
        if (open.elapsed() >= 7000) {
            rendererWhileAsked = shell.view->page()->renderProcessPid();
            // A renderer ended meanwhile keeps its number until its end is handled, after the
            // question: whether it still lives shows in its memory.
            residentWhileAsked = RendererMemoryWatch::residentMiB(rendererWhileAsked);
            look.stop();
            question->button(QMessageBox::Ok)->click();
        }
    });
    look.start(100);
    QVERIFY(shell.start());
    QTRY_VERIFY_WITH_TIMEOUT(rendererWhileAsked != 0, 7000 + kLoadTimeout);
    QCOMPARE(asked, QStringLiteral("Storno?"));
    QVERIFY(renderer > 0);
    QCOMPARE(rendererWhileAsked, renderer);
    QVERIFY2(residentWhileAsked > kTinyLimitMiB, qPrintable(QString::number(residentWhileAsked)));

    QTRY_VERIFY_WITH_TIMEOUT(shell.view->page()->renderProcessPid() > 0 && shell.view->page()->renderProcessPid() != renderer, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(shellMark(shell.view), QStringLiteral("true"), kLoadTimeout);
    QCOMPARE(starts, 2);
}

QTEST_MAIN(tst_RendererMemory)
#include "tst_renderermemory.moc"
