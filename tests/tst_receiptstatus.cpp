/*
 * Checks the wording and severity that ReceiptStatus derives from two sources: the result of
 * writing to a port and the outcome of a job in the printing system. Table rows supply the inputs
 * together with the expected level, short text and detail; the test functions build a PortResult
 * or PrintJobOutcome from a row, convert it and compare. The detail is compared as text with one
 * statement per line, so order and number of statements count as much as wording. Two further
 * tests cover the status while a job is printing and the layout of the tooltip. No printer or port
 * is touched, as the results are filled in by hand.
 */
#include "output/printing/printjoboutcome.h"
#include "output/receiptstatus.h"

#include <QtTest>

// Qt Test keeps table cells by meta type, so these types, used as columns in the tables below, are
// registered with it. The macro has to stand outside any namespace, which is why it comes before
// the anonymous one.
Q_DECLARE_METATYPE(ReceiptStatus::Level)
Q_DECLARE_METATYPE(PortOutcome)
Q_DECLARE_METATYPE(PrinterStatus)
Q_DECLARE_METATYPE(PrintJobOutcome::State)
Q_DECLARE_METATYPE(PortFailure)

namespace {

// Builds a printer status from a few words so that a table row stays readable. With the conditions
// left out, all five flags are false and the answer alone describes the printer.
PrinterStatus printerSays(PrinterStatus::Answer answer, const QString &conditions = QString())
{
    PrinterStatus status;
    status.answer = answer;
    // The words are found by substring search, so their order and separators do not matter. A word
    // not looked for here is ignored without notice and leaves its flag false. For example,
    // "offline cover" sets offline and coverOpen and clears the other three.
    status.offline = conditions.contains(QLatin1String("offline"));
    status.coverOpen = conditions.contains(QLatin1String("cover"));
    // Neither "paper-end" nor "near-end" contains the other, so the two flags can be set
    // independently. A shorter word such as "end" would match both.
    status.paperEnd = conditions.contains(QLatin1String("paper-end"));
    status.paperNearEnd = conditions.contains(QLatin1String("near-end"));
    status.error = conditions.contains(QLatin1String("error"));
    return status;
}

} // namespace

// What the operator reads about a receipt: the level, the short text and the tooltip's detail,
// for every way a receipt can end on a port or in the printing system.
class tst_ReceiptStatus : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with its _data twin by name: the twin runs first to fill the table,
    // then the test runs once per row. Renaming one without the other breaks the pair.
    void fromPort_data();
    void fromPort();
    void whyNotOpened_data();
    void whyNotOpened();
    void fromPrintJob_data();
    void fromPrintJob();
    void printing();
    void toolTipHasTheTimeAndTheDetail();
};

void tst_ReceiptStatus::fromPort_data()
{
    // The rows below stream their cells in exactly this column order and with these types; a
    // mismatch stops the test at run time, not at compile time. fromPort() fetches the cells by
    // these names.
    QTest::addColumn<QString>("port");
    QTest::addColumn<PortOutcome>("outcome");
    QTest::addColumn<bool>("dsr");
    QTest::addColumn<PrinterStatus>("printer");
    QTest::addColumn<ReceiptStatus::Level>("level");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("detail");

    using Outcome = PortOutcome;
    using Level = ReceiptStatus::Level;
    using Answer = PrinterStatus::Answer;
    // Left as constructed, for the rows where the printer's own answer plays no part: their
    // expected detail has no line about a reply or its absence.
    const PrinterStatus notAsked;

    QTest::newRow("written with DSR") << "/dev/ttyUSB0" << Outcome::Written << true << notAsked
            << Level::Sent << QStringLiteral("Račun poslan") << QStringList{"Poslano na /dev/ttyUSB0."};
    // Without a printer answer, the missing DSR signal lowers a completed write from Sent to
    // Warning, and the detail gains a second line telling the operator what to check.
    QTest::newRow("written without DSR") << "/dev/ttyUSB0" << Outcome::Written << false << notAsked
            << Level::Warning << QStringLiteral("Račun poslan: pisač ne javlja spremnost")
            << QStringList{"Poslano na /dev/ttyUSB0.", "Pisač ne javlja spremnost (DSR): provjerite je li uključen i spojen."};
    // A fixed name is followed in the detail by the device it maps to, here COM2 with /dev/ttyS1,
    // while the short text keeps the name alone. A port given as a path, as in the next row,
    // appears without parentheses.
    QTest::newRow("port cannot be opened, fixed name") << "COM2" << Outcome::NotOpened << false << notAsked
            << Level::Failed << QStringLiteral("Račun nije ispisan: ne mogu otvoriti COM2")
            << QStringList{QStringLiteral("COM2 (/dev/ttyS1) ne postoji, zauzet je ili nije uređaj.")};
    QTest::newRow("port cannot be opened, path") << "/dev/usb/lp3" << Outcome::NotOpened << false << notAsked
            << Level::Failed << QStringLiteral("Račun nije ispisan: ne mogu otvoriti /dev/usb/lp3")
            << QStringList{QStringLiteral("/dev/usb/lp3 ne postoji, zauzet je ili nije uređaj.")};
    QTest::newRow("no port chosen") << "" << Outcome::NotOpened << false << notAsked
            << Level::Failed << QStringLiteral("Račun nije ispisan: port nije odabran")
            << QStringList{QStringLiteral("U postavkama nije odabran port.")};
    QTest::newRow("not all bytes") << "LPT1" << Outcome::WriteFailed << false << notAsked
            << Level::Failed << QStringLiteral("Račun nije ispisan: nisu poslani svi podaci")
            << QStringList{QStringLiteral("Pisač na LPT1 (/dev/lp0) nije primio sve podatke.")};
    // The failed write keeps the short text even though the printer gives a cause; paper end is
    // added as a second detail line.
    QTest::newRow("not all bytes, printer out of paper") << "/dev/ttyACM0" << Outcome::WriteFailed << true
            << printerSays(Answer::Answered, "offline paper-end")
            << Level::Failed << QStringLiteral("Račun nije ispisan: nisu poslani svi podaci")
            << QStringList{QStringLiteral("Pisač na /dev/ttyACM0 nije primio sve podatke."), QStringLiteral("Pisač javlja: nema papira.")};
    // An answer without conditions outweighs the missing DSR signal: the level is Sent and the
    // hint about DSR is absent.
    QTest::newRow("printer answers ready, no DSR") << "/dev/usb/lp0" << Outcome::Written << false
            << printerSays(Answer::Answered)
            << Level::Sent << QStringLiteral("Račun poslan") << QStringList{"Poslano na /dev/usb/lp0.", QStringLiteral("Pisač je spreman.")};
    // The offline flag counts even when the answer is NoAnswer. It turns a completed write into
    // Failed and takes the place of both the DSR hint and the line about the unanswered query.
    QTest::newRow("printer offline, cause unknown") << "/dev/ttyUSB0" << Outcome::Written << false
            << printerSays(Answer::NoAnswer, "offline")
            << Level::Failed << QStringLiteral("Pisač javlja: nije spreman (offline)")
            << QStringList{"Poslano na /dev/ttyUSB0.", QStringLiteral("Pisač javlja: nije spreman (offline).")};
    // Offline is set too but not reported, because the open cover already explains it. The bare
    // offline text is for the case where no cause is known.
    QTest::newRow("cover open") << "/dev/ttyUSB0" << Outcome::Written << true
            << printerSays(Answer::Answered, "offline cover")
            << Level::Failed << QStringLiteral("Pisač javlja: otvoren poklopac")
            << QStringList{"Poslano na /dev/ttyUSB0.", QStringLiteral("Pisač javlja: otvoren poklopac.")};
    // Three of the four flags become words, in a fixed order: paper end, cover, paper near end.
    // The short text takes the first, the detail lists all three, and offline is dropped as
    // explained by the others.
    QTest::newRow("paper end and cover open: paper first") << "/dev/ttyUSB0" << Outcome::Written << true
            << printerSays(Answer::Answered, "offline cover paper-end near-end")
            << Level::Failed << QStringLiteral("Pisač javlja: nema papira")
            << QStringList{"Poslano na /dev/ttyUSB0.", QStringLiteral("Pisač javlja: nema papira, otvoren poklopac, papir pri kraju.")};
    QTest::newRow("printer error") << "/dev/ttyUSB0" << Outcome::Written << true
            << printerSays(Answer::Answered, "offline error")
            << Level::Failed << QStringLiteral("Pisač javlja: greška pisača")
            << QStringList{"Poslano na /dev/ttyUSB0.", QStringLiteral("Pisač javlja: greška pisača.")};
    // Low paper does not stop a receipt, so the text still says it was sent and the level is
    // Warning. DSR is false here, yet the printer has answered, so no hint about it appears.
    QTest::newRow("paper near end") << "/dev/ttyUSB0" << Outcome::Written << false
            << printerSays(Answer::Answered, "near-end")
            << Level::Warning << QStringLiteral("Račun poslan: papir pri kraju")
            << QStringList{"Poslano na /dev/ttyUSB0.", QStringLiteral("Pisač javlja: papir pri kraju.")};
    QTest::newRow("no answer, DSR") << "/dev/ttyUSB0" << Outcome::Written << true << printerSays(Answer::NoAnswer)
            << Level::Warning << QStringLiteral("Račun poslan: stanje pisača nepoznato")
            << QStringList{"Poslano na /dev/ttyUSB0.", QStringLiteral("Pisač nije odgovorio na upit o stanju.")};
    // Two warnings meet. The DSR one wins the short text, and the detail keeps both after the line
    // on where the data went, DSR before the unanswered query.
    QTest::newRow("no answer, no DSR") << "/dev/ttyUSB0" << Outcome::Written << false << printerSays(Answer::NoAnswer)
            << Level::Warning << QStringLiteral("Račun poslan: pisač ne javlja spremnost")
            << QStringList{"Poslano na /dev/ttyUSB0.",
                           "Pisač ne javlja spremnost (DSR): provjerite je li uključen i spojen.",
                           QStringLiteral("Pisač nije odgovorio na upit o stanju.")};
}

void tst_ReceiptStatus::fromPort()
{
    QFETCH(QString, port);
    QFETCH(PortOutcome, outcome);
    QFETCH(bool, dsr);
    QFETCH(PrinterStatus, printer);
    QFETCH(ReceiptStatus::Level, level);
    QFETCH(QString, text);
    QFETCH(QStringList, detail);

    PortResult result;
    result.outcome = outcome;
    result.dataSetReady = dsr;
    result.printerStatus = printer;
    const ReceiptStatus status = ReceiptStatus::fromPort(port, result);
    QCOMPARE(status.level, level);
    QCOMPARE(status.text, text);
    // Splitting at line breaks makes a failure point to the statement that differs. An empty
    // detail would split into one empty string, not into an empty list.
    QCOMPARE(status.detail.split(u'\n'), detail);
}

void tst_ReceiptStatus::whyNotOpened_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<PortFailure>("failure");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("detail");

    using Failure = PortFailure;
    // The short text carries the cause in parentheses after the chosen name; the detail is a full
    // sentence and also shows the mapped device. Here each detail is a single line, so the column
    // is a plain string.
    QTest::newRow("no permission") << "COM2" << Failure::NoPermission
            << QStringLiteral("Račun nije ispisan: ne mogu otvoriti COM2 (nema dozvole)")
            << QStringLiteral("Korisnik nema dozvolu otvoriti COM2 (/dev/ttyS1).");
    QTest::newRow("no such device") << "/dev/usb/lp3" << Failure::NoSuchDevice
            << QStringLiteral("Račun nije ispisan: ne mogu otvoriti /dev/usb/lp3 (nema uređaja)")
            << QStringLiteral("/dev/usb/lp3 ne postoji ili pisač nije priključen.");
    QTest::newRow("in use") << "/dev/ttyUSB0" << Failure::InUse
            << QStringLiteral("Račun nije ispisan: ne mogu otvoriti /dev/ttyUSB0 (koristi ga drugi program)")
            << QStringLiteral("/dev/ttyUSB0 koristi drugi program.");
    QTest::newRow("not a device") << "/home/till/printer.txt" << Failure::NotADevice
            << QStringLiteral("Račun nije ispisan: ne mogu otvoriti /home/till/printer.txt (nije uređaj)")
            << QStringLiteral("/home/till/printer.txt nije uređaj.");
    // The failure is handed in ready-made, so this row covers the wording for a bad address and
    // not the parsing that detects one.
    QTest::newRow("address that does not parse") << "tcp://printer:0" << Failure::BadAddress
            << QStringLiteral("Račun nije ispisan: ne mogu otvoriti tcp://printer:0 (neispravna adresa)")
            << QStringLiteral("tcp://printer:0 nije ispravna adresa mrežnog pisača (tcp://RAČUNALO ili tcp://RAČUNALO:PORT).");
    QTest::newRow("host not known") << "tcp://printer" << Failure::UnknownHost
            << QStringLiteral("Račun nije ispisan: ne mogu otvoriti tcp://printer (nepoznato računalo)")
            << QStringLiteral("Računalo iz tcp://printer nije pronađeno.");
    QTest::newRow("refused") << "tcp://10.0.0.5" << Failure::Refused
            << QStringLiteral("Račun nije ispisan: ne mogu otvoriti tcp://10.0.0.5 (odbija vezu)")
            << QStringLiteral("Pisač na tcp://10.0.0.5 odbija vezu.");
    QTest::newRow("no answer") << "tcp://10.0.0.5:9101" << Failure::NoAnswer
            << QStringLiteral("Račun nije ispisan: ne mogu otvoriti tcp://10.0.0.5:9101 (ne odgovara)")
            << QStringLiteral("Pisač na tcp://10.0.0.5:9101 ne odgovara.");
}

// Why a port cannot be opened, in the status bar and the tooltip.
void tst_ReceiptStatus::whyNotOpened()
{
    QFETCH(QString, port);
    QFETCH(PortFailure, failure);
    QFETCH(QString, text);
    QFETCH(QString, detail);

    // The outcome keeps its default, and the expected texts rely on that default being treated as
    // a port that was not opened.
    PortResult result;
    result.failure = failure;
    const ReceiptStatus status = ReceiptStatus::fromPort(port, result);
    QCOMPARE(status.level, ReceiptStatus::Level::Failed);
    QCOMPARE(status.text, text);
    QCOMPARE(status.detail, detail);
}

void tst_ReceiptStatus::fromPrintJob_data()
{
    QTest::addColumn<PrintJobOutcome::State>("state");
    QTest::addColumn<QStringList>("reasons");
    QTest::addColumn<QString>("jobDetail");
    QTest::addColumn<ReceiptStatus::Level>("level");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("detail");

    using State = PrintJobOutcome::State;
    using Level = ReceiptStatus::Level;
    // First detail line in each row of this table. The name in it has to match the queue that
    // fromPrintJob() sets.
    const QString queue = QStringLiteral("Pisač: Blagajna.");

    QTest::newRow("completed") << State::Completed << QStringList() << QString()
            << Level::Sent << QStringLiteral("Račun poslan") << QStringList{queue};
    // The keyword "none" means there is no reason, so the result equals that of an empty list and
    // the word never reaches the detail.
    QTest::newRow("completed, reason none") << State::Completed << QStringList{"none"} << QString()
            << Level::Sent << QStringLiteral("Račun poslan") << QStringList{queue};
    // Printer reasons may end in -report, -warning or -error. Known ones are recognised with or
    // without the ending: media-low-report here and media-low-warning further down give the same
    // text.
    QTest::newRow("completed, paper low") << State::Completed << QStringList{"media-low-report"} << QString()
            << Level::Warning << QStringLiteral("Račun poslan: papir pri kraju")
            << QStringList{queue, QStringLiteral("Pisač javlja: papir pri kraju.")};
    // An unrecognised keyword does not raise the level of a completed job. It is passed on
    // unchanged in the detail, where it can still help with diagnosis.
    QTest::newRow("completed, unknown reason only in the detail")
            << State::Completed << QStringList{"cups-waiting-for-job-completed"} << QString()
            << Level::Sent << QStringLiteral("Račun poslan")
            << QStringList{queue, QStringLiteral("Pisač javlja: cups-waiting-for-job-completed.")};
    // The detail runs from the queue through the printer's reasons to the job's own message, which
    // stays out of the short text.
    QTest::newRow("failed: paper out") << State::Failed << QStringList{"media-empty-error"} << QStringLiteral("job aborted")
            << Level::Failed << QStringLiteral("Račun nije ispisan: nema papira")
            << QStringList{queue, QStringLiteral("Pisač javlja: nema papira."), "job aborted"};
    QTest::newRow("failed: media needed") << State::Failed << QStringList{"media-needed-warning"} << QString()
            << Level::Failed << QStringLiteral("Račun nije ispisan: nema papira")
            << QStringList{queue, QStringLiteral("Pisač javlja: nema papira.")};
    QTest::newRow("failed: offline") << State::Failed << QStringList{"offline-report"} << QString()
            << Level::Failed << QStringLiteral("Račun nije ispisan: nije spreman (offline)")
            << QStringList{queue, QStringLiteral("Pisač javlja: nije spreman (offline).")};
    QTest::newRow("failed: cover open") << State::Failed << QStringList{"cover-open-warning"} << QString()
            << Level::Failed << QStringLiteral("Račun nije ispisan: otvoren poklopac")
            << QStringList{queue, QStringLiteral("Pisač javlja: otvoren poklopac.")};
    QTest::newRow("failed: door open") << State::Failed << QStringList{"door-open"} << QString()
            << Level::Failed << QStringLiteral("Račun nije ispisan: otvoren poklopac")
            << QStringList{queue, QStringLiteral("Pisač javlja: otvoren poklopac.")};
    QTest::newRow("failed: stopped queue") << State::Failed << QStringList{"paused"} << QString()
            << Level::Failed << QStringLiteral("Račun nije ispisan: red ispisa je zaustavljen")
            << QStringList{queue, QStringLiteral("Pisač javlja: red ispisa je zaustavljen.")};
    // Five reasons give four texts, as media-empty-error and media-needed both mean no paper. They
    // are ordered by urgency and not by arrival: "paused" comes first in the input but third in
    // the detail, and low paper comes last.
    QTest::newRow("failed: the most pressing reason first, each text once")
            << State::Failed << QStringList{"paused", "media-low-warning", "cover-open-error", "media-empty-error", "media-needed"}
            << QString() << Level::Failed << QStringLiteral("Račun nije ispisan: nema papira")
            << QStringList{queue, QStringLiteral("Pisač javlja: nema papira, otvoren poklopac, red ispisa je zaustavljen, papir pri kraju.")};
    // With no known reason to name, the short text falls back to a general failure. The keyword
    // keeps its -error ending in the detail.
    QTest::newRow("failed: unknown reason keyword in the detail")
            << State::Failed << QStringList{"marker-supply-empty-error"} << QString()
            << Level::Failed << QStringLiteral("Račun nije ispisan: ispis nije uspio")
            << QStringList{queue, QStringLiteral("Pisač javlja: marker-supply-empty-error.")};
    QTest::newRow("failed: no reason, the job's own words")
            << State::Failed << QStringList() << QStringLiteral("the print did not reach the printer")
            << Level::Failed << QStringLiteral("Račun nije ispisan: ispis nije uspio")
            << QStringList{queue, "the print did not reach the printer"};
    // A timeout is ranked as Failed, but the text says that printing was not confirmed, not that
    // the receipt was not printed: the job may still finish.
    QTest::newRow("timed out") << State::TimedOut << QStringList() << QStringLiteral("still printing after 120000 ms")
            << Level::Failed << QStringLiteral("Ispis računa nije potvrđen")
            << QStringList{queue, "still printing after 120000 ms"};
    // A known reason is appended to the timeout text after a colon. The job has no message of its
    // own, and no blank line is left for it.
    QTest::newRow("timed out, printer offline") << State::TimedOut << QStringList{"offline-report"} << QString()
            << Level::Failed << QStringLiteral("Ispis računa nije potvrđen: nije spreman (offline)")
            << QStringList{queue, QStringLiteral("Pisač javlja: nije spreman (offline).")};
}

void tst_ReceiptStatus::fromPrintJob()
{
    QFETCH(PrintJobOutcome::State, state);
    QFETCH(QStringList, reasons);
    QFETCH(QString, jobDetail);
    QFETCH(ReceiptStatus::Level, level);
    QFETCH(QString, text);
    QFETCH(QStringList, detail);

    // The queue is the same for all rows, so it is set here and is not a table column.
    PrintJobOutcome outcome;
    outcome.state = state;
    outcome.queue = QStringLiteral("Blagajna");
    outcome.reasons = reasons;
    outcome.detail = jobDetail;
    const ReceiptStatus status = ReceiptStatus::fromPrintJob(outcome);
    QCOMPARE(status.level, level);
    QCOMPARE(status.text, text);
    QCOMPARE(status.detail.split(u'\n'), detail);
}

void tst_ReceiptStatus::printing()
{
    // A job still in progress has no outcome yet, so the queue name is all this status is built
    // from.
    const ReceiptStatus status = ReceiptStatus::printing(QStringLiteral("Blagajna"));
    QCOMPARE(status.level, ReceiptStatus::Level::Printing);
    QCOMPARE(status.text, QStringLiteral("Račun se ispisuje…"));
    QCOMPARE(status.detail, QStringLiteral("Pisač: Blagajna. Čeka se kraj ispisa."));
}

void tst_ReceiptStatus::toolTipHasTheTimeAndTheDetail()
{
    // The status takes its time from the clock when it is created. Reading the clock on both sides
    // gives bounds that hold however slow the machine is, where an exact time could not be
    // expected.
    const QDateTime before = QDateTime::currentDateTime();
    PortResult result;
    const ReceiptStatus status = ReceiptStatus::fromPort(QStringLiteral("/dev/ttyUSB0"), result);
    const QDateTime after = QDateTime::currentDateTime();
    QVERIFY(status.time >= before && status.time <= after);

    const QStringList lines = status.toolTip().split(u'\n');
    // One line for the time and text plus one for the detail. The count holds because a default
    // result gives a one-line detail; a result with more statements would give a longer tooltip.
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0), status.time.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") + status.text);
    QCOMPARE(lines.at(1), status.detail);
}

// Starts the tests with a core application and no GUI, so no display is needed. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_ReceiptStatus)
#include "tst_receiptstatus.moc"
