/*
 * Checks the two steps that lead from a printer name to a receipt's page. media() asks a private
 * CUPS through PrintQueue::find which queue a name leads to and what paper it has; paper() hands
 * queues built by queueOf to ReceiptPaper::forReceipt, so it needs no printing system. The steps
 * share the named flag: a queue found by its name gets a page without margins, while the default
 * printer, used as a fallback, keeps its own. Lengths are in millimetres.
 */
#include "output/printing/printqueue.h"
#include "output/printing/receiptpaper.h"
#include "support/cupsjobs.h"

#include <QtTest>

Q_DECLARE_METATYPE(PrintQueue)

namespace {

// The default tolerance, in mm, is a little more than one point (25.4 / 72, about 0.35 mm), so a
// size rounded to whole points still matches.
bool near(double a, double b, double tolerance = 0.5)
{
    return qAbs(a - b) <= tolerance;
}

// Leaving out the two lengths describes a queue that takes no custom lengths.
PrintQueue queueOf(const QSizeF &media, const QMarginsF &margins, bool named, double minLength = 0,
                   double maxLength = 0)
{
    PrintQueue queue;
    queue.name = queue.destination = QStringLiteral("Queue");
    queue.named = named;
    queue.mediaSize = media;
    queue.mediaMargins = margins;
    queue.minCustomLength = minLength;
    queue.maxCustomLength = maxLength;
    return queue;
}

} // namespace

// What the printing system says about a queue's paper, and the page a receipt is given on it.
class tst_PrintQueue : public QObject
{
    Q_OBJECT

private slots:
    void media_data();
    void media();
    void paper_data();
    void paper();
};

void tst_PrintQueue::media_data()
{
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<QString>("queueName");
    QTest::addColumn<bool>("named");
    QTest::addColumn<QSizeF>("mediaSize");          // mm
    QTest::addColumn<double>("maxCustomLength");    // mm, 0: no custom lengths

    QTest::newRow("roll printer") << "TessaroRoll" << "TessaroRoll" << true << QSizeF(80, 297) << 300.0;
    QTest::newRow("A6 printer") << "TessaroReceipt" << "TessaroReceipt" << true << QSizeF(105, 148) << 0.0;
    QTest::newRow("A4 printer by name") << "OfficeDefault" << "OfficeDefault" << true << QSizeF(210, 297) << 0.0;
    // The same queue as in the row above, but reached without its name, so named is false; that
    // flag decides about margins in paper().
    QTest::newRow("no name: the default") << "" << "OfficeDefault" << false << QSizeF(210, 297) << 0.0;
    QTest::newRow("unknown name: the default") << "Kitchen" << "OfficeDefault" << false << QSizeF(210, 297) << 0.0;
    // Names match exactly, so a difference in case counts as an unknown name.
    QTest::newRow("other letter case: the default") << "tessaroroll" << "OfficeDefault" << false << QSizeF(210, 297) << 0.0;
}

void tst_PrintQueue::media()
{
    TESSARO_REQUIRE_PRIVATE_CUPS();
    QFETCH(QString, wanted);
    QFETCH(QString, queueName);
    QFETCH(bool, named);
    QFETCH(QSizeF, mediaSize);
    QFETCH(double, maxCustomLength);

    const PrintQueue queue = PrintQueue::find(wanted);
    QVERIFY(queue.isValid());
    QCOMPARE(queue.name, queueName);
    QCOMPARE(queue.destination, queueName);
    QCOMPARE(queue.named, named);
    QVERIFY2(near(queue.mediaSize.width(), mediaSize.width()) && near(queue.mediaSize.height(), mediaSize.height()),
             qPrintable(QStringLiteral("%1 x %2 mm").arg(queue.mediaSize.width()).arg(queue.mediaSize.height())));
    QCOMPARE(queue.takesCustomLengths(), maxCustomLength > 0);
    QVERIFY(near(queue.maxCustomLength, maxCustomLength));
    // A shortest length is checked only where custom lengths exist; here that is the roll, with 10
    // mm.
    if (maxCustomLength > 0)
        QVERIFY(near(queue.minCustomLength, 10));
}

void tst_PrintQueue::paper_data()
{
    QTest::addColumn<PrintQueue>("queue");
    QTest::addColumn<double>("contentLength");      // mm
    QTest::addColumn<QSizeF>("pageSize");
    QTest::addColumn<QMarginsF>("margins");
    QTest::addColumn<QString>("mediaOption");

    const QSizeF roll(80, 297);
    const QSizeF a4(210, 297);
    const QMarginsF a4Border(6.35, 12.7, 6.35, 12.7);
    const PrintQueue namedRoll = queueOf(roll, {}, true, 10, 300);

    // Lengths in whole points, rounded up.
    const auto points = [](int count) { return count * 25.4 / 72; };
    // 57.2 mm is 162.1 points, so the page gets 163, which is 57.5028 mm. Rounding down would make
    // the page shorter than the receipt.
    QTest::newRow("roll: as long as the receipt, whole points up")
            << namedRoll << 57.2 << QSizeF(80, points(163)) << QMarginsF() << "Custom.80x57.5028mm";
    QTest::newRow("roll: 40 mm is 113.4 points")
            << namedRoll << 40.0 << QSizeF(80, points(114)) << QMarginsF() << "Custom.80x40.2167mm";
    // The upper limit is rounded down instead: 300 mm is 850.4 points, and 851 would be 300.2 mm,
    // more than the printer takes.
    QTest::newRow("roll: longer than it cuts, pages of its longest length")
            << namedRoll << 900.0 << QSizeF(80, points(850)) << QMarginsF() << "Custom.80x299.861mm";
    // 10 mm is 28.3 points; 28 would fall below the shortest length, so it becomes 29.
    QTest::newRow("roll: shorter than it cuts, its shortest length")
            << namedRoll << 3.0 << QSizeF(80, points(29)) << QMarginsF() << "Custom.80x10.2306mm";
    QTest::newRow("roll: length unknown, its default page")
            << namedRoll << 0.0 << roll << QMarginsF() << "";
    // 50.5 mm of content plus 3 above and 4 below is 57.5 mm, just under 163 points.
    QTest::newRow("roll as default printer: its border added to the length")
            << queueOf(roll, QMarginsF(2, 3, 2, 4), false, 10, 300) << 50.5 << QSizeF(80, points(163))
            << QMarginsF(2, 3, 2, 4) << "Custom.80x57.5028mm";
    // Without custom lengths the content length has no effect: the page is the queue's own and no
    // media option is set.
    QTest::newRow("A4 by name: A4, no margins")
            << queueOf(a4, a4Border, true) << 57.2 << a4 << QMarginsF() << "";
    QTest::newRow("A4 as default printer: A4 with its border")
            << queueOf(a4, a4Border, false) << 57.2 << a4 << a4Border << "";
    // A default QSizeF is invalid (-1 x -1), and A4 stands in for it.
    QTest::newRow("queue without media: A4")
            << queueOf(QSizeF(), QMarginsF(), true, 0, 0) << 57.2 << a4 << QMarginsF() << "";
}

void tst_PrintQueue::paper()
{
    QFETCH(PrintQueue, queue);
    QFETCH(double, contentLength);
    QFETCH(QSizeF, pageSize);
    QFETCH(QMarginsF, margins);
    QFETCH(QString, mediaOption);

    const ReceiptPaper paper = ReceiptPaper::forReceipt(queue, contentLength);
    // QSizeF compares with a fuzzy tolerance, so rounding in the last digits of the point
    // conversion does not matter.
    QCOMPARE(paper.pageSize, pageSize);
    QCOMPARE(paper.margins, margins);
    // This one is compared as text, so the number format counts too: six significant digits, as in
    // 57.5028 and 299.861.
    QCOMPARE(paper.mediaOption, mediaOption);
}

QTEST_GUILESS_MAIN(tst_PrintQueue)
#include "tst_printqueue.moc"
