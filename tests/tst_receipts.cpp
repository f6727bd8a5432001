#include "app/mainwindow.h"
#include "config/configkeys.h"
#include "demosite.h"
#include "output/receiptprinter.h"
#include "support/cupsjobs.h"
#include "support/debuglog.h"
#include "support/pagescript.h"
#include "support/pdfdocument.h"
#include "support/ptypair.h"
#include "support/receiptshell.h"
#include "support/recordingopener.h"
#include "support/shellenvironment.h"

#include <QPrinter>
#include <QPrinterInfo>
#include <QApplication>
#include <QProgressBar>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kPrintTimeout = 60000;    // a receipt through the web engine and the scheduler

// An HTML receipt with a black band across the top of its first page and the given number of
// pages.
QString htmlReceipt(int pages = 1)
{
    QString html = QStringLiteral("<!DOCTYPE html><html><head><style>"
                                  "html,body{margin:0;padding:0}"
                                  ".band{background:#000;height:15mm;width:100%}"
                                  ".page{break-after:page;font:16pt sans-serif}"
                                  "</style></head><body><div class=\"band\"></div>");
    for (int page = 1; page <= pages; ++page)
        html += QStringLiteral("<div class=\"page\">Ra\u010dun %1 / %2<br>Caf\u00e9 2,50 EUR</div>").arg(page).arg(pages);
    return html + QStringLiteral("</body></html>");
}

} // namespace

// The receipt road from a finished page load to the printer: bytes on a pseudo-terminal in
// serial mode, print jobs in the private CUPS scheduler in printer mode.
class tst_Receipts : public QObject
{
    Q_OBJECT

private slots:
    void serialReceiptArrivesExactly_data();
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

    void demoSaleReachesThePrinter();

    void htmlReceiptPrintedOnNamedQueue();
    void unmatchedPrinterUsesDefault_data();
    void unmatchedPrinterUsesDefault();
    void burstPrintsInOrder();
    void printerReplacedWhilePrinting();
    void failedPrintDoesNotBlockTheNext();
    void stalledPrintGivesWayToTheNext();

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

void tst_Receipts::serialReceiptArrivesExactly_data()
{
    QTest::addColumn<QString>("receipt");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("abc is 61 62 63 and nothing else") << QStringLiteral("abc") << QByteArray("abc");
    QTest::newRow("U+00E9 becomes E9") << QStringLiteral("Caf\u00e9") << QByteArray("Caf\xe9");
    QTest::newRow("U+010D becomes 3F") << QStringLiteral("Ra\u010dun") << QByteArray("Ra?un");
    QTest::newRow("ESC sequences unchanged") << QStringLiteral("\x1b@\x1b!\x08TOTAL\x1b!\x00\n")
                                             << QByteArray("\x1b@\x1b!\x08TOTAL\x1b!\x00\n", 14);
    QTest::newRow("zero byte in the middle passes")
            << QString(QStringLiteral("paper cut \x1dV") + QChar(0) + QStringLiteral("done"))
            << QByteArray("paper cut \x1dV\0done", 17);
    QString longReceipt;
    QByteArray longBytes;
    for (int i = 0; i < 64 * 1024; ++i) {
        const char16_t unit = i % 64 == 63 ? u'\n' : char16_t(0x20 + (i % 0xDF));
        longReceipt.append(QChar(unit));
        longBytes.append(static_cast<char>(unit));
    }
    QTest::newRow("64 KiB arrives whole") << longReceipt << longBytes;
}

void tst_Receipts::serialReceiptArrivesExactly()
{
    QFETCH(QString, receipt);
    QFETCH(QByteArray, bytes);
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

    // No device of that name yet.
    QVERIFY(shell.open(QStringLiteral("/first")));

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

void tst_Receipts::htmlReceiptPrintedOnNamedQueue()
{
    if (!CupsJobs::available())
        QSKIP(CupsJobs::unavailableReason());
    Shell shell;
    QVERIFY(startPrinterShell(shell, QStringLiteral("TessaroReceipt")));
    shell.environment.service.route(QStringLiteral("/sale"), ServiceReply::html(salePage(QStringLiteral("PrintInvoiceDataHTML"), htmlReceipt())));

    const int before = CupsJobs::lastJobId();
    QVERIFY(shell.open(QStringLiteral("/sale")));
    QTRY_COMPARE_WITH_TIMEOUT(CupsJobs::jobsAfter(before).size(), 1, kPrintTimeout);
    const CupsJobs::Job job = CupsJobs::jobsAfter(before).constFirst();
    QCOMPARE(job.queue, QStringLiteral("TessaroReceipt"));

    const PdfDocument document(CupsJobs::document(job.id));
    QVERIFY(document.isPdf());
    QCOMPARE(document.pageCount(), 1);
    // Rasterised at the queue's 203 dpi, not at Qt's 72 dpi.
    const QList<int> ppi = document.imagePpi();
    QVERIFY2(!ppi.isEmpty(), "the printed page carries no picture");
    for (int value : ppi)
        QVERIFY2(qAbs(value - 203) <= 2, qPrintable(QStringLiteral("image at %1 ppi").arg(value)));

    const QImage page = document.firstPage(50);
    QVERIFY(!page.isNull());
    // Not blank, and with no margin: the black band starts in the very corner of the sheet.
    QVERIFY(qGray(page.pixel(1, 1)) < 64);
    QVERIFY(qGray(page.pixel(page.width() - 2, 1)) < 64);
    QVERIFY(qGray(page.pixel(page.width() / 2, page.height() - 2)) > 192);
}

void tst_Receipts::unmatchedPrinterUsesDefault_data()
{
    QTest::addColumn<QString>("printerName");
    QTest::newRow("unknown name") << QStringLiteral("Kitchen");
    QTest::newRow("name in other letter case") << QStringLiteral("tessaroreceipt");
}

void tst_Receipts::unmatchedPrinterUsesDefault()
{
    if (!CupsJobs::available())
        QSKIP(CupsJobs::unavailableReason());
    QFETCH(QString, printerName);
    Shell shell;
    QVERIFY(startPrinterShell(shell, printerName));
    shell.environment.service.route(QStringLiteral("/sale"), ServiceReply::html(salePage(QStringLiteral("PrintInvoiceDataHTML"), htmlReceipt())));

    const int before = CupsJobs::lastJobId();
    QVERIFY(shell.open(QStringLiteral("/sale")));
    QTRY_COMPARE_WITH_TIMEOUT(CupsJobs::jobsAfter(before).size(), 1, kPrintTimeout);
    QCOMPARE(CupsJobs::jobsAfter(before).constFirst().queue, QPrinterInfo::defaultPrinterName());
    QCOMPARE(QPrinterInfo::defaultPrinterName(), QStringLiteral("OfficeDefault"));
}

// Pages finish faster than the printer: the receipts print one after the other, in order.
void tst_Receipts::burstPrintsInOrder()
{
    if (!CupsJobs::available())
        QSKIP(CupsJobs::unavailableReason());
    Shell shell;
    QVERIFY(startPrinterShell(shell, QStringLiteral("TessaroReceipt")));
    for (int pages = 1; pages <= 3; ++pages) {
        shell.environment.service.route(QStringLiteral("/sale%1").arg(pages),
                                        ServiceReply::html(salePage(QStringLiteral("PrintInvoiceDataHTML"), htmlReceipt(pages))));
    }

    const int before = CupsJobs::lastJobId();
    for (int pages = 1; pages <= 3; ++pages)
        QVERIFY(shell.open(QStringLiteral("/sale%1").arg(pages)));
    QTRY_COMPARE_WITH_TIMEOUT(CupsJobs::jobsAfter(before).size(), 3, 3 * kPrintTimeout);
    const QList<CupsJobs::Job> jobs = CupsJobs::jobsAfter(before);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(jobs.at(i).queue, QStringLiteral("TessaroReceipt"));
        QCOMPARE(PdfDocument(CupsJobs::document(jobs.at(i).id)).pageCount(), i + 1);
    }
}

// The owner lets go of the printer (the Settings dialog replaced it) while a receipt prints on
// it: that receipt still comes out there.
void tst_Receipts::printerReplacedWhilePrinting()
{
    if (!CupsJobs::available())
        QSKIP(CupsJobs::unavailableReason());
    ReceiptPrinter receipts;
    QSignalSpy printed(&receipts, &ReceiptPrinter::receiptPrinted);
    auto printer = std::make_shared<QPrinter>(QPrinterInfo::printerInfo(QStringLiteral("TessaroReceipt")),
                                              QPrinter::PrinterResolution);
    QCOMPARE(printer->printerName(), QStringLiteral("TessaroReceipt"));

    const int before = CupsJobs::lastJobId();
    receipts.print(htmlReceipt(), printer);
    printer.reset();
    QTRY_COMPARE_WITH_TIMEOUT(printed.size(), 1, kPrintTimeout);
    QCOMPARE(printed.at(0).at(0).value<PrintJobOutcome>().succeeded(), true);
    QTRY_COMPARE_WITH_TIMEOUT(CupsJobs::jobsAfter(before).size(), 1, kPrintTimeout);
    QCOMPARE(CupsJobs::jobsAfter(before).constFirst().queue, QStringLiteral("TessaroReceipt"));
    QCOMPARE(receipts.pending(), 0);
}

void tst_Receipts::failedPrintDoesNotBlockTheNext()
{
    if (!CupsJobs::available())
        QSKIP(CupsJobs::unavailableReason());
    ReceiptPrinter receipts;
    QSignalSpy printed(&receipts, &ReceiptPrinter::receiptPrinted);
    // A printer that cannot begin a job: its output goes to a folder that does not exist.
    auto broken = std::make_shared<QPrinter>();
    broken->setOutputFormat(QPrinter::PdfFormat);
    broken->setOutputFileName(QStringLiteral("/nonexistent-folder/receipt.pdf"));
    auto working = std::make_shared<QPrinter>(QPrinterInfo::printerInfo(QStringLiteral("TessaroReceipt")),
                                              QPrinter::PrinterResolution);

    const int before = CupsJobs::lastJobId();
    receipts.print(htmlReceipt(), broken);
    receipts.print(htmlReceipt(), working);
    QCOMPARE(receipts.pending(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(printed.size(), 2, 2 * kPrintTimeout);
    QCOMPARE(printed.at(0).at(0).value<PrintJobOutcome>().succeeded(), false);
    QCOMPARE(printed.at(1).at(0).value<PrintJobOutcome>().succeeded(), true);
    QTRY_COMPARE_WITH_TIMEOUT(CupsJobs::jobsAfter(before).size(), 1, kPrintTimeout);
}

// A print that does not finish in time counts as failed and the receipts behind it go ahead; the
// abandoned print still completes on its own printer, and its late end counts for nothing.
void tst_Receipts::stalledPrintGivesWayToTheNext()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const auto pdfPrinter = [&folder](const QString &name) {
        auto printer = std::make_shared<QPrinter>();
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(folder.filePath(name));
        return printer;
    };
    const auto pages = [&folder](const QString &name) {
        QFile file(folder.filePath(name));
        return file.open(QIODevice::ReadOnly) ? PdfDocument(file.readAll()).pageCount() : -1;
    };
    const auto views = [] {
        int count = 0;
        for (QWidget *widget : QApplication::allWidgets())
            count += qobject_cast<QWebEngineView *>(widget) ? 1 : 0;
        return count;
    };

    ReceiptPrinter receipts;
    QSignalSpy printed(&receipts, &ReceiptPrinter::receiptPrinted);
    // Too short for any print.
    receipts.setPrintTimeout(std::chrono::milliseconds(1));
    const DebugLog log;
    receipts.print(htmlReceipt(20), pdfPrinter(QStringLiteral("stalled.pdf")));
    QTRY_COMPARE_WITH_TIMEOUT(printed.size(), 1, kPrintTimeout);
    QCOMPARE(printed.at(0).at(0).value<PrintJobOutcome>().succeeded(), false);
    QCOMPARE(receipts.pending(), 0);
    QVERIFY(log.lines().contains(QStringLiteral("receipt still printing after 1 ms: counted as failed")));

    // The abandoned view goes only once its print has ended, on a printer that was kept for it.
    // (The engine draws one print at a time safely: the next receipt waits for that here.)
    QTRY_COMPARE_WITH_TIMEOUT(views(), 0, kPrintTimeout);
    QCOMPARE(pages(QStringLiteral("stalled.pdf")), 20);
    QCOMPARE(printed.size(), 1);

    receipts.setPrintTimeout(std::chrono::milliseconds(kPrintTimeout));
    receipts.print(htmlReceipt(), pdfPrinter(QStringLiteral("next.pdf")));
    QTRY_COMPARE_WITH_TIMEOUT(printed.size(), 2, kPrintTimeout);
    QCOMPARE(printed.at(1).at(0).value<PrintJobOutcome>().succeeded(), true);
    QCOMPARE(pages(QStringLiteral("next.pdf")), 1);
}

QTEST_MAIN(tst_Receipts)
#include "tst_receipts.moc"
