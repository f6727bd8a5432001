#include "app/window/mainwindow.h"
#include "config/settings.h"
#include "support/dialogwatcher.h"
#include "support/eventloopwatch.h"
#include "support/ptypair.h"
#include "support/threadscheduler.h"
#include "support/shellenvironment.h"
#include "support/shellwindow.h"
#include "support/statusbarcontrols.h"

#include <QtTest>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSettings>
#include <QTextEdit>
#include <QWebEngineView>


#include <memory>

namespace {

using StatusBarControls::settingsButton;

QByteArray receiptPage(const QByteArray &receipt)
{
    return "<!DOCTYPE html><html><body>"
           "<input type=\"hidden\" id=\"PrintInvoiceData\" value=\"" + receipt + "\">"
           "<input type=\"hidden\" id=\"IsShell\" value=\"\">"
           "</body></html>";
}

void click(Settings *dialog, QDialogButtonBox::StandardButton which)
{
    QTest::mouseClick(dialog->findChild<QDialogButtonBox *>()->button(which), Qt::LeftButton);
}

} // namespace

class tst_SettingsButton : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void oneClickOneDialog();
    void typedPortTakesEffect();
    void cancelRereadsConfiguration();
    void silentPrintingSystemFreezesNothing();
};

void tst_SettingsButton::initTestCase()
{
    QVERIFY2(qEnvironmentVariableIsSet("CUPS_SERVER"),
             "CUPS_SERVER must point at the private test scheduler (scripts/test starts it)");
}

// One click runs exactly one window-modal dialog on the window, and the dialog is gone afterwards.
void tst_SettingsButton::oneClickOneDialog()
{
    ShellEnvironment env;
    QVERIFY(env.isReady());
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QPushButton *button = settingsButton(window);
    QVERIFY(button);

    QWidget *parent = nullptr;
    Qt::WindowModality modality = Qt::NonModal;
    bool printersListed = false;
    DialogWatcher watcher([&](Settings *dialog) {
        parent = dialog->parentWidget();
        modality = dialog->windowModality();
        // The installed printers fill in from the printing system while the dialog is open.
        auto *ports = dialog->findChild<QComboBox *>(QStringLiteral("cbPrinterPorts"));
        printersListed = QTest::qWaitFor([ports] { return ports->findText(QStringLiteral("TessaroReceipt")) >= 0; }, 30000);
        click(dialog, QDialogButtonBox::Cancel);
    });

    // The dialog runs inside the click; the click returns once every dialog it opened is closed.
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(watcher.opened(), 1);
    QCOMPARE(parent, &window);
    QCOMPARE(modality, Qt::WindowModal);
    QVERIFY(printersListed);
    QTRY_VERIFY(window.findChildren<Settings *>().isEmpty());
}

// OK with a typed port name takes effect at once: the next receipt goes to that port.
void tst_SettingsButton::typedPortTakesEffect()
{
    ShellEnvironment env;
    QVERIFY(env.isReady());
    PtyPair printer;
    QVERIFY(printer.isOpen());
    env.service.route(QStringLiteral("/sale"), ServiceReply::html(receiptPage("RECEIPT 42")));

    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    DialogWatcher watcher([&](Settings *dialog) {
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnAddPort")), Qt::LeftButton);
        auto *portName = dialog->findChild<QTextEdit *>(QStringLiteral("txtPortName"));
        QTest::mouseClick(portName->viewport(), Qt::LeftButton);
        QTest::keyClicks(portName->viewport(), printer.slavePath());
        click(dialog, QDialogButtonBox::Ok);
    });
    QTest::mouseClick(settingsButton(window), Qt::LeftButton);
    QCOMPARE(watcher.opened(), 1);

    auto *view = ShellWindow::webView(window);
    QVERIFY(view);
    QSignalSpy loaded(view, &QWebEngineView::loadFinished);
    view->setUrl(env.service.url(QStringLiteral("/sale")));
    // The sale page itself has loaded (a start page still loading ends unfinished first).
    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty() && loaded.last().first().toBool(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(printer.received(), QByteArray("RECEIPT 42"), 20000);
}

// Cancel writes nothing, yet the window reads the output configuration again: a choice put into
// settings.ini while the window ran takes effect after the dialog is cancelled.
void tst_SettingsButton::cancelRereadsConfiguration()
{
    ShellEnvironment env;
    QVERIFY(env.isReady());
    PtyPair printer;
    QVERIFY(printer.isOpen());
    env.service.route(QStringLiteral("/sale"), ServiceReply::html(receiptPage("RECEIPT 43")));

    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    env.workDir.setSetting(QStringLiteral("printerPort"), printer.slavePath());
    env.workDir.setSetting(QStringLiteral("useSerialPort"), true);
    const QByteArray fileBefore = env.workDir.settingsFile();

    DialogWatcher watcher([&](Settings *dialog) { click(dialog, QDialogButtonBox::Cancel); });
    QTest::mouseClick(settingsButton(window), Qt::LeftButton);
    QCOMPARE(watcher.opened(), 1);
    QCOMPARE(env.workDir.settingsFile(), fileBefore);

    auto *view = ShellWindow::webView(window);
    QVERIFY(view);
    QSignalSpy loaded(view, &QWebEngineView::loadFinished);
    view->setUrl(env.service.url(QStringLiteral("/sale")));
    // The sale page itself has loaded (a start page still loading ends unfinished first).
    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty() && loaded.last().first().toBool(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(printer.received(), QByteArray("RECEIPT 43"), 20000);
}

// A printing system that never answers: the dialog opens at once with the ports, the window
// goes on with its events, and OK before the printers came leaves the stored choice as it is.
void tst_SettingsButton::silentPrintingSystemFreezesNothing()
{
    ShellEnvironment env;
    QVERIFY(env.isReady());
    env.workDir.setSetting(QStringLiteral("printerPort"), QStringLiteral("TessaroReceipt"));
    env.workDir.setSetting(QStringLiteral("useSerialPort"), false);
    const QByteArray fileBefore = env.workDir.settingsFile();
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Gone before the window: the exchange it holds up ends with it. The window's printing system
    // starts now, with the scheduler this thread names.
    auto scheduler = std::make_unique<ThreadScheduler>(SchedulerSocket::Answer::Never);
    QVERIFY(scheduler->isListening());

    QString current;
    qint64 longestPause = -1;
    bool asked = false;
    DialogWatcher watcher([&](Settings *dialog) {
        const EventLoopWatch watch;
        auto *ports = dialog->findChild<QComboBox *>(QStringLiteral("cbPrinterPorts"));
        // The printers are being asked for, and the scheduler holds the question.
        asked = QTest::qWaitFor([&] { return scheduler->connections() > 0; }, 10000);
        // Long enough to see the window's thread held by the question (the scheduler never
        // answers: it would hold it for the exchange's whole time limit), with room for a busy
        // machine's own pauses.
        QTest::qWait(1500);
        current = ports->currentText();
        longestPause = watch.longestPause();
        click(dialog, QDialogButtonBox::Ok);
    });
    // From the click on: a question asked before the dialog shows would hold the window too.
    const EventLoopWatch wholeClick;
    QTest::mouseClick(settingsButton(window), Qt::LeftButton);
    QCOMPARE(watcher.opened(), 1);
    QVERIFY(asked);
    QCOMPARE(current, QStringLiteral("TessaroReceipt"));
    QVERIFY2(longestPause >= 0 && longestPause < 1000, qPrintable(QString::number(longestPause)));
    // Making and showing the dialog take a moment; the scheduler would hold the window for seconds.
    QVERIFY2(wholeClick.longestPause() < 1000, qPrintable(QString::number(wholeClick.longestPause())));
    QCOMPARE(env.workDir.settingsFile(), fileBefore);
    scheduler.reset();
}

QTEST_MAIN(tst_SettingsButton)
#include "tst_settingsbutton.moc"
