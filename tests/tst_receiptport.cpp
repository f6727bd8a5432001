/*
 * Runs receipts through ReceiptPort and ReceiptPorts against pseudo-terminals, FIFOs, plain files
 * and local network printers, and compares the bytes that come out the other end with those handed
 * in. The first tests need no device: they check the conversion of text to bytes and of configured
 * names to device paths. The later ones write to an endpoint that the test itself holds, then
 * check the outcome, the Croatian status text and the debug lines together. Most tests drive
 * ReceiptPort directly on the calling thread; the ones with ReceiptPorts hand receipts to its
 * thread and wait in the event loop or in its destructor.
 */
#include "output/ports/networkprinteraddress.h"
#include "output/outputconstants.h"
#include "output/ports/portconstants.h"
#include "output/ports/receiptbytes.h"
#include "output/ports/receiptport.h"
#include "output/ports/receiptports.h"
#include "output/receiptstatus.h"
#include "support/closedport.h"
#include "support/debuglog.h"
#include "support/eventloopwatch.h"
#include "support/networkprinter.h"
#include "support/ptypair.h"
#include "support/unprivilegedchild.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

// A receipt byte sequence with every byte value, zero included, repeated to the given size.
static QByteArray everyByte(int size)
{
    // The fill is skipped because the loop below assigns each element.
    QByteArray bytes(size, Qt::Uninitialized);
    // The value wraps after 255: index 255 holds 0xFF and index 256 holds 0 again, so 4096 bytes
    // are 16 full rounds. Control bytes such as ESC, XON and XOFF are therefore in each receipt
    // built here.
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i % 256);
    return bytes;
}

// Lets PortFailure be a test data column: addColumn and QFETCH in nothingOpened go through Qt's
// meta-type system. It has to stand at global scope, ahead of that use.
Q_DECLARE_METATYPE(PortFailure)

// The text the operator reads in the status bar for result.
static QString shownText(const QString &portName, const PortResult &result)
{
    // Goes through the same conversion that produces the status, so the tests compare the whole
    // sentence, prefix and port name included.
    return ReceiptStatus::fromPort(portName, result).text;
}

// The byte form, the device names, and the port itself on real devices and network printers.
class tst_ReceiptPort : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs these slots in the order declared. A slot ending in _data is not a test of its
    // own; it fills the rows for the slot of the same name, which then runs once per row.
    void byteForm_data();
    void byteForm();
    void deviceNames_data();
    void deviceNames();

    void terminalGetsEveryByte_data();
    void terminalGetsEveryByte();
    void fifoGetsEveryByte();
    void nothingOpened_data();
    void nothingOpened();
    void lockedTerminalIsInUse();
    void deviceWithoutPermission();
    void networkAddresses_data();
    void networkAddresses();
    void networkPrinterGetsEveryByte_data();
    void networkPrinterGetsEveryByte();
    void networkPrinterNotListening();
    void silentAndStalledNetworkPrintersFailWithinTheLimit();
    void stalledTerminalFailsTheReceipt();
    void slowTerminalGetsTheWholeReceipt();
    void portThreadKeepsOrderAndFinishesOnClose();
    void closingGivesUpAfterItsLimit();

private:
    // One directory for the whole run, shared by the FIFO test and the rows of nothingOpened. Each
    // uses a file name of its own, so that one test's leftovers do not change another's result. It
    // is deleted with the test object.
    QTemporaryDir scratch;
};

void tst_ReceiptPort::byteForm_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("abc is 61 62 63 and nothing else") << QStringLiteral("abc") << QByteArray("abc");
    // Code units up to 0xFF keep their value as one byte: U+00E9 is 233, hence E9.
    QTest::newRow("U+00E9 becomes E9") << QStringLiteral("caf\u00e9") << QByteArray("caf\xe9");
    // U+010D is 269, which does not fit in a byte, so a single question mark takes its place and
    // the text keeps its length.
    QTest::newRow("U+010D becomes ?") << QStringLiteral("ra\u010dun") << QByteArray("ra?un");
    // The literal is split before the E because E is a hex digit: written in one piece, the escape
    // would read on and take it as part of the number.
    QTest::newRow("ESC sequences unchanged") << QStringLiteral("\x1b@\x1b" "E\x01Total\n")
                                             << QByteArray("\x1b@\x1b" "E\x01Total\n");
    // The text is joined from pieces around QChar(0), and the bytes carry an explicit length,
    // since a plain C string would end at the zero: 4 for "cut:", 2 for the control byte and V, 1
    // zero, 3 for "end", 10 in all.
    QTest::newRow("zero byte in the middle is kept")
            << QString(QStringLiteral("cut:\x1dV") + QChar(0) + QStringLiteral("end"))
            << QByteArray("cut:\x1dV\0end", 10);
    QTest::newRow("leading zero byte is kept") << QString(QChar(0) + QStringLiteral("a")) << QByteArray("\0a", 2);
    // U+1F600 is stored as two UTF-16 units, both above 0xFF. The conversion works unit by unit,
    // so one visible character gives two question marks.
    QTest::newRow("each half of a surrogate pair is ?") << QStringLiteral("x\U0001F600y") << QByteArray("x??y");
    // Both sides of the limit: 255 is kept, 256 is replaced.
    QTest::newRow("U+00FF is the last byte kept") << QStringLiteral("\u00ff\u0100") << QByteArray("\xff?");
}

void tst_ReceiptPort::byteForm()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(ReceiptBytes::fromText(text), bytes);
}

void tst_ReceiptPort::deviceNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");

    // COM and LPT names count from 1 while the Linux devices count from 0, so each number drops by
    // one: COM1 is ttyS0, LPT2 is lp1.
    QTest::newRow("COM1") << "COM1" << "/dev/ttyS0";
    QTest::newRow("COM2") << "COM2" << "/dev/ttyS1";
    QTest::newRow("COM3") << "COM3" << "/dev/ttyS2";
    QTest::newRow("COM4") << "COM4" << "/dev/ttyS3";
    QTest::newRow("LPT1") << "LPT1" << "/dev/lp0";
    QTest::newRow("LPT2") << "LPT2" << "/dev/lp1";
    QTest::newRow("lower-case com3") << "com3" << "/dev/ttyS2";
    // Names outside the fixed set come back as typed, with no attempt to continue the numbering to
    // ttyS4.
    QTest::newRow("COM5 is no fixed name") << "COM5" << "COM5";
    QTest::newRow("typed path unchanged") << "/dev/ttyUSB0" << "/dev/ttyUSB0";
    // No /dev/ is put in front here; the name is returned as it stands.
    QTest::newRow("bare device name unchanged") << "ttyACM0" << "ttyACM0";
    QTest::newRow("empty") << "" << "";
}

void tst_ReceiptPort::deviceNames()
{
    QFETCH(QString, name);
    QFETCH(QString, path);
    QCOMPARE(ReceiptPort::devicePath(name), path);
}

void tst_ReceiptPort::terminalGetsEveryByte_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // The length of 11 is given so that the closing zero byte belongs to the receipt; without it
    // the array would stop before the zero.
    QTest::newRow("short receipt") << QByteArray("\x1b@Racun\n\x1dV\0", 11);
    QTest::newRow("64 KiB receipt with every byte value") << everyByte(64 * 1024);
}

// Writes one receipt to the slave end of a pseudo-terminal and reads it back at the other end. The
// 64 KiB row shows that no byte value is altered or swallowed by the terminal on the way.
void tst_ReceiptPort::terminalGetsEveryByte()
{
    QFETCH(QByteArray, bytes);
    PtyPair printer;
    QVERIFY(printer.isOpen());
    ReceiptPort port(printer.slavePath());
    port.applyLineSettings();

    const DebugLog log;
    QCOMPARE(port.writeReceipt(bytes).outcome, PortOutcome::Written);
    // Waits on the size first, as the last bytes may still be on their way when writeReceipt
    // returns; the contents are compared once all have come.
    QTRY_COMPARE_WITH_TIMEOUT(printer.received().size(), bytes.size(), 20000);
    QCOMPARE(printer.received(), bytes);
    // The line is closed again after a receipt, which leaves the device free for other programs
    // between receipts.
    QVERIFY(!port.line().isOpen());
    // A pseudo-terminal has no modem-status lines: the printer counts as not switched on.
    QCOMPARE(log.lines(), QStringList{QStringLiteral("nije upaljeno")});
}

void tst_ReceiptPort::fifoGetsEveryByte()
{
    const QString path = scratch.filePath(QStringLiteral("printer.fifo"));
    QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    // The reader has to be open before the port writes: a FIFO without a reader refuses a
    // non-blocking open for writing. O_NONBLOCK keeps this open from waiting for a writer that
    // does not exist yet.
    const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);

    // Small enough to fit in the pipe's buffer, so the write can finish although nothing reads
    // until afterwards.
    const QByteArray bytes = everyByte(4096);
    const DebugLog log;
    QCOMPARE(ReceiptPort(path).writeReceipt(bytes).outcome, PortOutcome::Written);
    // Twice the size of the receipt, so that added bytes would show up in the comparison and not
    // be cut off by the buffer.
    QByteArray received(2 * bytes.size(), Qt::Uninitialized);
    const ssize_t count = ::read(reader, received.data(), received.size());
    ::close(reader);
    ::unlink(QFile::encodeName(path).constData());
    QCOMPARE(received.left(count), bytes);
    // A FIFO has no modem-status lines either, so the notice appears, yet the receipt is written
    // all the same.
    QCOMPARE(log.lines(), QStringList{QStringLiteral("nije upaljeno")});
}

void tst_ReceiptPort::nothingOpened_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<PortFailure>("failure");
    QTest::addColumn<QString>("why");       // in the status bar and the debug line; empty: neither

    using Failure = PortFailure;
    // With no name there is nothing to report about: the failure stays Unknown and the debug log
    // must stay empty.
    QTest::newRow("empty name") << "" << "none" << Failure::Unknown << "";
    QTest::newRow("no such device") << scratch.filePath(QStringLiteral("ttyMissing")) << "none"
                                    << Failure::NoSuchDevice << QStringLiteral("nema uređaja");
    // COM4 stands for /dev/ttyS3, but the messages are expected to show the name as configured,
    // not the path it leads to.
    QTest::newRow("no fixed port on this machine") << "COM4" << "none" << Failure::NoSuchDevice << QStringLiteral("nema uređaja");
    // The FIFO exists, but without a reader it counts as a missing device, with the same failure
    // and the same words.
    QTest::newRow("FIFO nobody reads") << scratch.filePath(QStringLiteral("unread.fifo")) << "fifo"
                                       << Failure::NoSuchDevice << QStringLiteral("nema uređaja");
    QTest::newRow("regular file") << scratch.filePath(QStringLiteral("notes.txt")) << "file"
                                  << Failure::NotADevice << QStringLiteral("nije uređaj");
    QTest::newRow("directory") << scratch.path() << "none" << Failure::NotADevice << QStringLiteral("nije uređaj");
}

// Prepares what the row's kind asks for, tries one receipt, and checks result, time taken, status
// text and debug line against the row. The outcome has to be NotOpened in each row; only the
// failure and its reason differ.
void tst_ReceiptPort::nothingOpened()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(PortFailure, failure);
    QFETCH(QString, why);
    if (name == QLatin1String("COM4")) {
        // Most machines name a fourth serial port whether or not there is one: only one that
        // opens is out of this row's reach.
        const int fourth = ::open("/dev/ttyS3", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        // Only this row is skipped; the others still run.
        if (fourth >= 0) {
            ::close(fourth);
            QSKIP("this machine has a fourth serial port that opens");
        }
    }
    const QByteArray path = QFile::encodeName(name);
    // EEXIST is accepted so that a FIFO left in place by an earlier pass over this row can be used
    // again.
    if (kind == QLatin1String("fifo"))
        QVERIFY(::mkfifo(path.constData(), 0600) == 0 || errno == EEXIST);
    if (kind == QLatin1String("file")) {
        // The file object lives only in this block: leaving it flushes and closes the file, so
        // "kept" is on disk before the port sees the path.
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("kept");
    }

    const DebugLog log;
    QElapsedTimer clock;
    // A blocking open of the unread FIFO would wait for a reader without end; the time check below
    // catches a long wait that the outcome alone would not show.
    clock.start();
    const PortResult result = ReceiptPort(name).writeReceipt("abc");
    QCOMPARE(result.outcome, PortOutcome::NotOpened);
    QVERIFY2(clock.elapsed() < 2000, "a port that cannot be opened must not hold the program up");
    QCOMPARE(result.failure, failure);
    if (why.isEmpty()) {
        QVERIFY(log.lines().isEmpty());
    } else {
        // Both values go into one arg call, so a percent sign and digit within the name would not
        // be taken for a placeholder.
        const QString reason = QStringLiteral("ne mogu otvoriti %1 (%2)").arg(name, why);
        QCOMPARE(shownText(name, result), QStringLiteral("Račun nije ispisan: ") + reason);
        QCOMPARE(log.lines().size(), 1);
        const QString line = log.lines().first();
        // The debug line may carry the system's own error text after a colon, while the status bar
        // text above ends with the reason.
        QVERIFY2(line == reason || line.startsWith(reason + QStringLiteral(": ")), qPrintable(line));
    }
    // Refusing the file is not enough: its contents must be unchanged, neither truncated nor
    // appended to.
    if (kind == QLatin1String("file")) {
        QFile file(name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("kept"));
    }
}

// A serial line that another program holds (its lock file names a running process) is in use,
// also for root, whom the device itself would let in.
void tst_ReceiptPort::lockedTerminalIsInUse()
{
    PtyPair printer;
    QVERIFY(printer.isOpen());
    // The other program is played by this same process, which is why the debug line below is
    // expected to name this process's own id.
    QSerialPort otherProgram(printer.slavePath());
    QVERIFY2(otherProgram.open(QIODevice::ReadWrite), qPrintable(otherProgram.errorString()));

    const DebugLog log;
    const PortResult result = ReceiptPort(printer.slavePath()).writeReceipt("abc");
    QCOMPARE(result.outcome, PortOutcome::NotOpened);
    QCOMPARE(result.failure, PortFailure::InUse);
    QCOMPARE(shownText(printer.slavePath(), result),
             QStringLiteral("Račun nije ispisan: ne mogu otvoriti %1 (koristi ga drugi program)").arg(printer.slavePath()));
    QVERIFY2(log.has({QStringLiteral("koristi ga drugi program"), QString::number(QCoreApplication::applicationPid())}),
             qPrintable(log.lines().join(u'\n')));

    // Closing releases the line, and the same device then takes a receipt: the refusal came from
    // the lock alone and left nothing behind.
    otherProgram.close();
    QCOMPARE(ReceiptPort(printer.slavePath()).writeReceipt("abc").outcome, PortOutcome::Written);
    QTRY_COMPARE(printer.received(), QByteArray("abc"));
}

// A serial line the till's user may not open (mode 000, as a device of a group the user is not
// in): the status bar and the debug line say so. Root may open anything, so an unprivileged child
// tries it.
void tst_ReceiptPort::deviceWithoutPermission()
{
    PtyPair printer;
    QVERIFY(printer.isOpen());
    const QByteArray path = QFile::encodeName(printer.slavePath());
    // Keeps the original mode, which is put back once the attempt is over.
    struct stat before {};
    QVERIFY(::stat(path.constData(), &before) == 0);
    QVERIFY(::chmod(path.constData(), 0) == 0);
    // May run in a child process, so everything the checks need is returned as bytes: the status
    // text on the first line, the debug lines after it.
    const auto tryPrinting = [&printer]() -> QByteArray {
        const DebugLog log;
        const PortResult result = ReceiptPort(printer.slavePath()).writeReceipt("abc");
        return (shownText(printer.slavePath(), result) + u'\n' + log.lines().join(u'\n')).toUtf8();
    };
    UnprivilegedChild::Outcome outcome;
    // Permission bits do not stop root, so as root the attempt moves to the child. Any other user
    // can try it right here, and the result is put in the same form so that the checks below serve
    // both.
    if (::geteuid() == 0)
        outcome = UnprivilegedChild::run(tryPrinting);
    else
        outcome = {true, true, tryPrinting()};
    ::chmod(path.constData(), before.st_mode & 07777);
    // The mode is restored above this point because a skip or a failed check leaves the function
    // at once.
    if (!outcome.idsTaken)
        QSKIP("this system lets no process take an unprivileged user id (user namespace without it?)");
    QVERIFY(outcome.finished);

    const QStringList lines = QString::fromUtf8(outcome.answer).split(u'\n');
    const QString reason = QStringLiteral("ne mogu otvoriti %1 (nema dozvole)").arg(printer.slavePath());
    QCOMPARE(lines.first(), QStringLiteral("Račun nije ispisan: ") + reason);
    // One status line and one debug line. An empty log would also split into two parts, the second
    // one empty, which the next comparison would catch.
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.last(), reason + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(EACCES)));
    QVERIFY(printer.received().isEmpty());
}

void tst_ReceiptPort::networkAddresses_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("host");      // empty: the name does not parse
    QTest::addColumn<int>("port");

    QTest::newRow("address and port") << "tcp://192.168.1.50:9101" << "192.168.1.50" << 9101;
    // Without a port, 9100 is filled in.
    QTest::newRow("no port: 9100") << "tcp://192.168.1.50" << "192.168.1.50" << 9100;
    QTest::newRow("host name") << "tcp://printer-1.shop.lan:9100" << "printer-1.shop.lan" << 9100;
    QTest::newRow("IPv6 in brackets") << "tcp://[fe80::1]:9100" << "fe80::1" << 9100;
    QTest::newRow("highest port") << "tcp://printer:65535" << "printer" << 65535;
    QTest::newRow("lowest port") << "tcp://printer:1" << "printer" << 1;

    // From here on the names are malformed. The port column is only a filler in these rows:
    // networkAddresses does not compare it when the host is empty.
    QTest::newRow("port 0") << "tcp://printer:0" << "" << 0;
    QTest::newRow("port above 65535") << "tcp://printer:65536" << "" << 0;
    QTest::newRow("colon without port") << "tcp://printer:" << "" << 0;
    QTest::newRow("port not a number") << "tcp://printer:ipp" << "" << 0;
    QTest::newRow("no host") << "tcp://:9100" << "" << 0;
    QTest::newRow("nothing after the scheme") << "tcp://" << "" << 0;
    // This name and the udp one below still have to count as network names, so that they end as a
    // bad address and are not tried as device paths.
    QTest::newRow("scheme in capitals") << "TCP://printer" << "" << 0;
    QTest::newRow("other scheme") << "udp://printer:9100" << "" << 0;
    QTest::newRow("user") << "tcp://admin@printer:9100" << "" << 0;
    QTest::newRow("path") << "tcp://printer:9100/queue" << "" << 0;
    QTest::newRow("trailing slash") << "tcp://printer/" << "" << 0;
    QTest::newRow("query") << "tcp://printer?x=1" << "" << 0;
    QTest::newRow("fragment") << "tcp://printer#x" << "" << 0;
    QTest::newRow("line break after it") << "tcp://printer\n" << "" << 0;
    QTest::newRow("space in it") << "tcp://prin ter" << "" << 0;
    // Made of characters a host name may contain, yet it must not pass as one: four numbers in
    // dotted form are held to the IPv4 range.
    QTest::newRow("IPv4 out of range") << "tcp://192.168.1.300" << "" << 0;
    // Without brackets the colons of the address cannot be told from the one before a port.
    QTest::newRow("IPv6 without brackets") << "tcp://fe80::1" << "" << 0;
    QTest::newRow("not IPv6 in brackets") << "tcp://[printer]" << "" << 0;
    QTest::newRow("label ends in a hyphen") << "tcp://printer-.lan" << "" << 0;
}

// tcp://HOST[:PORT], strictly; a name that does not parse fails the receipt at once, saying so.
void tst_ReceiptPort::networkAddresses()
{
    QFETCH(QString, name);
    QFETCH(QString, host);
    QFETCH(int, port);

    // Holds for the malformed rows too: recognising a network name and parsing it are separate
    // steps, and only the second is strict.
    QVERIFY(NetworkPrinterAddress::isNetworkName(name));
    const std::optional<NetworkPrinterAddress> address = NetworkPrinterAddress::parse(name);
    QCOMPARE(address.has_value(), !host.isEmpty());
    if (address) {
        QCOMPARE(address->host(), host);
        QCOMPARE(int(address->port()), port);
        // Well-formed names stop here, since writing a receipt to them would try to reach those
        // hosts.
        return;
    }
    const DebugLog log;
    const PortResult result = ReceiptPort(name).writeReceipt("abc");
    QCOMPARE(result.outcome, PortOutcome::NotOpened);
    QCOMPARE(result.failure, PortFailure::BadAddress);
    const QString reason = QStringLiteral("ne mogu otvoriti %1 (neispravna adresa)").arg(name);
    QCOMPARE(shownText(name, result), QStringLiteral("Račun nije ispisan: ") + reason);
    // Exactly one line, with no system error text behind it, unlike the refused connection in
    // networkPrinterNotListening.
    QCOMPARE(log.lines(), QStringList{reason});
}

void tst_ReceiptPort::networkPrinterGetsEveryByte_data()
{
    QTest::addColumn<bool>("statusQuery");
    QTest::newRow("receipts only") << false;
    QTest::newRow("status asked over the same connection") << true;
}

// Each receipt goes over a connection of its own, byte for byte (zero and ESC included), nothing
// added, closed by the shell once the printer has taken it all; an open connection is a ready
// printer (no "nije upaljeno").
void tst_ReceiptPort::networkPrinterGetsEveryByte()
{
    QFETCH(bool, statusQuery);
    NetworkPrinter printer;
    QVERIFY(printer.isListening());
    const QByteArray ready("\x12", 1);
    printer.answerStatusRequests({{1, ready}, {4, ready}});
    // The two three-byte requests, ending in 1 and 4, match the numbers the printer was told to
    // answer above. Without the query nothing is expected ahead of the receipt.
    const QByteArray asked = statusQuery ? QByteArray("\x10\x04\x01\x10\x04\x04", 6) : QByteArray();
    const QByteArray first("\x1b@Ra\xe8un\0 1\n\x1dV\0", 13);
    const QByteArray second = everyByte(256 * 1024);

    ReceiptPort port(printer.address());
    port.applyLineSettings();
    port.setStatusQuery(statusQuery);
    const DebugLog log;
    // The same port object writes both receipts, which shows that the connection is opened afresh
    // for each and no state is carried over.
    for (const QByteArray &bytes : {first, second}) {
        const PortResult result = port.writeReceipt(bytes);
        QCOMPARE(result.outcome, PortOutcome::Written);
        QVERIFY(result.dataSetReady);
        QCOMPARE(result.printerStatus.answer, statusQuery ? PrinterStatus::Answer::Answered : PrinterStatus::Answer::NotAsked);
        const ReceiptStatus shown = ReceiptStatus::fromPort(printer.address(), result);
        QCOMPARE(shown.text, QStringLiteral("Račun poslan"));
        QCOMPARE(shown.level, ReceiptStatus::Level::Sent);
    }
    // The printer's side is served by this thread's event loop, so the test waits until both
    // connections have ended before it compares their contents.
    QTRY_VERIFY(printer.connections().size() == 2 && printer.allClosed());
    // With the query on, each connection starts with the 6 request bytes: the second one then
    // holds 6 + 262144 bytes.
    QCOMPARE(printer.connections(), (QList<QByteArray>{asked + first, asked + second}));
    QVERIFY2(log.lines().isEmpty(), qPrintable(log.lines().join(u'\n')));
}

// A port where nothing listens refuses at once: a clear reason, no wait.
void tst_ReceiptPort::networkPrinterNotListening()
{
    const quint16 port = closedLoopbackPort();
    QVERIFY(port != 0);
    const QString name = QStringLiteral("tcp://127.0.0.1:%1").arg(port);

    const DebugLog log;
    QElapsedTimer clock;
    clock.start();
    const PortResult result = ReceiptPort(name).writeReceipt("abc");
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(result.outcome, PortOutcome::NotOpened);
    QCOMPARE(result.failure, PortFailure::Refused);
    const QString reason = QStringLiteral("ne mogu otvoriti %1 (odbija vezu)").arg(name);
    QCOMPARE(shownText(name, result), QStringLiteral("Račun nije ispisan: ") + reason);
    QCOMPARE(ReceiptStatus::fromPort(name, result).detail, QStringLiteral("Pisač na %1 odbija vezu.").arg(name));
    QCOMPARE(log.lines(), QStringList{reason + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(ECONNREFUSED))});
}

// A printer that never answers the connection, and one that takes it but never reads a receipt
// larger than the connection's buffers, each on the receipt ports' thread at the same time: both
// fail within their limit (5 s to connect; 5 s without progress), the second as partly sent, and
// the thread that handed them over keeps ticking meanwhile.
void tst_ReceiptPort::silentAndStalledNetworkPrintersFailWithinTheLimit()
{
    NetworkPrinter silent(NetworkPrinter::Behaviour::NeverAnswers);
    NetworkPrinter stalled(NetworkPrinter::Behaviour::NeverReads);
    QVERIFY(silent.isListening() && stalled.isListening());
    // Allows PortResult to travel in a signal between threads, where Qt has to store a copy of it
    // in an event.
    qRegisterMetaType<PortResult>();

    // Two objects, because one writes its receipts in turn and the waits of the two printers would
    // add up.
    ReceiptPorts toSilent;
    ReceiptPorts toStalled;
    QHash<QString, PortResult> results;
    QHash<QString, qint64> took;
    QElapsedTimer clock;
    for (ReceiptPorts *ports : {&toSilent, &toStalled}) {
        connect(ports, &ReceiptPorts::receiptWritten, this, [&](const QString &port, const PortResult &result) {
            results.insert(port, result);
            took.insert(port, clock.elapsed());
        });
    }
    toSilent.choose(silent.address(), false);
    toStalled.choose(stalled.address(), false);
    // Made before the watch begins: building 32 MiB takes this thread a while on a busy machine.
    const Receipt large{QString::fromLatin1(everyByte(32 * 1024 * 1024)), Receipt::Mode::Text};
    const DebugLog log;
    const EventLoopWatch watch;
    // Started right before the hand-over, so the times recorded in the slots cover the port's work
    // and not the preparation.
    clock.start();
    toSilent.write(Receipt{QStringLiteral("abc"), Receipt::Mode::Text});
    toStalled.write(large);
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 2, 20000);
    QVERIFY2(watch.longestPause() < 500, qPrintable(QString::number(watch.longestPause())));

    const PortResult unanswered = results.value(silent.address());
    QCOMPARE(unanswered.outcome, PortOutcome::NotOpened);
    QCOMPARE(unanswered.failure, PortFailure::NoAnswer);
    QCOMPARE(shownText(silent.address(), unanswered),
             QStringLiteral("Račun nije ispisan: ne mogu otvoriti %1 (ne odgovara)").arg(silent.address()));
    // The range lies around the 5 s connection limit: giving up early would fail the test as much
    // as waiting too long.
    QVERIFY2(took.value(silent.address()) >= 4500 && took.value(silent.address()) < 7000,
             qPrintable(QString::number(took.value(silent.address()))));

    const PortResult partly = results.value(stalled.address());
    // This connection was made, so the failure is one of writing, not of opening, and the text
    // speaks of data not sent.
    QCOMPARE(partly.outcome, PortOutcome::WriteFailed);
    QCOMPARE(shownText(stalled.address(), partly), QStringLiteral("Račun nije ispisan: nisu poslani svi podaci"));
    QVERIFY2(took.value(stalled.address()) < 9000, qPrintable(QString::number(took.value(stalled.address()))));
    QVERIFY(log.lines().contains(QStringLiteral("nisam upisao nista")));
}

void tst_ReceiptPort::stalledTerminalFailsTheReceipt()
{
    // A terminal whose other end never reads: the receipt cannot drain.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0);
    QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const QString slave = QString::fromLocal8Bit(::ptsname(master));
    ReceiptPort port(slave);
    port.applyLineSettings();

    const DebugLog log;
    // 4 MiB is far more than a terminal buffers, so the write has to come to a standstill.
    const PortOutcome outcome = port.writeReceipt(everyByte(4 * 1024 * 1024)).outcome;
    ::close(master);
    // Checked only after the master end is closed, so that a failed comparison does not leave it
    // open.
    QCOMPARE(outcome, PortOutcome::WriteFailed);
    QVERIFY(log.lines().contains(QStringLiteral("nisam upisao nista")));
    QVERIFY(!port.line().isOpen());
}

// A printer that takes a kilobyte every 100 ms: the receipt takes longer than the limit for a
// pause in all, yet never pauses that long, so every byte gets there. While it drains, the line
// settings are read back from the device: 9600 baud, 8 data bits, no parity, 2 stop bits, no
// flow control.
void tst_ReceiptPort::slowTerminalGetsTheWholeReceipt()
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(master >= 0);
    QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const QString slave = QString::fromLocal8Bit(::ptsname(master));
    // Kept open so that the terminal keeps its settings between the port's opens.
    const int slaveHold = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(slaveHold >= 0);
    // Raw mode stops the terminal from echoing or translating bytes, such as a newline into two
    // characters, which would spoil the comparison.
    termios raw {};
    QVERIFY(::tcgetattr(master, &raw) == 0);
    ::cfmakeraw(&raw);
    QVERIFY(::tcsetattr(master, TCSANOW, &raw) == 0);

    // At no more than 1 KiB per 100 ms this needs about 80 reads, or 8 s, less what the terminal
    // still buffers when the port is done. A smaller receipt could fall below the limit that the
    // elapsed time is checked against.
    const QByteArray bytes = everyByte(80 * 1024);
    QByteArray received;
    // The atomics are what both threads touch while the printer runs. The received bytes and the
    // line settings belong to the printer thread until it is joined.
    std::atomic<bool> stop{false};
    std::atomic<qsizetype> arrived{0};
    std::atomic<bool> lineRead{false};
    termios line {};
    std::thread printer([&] {
        char chunk[1024];
        while (!stop && received.size() < bytes.size()) {
            pollfd watched{master, POLLIN, 0};
            // The 100 ms limit brings the loop back to its condition, so that stop is noticed even
            // when no more bytes come.
            if (::poll(&watched, 1, 100) <= 0)
                continue;
            const ssize_t count = ::read(master, chunk, sizeof chunk);
            if (count > 0) {
                received.append(chunk, count);
                arrived = received.size();
            }
            // Read once, after more than 4096 bytes have arrived: by then the port has the device
            // open with its own settings in force.
            if (!lineRead && received.size() > 4096)
                lineRead = ::tcgetattr(master, &line) == 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    ReceiptPort port(slave);
    port.applyLineSettings();
    QElapsedTimer clock;
    clock.start();
    const PortOutcome outcome = port.writeReceipt(bytes).outcome;
    const qint64 elapsed = clock.elapsed();
    // The port may finish while bytes still wait in the terminal, so the printer gets up to 10 s
    // more to fetch them.
    QDeadlineTimer rest(10000);
    while (arrived < bytes.size() && !rest.hasExpired())
        QThread::msleep(50);
    // Must come before the join: if bytes were lost, the printer thread would otherwise wait for
    // them for good. The join in turn precedes the checks, as one that fails returns, and
    // destroying a thread not yet joined ends the program.
    stop = true;
    printer.join();
    ::close(slaveHold);
    ::close(master);

    QVERIFY2(elapsed > Output::kDrainTimeout.count(),
             qPrintable(QStringLiteral("the receipt took %1 ms, no longer than the limit for a pause").arg(elapsed)));
    QCOMPARE(outcome, PortOutcome::Written);
    QCOMPARE(received.size(), bytes.size());
    QCOMPARE(received, bytes);

    // Guards the checks below: without a successful read the structure would hold only zeros.
    QVERIFY(lineRead);
    QCOMPARE(::cfgetospeed(&line), speed_t(B9600));
    QCOMPARE(::cfgetispeed(&line), speed_t(B9600));
    QCOMPARE(line.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(line.c_cflag & PARENB, tcflag_t(0));
    // The flag set means two stop bits, clear means one.
    QCOMPARE(line.c_cflag & CSTOPB, tcflag_t(CSTOPB));
    QCOMPARE(line.c_cflag & CRTSCTS, tcflag_t(0));
    // Software flow control would treat the bytes 0x11 and 0x13 within a receipt as commands to
    // the line instead of data.
    QCOMPARE(line.c_iflag & (IXON | IXOFF), tcflag_t(0));
}

// Receipts reach the port in the order they were handed over, each to the port chosen last before
// it; closing waits until those handed over are written.
void tst_ReceiptPort::portThreadKeepsOrderAndFinishesOnClose()
{
    PtyPair first;
    PtyPair second;
    QVERIFY(first.isOpen() && second.isOpen());
    qRegisterMetaType<PortResult>();
    // Declared outside the block below so that it outlives the object whose signal fills it.
    QStringList ports;
    {
        ReceiptPorts receipts;
        connect(&receipts, &ReceiptPorts::receiptWritten, this,
                [&ports](const QString &port, const PortResult &) { ports << port; });
        receipts.choose(first.slavePath(), false);
        // Large enough to keep the port busy while the next receipts and the change of port are
        // handed over.
        receipts.write(Receipt{QString(64 * 1024, QLatin1Char('a')), Receipt::Mode::Text});
        receipts.write(Receipt{QStringLiteral("R2;"), Receipt::Mode::Text});
        // Applies only to what is handed over later: R2 may still be waiting at this moment and
        // must go to the first printer all the same.
        receipts.choose(second.slavePath(), false);
        receipts.write(Receipt{QStringLiteral("R3;"), Receipt::Mode::Text});
        QTRY_VERIFY_WITH_TIMEOUT(!ports.isEmpty(), 20000);
        // Handed over right before the block ends, so it depends on the destructor waiting for it.
        receipts.write(Receipt{QStringLiteral("R4;"), Receipt::Mode::Text});
    }
    QTRY_COMPARE_WITH_TIMEOUT(first.received().size(), 64 * 1024 + 3, 20000);
    QCOMPARE(first.received(), QByteArray(64 * 1024, 'a') + "R2;");
    QTRY_COMPARE_WITH_TIMEOUT(second.received(), QByteArray("R3;R4;"), 20000);
    // Only the first entry is checked, the one the wait inside the block has made certain.
    QCOMPARE(ports.first(), first.slavePath());
}

// A printer that takes nothing holds closing up for the limit at most; what is left is not written.
void tst_ReceiptPort::closingGivesUpAfterItsLimit()
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0);
    QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const QString slave = QString::fromLocal8Bit(::ptsname(master));

    const DebugLog log;
    // Lives outside the block and is started as its last statement, so that it measures the
    // destructor and little else.
    QElapsedTimer clock;
    {
        ReceiptPorts receipts;
        receipts.setFinishTimeout(std::chrono::milliseconds(500));
        receipts.choose(slave, false);
        // This receipt gets stuck on the terminal, which leaves the short one behind it waiting
        // and not begun.
        receipts.write(Receipt{QString::fromLatin1(everyByte(1024 * 1024)), Receipt::Mode::Text});
        receipts.write(Receipt{QStringLiteral("after"), Receipt::Mode::Text});
        clock.start();
    }
    const qint64 closing = clock.elapsed();
    ::close(master);
    // Well above the 500 ms set, to allow for a busy machine, yet below the 5 s a stalled write
    // would take by itself.
    QVERIFY2(closing < 2500, qPrintable(QString::number(closing)));
    QVERIFY(log.lines().contains(QStringLiteral("nisam upisao nista")));
    // Only the waiting receipt is counted here; the stuck one is reported by the line checked
    // before.
    QVERIFY(log.lines().contains(QStringLiteral("1 receipt(s) not printed: the window closed")));
}

// Runs with a core application only: there is an event loop for signals, timers and sockets, but
// no display is needed.
QTEST_GUILESS_MAIN(tst_ReceiptPort)
#include "tst_receiptport.moc"
