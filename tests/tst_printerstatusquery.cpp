/*
 * Sends ESC/POS status questions to a simulated printer and checks both the decoded status and the
 * exact bytes the printer received. PtyPair plays the printer: a test gives it replies keyed by
 * question number, opens slavePath() as the till's side, runs the query and compares received().
 * Replies are set before the query starts, because each question waits only a short time for its
 * answer. The earlier tests call PrinterStatusQuery::ask on a bare descriptor; the last two go
 * through ReceiptPort::writeReceipt, where the questions precede the receipt or are left out.
 */
#include "output/ports/printerstatusquery.h"
#include "output/ports/receiptport.h"
#include "support/ptypair.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSerialPort>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

Q_DECLARE_METATYPE(PrinterStatus::Answer)

namespace {

using Answers = QHash<int, QByteArray>;

// DLE EOT n, the real-time status request. The last byte is the question number, and the same
// number is the key of its reply in Answers.
const QByteArray kAskStatus("\x10\x04\x01", 3);
const QByteArray kAskOfflineCause("\x10\x04\x02", 3);
const QByteArray kAskPaper("\x10\x04\x04", 3);

// The receipt printer's end of a pseudo-terminal, opened as QSerialPort opens a port: raw, no
// minimum byte count and no read time (an empty read gives 0 bytes), non-blocking, for reading
// and writing.
class PrinterLine final
{
public:
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal. A failed
    // open leaves -1, which the tests check before they query.
    explicit PrinterLine(const QString &path)
        : descriptor(::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC))
    {
        termios settings {};
        // Raw mode matters for the byte comparisons: a cooked terminal would echo the printer's
        // replies back to it, hold them until a newline, and could turn the receipt's \n into
        // \r\n.
        if (descriptor >= 0 && ::tcgetattr(descriptor, &settings) == 0) {
            ::cfmakeraw(&settings);
            settings.c_cc[VMIN] = 0;
            settings.c_cc[VTIME] = 0;
            ::tcsetattr(descriptor, TCSANOW, &settings);
        }
    }
    ~PrinterLine()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }
    // A copy would close the same descriptor a second time.
    PrinterLine(const PrinterLine &) = delete;
    PrinterLine &operator=(const PrinterLine &) = delete;

    // True once the printer has sent something that nobody has read yet.
    bool hasUnreadInput(int timeoutMs) const
    {
        // Polling does not consume the byte, so it is still in the input queue when the next query
        // starts.
        pollfd watched{descriptor, POLLIN, 0};
        return ::poll(&watched, 1, timeoutMs) > 0;
    }

    const int descriptor;
};

} // namespace

// The ESC/POS status query against a pseudo-terminal that plays the printer, and against
// devices that never answer.
class tst_PrinterStatusQuery : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void staleAnswerIsNotTakenForTheNext();
    void lateAnswerIsNotTakenForTheNext();
    void answerDelays_data();
    void answerDelays();
    void devicesThatNeverAnswer_data();
    void devicesThatNeverAnswer();
    void portAsksBeforeTheReceipt_data();
    void portAsksBeforeTheReceipt();
    void fifoIsNeverAsked();
};

// Each reply is 0x12, the bits that are fixed in a status byte, plus the bits that report
// something. The asked column shows the order of questions: status, then the offline cause only
// when the status says offline, then paper.
void tst_PrinterStatusQuery::answers_data()
{
    QTest::addColumn<Answers>("answers");
    QTest::addColumn<QByteArray>("asked");              // what the printer received, in order
    QTest::addColumn<PrinterStatus::Answer>("answer");
    QTest::addColumn<bool>("offline");
    QTest::addColumn<bool>("coverOpen");
    QTest::addColumn<bool>("paperEnd");
    QTest::addColumn<bool>("paperNearEnd");
    QTest::addColumn<bool>("error");
    QTest::addColumn<bool>("ready");

    const auto answered = PrinterStatus::Answer::Answered;
    const auto none = PrinterStatus::Answer::NoAnswer;
    QTest::newRow("ready") << Answers{{1, "\x12"}, {4, "\x12"}} << kAskStatus + kAskPaper
                           << answered << false << false << false << false << false << true;
    // 0x1a is 0x12 + 0x08, offline, which brings in the second question. Its reply 0x16 is 0x12 +
    // 0x04, cover open.
    QTest::newRow("offline, cover open")
            << Answers{{1, "\x1a"}, {2, "\x16"}, {4, "\x12"}} << kAskStatus + kAskOfflineCause + kAskPaper
            << answered << true << true << false << false << false << false;
    // 0x32 is 0x12 + 0x20, stopped by paper end; 0x72 is 0x12 + 0x60, the roll sensor finding no
    // paper.
    QTest::newRow("offline, stopped by paper end, paper end")
            << Answers{{1, "\x1a"}, {2, "\x32"}, {4, "\x72"}} << kAskStatus + kAskOfflineCause + kAskPaper
            << answered << true << false << true << false << false << false;
    // 0x52 is 0x12 + 0x40, the error bit of the offline cause.
    QTest::newRow("offline, error")
            << Answers{{1, "\x1a"}, {2, "\x52"}, {4, "\x12"}} << kAskStatus + kAskOfflineCause + kAskPaper
            << answered << true << false << false << false << true << false;
    QTest::newRow("paper end seen by the roll sensor only")
            << Answers{{1, "\x12"}, {4, "\x72"}} << kAskStatus + kAskPaper
            << answered << false << false << true << false << false << false;
    // 0x1e is 0x12 + 0x0c. Paper running low is reported, but the printer still counts as ready.
    QTest::newRow("paper near end") << Answers{{1, "\x12"}, {4, "\x1e"}} << kAskStatus + kAskPaper
                                    << answered << false << false << false << true << false << true;
    // None of the noise has the fixed pattern: 0x00, 0x10 and 0x80 lack bits of 0x12, and 0xff
    // sets bits that must be clear. The lengths are explicit because the first string starts with
    // a zero byte.
    QTest::newRow("noise before each answer is skipped")
            << Answers{{1, QByteArray("\x00\xff\x10\x12", 4)}, {4, QByteArray("\x80\x1e", 2)}} << kAskStatus + kAskPaper
            << answered << false << false << false << true << false << true;
    QTest::newRow("never answers: nothing more is asked") << Answers{} << kAskStatus
                                                          << none << false << false << false << false << false << false;
    // What was heard before the silence is kept: offline stays true although the query as a whole
    // counts as unanswered.
    QTest::newRow("offline, cause not answered: paper not asked")
            << Answers{{1, "\x1a"}, {4, "\x12"}} << kAskStatus + kAskOfflineCause
            << none << true << false << false << false << false << false;
    // One missing reply is enough for NoAnswer, and then ready() is false even though the status
    // byte itself reported nothing wrong.
    QTest::newRow("paper not answered") << Answers{{1, "\x12"}} << kAskStatus + kAskPaper
                                        << none << false << false << false << false << false << false;
}

void tst_PrinterStatusQuery::answers()
{
    QFETCH(Answers, answers);
    QFETCH(QByteArray, asked);
    QFETCH(PrinterStatus::Answer, answer);
    QFETCH(bool, offline);
    QFETCH(bool, coverOpen);
    QFETCH(bool, paperEnd);
    QFETCH(bool, paperNearEnd);
    QFETCH(bool, error);
    QFETCH(bool, ready);

    PtyPair printer;
    QVERIFY(printer.isOpen());
    printer.answerStatusRequests(answers);
    const PrinterLine line(printer.slavePath());
    QVERIFY(line.descriptor >= 0);

    const PrinterStatus status = PrinterStatusQuery::ask(line.descriptor);
    QCOMPARE(status.answer, answer);
    QCOMPARE(status.offline, offline);
    QCOMPARE(status.coverOpen, coverOpen);
    QCOMPARE(status.paperEnd, paperEnd);
    QCOMPARE(status.paperNearEnd, paperNearEnd);
    QCOMPARE(status.error, error);
    QCOMPARE(status.ready(), ready);
    QTRY_COMPARE(printer.received(), asked);
}

// A status byte that the printer sent before the query (here: its answer to a status request
// inside the last receipt, when it was offline) is not the answer to the query.
void tst_PrinterStatusQuery::staleAnswerIsNotTakenForTheNext()
{
    PtyPair printer;
    QVERIFY(printer.isOpen());
    const PrinterLine line(printer.slavePath());
    QVERIFY(line.descriptor >= 0);

    printer.answerStatusRequests({{1, "\x1a"}, {2, "\x36"}});
    const QByteArray receipt = "Racun\n" + kAskStatus + "\x1dV\x00";
    QCOMPARE(::write(line.descriptor, receipt.constData(), size_t(receipt.size())), ssize_t(receipt.size()));
    // The old reply has to be in the input queue before the query starts; otherwise the query
    // would meet an empty line and the test would prove nothing.
    QVERIFY(line.hasUnreadInput(5000));

    // The printer is back online.
    printer.answerStatusRequests({{1, "\x12"}, {2, "\x12"}, {4, "\x12"}});
    // Taking the waiting 0x1a for the reply would report offline and add the offline-cause
    // question to the bytes received.
    const PrinterStatus status = PrinterStatusQuery::ask(line.descriptor);
    QCOMPARE(status.answer, PrinterStatus::Answer::Answered);
    QVERIFY(status.ready());
    QTRY_COMPARE(printer.received(), receipt + kAskStatus + kAskPaper);
}

// A printer that answers after the time limit gets no further question, and its late answer
// is not taken for the answer to the next query.
void tst_PrinterStatusQuery::lateAnswerIsNotTakenForTheNext()
{
    PtyPair printer;
    QVERIFY(printer.isOpen());
    const PrinterLine line(printer.slavePath());
    QVERIFY(line.descriptor >= 0);

    // 600 ms is three times the wait for one answer, so the first query gives up well before the
    // reply comes.
    printer.answerStatusRequests({{1, "\x1a"}, {2, "\x36"}, {4, "\x72"}}, std::chrono::milliseconds(600));
    const PrinterStatus late = PrinterStatusQuery::ask(line.descriptor);
    QCOMPARE(late.answer, PrinterStatus::Answer::NoAnswer);
    QVERIFY(!late.offline);
    // The late 0x1a must have arrived before the second query, which then has to discard it.
    QVERIFY(line.hasUnreadInput(5000));
    // No retry is needed here: the reply that just arrived shows that the question was received,
    // and a further question would already be in the list.
    QCOMPARE(printer.received(), kAskStatus);

    printer.answerStatusRequests({{1, "\x12"}, {4, "\x12"}});
    const PrinterStatus next = PrinterStatusQuery::ask(line.descriptor);
    QCOMPARE(next.answer, PrinterStatus::Answer::Answered);
    QVERIFY(next.ready());
    // The first status question is from the query that gave up; the second, with the paper
    // question, is from the one that was answered.
    QTRY_COMPARE(printer.received(), kAskStatus + kAskStatus + kAskPaper);
}

void tst_PrinterStatusQuery::answerDelays_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<PrinterStatus::Answer>("answer");
    // Each answer is awaited 200 ms.
    QTest::newRow("at once: answered") << 0 << PrinterStatus::Answer::Answered;
    // The delays keep their distance from the limit, 40 ms at a fifth of it and 400 ms at twice,
    // so that a busy machine does not change the outcome.
    QTest::newRow("40 ms: answered") << 40 << PrinterStatus::Answer::Answered;
    QTest::newRow("400 ms: unknown") << 400 << PrinterStatus::Answer::NoAnswer;
    QTest::newRow("900 ms: unknown") << 900 << PrinterStatus::Answer::NoAnswer;
}

// How long an answer is awaited: a printer well within the limit is heard; one well beyond it is
// not, and is asked nothing more.
void tst_PrinterStatusQuery::answerDelays()
{
    QFETCH(int, delayMs);
    QFETCH(PrinterStatus::Answer, answer);
    PtyPair printer;
    QVERIFY(printer.isOpen());
    printer.answerStatusRequests({{1, "\x12"}, {4, "\x12"}}, std::chrono::milliseconds(delayMs));
    const PrinterLine line(printer.slavePath());
    QVERIFY(line.descriptor >= 0);

    const PrinterStatus status = PrinterStatusQuery::ask(line.descriptor);
    QCOMPARE(status.answer, answer);
    // Both replies are 0x12, nothing to report, so readiness depends only on whether they came in
    // time.
    QCOMPARE(status.ready(), answer == PrinterStatus::Answer::Answered);
    if (answer == PrinterStatus::Answer::NoAnswer)
        QCOMPARE(printer.received(), kAskStatus);
}

void tst_PrinterStatusQuery::devicesThatNeverAnswer_data()
{
    QTest::addColumn<QString>("device");
    QTest::newRow("end of data at once (/dev/null)") << QStringLiteral("/dev/null");
    // Reads never run dry here, so discarding old input until none is left would not end. A zero
    // byte lacks the fixed bits and is no answer.
    QTest::newRow("endless bytes that are no answer (/dev/zero)") << QStringLiteral("/dev/zero");
}

// No answer, and no waiting beyond the time limit of the one question asked.
void tst_PrinterStatusQuery::devicesThatNeverAnswer()
{
    QFETCH(QString, device);
    const int descriptor = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(descriptor >= 0);
    QElapsedTimer clock;
    clock.start();
    const PrinterStatus status = PrinterStatusQuery::ask(descriptor);
    const qint64 elapsed = clock.elapsed();
    ::close(descriptor);
    QCOMPARE(status.answer, PrinterStatus::Answer::NoAnswer);
    // Silence alone must not be read as a printer that has stopped.
    QVERIFY(!status.stopped());
    // Ten times the wait for one answer: room for a slow machine, yet a query that hangs or keeps
    // asking is caught.
    QVERIFY2(elapsed < 2000, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));
}

void tst_PrinterStatusQuery::portAsksBeforeTheReceipt_data()
{
    QTest::addColumn<bool>("statusQuery");
    QTest::addColumn<QByteArray>("received");
    // The length is given so that the final zero byte, the argument of the cut command GS V, stays
    // in the array.
    const QByteArray receipt("\x1b@Racun 7\n\x1dV\x00", 13);
    QTest::newRow("query off: exactly the receipt") << false << receipt;
    QTest::newRow("query on: the questions, then the receipt unchanged") << true << kAskStatus + kAskPaper + receipt;
}

void tst_PrinterStatusQuery::portAsksBeforeTheReceipt()
{
    QFETCH(bool, statusQuery);
    QFETCH(QByteArray, received);
    const QByteArray receipt("\x1b@Racun 7\n\x1dV\x00", 13);
    PtyPair printer;
    QVERIFY(printer.isOpen());
    // Paper near end (0x1e) is reported in the result but does not hold the receipt back.
    printer.answerStatusRequests({{1, "\x12"}, {4, "\x1e"}});
    ReceiptPort port(printer.slavePath());
    port.applyLineSettings();
    port.setStatusQuery(statusQuery);

    const PortResult result = port.writeReceipt(receipt);
    QCOMPARE(result.outcome, PortOutcome::Written);
    // A pseudo-terminal has no modem lines, so there is no data-set-ready signal to see.
    QCOMPARE(result.dataSetReady, false);
    // NotAsked tells a query that is switched off from one that got no reply.
    QCOMPARE(result.printerStatus.answer, statusQuery ? PrinterStatus::Answer::Answered : PrinterStatus::Answer::NotAsked);
    QCOMPARE(result.printerStatus.paperNearEnd, statusQuery);
    QTRY_COMPARE(printer.received(), received);
    QVERIFY(!port.line().isOpen());
}

// A FIFO opened for reading would read back the questions: it gets the receipt alone.
void tst_PrinterStatusQuery::fifoIsNeverAsked()
{
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString path = scratch.filePath(QStringLiteral("printer.fifo"));
    QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    // The reader is opened first: a non-blocking open for writing alone fails on a FIFO that
    // nobody reads. O_NONBLOCK lets this open return before there is a writer.
    const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);

    ReceiptPort port(path);
    port.setStatusQuery(true);
    const PortResult result = port.writeReceipt("Racun 8\n");
    QCOMPARE(result.outcome, PortOutcome::Written);
    // The query is switched on, so the result is NoAnswer and not NotAsked, although no question
    // went out.
    QCOMPARE(result.printerStatus.answer, PrinterStatus::Answer::NoAnswer);
    char buffer[64];
    const ssize_t count = ::read(reader, buffer, sizeof buffer);
    ::close(reader);
    // A failed read gives -1; raising it to 0 makes the comparison fail on an empty array and
    // keeps a negative length out of the constructor.
    QCOMPARE(QByteArray(buffer, int(qMax<ssize_t>(count, 0))), QByteArray("Racun 8\n"));
}

QTEST_GUILESS_MAIN(tst_PrinterStatusQuery)
#include "tst_printerstatusquery.moc"
