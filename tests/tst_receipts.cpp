#include "app/window/mainwindow.h"
#include "app/window/receiptindicator.h"
#include "app/process/startup.h"
#include "config/settings.h"
#include "config/configkeys.h"
#include "demosite.h"
#include "output/outputconstants.h"
#include "output/printing/printingconstants.h"
#include "output/receiptoutput.h"
#include "output/printing/receiptprinter.h"
#include "output/printing/receiptqueue.h"
#include "output/receiptstatus.h"
#include "support/cupsjobs.h"
#include "support/debuglog.h"
#include "support/dialogwatcher.h"
#include "support/eventloopwatch.h"
#include "support/pagescript.h"
#include "support/pdfdocument.h"
#include "support/ptypair.h"
#include "support/receiptshell.h"
#include "support/recordingopener.h"
#include "support/shellenvironment.h"
#include "support/statusbarcontrols.h"
#include "support/threadscheduler.h"

#include <QDialogButtonBox>
#include <QApplication>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

#include <memory>

#include <cups/cups.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(PrintJobOutcome::State)

namespace {

constexpr int kPrintTimeout = 60000;    // a receipt through the web engine and the scheduler

// An HTML receipt lengthMm long: a black band 5 mm high across its top, then its lines ("Račun"
// and the number) in a block that makes up the rest of the length. No margins of its own.
QString htmlReceipt(int number = 1, double lengthMm = 40, const QString &head = QString())
{
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\">%1<style>"
                          "html,body{margin:0;padding:0}"
                          ".band{background:#000;height:5mm}"
                          ".lines{height:%2mm;font:12pt sans-serif}"
                          "</style></head><body><div class=\"band\"></div><div class=\"lines\">"
                          "Ra\u010dun %3<br>Caf\u00e9 cr\u00e8me 2,50 EUR<br>Ukupno 2,50 EUR</div></body></html>")
            .arg(head).arg(lengthMm - 5).arg(number);
}

// The left edge of the ink on a PDF's first page in millimetres (-1 for a blank page).
double inkLeftEdge(const PdfDocument &document)
{
    constexpr int kDpi = 100;
    const QImage page = document.firstPage(kDpi);
    int left = page.width();
    for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < left; ++x) {
            if (qGray(page.pixel(x, y)) < 128) {
                left = x;
                break;
            }
        }
    }
    return left == page.width() ? -1 : left * 25.4 / kDpi;
}

bool sameSize(const QSizeF &a, const QSizeF &b)
{
    return qAbs(a.width() - b.width()) <= 1 && qAbs(a.height() - b.height()) <= 1;
}

QString describe(const QList<QSizeF> &sizes)
{
    QStringList text;
    for (const QSizeF &size : sizes)
        text.append(QStringLiteral("%1 x %2 mm").arg(size.width(), 0, 'f', 1).arg(size.height(), 0, 'f', 1));
    return text.join(QStringLiteral(", "));
}

} // namespace

// The receipt road from a finished page load to the printer: bytes on a pseudo-terminal in
// serial mode, print jobs in the private CUPS scheduler in printer mode.
class tst_Receipts : public QObject
{
    Q_OBJECT

private slots:
    void pagesThatMoveOn_data();
    void pagesThatMoveOn();
    void serialReceiptArrivesExactly();
    void reloadOutputsAgain();
    void downloadFromReceiptPageOutputsOnce_data();
    void downloadFromReceiptPageOutputsOnce();
    void nothingOutput_data();
    void nothingOutput();
    void shellMarkedOnEveryLoad_data();
    void shellMarkedOnEveryLoad();
    void failedLoadIsHandledAlike();
    void unopenablePortThenNextReceipt();
    void stalledPrinterHoldsNothingUp();

    void demoSaleReachesThePrinter();

    void htmlReceiptMeetsThePaper_data();
    void htmlReceiptMeetsThePaper();
    void burstPrintsInOrder();
    void onePageServesEveryReceipt();
    void slowResourcesStillPrint_data();
    void slowResourcesStillPrint();
    void hungReceiptIsGivenUp();
    void defaultLimits();
    void jobOutcome_data();
    void jobOutcome();
    void silentSchedulerHoldsNothingUp_data();
    void silentSchedulerHoldsNothingUp();
    void closingSendsTheReceiptBeingRendered();
    void quittingSendsTheWindowsReceiptBeingRendered();
    void receiptPageWarmedOnceStarted_data();
    void receiptPageWarmedOnceStarted();

private:
    bool startSerialShell(Shell &shell, const PtyPair &printer);
    bool startPrinterShell(Shell &shell, const QString &printerName);
};

bool tst_Receipts::startSerialShell(Shell &shell, const PtyPair &printer)
{
    return printer.isOpen() && shell.startSerial(printer.slavePath());
}

bool tst_Receipts::startPrinterShell(Shell &shell, const QString &printerName)
{
    return shell.startPrinter(printerName);
}

void tst_Receipts::pagesThatMoveOn_data()
{
    QTest::addColumn<bool>("serial");
    QTest::addColumn<QByteArray>("first");      // markup of the first page; RECEIPT stands for its receipt
    QTest::addColumn<bool>("movesOn");          // it goes to /second by itself

    const QList<QPair<const char *, QByteArray>> pages = {
        {"load handler replaces the page",
         "<input type=\"hidden\" id=\"ID\"><script>document.getElementById('ID').value = RECEIPT;"
         "addEventListener('load', function () { location.replace('/second'); });</script>"},
        {"refresh after 0 s",
         "<meta http-equiv=\"refresh\" content=\"0; url=/second\">"
         "<input type=\"hidden\" id=\"ID\"><script>document.getElementById('ID').value = RECEIPT;</script>"},
        {"form submitted on load",
         "<form id=\"sale\" method=\"post\" action=\"/second\"><input name=\"sale\" value=\"7\"></form>"
         "<input type=\"hidden\" id=\"ID\"><script>document.getElementById('ID').value = RECEIPT;"
         "addEventListener('load', function () { document.getElementById('sale').submit(); });</script>"},
        {"script navigates while the page is still parsing",
         "<input type=\"hidden\" id=\"ID\"><script>document.getElementById('ID').value = RECEIPT;"
         "location.replace('/second');</script><p>the rest of the page</p>"},
        {"receipt filled in the page's load handler, which replaces the page",
         "<input type=\"hidden\" id=\"ID\"><script>addEventListener('load', function () {"
         "document.getElementById('ID').value = RECEIPT; location.replace('/second'); });</script>"},
        {"receipt filled in the page's load handler, page stays",
         "<input type=\"hidden\" id=\"ID\"><script>addEventListener('load', function () {"
         "document.getElementById('ID').value = RECEIPT; });</script>"},
        {"page that stays",
         "<input type=\"hidden\" id=\"ID\"><script>document.getElementById('ID').value = RECEIPT;</script>"},
    };
    for (const bool serial : {true, false}) {
        for (const auto &[name, markup] : pages) {
            const bool movesOn = markup.contains("/second");
            QTest::addRow("%s, %s", serial ? "serial" : "printer", name) << serial << markup << movesOn;
        }
    }
}

// A page of the service that moves on at once (replaces itself in its load handler, refreshes
// after 0 s, submits a form on load, navigates while parsing) still outputs its receipt: each
// page's receipt comes out once, in the order of the pages.
void tst_Receipts::pagesThatMoveOn()
{
    QFETCH(bool, serial);
    QFETCH(QByteArray, first);
    QFETCH(bool, movesOn);
    if (!serial)
        TESSARO_REQUIRE_PRIVATE_CUPS();
    const QString element = serial ? QStringLiteral("PrintInvoiceData") : QStringLiteral("PrintInvoiceDataHTML");
    const QStringList receipts = serial
            ? QStringList{QStringLiteral("R1;"), QStringLiteral("R2;"), QStringLiteral("R3;")}
            : QStringList{htmlReceipt(1), htmlReceipt(2), htmlReceipt(3)};

    PtyPair printer;
    Shell shell;
    QVERIFY(serial ? startSerialShell(shell, printer) : startPrinterShell(shell, QStringLiteral("TessaroRoll")));
    first.replace("ID", element.toUtf8()).replace("RECEIPT", scriptString(receipts.at(0)));
    shell.environment.service.route(QStringLiteral("/first"), ServiceReply::html(salePage({}, {}, first)));
    shell.environment.service.route(QStringLiteral("/second"), ServiceReply::html(salePage(element, receipts.at(1))));
    shell.environment.service.route(QStringLiteral("/third"), ServiceReply::html(salePage(element, receipts.at(2))));

    const int before = CupsJobs::available() ? CupsJobs::lastJobId() : 0;
    QSignalSpy finished(shell.view, &QWebEngineView::loadFinished);
    shell.view->setUrl(shell.environment.service.url(QStringLiteral("/first")));
    if (movesOn) {
        QTRY_COMPARE_WITH_TIMEOUT(shell.view->url().path(), QStringLiteral("/second"), kLoadTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(shellMark(shell.view), QStringLiteral("true"), kLoadTimeout);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), kLoadTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(shellMark(shell.view), QStringLiteral("true"), kLoadTimeout);
        QVERIFY(shell.open(QStringLiteral("/second")));
    }
    // A last page: once its receipt is out, anything the pages before it output is out too.
    QVERIFY(shell.open(QStringLiteral("/third")));

    if (serial) {
        QTRY_COMPARE_WITH_TIMEOUT(printer.received(), QByteArray("R1;R2;R3;"), kLoadTimeout);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(CupsJobs::jobsAfter(before).size(), 3, 3 * kPrintTimeout);
    const QList<CupsJobs::Job> jobs = CupsJobs::jobsAfter(before);
    for (int i = 0; i < 3; ++i) {
        const QString text = PdfDocument(CupsJobs::document(jobs.at(i).id)).text();
        for (int number = 1; number <= 3; ++number)
            QCOMPARE(text.contains(QStringLiteral("Ra\u010dun %1").arg(number)), number == i + 1);
    }
}

// The byte form's cases are ReceiptBytes' own (tst_receiptport); this is the road from the page to
// the printer, with every kind of character on it at once: Latin-1, a character beyond it, ESC
// sequences, zero bytes, and 64 KiB in all, which arrive exactly, with nothing added.
void tst_Receipts::serialReceiptArrivesExactly()
{
    QString receipt = QString(QStringLiteral("Caf\u00e9 Ra\u010dun\n\x1b@\x1b!\x08TOTAL\x1b!") + QChar(0)
                              + QStringLiteral("\npaper cut \x1dV") + QChar(0) + QStringLiteral("done\n"));
    QByteArray bytes("Caf\xe9 Ra?un\n\x1b@\x1b!\x08TOTAL\x1b!\x00\npaper cut \x1dV\0done\n", 43);
    while (receipt.size() < 64 * 1024) {
        const int i = receipt.size();
        const char16_t unit = i % 64 == 63 ? u'\n' : char16_t(0x20 + (i % 0xDF));
        receipt.append(QChar(unit));
        bytes.append(static_cast<char>(unit));
    }
    PtyPair printer;
    Shell shell;
    QVERIFY(startSerialShell(shell, printer));
    shell.environment.service.route(QStringLiteral("/sale"), ServiceReply::html(salePage(QStringLiteral("PrintInvoiceData"), receipt)));

    const DebugLog log;
    QVERIFY(shell.open(QStringLiteral("/sale")));
    QTRY_COMPARE_WITH_TIMEOUT(printer.received(), bytes, kLoadTimeout);
    // A pseudo-terminal asserts no DSR: the printer counts as switched off, the bytes go all the same.
    QVERIFY(log.lines().contains(QStringLiteral("nije upaljeno")));
    QVERIFY(!log.lines().contains(QStringLiteral("nisam upisao nista")));
}

void tst_Receipts::reloadOutputsAgain()
{
    PtyPair printer;
    Shell shell;
    QVERIFY(startSerialShell(shell, printer));
    shell.environment.service.route(QStringLiteral("/sale"), ServiceReply::html(salePage(QStringLiteral("PrintInvoiceData"), QStringLiteral("R1\n"))));

    QVERIFY(shell.open(QStringLiteral("/sale")));
    QTRY_COMPARE_WITH_TIMEOUT(printer.received(), QByteArray("R1\n"), kLoadTimeout);
    shell.view->reload();
    QTRY_COMPARE_WITH_TIMEOUT(printer.received(), QByteArray("R1\nR1\n"), kLoadTimeout);
}

void tst_Receipts::downloadFromReceiptPageOutputsOnce_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("disposition");

    QTest::newRow("PDF") << QByteArray("application/pdf") << QByteArray();
    QTest::newRow("zip attachment") << QByteArray("application/zip")
                                    << QByteArray("attachment; filename=\"export.zip\"");
}

// A link to something the view does not display ends its navigation with a failed load while
// the receipt page stays in view: that receipt (and any cash drawer command in it) is not output
// a second time.
void tst_Receipts::downloadFromReceiptPageOutputsOnce()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, disposition);
    PtyPair printer;
    Shell shell;
    QVERIFY(startSerialShell(shell, printer));
    const QByteArray body = contentType + " document";
    ServiceReply document = ServiceReply::bytes(contentType, body);
    if (!disposition.isEmpty())
        document.headers.append({"Content-Disposition", disposition});
    shell.environment.service.route(QStringLiteral("/documents/latest"), document);
    shell.environment.service.route(QStringLiteral("/sale"), ServiceReply::html(salePage(
            QStringLiteral("PrintInvoiceData"), QStringLiteral("R1\x1bp\x00\x19\xfa\n")).replace(
            "</body>", "<a id=\"document\" href=\"/documents/latest\">Document</a></body>")));
    shell.environment.service.route(QStringLiteral("/next"), ServiceReply::html(salePage(QStringLiteral("PrintInvoiceData"), QStringLiteral("next"))));
    RecordingOpener opener;

    const QByteArray receipt("R1\x1bp\x00\x19\xfa\n", 8);
    QVERIFY(shell.open(QStringLiteral("/sale")));
    QTRY_COMPARE_WITH_TIMEOUT(printer.received(), receipt, kLoadTimeout);

    QSignalSpy finished(shell.view, &QWebEngineView::loadFinished);
    evaluate(shell.view, QStringLiteral("document.getElementById('document').click()"));
    QTRY_COMPARE_WITH_TIMEOUT(opener.opened.size(), 1, kLoadTimeout);
    QCOMPARE(opener.opened.first().content, body);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kLoadTimeout);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(shell.view->url(), shell.environment.service.url(QStringLiteral("/sale")));
    // The page takes scripts in order: once this one has answered, the capture after that load
    // has run on the receipt page.
    QCOMPARE(evaluate(shell.view, QStringLiteral("document.getElementById('PrintInvoiceData').value.length")),
             QStringLiteral("8"));

    QVERIFY(shell.open(QStringLiteral("/next")));
    QTRY_COMPARE_WITH_TIMEOUT(printer.received(), receipt + "next", kLoadTimeout);
}

// Pages whose receipt must not reach the printer. Each is followed by a page of the service with
// a receipt "next": the printer must get exactly that, and nothing from the page before.
void tst_Receipts::nothingOutput_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<bool>("foreignOrigin");

    QTest::newRow("serial mode ignores PrintInvoiceDataHTML")
            << salePage(QStringLiteral("PrintInvoiceDataHTML"), htmlReceipt()) << false;
    QTest::newRow("receipt element that is no form field")
            << salePage({}, {}, "<div id=\"PrintInvoiceData\">abc</div>") << false;
    QTest::newRow("empty receipt") << salePage(QStringLiteral("PrintInvoiceData"), QString()) << false;
    QTest::newRow("page of another origin") << salePage(QStringLiteral("PrintInvoiceData"), QStringLiteral("open drawer\x1bp\x00\x19\xfa")) << true;
}

void tst_Receipts::nothingOutput()
{
    QFETCH(QByteArray, page);
    QFETCH(bool, foreignOrigin);
    PtyPair printer;
    Shell shell;
    QVERIFY(startSerialShell(shell, printer));
    shell.environment.service.route(QStringLiteral("/page"), ServiceReply::html(page));
    shell.environment.service.route(QStringLiteral("/next"), ServiceReply::html(salePage(QStringLiteral("PrintInvoiceData"), QStringLiteral("next"))));

    // The same page from a second service on another port is of another origin.
    LocalService other;
    other.route(QStringLiteral("/page"), ServiceReply::html(page));
    QVERIFY(other.start());

    const DebugLog log;
    QVERIFY(shell.open(foreignOrigin ? other.url(QStringLiteral("/page")).toString() : QStringLiteral("/page")));
    QVERIFY(shell.open(QStringLiteral("/next")));
    QTRY_COMPARE_WITH_TIMEOUT(printer.received(), QByteArray("next"), kLoadTimeout);
    if (foreignOrigin) {
        QCOMPARE(other.requestsFor(QStringLiteral("/page")).size(), 1);
        QVERIFY(log.lines().contains(QStringLiteral("receipt not output: the page of %1 is not the service's").arg(other.baseUrl())));
    }
}

void tst_Receipts::shellMarkedOnEveryLoad_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::newRow("page without receipt") << salePage({}, {});
    QTest::newRow("page with a receipt") << salePage(QStringLiteral("PrintInvoiceData"), QStringLiteral("x"));
}

void tst_Receipts::shellMarkedOnEveryLoad()
{
    QFETCH(QByteArray, page);
    PtyPair printer;
    Shell shell;
    QVERIFY(startSerialShell(shell, printer));
    shell.environment.service.route(QStringLiteral("/page"), ServiceReply::html(page));

    // open() waits for IsShell to read "true"; a second load of the same page is marked anew.
    QVERIFY(shell.open(QStringLiteral("/page")));
    // Waiting for the reload's own finish: right after reload() the old document may still be in
    // view, already marked.
    QSignalSpy finished(shell.view, &QWebEngineView::loadFinished);
    shell.view->reload();
    QVERIFY(finished.wait(kLoadTimeout));
    QTRY_COMPARE_WITH_TIMEOUT(shellMark(shell.view), QStringLiteral("true"), kLoadTimeout);
}

// A load that ends in failure (here: stopped while an image is still on its way) is handled like
// one that succeeded, on whatever the frame then holds.
void tst_Receipts::failedLoadIsHandledAlike()
{
    PtyPair printer;
    Shell shell;
    QVERIFY(startSerialShell(shell, printer));
    ServiceReply slowImage = ServiceReply::bytes("image/png", QByteArray());
    slowImage.delay = std::chrono::seconds(20);
    shell.environment.service.route(QStringLiteral("/slow.png"), slowImage);
    shell.environment.service.route(QStringLiteral("/sale"), ServiceReply::html(salePage(
            QStringLiteral("PrintInvoiceData"), QStringLiteral("stopped"), {}).replace("</body>", "<img src=\"/slow.png\"></body>")));

    QSignalSpy finished(shell.view, &QWebEngineView::loadFinished);
    shell.view->setUrl(shell.environment.service.url(QStringLiteral("/sale")));
    QTRY_VERIFY_WITH_TIMEOUT(!shell.environment.service.requestsFor(QStringLiteral("/slow.png")).isEmpty(), kLoadTimeout);
    QVERIFY(finished.isEmpty());
    shell.view->stop();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kLoadTimeout);
    QCOMPARE(finished.at(0).at(0).toBool(), false);

    QTRY_COMPARE_WITH_TIMEOUT(printer.received(), QByteArray("stopped"), kLoadTimeout);
    QCOMPARE(shellMark(shell.view), QStringLiteral("true"));
    QVERIFY(shell.window->findChild<QProgressBar *>()->isHidden());
}

// A port that cannot be opened drops the receipt quietly; the next receipt opens the port anew.
void tst_Receipts::unopenablePortThenNextReceipt()
{
    Shell shell;
    QVERIFY(shell.environment.isReady());
    const QString fifo = shell.environment.workDir.filePath(QStringLiteral("printer.fifo"));
    shell.environment.workDir.setSetting(QString::fromLatin1(Config::kUseSerialPort), true);
    shell.environment.workDir.setSetting(QString::fromLatin1(Config::kPrinterPort), fifo);
    QVERIFY(shell.start());
    shell.environment.service.route(QStringLiteral("/first"), ServiceReply::html(salePage(QStringLiteral("PrintInvoiceData"), QStringLiteral("first"))));
    shell.environment.service.route(QStringLiteral("/second"), ServiceReply::html(salePage(QStringLiteral("PrintInvoiceData"), QStringLiteral("second"))));

    // No device of that name yet. The receipt is written on the port's thread: its failure is
    // known before the printer appears.
    auto *output = shell.window->findChild<ReceiptOutput *>();
    QVERIFY(output);
    QSignalSpy outcomes(output, &ReceiptOutput::receiptStatus);
    QVERIFY(shell.open(QStringLiteral("/first")));
    QTRY_VERIFY_WITH_TIMEOUT(!outcomes.isEmpty(), kLoadTimeout);
    QCOMPARE(outcomes.first().first().value<ReceiptStatus>().level, ReceiptStatus::Level::Failed);

    // Now the printer is there: a FIFO, a device that is no terminal.
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    QByteArray received;
    QVERIFY(shell.open(QStringLiteral("/second")));
    QTRY_VERIFY_WITH_TIMEOUT([&] {
        char buffer[256];
        const ssize_t count = ::read(reader, buffer, sizeof buffer);
        if (count > 0)
            received.append(buffer, count);
        return received == "second";
    }(), kLoadTimeout);
    ::close(reader);
}

// A receipt printer that takes no byte (a paper jam, a held line): the window's thread goes on
// with its events while the receipt waits on its port, the receipt fails with the usual text,
// and the next receipt, to a printer that works, goes out.
void tst_Receipts::stalledPrinterHoldsNothingUp()
{
    // A terminal whose other end never reads.
    const int stuck = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(stuck >= 0);
    const auto closeStuck = qScopeGuard([stuck] { ::close(stuck); });
    QVERIFY(::grantpt(stuck) == 0 && ::unlockpt(stuck) == 0);
    PtyPair working;
    QVERIFY(working.isOpen());

    Shell shell;
    QVERIFY(shell.startSerial(QString::fromLocal8Bit(::ptsname(stuck))));
    shell.environment.service.route(QStringLiteral("/big"), ServiceReply::html(salePage(
            QStringLiteral("PrintInvoiceData"), QString(256 * 1024, QLatin1Char('x')))));
    shell.environment.service.route(QStringLiteral("/next"), ServiceReply::html(salePage(QStringLiteral("PrintInvoiceData"), QStringLiteral("next"))));

    ReceiptIndicator *indicator = StatusBarControls::receiptIndicator(*shell.window);
    QVERIFY(indicator);
    const EventLoopWatch watch;
    QVERIFY(shell.open(QStringLiteral("/big")));
    QTRY_COMPARE_WITH_TIMEOUT(indicator->status().text, QStringLiteral("Ra\u010dun nije ispisan: nisu poslani svi podaci"),
                              kLoadTimeout);
    // Far below the port's limit for a pause (5 s): the window never waited for the printer.
    QVERIFY2(watch.longestPause() < 1500, qPrintable(QStringLiteral("held up for %1 ms").arg(watch.longestPause())));

    shell.environment.workDir.setSetting(QString::fromLatin1(Config::kPrinterPort), working.slavePath());
    DialogWatcher watcher([](Settings *dialog) {
        QTest::mouseClick(dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    });
    QTest::mouseClick(StatusBarControls::settingsButton(*shell.window), Qt::LeftButton);
    QCOMPARE(watcher.opened(), 1);
    QVERIFY(shell.open(QStringLiteral("/next")));
    QTRY_COMPARE_WITH_TIMEOUT(working.received(), QByteArray("next"), kLoadTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(indicator->status().level, ReceiptStatus::Level::Warning, kLoadTimeout);
}

// The demo service's plain-text sale, after signing in, as an operator would see it.
void tst_Receipts::demoSaleReachesThePrinter()
{
    PtyPair printer;
    Shell shell;
    DemoSite::install(shell.environment.service);
    QVERIFY(startSerialShell(shell, printer));

    QVERIFY(shell.open(QStringLiteral("/accounts/login")));
    evaluate(shell.view, QStringLiteral("document.forms[0].submit()"));
    QTRY_COMPARE_WITH_TIMEOUT(shell.view->url().path(), QStringLiteral("/home"), kLoadTimeout);
    QVERIFY(shell.open(QStringLiteral("/sales/text")));

    QTRY_VERIFY_WITH_TIMEOUT(printer.received().endsWith(QByteArray("\x1dV\0", 3)), kLoadTimeout);
    const QByteArray bytes = printer.received();
    QVERIFY(bytes.startsWith("\x1b@\x1b!0Caf\xe9 Tessaro"));
    QVERIFY(bytes.contains("Th\xe9 \xe0 la menthe"));
    QCOMPARE(evaluate(shell.view, QStringLiteral("document.getElementById('shellNote').textContent")),
             QStringLiteral("The desktop shell has the receipt."));
}

void tst_Receipts::htmlReceiptMeetsThePaper_data()
{
    QTest::addColumn<QString>("printerName");       // printerPort in settings.ini
    QTest::addColumn<double>("receiptLength");      // mm
    QTest::addColumn<QString>("queue");             // where the job must go
    QTest::addColumn<QSizeF>("pageSize");           // mm, of every page
    QTest::addColumn<int>("minPages");
    QTest::addColumn<int>("maxPages");

    const QSizeF a4(210, 297);
    QTest::newRow("short receipt on the roll: cut to its length")
            << "TessaroRoll" << 40.0 << "TessaroRoll" << QSizeF(80, 40) << 1 << 1;
    QTest::newRow("receipt 3 x the roll's longest length: several pages")
            << "TessaroRoll" << 900.0 << "TessaroRoll" << QSizeF(80, 300) << 3 << 4;
    QTest::newRow("short receipt on the A4 office printer: an A4 page")
            << "OfficeDefault" << 40.0 << "OfficeDefault" << a4 << 1 << 1;
    QTest::newRow("short receipt on the A6 printer: an A6 page")
            << "TessaroReceipt" << 40.0 << "TessaroReceipt" << QSizeF(105, 148) << 1 << 1;
    QTest::newRow("unknown printer: the default queue")
            << "Kitchen" << 40.0 << "OfficeDefault" << a4 << 1 << 1;
    QTest::newRow("name in other letter case: the default queue")
            << "tessaroroll" << 40.0 << "OfficeDefault" << a4 << 1 << 1;
}

// Page → one job on the chosen queue: a vector PDF (text stays text) on paper as wide as the
// queue's media and, on a roll, as long as the receipt; edge to edge on a printer chosen by name.
void tst_Receipts::htmlReceiptMeetsThePaper()
{
    TESSARO_REQUIRE_PRIVATE_CUPS();
    QFETCH(QString, printerName);
    QFETCH(double, receiptLength);
    QFETCH(QString, queue);
    QFETCH(QSizeF, pageSize);
    QFETCH(int, minPages);
    QFETCH(int, maxPages);
    Shell shell;
    QVERIFY(startPrinterShell(shell, printerName));
    shell.environment.service.route(QStringLiteral("/sale"), ServiceReply::html(salePage(
            QStringLiteral("PrintInvoiceDataHTML"), htmlReceipt(1002, receiptLength))));

    const int before = CupsJobs::lastJobId();
    QVERIFY(shell.open(QStringLiteral("/sale")));
    QTRY_COMPARE_WITH_TIMEOUT(CupsJobs::jobsAfter(before).size(), 1, kPrintTimeout);
    const CupsJobs::Job job = CupsJobs::jobsAfter(before).constFirst();
    QCOMPARE(job.queue, queue);
    QCOMPARE(job.title, QStringLiteral("Racun"));

    const PdfDocument document(CupsJobs::document(job.id));
    QVERIFY(document.isPdf());
    const QList<QSizeF> pages = document.pageSizes();
    QVERIFY2(pages.size() >= minPages && pages.size() <= maxPages, qPrintable(describe(pages)));
    for (const QSizeF &page : pages)
        QVERIFY2(sameSize(page, pageSize), qPrintable(describe(pages)));
    QVERIFY2(document.text().contains(QStringLiteral("Ra\u010dun 1002")), qPrintable(document.text()));
    QVERIFY(document.imagePpi().isEmpty());

    // A printer chosen by name prints from the very edge; the default one keeps its border.
    const double left = inkLeftEdge(document);
    if (queue == printerName)
        QVERIFY2(left >= 0 && left <= 1, qPrintable(QString::number(left)));
    else
        QVERIFY2(left >= 5, qPrintable(QString::number(left)));

    // The job itself asks for the page's size on the roll (or the printer feeds its default
    // length whatever the document says); office printers keep their default media.
    const CupsJobs::Media media = CupsJobs::media(job.id);
    if (queue == QLatin1String("TessaroRoll"))
        QVERIFY2(media.asked && sameSize(media.size, pageSize), qPrintable(media.text));
    else
        QVERIFY2(!media.asked, qPrintable(media.text));
}

// Pages finish faster than the printer: the receipts print one after the other, in order, each
// with its own content.
void tst_Receipts::burstPrintsInOrder()
{
    TESSARO_REQUIRE_PRIVATE_CUPS();
    Shell shell;
    QVERIFY(startPrinterShell(shell, QStringLiteral("TessaroRoll")));
    for (int number = 1; number <= 3; ++number) {
        shell.environment.service.route(QStringLiteral("/sale%1").arg(number), ServiceReply::html(salePage(
                QStringLiteral("PrintInvoiceDataHTML"), htmlReceipt(number, 30 + 10 * number))));
    }

    const int before = CupsJobs::lastJobId();
    for (int number = 1; number <= 3; ++number)
        QVERIFY(shell.open(QStringLiteral("/sale%1").arg(number)));
    QTRY_COMPARE_WITH_TIMEOUT(CupsJobs::jobsAfter(before).size(), 3, 3 * kPrintTimeout);
    const QList<CupsJobs::Job> jobs = CupsJobs::jobsAfter(before);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(jobs.at(i).queue, QStringLiteral("TessaroRoll"));
        const PdfDocument document(CupsJobs::document(jobs.at(i).id));
        for (int number = 1; number <= 3; ++number)
            QCOMPARE(document.text().contains(QStringLiteral("Ra\u010dun %1").arg(number)), number == i + 1);
        QVERIFY(sameSize(document.pageSizes().value(0), QSizeF(80, 40 + 10 * i)));
    }
}

// One off-screen page lays out every receipt, each on the printer it arrived with, even when the
// owner has replaced that printer meanwhile.
void tst_Receipts::onePageServesEveryReceipt()
{
    TESSARO_REQUIRE_PRIVATE_CUPS();
    ReceiptPrinter receipts;
    QSignalSpy printed(&receipts, &ReceiptPrinter::receiptPrinted);
    const QStringList queues = {QStringLiteral("TessaroRoll"), QStringLiteral("TessaroReceipt"), QStringLiteral("TessaroRoll")};

    const int before = CupsJobs::lastJobId();
    for (int i = 0; i < queues.size(); ++i) {
        auto printer = std::make_shared<ReceiptQueue>(queues.at(i));
        receipts.print(htmlReceipt(i + 1), printer);
        printer.reset();
    }
    QCOMPARE(receipts.pending(), 3);
    QTRY_COMPARE_WITH_TIMEOUT(CupsJobs::jobsAfter(before).size(), 1, kPrintTimeout);
    const QList<QWebEnginePage *> pages = receipts.findChildren<QWebEnginePage *>();
    QCOMPARE(pages.size(), 1);
    const QPointer<QWebEnginePage> page = pages.first();

    QTRY_COMPARE_WITH_TIMEOUT(printed.size(), 3, 3 * kPrintTimeout);
    QCOMPARE(receipts.pending(), 0);
    const QList<CupsJobs::Job> jobs = CupsJobs::jobsAfter(before);
    QCOMPARE(jobs.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(jobs.at(i).queue, queues.at(i));
        QVERIFY(PdfDocument(CupsJobs::document(jobs.at(i).id)).text().contains(QStringLiteral("Ra\u010dun %1").arg(i + 1)));
        QVERIFY(printed.at(i).at(0).value<PrintJobOutcome>().succeeded());
    }
    QCOMPARE(receipts.findChildren<QWebEnginePage *>(), QList<QWebEnginePage *>{page.data()});
}

void tst_Receipts::slowResourcesStillPrint_data()
{
    QTest::addColumn<QString>("head");
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("cutShort");         // the load is not waited for to its end

    QTest::newRow("broken image") << QString() << QStringLiteral("<img src=\"{service}/missing.png\">") << false;
    QTest::newRow("stylesheet that takes too long")
            << QStringLiteral("<link rel=\"stylesheet\" href=\"{service}/slow.css\">") << QString() << true;
}

// A receipt whose resources fail or take too long prints all the same, after a bounded wait,
// and the receipt behind it is not held up.
void tst_Receipts::slowResourcesStillPrint()
{
    TESSARO_REQUIRE_PRIVATE_CUPS();
    QFETCH(QString, head);
    QFETCH(QString, body);
    QFETCH(bool, cutShort);
    LocalService service;
    service.route(QStringLiteral("/missing.png"), ServiceReply::html("Not found", 404));
    ServiceReply slow = ServiceReply::bytes("text/css", "body{color:#000}");
    // Longer than a receipt may take at all: a receipt that waited for it would be given up.
    slow.delay = Output::kReceiptRenderTimeout + std::chrono::seconds(15);
    service.route(QStringLiteral("/slow.css"), slow);
    QVERIFY(service.start());
    head.replace(QStringLiteral("{service}"), service.baseUrl());
    body.replace(QStringLiteral("{service}"), service.baseUrl());

    ReceiptPrinter receipts;
    receipts.setLoadTimeout(std::chrono::milliseconds(1000));
    QSignalSpy printed(&receipts, &ReceiptPrinter::receiptPrinted);
    auto roll = std::make_shared<ReceiptQueue>(QStringLiteral("TessaroRoll"));
    const int before = CupsJobs::lastJobId();
    receipts.print(htmlReceipt(1, 40, head).replace(QStringLiteral("</body>"), body + QStringLiteral("</body>")), roll);
    receipts.print(htmlReceipt(2), roll);

    QTRY_COMPARE_WITH_TIMEOUT(printed.size(), 2, 2 * kPrintTimeout);
    QVERIFY(printed.at(0).at(0).value<PrintJobOutcome>().succeeded());
    QVERIFY(printed.at(1).at(0).value<PrintJobOutcome>().succeeded());
    const QList<CupsJobs::Job> jobs = CupsJobs::jobsAfter(before);
    QCOMPARE(jobs.size(), 2);
    QVERIFY(PdfDocument(CupsJobs::document(jobs.at(0).id)).text().contains(QStringLiteral("Ra\u010dun 1")));
    QVERIFY(PdfDocument(CupsJobs::document(jobs.at(1).id)).text().contains(QStringLiteral("Ra\u010dun 2")));
    // The resource was asked for; the slow one was still under way when the receipt printed.
    QCOMPARE(service.requestsFor(QStringLiteral("/slow.css")).size(), cutShort ? 1 : 0);
    QCOMPARE(service.requestsFor(QStringLiteral("/missing.png")).size(), cutShort ? 0 : 1);
    // The queue the printing system named is kept for the next receipt on the printer.
    QVERIFY(roll->known());
}

// A receipt whose page never finishes (a script that never ends) is given up after a bounded
// time; its page goes with it and the next receipt prints on a fresh one.
void tst_Receipts::hungReceiptIsGivenUp()
{
    TESSARO_REQUIRE_PRIVATE_CUPS();
    ReceiptPrinter receipts;
    receipts.setLoadTimeout(std::chrono::milliseconds(500));
    // Room for the next receipt to start a fresh page on a loaded machine.
    receipts.setPrintTimeout(std::chrono::milliseconds(10000));
    QSignalSpy printed(&receipts, &ReceiptPrinter::receiptPrinted);
    auto roll = std::make_shared<ReceiptQueue>(QStringLiteral("TessaroRoll"));

    const DebugLog log;
    const int before = CupsJobs::lastJobId();
    receipts.print(htmlReceipt(1, 40, QStringLiteral("<script>for (;;) {}</script>")), roll);
    QTRY_COMPARE(receipts.findChildren<QWebEnginePage *>().size(), 1);
    const QPointer<QWebEnginePage> hung = receipts.findChildren<QWebEnginePage *>().first();
    receipts.print(htmlReceipt(2), roll);

    QTRY_COMPARE_WITH_TIMEOUT(printed.size(), 1, kPrintTimeout);
    const PrintJobOutcome given = printed.at(0).at(0).value<PrintJobOutcome>();
    QCOMPARE(given.state, PrintJobOutcome::State::TimedOut);
    QCOMPARE(given.queue, QStringLiteral("TessaroRoll"));
    QCOMPARE(given.jobId, 0);
    QVERIFY(log.lines().contains(QStringLiteral("receipt not printed: not rendered within 10000 ms; its page is replaced")));
    QTRY_VERIFY(hung.isNull());

    QTRY_COMPARE_WITH_TIMEOUT(printed.size(), 2, kPrintTimeout);
    QVERIFY(printed.at(1).at(0).value<PrintJobOutcome>().succeeded());
    const QList<CupsJobs::Job> jobs = CupsJobs::jobsAfter(before);
    QCOMPARE(jobs.size(), 1);
    QVERIFY(PdfDocument(CupsJobs::document(jobs.at(0).id)).text().contains(QStringLiteral("Ra\u010dun 2")));
}

// The limits the tests above shorten, as the product has them: a receipt's load 10 s, its whole
// rendering 30 s, one exchange with the printing system 10 s.
void tst_Receipts::defaultLimits()
{
    const ReceiptPrinter receipts;
    QCOMPARE(qint64(receipts.loadTimeout().count()), qint64(10000));
    QCOMPARE(qint64(receipts.printTimeout().count()), qint64(30000));
    QCOMPARE(qint64(receipts.printingSystemTimeout().count()), qint64(10000));
}

void tst_Receipts::jobOutcome_data()
{
    QTest::addColumn<QString>("queue");
    QTest::addColumn<PrintJobOutcome::State>("state");
    QTest::addColumn<QString>("jobState");
    QTest::addColumn<QString>("reason");        // one of the reasons reported ("" : none asked for)
    QTest::addColumn<int>("followMs");          // how long a job may take to start printing; 0: the default

    QTest::newRow("good job: completed") << "TessaroRoll" << PrintJobOutcome::State::Completed << "completed" << "" << 0;
    QTest::newRow("device cannot be written: failed, cancelled")
            << "TessaroBroken" << PrintJobOutcome::State::Failed << "canceled" << "" << 0;
    QTest::newRow("stopped queue: failed, the queue paused, cancelled")
            << "TessaroStopped" << PrintJobOutcome::State::Failed << "canceled" << "paused" << 0;
    QTest::newRow("held job not started in time: failed, cancelled")
            << "TessaroHeld" << PrintJobOutcome::State::Failed << "canceled" << "job-hold-until-specified" << 1500;
}

// Each job is followed to its end, and the end is reported with the printer's reasons; a job
// reported as not printed is cancelled at that moment, so nothing of it is left in the queue to
// print later; a failed job does not hold up the next receipt.
void tst_Receipts::jobOutcome()
{
    TESSARO_REQUIRE_PRIVATE_CUPS();
    QFETCH(QString, queue);
    QFETCH(PrintJobOutcome::State, state);
    QFETCH(QString, jobState);
    QFETCH(QString, reason);
    QFETCH(int, followMs);
    ReceiptPrinter receipts;
    if (followMs > 0)
        receipts.setJobFollowTimeout(std::chrono::milliseconds(followMs));
    QSignalSpy printed(&receipts, &ReceiptPrinter::receiptPrinted);

    const DebugLog log;
    const int before = CupsJobs::lastJobId();
    receipts.print(htmlReceipt(1), std::make_shared<ReceiptQueue>(queue));
    receipts.print(htmlReceipt(2), std::make_shared<ReceiptQueue>(QStringLiteral("TessaroRoll")));
    QTRY_COMPARE_WITH_TIMEOUT(printed.size(), 2, 2 * kPrintTimeout);

    const QList<CupsJobs::Job> jobs = CupsJobs::jobsAfter(before);
    QCOMPARE(jobs.size(), 2);
    PrintJobOutcome outcome;
    PrintJobOutcome next;
    for (const QList<QVariant> &arguments : printed) {
        const PrintJobOutcome reported = arguments.at(0).value<PrintJobOutcome>();
        (reported.jobId == jobs.at(0).id ? outcome : next) = reported;
    }
    QCOMPARE(outcome.jobId, jobs.at(0).id);
    QCOMPARE(outcome.queue, queue);
    QCOMPARE(outcome.state, state);
    QCOMPARE(outcome.jobState, jobState);
    if (!reason.isEmpty())
        QVERIFY2(outcome.reasons.contains(reason), qPrintable(outcome.reasons.join(u',')));
    if (state == PrintJobOutcome::State::Completed) {
        QVERIFY(log.has({QStringLiteral("receipt job %1 on %2 completed").arg(outcome.jobId).arg(queue)}));
        QCOMPARE(CupsJobs::job(outcome.jobId).state, int(IPP_JSTATE_COMPLETED));
    } else {
        QVERIFY(!outcome.detail.isEmpty());
        QVERIFY(log.has({QStringLiteral("receipt job %1 on %2 failed").arg(outcome.jobId).arg(queue)}));
        QCOMPARE(CupsJobs::job(outcome.jobId).state, int(IPP_JSTATE_CANCELED));
    }

    QCOMPARE(next.jobId, jobs.at(1).id);
    QVERIFY(next.succeeded());
}

void tst_Receipts::silentSchedulerHoldsNothingUp_data()
{
    QTest::addColumn<bool>("queueKnown");       // the printer was looked up before the scheduler fell silent
    QTest::addColumn<int>("printTimeout");      // ms for the receipt to reach its PDF; 0: the default
    QTest::addColumn<PrintJobOutcome::State>("state");
    QTest::addColumn<QString>("queue");
    QTest::addColumn<QString>("detail");

    QTest::newRow("queue lookup unanswered")
            << false << 0 << PrintJobOutcome::State::Failed << QString()
            << QStringLiteral("the printing system did not answer within 2000 ms");
    QTest::newRow("queue lookup outlasts the receipt's time")
            << false << 3000 << PrintJobOutcome::State::TimedOut << QString()
            << QStringLiteral("the printing system did not answer within 3000 ms");
    QTest::newRow("job unanswered")
            << true << 0 << PrintJobOutcome::State::Failed << QStringLiteral("TessaroRoll")
            << QStringLiteral("no job made: the printing system did not answer within 2000 ms");
}

// A scheduler that takes the connection and never answers holds up neither the window's thread
// nor the receipts: the receipt fails after the exchange's timeout (or its own, if shorter), and
// meanwhile this thread runs its events as usual.
void tst_Receipts::silentSchedulerHoldsNothingUp()
{
    TESSARO_REQUIRE_PRIVATE_CUPS();
    QFETCH(bool, queueKnown);
    QFETCH(int, printTimeout);
    QFETCH(PrintJobOutcome::State, state);
    QFETCH(QString, queue);
    QFETCH(QString, detail);
    constexpr std::chrono::milliseconds kExchangeTimeout(2000);

    auto roll = std::make_shared<ReceiptQueue>(QStringLiteral("TessaroRoll"));
    if (queueKnown)
        QVERIFY(roll->queue().isValid());
    const int before = CupsJobs::lastJobId();
    // The receipt printer asks the scheduler this thread names.
    ThreadScheduler scheduler(SchedulerSocket::Answer::Never);
    QVERIFY(scheduler.isListening());
    // The web engine starts with the first page of the process, which takes this thread a while.
    delete new QWebEnginePage;

    const DebugLog log;
    ReceiptPrinter receipts;
    receipts.setPrintingSystemTimeout(kExchangeTimeout);
    if (printTimeout > 0) {
        // Laid out at once, so that it is the printing system's answer that the receipt waits for.
        receipts.setLoadTimeout(std::chrono::milliseconds(200));
        receipts.setPrintTimeout(std::chrono::milliseconds(printTimeout));
    }
    QSignalSpy printed(&receipts, &ReceiptPrinter::receiptPrinted);

    // This thread hands the receipt over and then only runs its events. An exchange with the
    // scheduler on it would hold its loop up for a whole timeout.
    const EventLoopWatch watch;
    receipts.print(htmlReceipt(1), roll);
    QTRY_COMPARE_WITH_TIMEOUT(printed.size(), 1, kPrintTimeout);
    // The outcome may end a hold-up before the next tick would have shown it.
    const qint64 longestPause = watch.longestPause();

    const PrintJobOutcome outcome = printed.at(0).at(0).value<PrintJobOutcome>();
    QCOMPARE(outcome.state, state);
    QCOMPARE(outcome.queue, queue);
    QCOMPARE(outcome.detail, detail);
    QCOMPARE(outcome.jobId, 0);
    QVERIFY(scheduler.connections() > 0);
    // The page's own work on this thread stops the ticks for far less than a timeout.
    QVERIFY2(longestPause < kExchangeTimeout.count() * 3 / 4, qPrintable(QStringLiteral("held up for %1 ms").arg(longestPause)));
    QVERIFY(log.lines().contains(queueKnown ? QStringLiteral("receipt job 0 on TessaroRoll failed: ") + detail
                                            : QStringLiteral("receipt not printed: ") + detail));

    // Nothing went to the scheduler that answers.
    cupsSetServer(nullptr);
    QCOMPARE(CupsJobs::lastJobId(), before);
}

// Closing (the receipt printer goes with the window) still sends the receipt that is being
// rendered, and only that one; its job is then left to the printing system, not followed.
void tst_Receipts::closingSendsTheReceiptBeingRendered()
{
    TESSARO_REQUIRE_PRIVATE_CUPS();
    auto roll = std::make_shared<ReceiptQueue>(QStringLiteral("TessaroRoll"));
    const DebugLog log;
    const int before = CupsJobs::lastJobId();
    {
        ReceiptPrinter receipts;
        receipts.print(htmlReceipt(7), roll);
        receipts.print(htmlReceipt(8), roll);
    }

    // Made and sent before the receipt printer was gone.
    const QList<CupsJobs::Job> jobs = CupsJobs::jobsAfter(before);
    QCOMPARE(jobs.size(), 1);
    QCOMPARE(jobs.at(0).queue, QStringLiteral("TessaroRoll"));
    QVERIFY(PdfDocument(CupsJobs::document(jobs.at(0).id)).text().contains(QStringLiteral("Ra\u010dun 7")));
    QVERIFY(log.lines().contains(QStringLiteral("1 receipt(s) not printed: the window closed")));
    QVERIFY2(log.lines().contains(QStringLiteral("receipt job(s) %1 on TessaroRoll no longer followed: the window closed")
                                          .arg(jobs.at(0).id)), qPrintable(log.lines().join(u'\n')));
}

// The application's end (the loop quits, as closing the window or TERM make it) finishes the
// window's receipt that is being rendered before the loop's caller goes on, not later in a
// destructor.
void tst_Receipts::quittingSendsTheWindowsReceiptBeingRendered()
{
    TESSARO_REQUIRE_PRIVATE_CUPS();
    Shell shell;
    QVERIFY(startPrinterShell(shell, QStringLiteral("TessaroRoll")));
    // The receipt's style sheet keeps it in rendering for a while.
    ServiceReply slow = ServiceReply::bytes("text/css", "body{color:#000}");
    slow.delay = std::chrono::milliseconds(1500);
    shell.environment.service.route(QStringLiteral("/slow.css"), slow);
    const QString head = QStringLiteral("<link rel=\"stylesheet\" href=\"%1\">")
                                 .arg(shell.environment.service.url(QStringLiteral("/slow.css")).toString());
    shell.environment.service.route(QStringLiteral("/sale"), ServiceReply::html(salePage(
            QStringLiteral("PrintInvoiceDataHTML"), htmlReceipt(9, 40, head))));
    auto *receipts = shell.window->findChild<ReceiptPrinter *>();
    QVERIFY(receipts);

    const DebugLog log;
    const int before = CupsJobs::lastJobId();
    QVERIFY(shell.open(QStringLiteral("/sale")));
    QTRY_COMPARE_WITH_TIMEOUT(receipts->pending(), 1, kPrintTimeout);
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QApplication::exec();

    // Sent while the application ended, before its loop's caller went on.
    const QList<CupsJobs::Job> jobs = CupsJobs::jobsAfter(before);
    QCOMPARE(jobs.size(), 1);
    QVERIFY(PdfDocument(CupsJobs::document(jobs.at(0).id)).text().contains(QStringLiteral("Ra\u010dun 9")));
    QVERIFY2(!log.lines().contains(QStringLiteral("receipt not printed: still being rendered while the window closed")),
             qPrintable(log.lines().join(u'\n')));
}

void tst_Receipts::receiptPageWarmedOnceStarted_data()
{
    QTest::addColumn<bool>("serial");
    QTest::newRow("printer mode: made once started") << false;
    QTest::newRow("serial mode: never made") << true;
}

// The off-screen page of HTML receipts is made once the start page has loaded and the update
// check is over, never while its dialog is open; in serial mode it is not made at all.
void tst_Receipts::receiptPageWarmedOnceStarted()
{
    QFETCH(bool, serial);
    if (!serial)
        TESSARO_REQUIRE_PRIVATE_CUPS();
    PtyPair printer;
    ShellEnvironment environment;
    QVERIFY(environment.isReady() && printer.isOpen());
    environment.workDir.setSetting(QString::fromLatin1(Config::kUseSerialPort), serial);
    environment.workDir.setSetting(QString::fromLatin1(Config::kPrinterPort),
                                   serial ? printer.slavePath() : QStringLiteral("TessaroRoll"));
    // An update check that takes a while: the start page has loaded long before its dialog closes.
    ServiceReply noUpdate = ServiceReply::json(R"({"version":0,"files":[]})");
    noUpdate.delay = std::chrono::milliseconds(2500);
    environment.service.route(QStringLiteral("/updates/checkForUpdates"), noUpdate);

    // Receipt pages are those whose parent is the receipt printer: not the window's own page.
    const auto receiptPages = [] {
        int count = 0;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            for (const ReceiptPrinter *receipts : widget->findChildren<ReceiptPrinter *>())
                count += int(receipts->findChildren<QWebEnginePage *>().size());
        }
        return count;
    };
    bool checkedDuringDialog = false;
    int pagesDuringDialog = -1;
    QPointer<QWebEngineView> view;
    QElapsedTimer sinceStartPage;
    QTimer during;
    during.setInterval(20);
    connect(&during, &QTimer::timeout, this, [&] {
        if (!view) {
            for (QWidget *widget : QApplication::allWidgets()) {
                if (widget->objectName() == QLatin1String("webView")) {
                    view = qobject_cast<QWebEngineView *>(widget);
                    connect(view, &QWebEngineView::loadFinished, this, [&] { sinceStartPage.start(); });
                }
            }
            return;
        }
        bool dialogOpen = false;
        for (QWidget *widget : QApplication::topLevelWidgets())
            dialogOpen = dialogOpen || (widget->inherits("Updates") && widget->isVisible());
        // A while after the start page has loaded, with the dialog still open.
        if (dialogOpen && sinceStartPage.isValid() && sinceStartPage.elapsed() > 300) {
            pagesDuringDialog = receiptPages();
            checkedDuringDialog = true;
            during.stop();
        }
    });
    during.start();
    const std::unique_ptr<MainWindow> window = Startup::openWindow();
    during.stop();
    QVERIFY(window);
    QVERIFY(checkedDuringDialog);
    QCOMPARE(pagesDuringDialog, 0);
    if (serial) {
        QTest::qWait(500);
        QCOMPARE(receiptPages(), 0);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(receiptPages(), 1, kLoadTimeout);
    }
}

QTEST_MAIN(tst_Receipts)
#include "tst_receipts.moc"
