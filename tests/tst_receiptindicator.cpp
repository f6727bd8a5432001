/*
 * Drives the real window through a test shell and checks what its status bar says once a receipt
 * has been output. One table varies where the receipt goes (print queue, pseudo-terminal, FIFO,
 * network address), the other varies what an ESC/POS printer answers to status requests. In both,
 * the device and the settings are prepared first, then the shell is started on them, the window is
 * shown, and only then is the sale page routed and opened. The outcome arrives asynchronously, so
 * a shared helper waits for a final status before it compares level, text and tooltip. The status
 * table also compares the exact bytes the printer got.
 */
#include "app/window/mainwindow.h"
#include "app/window/receiptindicator.h"
#include "config/configkeys.h"
#include "support/closedport.h"
#include "support/cupsjobs.h"
#include "support/networkprinter.h"
#include "support/ptypair.h"
#include "support/receiptshell.h"
#include "support/statusbarcontrols.h"

#include <QApplication>
#include <QLabel>
#include <QtTest>

#include <algorithm>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Lets a QVariant carry the level, which the level columns of both tables and their QFETCH calls
// depend on.
Q_DECLARE_METATYPE(ReceiptStatus::Level)

namespace {

using Answers = QHash<int, QByteArray>;
using Level = ReceiptStatus::Level;

constexpr int kOutcomeTimeout = 60000;  // a receipt through the web engine and the scheduler

// The three requests differ only in their last byte, and that number is the key under which a
// row's Answers hold the reply: {1, ...} answers this one, {2, ...} the offline cause, {4, ...}
// the paper.
const QByteArray kAskStatus("\x10\x04\x01", 3);
const QByteArray kAskOfflineCause("\x10\x04\x02", 3);
const QByteArray kAskPaper("\x10\x04\x04", 3);

QString htmlReceipt()
{
    return QStringLiteral("<!DOCTYPE html><html><body><p>Ra\u010dun 12</p></body></html>");
}

// The text the indicator shows, as the operator reads it.
QString shownText(ReceiptIndicator *indicator)
{
    // The label is found by its object name, so renaming it in the window breaks this lookup. The
    // result is then an empty string, which fails the text comparison instead of crashing on a
    // null pointer.
    const auto *label = indicator->findChild<QLabel *>(QStringLiteral("lblReceiptText"));
    return label ? label->text() : QString();
}

// True once the indicator shows the end of a receipt (not its printing).
bool showsOutcome(ReceiptIndicator *indicator)
{
    // A receipt passes through Printing before its result is known, so a visible text alone is not
    // enough to stop waiting. isHidden() tells only whether the indicator itself was hidden; that
    // it is really on screen is checked separately after the wait.
    return !indicator->isHidden() && !indicator->status().text.isEmpty()
            && indicator->status().level != Level::Printing;
}

// Where the row's receipt goes: a device of the given kind, made for the test.
class Printer final
{
public:
    // Sets port to what the serial start will be given. Kinds ending in "queue" leave it empty,
    // since they are addressed by queue name, and a kind that matches no branch gets the
    // pseudo-terminal. Failures are not reported here: isReady() must be checked before use.
    explicit Printer(const QString &kind, const QString &directory)
        : kind(kind)
    {
        // Nothing creates this path, and the directory is the test's own, so opening it fails for
        // lack of a device on every machine.
        if (kind == QLatin1String("missing")) {
            port = directory + QStringLiteral("/ttyGone0");
        } else if (kind == QLatin1String("stalled fifo")) {
            // Open for reading, never read: the pipe fills up and the rest of the receipt stalls.
            port = directory + QStringLiteral("/printer.fifo");
            // Without O_NONBLOCK, opening the read end would block until a writer came, and the
            // test would hang here. With a reader present, the writer can open the FIFO and gets
            // stuck only later, when the pipe is full.
            if (::mkfifo(QFile::encodeName(port).constData(), 0600) == 0)
                reader = ::open(QFile::encodeName(port).constData(), O_RDONLY | O_NONBLOCK);
        } else if (kind == QLatin1String("network")) {
            network = std::make_unique<NetworkPrinter>();
            port = network->address();
        } else if (kind == QLatin1String("closed network port")) {
            // A result of 0 means no port was found; port then stays empty and isReady() returns
            // false.
            if (const quint16 closed = closedLoopbackPort())
                port = QStringLiteral("tcp://127.0.0.1:%1").arg(closed);
        } else if (!kind.endsWith(QLatin1String("queue"))) {
            port = pty.slavePath();
        }
    }
    ~Printer()
    {
        // The descriptor is -1 unless a FIFO was opened, so the other kinds close nothing.
        if (reader >= 0)
            ::close(reader);
    }

    bool isReady() const
    {
        // For the FIFO a valid descriptor proves both steps, as open() is tried only after
        // mkfifo() succeeded.
        if (kind == QLatin1String("stalled fifo"))
            return reader >= 0;
        if (kind == QLatin1String("network"))
            return network->isListening();
        if (kind == QLatin1String("closed network port"))
            return !port.isEmpty();
        // A missing device is ready by being missing, and a queue has nothing to open here;
        // whether it can be used shows when the shell is started on it. What remains is the
        // pseudo-terminal.
        return kind == QLatin1String("missing") || kind.endsWith(QLatin1String("queue")) || pty.isOpen();
    }

    // The print queue of the private scheduler for an HTML receipt.
    QString queue() const
    {
        if (kind == QLatin1String("broken queue"))
            return QStringLiteral("TessaroBroken");
        if (kind == QLatin1String("stopped queue"))
            return QStringLiteral("TessaroStopped");
        return QStringLiteral("TessaroReceipt");
    }

    // Answers the printer's status requests, whichever kind of printer plays it.
    void answerStatusRequests(const Answers &answers)
    {
        // network is set for the "network" kind alone, so a null pointer means the pseudo-terminal
        // answers.
        if (network)
            network->answerStatusRequests(answers);
        else
            pty.answerStatusRequests(answers);
    }

    const QString kind;
    // Constructed for every kind, though only rows that print to the pseudo-terminal use its path.
    PtyPair pty;
    std::unique_ptr<NetworkPrinter> network;
    QString port;
    // Held open for the whole test and never read from; closing it early would turn a stalled
    // write into a broken pipe.
    int reader = -1;
};

} // namespace

// What the operator sees in the status bar after a receipt, through the real window: sent,
// warnings and failures from the port, the printer's own status, and the printing system.
// Never a dialog.
class tst_ReceiptIndicator : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void outcomes_data();
    void outcomes();
    void printerStatus_data();
    void printerStatus();

private:
    static void checkShown(Shell &shell, Level level, const QString &text, const QString &detailLine);
};

void tst_ReceiptIndicator::initTestCase()
{
    qRegisterMetaType<ReceiptStatus::Level>();
}

// A failed check returns from this helper only, so the calling test goes on with its next
// statement. Checks that would make no sense after a failure belong inside the helper.
void tst_ReceiptIndicator::checkShown(Shell &shell, Level level, const QString &text, const QString &detailLine)
{
    ReceiptIndicator *indicator = StatusBarControls::receiptIndicator(*shell.window);
    QVERIFY(indicator);
    QTRY_VERIFY_WITH_TIMEOUT(showsOutcome(indicator), kOutcomeTimeout);
    QCOMPARE(indicator->status().level, level);
    QCOMPARE(shownText(indicator), text);
    QVERIFY(indicator->isVisible());
    // The first tooltip line is the time, two spaces and the text, as in "14:05:09  Račun poslan".
    // The detail line must equal a whole line of the tooltip; a part of one does not match.
    const QStringList toolTip = indicator->toolTip().split(u'\n');
    QCOMPARE(toolTip.first(), indicator->status().time.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") + text);
    QVERIFY2(toolTip.contains(detailLine), qPrintable(indicator->toolTip()));
    QVERIFY(qAbs(indicator->status().time.secsTo(QDateTime::currentDateTime())) < 600);
    // Never a dialog in the operator's way.
    QVERIFY(!QApplication::activeModalWidget());
    // Catches windows that are not modal and so escape the check above: of all visible top-level
    // widgets, none may be anything but a MainWindow.
    const QWidgetList windows = QApplication::topLevelWidgets();
    QCOMPARE(std::count_if(windows.begin(), windows.end(), [](QWidget *widget) {
                 return widget->isVisible() && !qobject_cast<MainWindow *>(widget);
             }), 0);
}

void tst_ReceiptIndicator::outcomes_data()
{
    QTest::addColumn<QString>("printer");       // what stands in for the receipt printer
    QTest::addColumn<Answers>("answers");       // status query answers; the query is off without any
    QTest::addColumn<int>("receiptSize");       // bytes of the plain-text receipt; 0: an HTML receipt
    QTest::addColumn<Level>("level");
    QTest::addColumn<QString>("text");          // "@" stands for the port
    QTest::addColumn<QString>("detailLine");

    QTest::newRow("sent: HTML receipt on a print queue")
            << "queue" << Answers() << 0 << Level::Sent << QStringLiteral("Račun poslan")
            << QStringLiteral("Pisač: TessaroReceipt.");
    QTest::newRow("job failed: the queue's device cannot be written")
            << "broken queue" << Answers() << 0 << Level::Failed << QStringLiteral("Račun nije ispisan: ispis nije uspio")
            << QStringLiteral("Pisač: TessaroBroken.");
    QTest::newRow("job failed: the queue is stopped")
            << "stopped queue" << Answers() << 0 << Level::Failed
            << QStringLiteral("Račun nije ispisan: red ispisa je zaustavljen")
            << QStringLiteral("Pisač: TessaroStopped.");
    // Differs from the pseudo-terminal row further down in its answers only. Those switch the
    // status query on, and the printer's own word that it is ready turns the warning into a plain
    // "sent".
    QTest::newRow("sent: serial printer that answers it is ready")
            << "pty" << Answers{{1, "\x12"}, {4, "\x12"}} << 20 << Level::Sent << QStringLiteral("Račun poslan")
            << QStringLiteral("Pisač je spreman.");
    QTest::newRow("port missing")
            << "missing" << Answers() << 20 << Level::Failed << QStringLiteral("Račun nije ispisan: ne mogu otvoriti @ (nema uređaja)")
            << QStringLiteral("@ ne postoji ili pisač nije priključen.");
    QTest::newRow("sent: network printer that answers it is ready")
            << "network" << Answers{{1, "\x12"}, {4, "\x12"}} << 20 << Level::Sent << QStringLiteral("Račun poslan")
            << QStringLiteral("Pisač je spreman.");
    QTest::newRow("nothing listens at the network printer's address")
            << "closed network port" << Answers() << 20 << Level::Failed
            << QStringLiteral("Račun nije ispisan: ne mogu otvoriti @ (odbija vezu)") << QStringLiteral("Pisač na @ odbija vezu.");
    QTest::newRow("no DSR (pseudo-terminal): sent, with a warning")
            << "pty" << Answers() << 20 << Level::Warning << QStringLiteral("Račun poslan: pisač ne javlja spremnost")
            << QStringLiteral("Poslano na @.");
    // 256 * 1024 is 262144 one-byte characters, more than a pipe holds by default on Linux
    // (65536), so the write cannot complete while nobody reads. A 20-byte receipt would fit and
    // the row would not stall.
    QTest::newRow("write stalls")
            << "stalled fifo" << Answers() << 256 * 1024 << Level::Failed
            << QStringLiteral("Račun nije ispisan: nisu poslani svi podaci")
            << QStringLiteral("Pisač na @ nije primio sve podatke.");
}

// The shell comes before the device because the device puts its files in the shell's work
// directory; being declared later, the device is also destroyed first.
void tst_ReceiptIndicator::outcomes()
{
    QFETCH(QString, printer);
    QFETCH(Answers, answers);
    QFETCH(int, receiptSize);
    QFETCH(Level, level);
    QFETCH(QString, text);
    QFETCH(QString, detailLine);
    if (printer.endsWith(QLatin1String("queue")))
        TESSARO_REQUIRE_PRIVATE_CUPS();

    Shell shell;
    Printer device(printer, shell.environment.workDir.path());
    QVERIFY(device.isReady());
    text.replace(u'@', device.port);
    detailLine.replace(u'@', device.port);
    QByteArray page;
    if (receiptSize == 0) {
        QVERIFY(shell.startPrinter(device.queue()));
        page = salePage(QStringLiteral("PrintInvoiceDataHTML"), htmlReceipt());
    } else {
        // Both the answers and the setting are in place before the shell starts, so the first
        // receipt already meets them.
        if (!answers.isEmpty()) {
            device.answerStatusRequests(answers);
            shell.environment.workDir.setSetting(QString::fromLatin1(Config::kPrinterStatusQuery), true);
        }
        QVERIFY(shell.startSerial(device.port));
        page = salePage(QStringLiteral("PrintInvoiceData"), QString(receiptSize, u'x'));
    }
    // The window must be on screen, as a child widget counts as visible only when its parents are
    // shown. The indicator is still hidden at this point, which proves that what appears later
    // comes from this receipt.
    shell.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(shell.window.get()));
    QVERIFY(StatusBarControls::receiptIndicator(*shell.window)->isHidden());

    shell.environment.service.route(QStringLiteral("/sale"), ServiceReply::html(page));
    QVERIFY(shell.open(QStringLiteral("/sale")));
    checkShown(shell, level, text, detailLine);
}

// The asked column follows the course of the questions: an offline answer to the first leads to
// all three requests (9 bytes), a ready answer skips the offline cause (6 bytes), and silence ends
// the questions after the first (3 bytes).
void tst_ReceiptIndicator::printerStatus_data()
{
    QTest::addColumn<bool>("statusQuery");
    QTest::addColumn<Answers>("answers");
    QTest::addColumn<QByteArray>("asked");      // what the printer gets before the receipt
    QTest::addColumn<Level>("level");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("detailLine");

    QTest::newRow("offline, paper end")
            << true << Answers{{1, "\x1a"}, {2, "\x32"}, {4, "\x72"}} << kAskStatus + kAskOfflineCause + kAskPaper
            << Level::Failed << QStringLiteral("Pisač javlja: nema papira") << QStringLiteral("Pisač javlja: nema papira.");
    QTest::newRow("offline, cover open")
            << true << Answers{{1, "\x1a"}, {2, "\x16"}, {4, "\x12"}} << kAskStatus + kAskOfflineCause + kAskPaper
            << Level::Failed << QStringLiteral("Pisač javlja: otvoren poklopac") << QStringLiteral("Pisač javlja: otvoren poklopac.");
    // Only the reply to request 2 differs from the cover row, \x12 instead of \x16, so the general
    // offline text is what remains when no cause is named.
    QTest::newRow("offline, no cause given")
            << true << Answers{{1, "\x1a"}, {2, "\x12"}, {4, "\x12"}} << kAskStatus + kAskOfflineCause + kAskPaper
            << Level::Failed << QStringLiteral("Pisač javlja: nije spreman (offline)")
            << QStringLiteral("Pisač javlja: nije spreman (offline).");
    QTest::newRow("paper near end")
            << true << Answers{{1, "\x12"}, {4, "\x1e"}} << kAskStatus + kAskPaper
            << Level::Warning << QStringLiteral("Račun poslan: papir pri kraju") << QStringLiteral("Pisač javlja: papir pri kraju.");
    QTest::newRow("ready")
            << true << Answers{{1, "\x12"}, {4, "\x12"}} << kAskStatus + kAskPaper
            << Level::Sent << QStringLiteral("Račun poslan") << QStringLiteral("Pisač je spreman.");
    QTest::newRow("never answers")
            << true << Answers() << kAskStatus
            << Level::Warning << QStringLiteral("Račun poslan: pisač ne javlja spremnost")
            << QStringLiteral("Pisač nije odgovorio na upit o stanju.");
    // Uses the answers of the paper-end row. With the query off they must have no effect: nothing
    // is asked, and the warning comes from the missing DSR signal.
    QTest::newRow("query off: the receipt and nothing else, even to a printer that would answer")
            << false << Answers{{1, "\x1a"}, {2, "\x32"}, {4, "\x72"}} << QByteArray()
            << Level::Warning << QStringLiteral("Račun poslan: pisač ne javlja spremnost")
            << QStringLiteral("Pisač ne javlja spremnost (DSR): provjerite je li uključen i spojen.");
}

// A pseudo-terminal plays an ESC/POS printer: what it answers shows in the indicator, and the
// receipt's own bytes follow the questions unchanged, whatever the answer.
void tst_ReceiptIndicator::printerStatus()
{
    QFETCH(bool, statusQuery);
    QFETCH(Answers, answers);
    QFETCH(QByteArray, asked);
    QFETCH(Level, level);
    QFETCH(QString, text);
    QFETCH(QString, detailLine);

    Shell shell;
    PtyPair printer;
    QVERIFY(printer.isOpen());
    // Set even when the query is off, so that an unwanted question would be answered and change
    // the result.
    printer.answerStatusRequests(answers);
    if (statusQuery)
        shell.environment.workDir.setSetting(QString::fromLatin1(Config::kPrinterStatusQuery), true);
    QVERIFY(shell.startSerial(printer.slavePath()));
    shell.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(shell.window.get()));

    const QByteArray receipt("\x1b@Ra\xe8un 12\n\x1dV\x00", 13);
    // fromLatin1() turns each byte into the code point of the same value, so \xe8 travels through
    // the page as U+00E8 and must reach the printer as \xe8 again.
    shell.environment.service.route(QStringLiteral("/sale"),
                                    ServiceReply::html(salePage(QStringLiteral("PrintInvoiceData"), QString::fromLatin1(receipt))));
    QVERIFY(shell.open(QStringLiteral("/sale")));
    checkShown(shell, level, text, detailLine);
    // Compares the whole stream, so an extra, missing or reordered byte fails. The receipt is
    // expected after the questions in the Failed rows too: a bad status is reported but does not
    // hold the receipt back.
    QTRY_COMPARE(printer.received(), asked + receipt);
}

QTEST_MAIN(tst_ReceiptIndicator)
#include "tst_receiptindicator.moc"
