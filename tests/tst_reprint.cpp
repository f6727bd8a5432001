#include "app/window/mainwindow.h"
#include "app/window/receiptindicator.h"
#include "config/configkeys.h"
#include "config/settings.h"
#include "support/cupsjobs.h"
#include "support/dialogwatcher.h"
#include "support/networkprinter.h"
#include "support/pdfdocument.h"
#include "support/ptypair.h"
#include "support/receiptshell.h"
#include "support/statusbarcontrols.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTextEdit>
#include <QWebEngineView>
#include <QtTest>

#include <cups/cups.h>

namespace {

constexpr int kPrintTimeout = 60000;    // a receipt through the web engine and the scheduler

const QByteArray kReceipt("\x1b@Ra\xe8un 7\n\x1bp\x00\x19\xfa\x1dV\x00", 18);

// Presses the reprint shortcut where the operator's keys go: in the page.
void pressReprintShortcut(Shell &shell)
{
    QWidget *target = shell.view->focusProxy() ? shell.view->focusProxy() : shell.view;
    QTest::keyClick(target, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
}

bool showWindow(Shell &shell)
{
    shell.window->show();
    shell.window->activateWindow();
    shell.view->setFocus();
    return QTest::qWaitForWindowActive(shell.window.get());
}

// The window, shown, in serial mode on printer; the service's sale page carries kReceipt.
bool startSale(Shell &shell, const PtyPair &printer)
{
    shell.environment.service.route(QStringLiteral("/sale"),
                                    ServiceReply::html(salePage(QStringLiteral("PrintInvoiceData"), QString::fromLatin1(kReceipt))));
    return printer.isOpen() && shell.startSerial(printer.slavePath()) && showWindow(shell);
}

} // namespace

// The last receipt, output again on the operator's request only: by the status-bar button or
// Ctrl+Shift+P, in its own mode, to the output configured at that moment.
class tst_Reprint : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void shortcutAndButtonOutputTheLastReceiptAgain();
    void reprintGoesToTheOutputNowConfigured_data();
    void reprintGoesToTheOutputNowConfigured();
    void htmlReceiptPrintsAgain();
    void reprintCancelsTheJobStillWaiting();
    void textReceiptIsNeverPrintedAsHtml();
};

void tst_Reprint::initTestCase()
{
    QVERIFY2(qEnvironmentVariableIsSet("CUPS_SERVER"),
             "CUPS_SERVER must point at the private test scheduler (scripts/test starts it)");
}

void tst_Reprint::shortcutAndButtonOutputTheLastReceiptAgain()
{
    Shell shell;
    PtyPair printer;
    shell.environment.service.route(QStringLiteral("/other"),
                                    ServiceReply::html(salePage(QStringLiteral("PrintInvoiceData"), QStringLiteral("other"))));
    QVERIFY(startSale(shell, printer));
    QPushButton *button = StatusBarControls::reprintButton(*shell.window);
    QVERIFY(button);

    // Before the first receipt: the button is disabled and the shortcut does nothing. Receipts
    // reach the port in the order they are output, so anything it sent would be ahead of the
    // first receipt.
    QVERIFY(!button->isEnabled());
    pressReprintShortcut(shell);
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(StatusBarControls::receiptIndicator(*shell.window)->isHidden());

    QVERIFY(shell.open(QStringLiteral("/sale")));
    QTRY_COMPARE_WITH_TIMEOUT(printer.received(), kReceipt, kLoadTimeout);
    QTRY_VERIFY(button->isEnabled());

    pressReprintShortcut(shell);
    QTRY_COMPARE_WITH_TIMEOUT(printer.received(), kReceipt + kReceipt, kLoadTimeout);
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(printer.received(), kReceipt + kReceipt + kReceipt, kLoadTimeout);

    // Only the last receipt is kept.
    QVERIFY(shell.open(QStringLiteral("/other")));
    QTRY_COMPARE_WITH_TIMEOUT(printer.received(), kReceipt + kReceipt + kReceipt + "other", kLoadTimeout);
    pressReprintShortcut(shell);
    QTRY_COMPARE_WITH_TIMEOUT(printer.received(), kReceipt + kReceipt + kReceipt + "otherother", kLoadTimeout);
}

void tst_Reprint::reprintGoesToTheOutputNowConfigured_data()
{
    QTest::addColumn<bool>("network");
    QTest::newRow("another pseudo-terminal") << false;
    QTest::newRow("a network printer typed as tcp://") << true;
}

// After the Settings dialog chose another port ("+" and its name typed), the reprint goes there,
// and the status bar tells how it went there.
void tst_Reprint::reprintGoesToTheOutputNowConfigured()
{
    QFETCH(bool, network);
    Shell shell;
    PtyPair first;
    PtyPair second;
    NetworkPrinter networkPrinter;
    QVERIFY(second.isOpen() && networkPrinter.isListening());
    const QString secondPort = network ? networkPrinter.address() : second.slavePath();
    const auto secondReceived = [&]() {
        return network ? networkPrinter.connections().join() : second.received();
    };
    QVERIFY(startSale(shell, first));
    QVERIFY(shell.open(QStringLiteral("/sale")));
    QTRY_COMPARE_WITH_TIMEOUT(first.received(), kReceipt, kLoadTimeout);

    DialogWatcher watcher([&](Settings *dialog) {
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnAddPort")), Qt::LeftButton);
        auto *portName = dialog->findChild<QTextEdit *>(QStringLiteral("txtPortName"));
        QTest::mouseClick(portName->viewport(), Qt::LeftButton);
        QTest::keyClicks(portName->viewport(), secondPort);
        QTest::mouseClick(dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    QTest::mouseClick(StatusBarControls::settingsButton(*shell.window), Qt::LeftButton);
    QCOMPARE(watcher.opened(), 1);

    QTest::mouseClick(StatusBarControls::reprintButton(*shell.window), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(secondReceived(), kReceipt, kLoadTimeout);
    QCOMPARE(first.received(), kReceipt);
    ReceiptIndicator *indicator = StatusBarControls::receiptIndicator(*shell.window);
    QTRY_VERIFY_WITH_TIMEOUT(indicator->status().detail.contains(secondPort), kLoadTimeout);
    // A connection that stands is a printer that is there: no readiness warning, as a
    // pseudo-terminal (no DSR) gets.
    QCOMPARE(indicator->status().text,
             network ? QStringLiteral("Račun poslan") : QStringLiteral("Račun poslan: pisač ne javlja spremnost"));
}

// An HTML receipt is printed again, as HTML, on the printer.
void tst_Reprint::htmlReceiptPrintsAgain()
{
    TESSARO_REQUIRE_PRIVATE_CUPS();
    Shell shell;
    QVERIFY(shell.startPrinter(QStringLiteral("TessaroReceipt")));
    shell.environment.service.route(QStringLiteral("/sale"), ServiceReply::html(salePage(
            QStringLiteral("PrintInvoiceDataHTML"), QStringLiteral("<html><body><p>Ra\u010dun 9</p></body></html>"))));
    QVERIFY(showWindow(shell));

    const int before = CupsJobs::lastJobId();
    QVERIFY(shell.open(QStringLiteral("/sale")));
    QTRY_COMPARE_WITH_TIMEOUT(CupsJobs::jobsAfter(before).size(), 1, kPrintTimeout);
    ReceiptIndicator *indicator = StatusBarControls::receiptIndicator(*shell.window);
    QTRY_COMPARE_WITH_TIMEOUT(indicator->status().level, ReceiptStatus::Level::Sent, kPrintTimeout);

    pressReprintShortcut(shell);
    QTRY_COMPARE_WITH_TIMEOUT(CupsJobs::jobsAfter(before).size(), 2, kPrintTimeout);
    const QList<CupsJobs::Job> jobs = CupsJobs::jobsAfter(before);
    QCOMPARE(jobs.at(0).queue, QStringLiteral("TessaroReceipt"));
    QCOMPARE(jobs.at(1).queue, QStringLiteral("TessaroReceipt"));
    const PdfDocument reprinted(CupsJobs::document(jobs.at(1).id));
    QVERIFY(reprinted.isPdf());
    QVERIFY(reprinted.text().contains(QStringLiteral("Ra\u010dun 9")));
}

// The first print job still waits in the queue (a held job): the reprint cancels it first, so the
// receipt cannot come out twice, and the indicator follows the reprint, not the cancelled job.
void tst_Reprint::reprintCancelsTheJobStillWaiting()
{
    TESSARO_REQUIRE_PRIVATE_CUPS();
    Shell shell;
    QVERIFY(shell.startPrinter(QStringLiteral("TessaroHeld")));
    shell.environment.service.route(QStringLiteral("/sale"), ServiceReply::html(salePage(
            QStringLiteral("PrintInvoiceDataHTML"), QStringLiteral("<html><body><p>Ra\u010dun 11</p></body></html>"))));
    QVERIFY(showWindow(shell));

    const int before = CupsJobs::lastJobId();
    QVERIFY(shell.open(QStringLiteral("/sale")));
    QTRY_COMPARE_WITH_TIMEOUT(CupsJobs::jobsAfter(before).size(), 1, kPrintTimeout);
    const int first = CupsJobs::jobsAfter(before).constFirst().id;
    QTRY_COMPARE_WITH_TIMEOUT(CupsJobs::job(first).state, int(IPP_JSTATE_HELD), kPrintTimeout);

    QTest::mouseClick(StatusBarControls::reprintButton(*shell.window), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(CupsJobs::jobsAfter(before).size(), 2, kPrintTimeout);
    const int second = CupsJobs::jobsAfter(before).constLast().id;
    const auto cancelSecond = qScopeGuard([second] { cupsCancelJob2(CUPS_HTTP_DEFAULT, "TessaroHeld", second, 0); });
    QCOMPARE(CupsJobs::job(first).state, int(IPP_JSTATE_CANCELED));
    QTRY_COMPARE_WITH_TIMEOUT(CupsJobs::job(second).state, int(IPP_JSTATE_HELD), kPrintTimeout);
    QVERIFY(PdfDocument(CupsJobs::document(second)).text().contains(QStringLiteral("Ra\u010dun 11")));
    ReceiptIndicator *indicator = StatusBarControls::receiptIndicator(*shell.window);
    QCOMPARE(indicator->status().level, ReceiptStatus::Level::Printing);
}

// A plain-text receipt keeps its mode: after a switch to printer mode it goes to the port of
// that mode (none), and is never printed as an HTML document.
void tst_Reprint::textReceiptIsNeverPrintedAsHtml()
{
    TESSARO_REQUIRE_PRIVATE_CUPS();
    Shell shell;
    PtyPair printer;
    QVERIFY(startSale(shell, printer));
    QVERIFY(shell.open(QStringLiteral("/sale")));
    QTRY_COMPARE_WITH_TIMEOUT(printer.received(), kReceipt, kLoadTimeout);

    shell.environment.workDir.setSetting(QString::fromLatin1(Config::kUseSerialPort), false);
    shell.environment.workDir.setSetting(QString::fromLatin1(Config::kPrinterPort), QStringLiteral("TessaroReceipt"));
    DialogWatcher watcher([](Settings *dialog) {
        QTest::mouseClick(dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    });
    QTest::mouseClick(StatusBarControls::settingsButton(*shell.window), Qt::LeftButton);
    QCOMPARE(watcher.opened(), 1);

    const int before = CupsJobs::lastJobId();
    QTest::mouseClick(StatusBarControls::reprintButton(*shell.window), Qt::LeftButton);
    ReceiptIndicator *indicator = StatusBarControls::receiptIndicator(*shell.window);
    QTRY_COMPARE_WITH_TIMEOUT(indicator->status().text, QStringLiteral("Račun nije ispisan: port nije odabran"), kLoadTimeout);
    QCOMPARE(indicator->status().level, ReceiptStatus::Level::Failed);
    QCOMPARE(printer.received(), kReceipt);

    // An HTML receipt after it, on the printer now chosen: receipts print in order, so an HTML
    // print of the text receipt would be there before this one.
    shell.environment.service.route(QStringLiteral("/html"), ServiceReply::html(salePage(
            QStringLiteral("PrintInvoiceDataHTML"), QStringLiteral("<html><body><p>Ra\u010dun 10</p></body></html>"))));
    QVERIFY(shell.open(QStringLiteral("/html")));
    QTRY_VERIFY_WITH_TIMEOUT(!CupsJobs::jobsAfter(before).isEmpty(), kPrintTimeout);
    const QList<CupsJobs::Job> jobs = CupsJobs::jobsAfter(before);
    QCOMPARE(jobs.size(), 1);
    QVERIFY(PdfDocument(CupsJobs::document(jobs.at(0).id)).text().contains(QStringLiteral("Ra\u010dun 10")));
    QCOMPARE(printer.received(), kReceipt);
}

QTEST_MAIN(tst_Reprint)
#include "tst_reprint.moc"
