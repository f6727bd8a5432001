#include "app/mainwindow.h"
#include "config/settings.h"
#include "support/dialogwatcher.h"
#include "support/ptypair.h"
#include "support/shellenvironment.h"
#include "support/statusbarcontrols.h"

#include <QtTest>

#include <QDialogButtonBox>
#include <QPushButton>
#include <QSettings>
#include <QTextEdit>
#include <QWebEngineView>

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
    DialogWatcher watcher([&](Settings *dialog) {
        parent = dialog->parentWidget();
        modality = dialog->windowModality();
        click(dialog, QDialogButtonBox::Cancel);
    });

    // The dialog runs inside the click; the click returns once every dialog it opened is closed.
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(watcher.opened(), 1);
    QCOMPARE(parent, &window);
    QCOMPARE(modality, Qt::WindowModal);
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

    auto *view = window.findChild<QWebEngineView *>(QStringLiteral("webView"));
    QVERIFY(view);
    QSignalSpy loaded(view, &QWebEngineView::loadFinished);
    view->setUrl(env.service.url(QStringLiteral("/sale")));
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 30000);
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

    auto *view = window.findChild<QWebEngineView *>(QStringLiteral("webView"));
    QVERIFY(view);
    QSignalSpy loaded(view, &QWebEngineView::loadFinished);
    view->setUrl(env.service.url(QStringLiteral("/sale")));
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(printer.received(), QByteArray("RECEIPT 43"), 20000);
}

QTEST_MAIN(tst_SettingsButton)
#include "tst_settingsbutton.moc"
