#include "support/debuglog.h"
#include "support/receiptshell.h"

#include "app/window/mainwindow.h"
#include "app/page/renderermemorywatch.h"
#include "config/configkeys.h"

#include <QDialog>
#include <QKeyEvent>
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

QTEST_MAIN(tst_RendererMemory)
#include "tst_renderermemory.moc"
