#include "output/outputconstants.h"
#include "output/receiptbytes.h"
#include "output/receiptport.h"
#include "output/receiptports.h"
#include "support/debuglog.h"
#include "support/ptypair.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QtTest>

#include <atomic>
#include <cerrno>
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
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i % 256);
    return bytes;
}

// The byte form, the device names, and the port itself on real devices.
class tst_ReceiptPort : public QObject
{
    Q_OBJECT

private slots:
    void byteForm_data();
    void byteForm();
    void deviceNames_data();
    void deviceNames();

    void terminalGetsEveryByte_data();
    void terminalGetsEveryByte();
    void fifoGetsEveryByte();
    void nothingOpened_data();
    void nothingOpened();
    void stalledTerminalFailsTheReceipt();
    void slowTerminalGetsTheWholeReceipt();
    void portThreadKeepsOrderAndFinishesOnClose();
    void closingGivesUpAfterItsLimit();

private:
    QTemporaryDir scratch;
};

void tst_ReceiptPort::byteForm_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("abc is 61 62 63 and nothing else") << QStringLiteral("abc") << QByteArray("abc");
    QTest::newRow("U+00E9 becomes E9") << QStringLiteral("caf\u00e9") << QByteArray("caf\xe9");
    QTest::newRow("U+010D becomes ?") << QStringLiteral("ra\u010dun") << QByteArray("ra?un");
    QTest::newRow("ESC sequences unchanged") << QStringLiteral("\x1b@\x1b" "E\x01Total\n")
                                             << QByteArray("\x1b@\x1b" "E\x01Total\n");
    QTest::newRow("zero byte in the middle is kept")
            << QString(QStringLiteral("cut:\x1dV") + QChar(0) + QStringLiteral("end"))
            << QByteArray("cut:\x1dV\0end", 10);
    QTest::newRow("leading zero byte is kept") << QString(QChar(0) + QStringLiteral("a")) << QByteArray("\0a", 2);
    QTest::newRow("each half of a surrogate pair is ?") << QStringLiteral("x\U0001F600y") << QByteArray("x??y");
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

    QTest::newRow("COM1") << "COM1" << "/dev/ttyS0";
    QTest::newRow("COM2") << "COM2" << "/dev/ttyS1";
    QTest::newRow("COM3") << "COM3" << "/dev/ttyS2";
    QTest::newRow("COM4") << "COM4" << "/dev/ttyS3";
    QTest::newRow("LPT1") << "LPT1" << "/dev/lp0";
    QTest::newRow("LPT2") << "LPT2" << "/dev/lp1";
    QTest::newRow("lower-case com3") << "com3" << "/dev/ttyS2";
    QTest::newRow("COM5 is no fixed name") << "COM5" << "COM5";
    QTest::newRow("typed path unchanged") << "/dev/ttyUSB0" << "/dev/ttyUSB0";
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
    QTest::newRow("short receipt") << QByteArray("\x1b@Racun\n\x1dV\0", 11);
    QTest::newRow("64 KiB receipt with every byte value") << everyByte(64 * 1024);
}

void tst_ReceiptPort::terminalGetsEveryByte()
{
    QFETCH(QByteArray, bytes);
    PtyPair printer;
    QVERIFY(printer.isOpen());
    ReceiptPort port(printer.slavePath());
    port.applyLineSettings();

    const DebugLog log;
    QCOMPARE(port.writeReceipt(bytes).outcome, ReceiptPort::Outcome::Written);
    QTRY_COMPARE_WITH_TIMEOUT(printer.received().size(), bytes.size(), 20000);
    QCOMPARE(printer.received(), bytes);
    QVERIFY(!port.line().isOpen());
    // A pseudo-terminal has no modem-status lines: the printer counts as not switched on.
    QCOMPARE(log.lines(), QStringList{QStringLiteral("nije upaljeno")});
}

void tst_ReceiptPort::fifoGetsEveryByte()
{
    const QString path = scratch.filePath(QStringLiteral("printer.fifo"));
    QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);

    const QByteArray bytes = everyByte(4096);
    const DebugLog log;
    QCOMPARE(ReceiptPort(path).writeReceipt(bytes).outcome, ReceiptPort::Outcome::Written);
    QByteArray received(2 * bytes.size(), Qt::Uninitialized);
    const ssize_t count = ::read(reader, received.data(), received.size());
    ::close(reader);
    ::unlink(QFile::encodeName(path).constData());
    QCOMPARE(received.left(count), bytes);
    QCOMPARE(log.lines(), QStringList{QStringLiteral("nije upaljeno")});
}

void tst_ReceiptPort::nothingOpened_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::newRow("empty name") << "" << "none";
    QTest::newRow("no such device") << scratch.filePath(QStringLiteral("ttyMissing")) << "none";
    QTest::newRow("no fixed port on this machine") << "COM4" << "none";
    QTest::newRow("FIFO nobody reads") << scratch.filePath(QStringLiteral("unread.fifo")) << "fifo";
    QTest::newRow("regular file") << scratch.filePath(QStringLiteral("notes.txt")) << "file";
}

void tst_ReceiptPort::nothingOpened()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    if (name == QLatin1String("COM4")) {
        // Most machines name a fourth serial port whether or not there is one: only one that
        // opens is out of this row's reach.
        const int fourth = ::open("/dev/ttyS3", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fourth >= 0) {
            ::close(fourth);
            QSKIP("this machine has a fourth serial port that opens");
        }
    }
    const QByteArray path = QFile::encodeName(name);
    if (kind == QLatin1String("fifo"))
        QVERIFY(::mkfifo(path.constData(), 0600) == 0 || errno == EEXIST);
    if (kind == QLatin1String("file")) {
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("kept");
    }

    const DebugLog log;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(ReceiptPort(name).writeReceipt("abc").outcome, ReceiptPort::Outcome::NotOpened);
    QVERIFY2(clock.elapsed() < 2000, "a port that cannot be opened must not hold the program up");
    QVERIFY(log.lines().isEmpty());
    if (kind == QLatin1String("file")) {
        QFile file(name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("kept"));
    }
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
    const ReceiptPort::Outcome outcome = port.writeReceipt(everyByte(4 * 1024 * 1024)).outcome;
    ::close(master);
    QCOMPARE(outcome, ReceiptPort::Outcome::WriteFailed);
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
    termios raw {};
    QVERIFY(::tcgetattr(master, &raw) == 0);
    ::cfmakeraw(&raw);
    QVERIFY(::tcsetattr(master, TCSANOW, &raw) == 0);

    const QByteArray bytes = everyByte(80 * 1024);
    QByteArray received;
    std::atomic<bool> stop{false};
    std::atomic<qsizetype> arrived{0};
    std::atomic<bool> lineRead{false};
    termios line {};
    std::thread printer([&] {
        char chunk[1024];
        while (!stop && received.size() < bytes.size()) {
            pollfd watched{master, POLLIN, 0};
            if (::poll(&watched, 1, 100) <= 0)
                continue;
            const ssize_t count = ::read(master, chunk, sizeof chunk);
            if (count > 0) {
                received.append(chunk, count);
                arrived = received.size();
            }
            if (!lineRead && received.size() > 4096)
                lineRead = ::tcgetattr(master, &line) == 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    ReceiptPort port(slave);
    port.applyLineSettings();
    QElapsedTimer clock;
    clock.start();
    const ReceiptPort::Outcome outcome = port.writeReceipt(bytes).outcome;
    const qint64 elapsed = clock.elapsed();
    QDeadlineTimer rest(10000);
    while (arrived < bytes.size() && !rest.hasExpired())
        QThread::msleep(50);
    stop = true;
    printer.join();
    ::close(slaveHold);
    ::close(master);

    QVERIFY2(elapsed > Output::kDrainTimeout.count(),
             qPrintable(QStringLiteral("the receipt took %1 ms, no longer than the limit for a pause").arg(elapsed)));
    QCOMPARE(outcome, ReceiptPort::Outcome::Written);
    QCOMPARE(received.size(), bytes.size());
    QCOMPARE(received, bytes);

    QVERIFY(lineRead);
    QCOMPARE(::cfgetospeed(&line), speed_t(B9600));
    QCOMPARE(::cfgetispeed(&line), speed_t(B9600));
    QCOMPARE(line.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(line.c_cflag & PARENB, tcflag_t(0));
    QCOMPARE(line.c_cflag & CSTOPB, tcflag_t(CSTOPB));
    QCOMPARE(line.c_cflag & CRTSCTS, tcflag_t(0));
    QCOMPARE(line.c_iflag & (IXON | IXOFF), tcflag_t(0));
}

// Receipts reach the port in the order they were handed over, each to the port chosen last before
// it; closing waits until those handed over are written.
void tst_ReceiptPort::portThreadKeepsOrderAndFinishesOnClose()
{
    PtyPair first;
    PtyPair second;
    QVERIFY(first.isOpen() && second.isOpen());
    qRegisterMetaType<ReceiptPort::Result>();
    QStringList ports;
    {
        ReceiptPorts receipts;
        connect(&receipts, &ReceiptPorts::receiptWritten, this,
                [&ports](const QString &port, const ReceiptPort::Result &) { ports << port; });
        receipts.choose(first.slavePath(), false);
        receipts.write(Receipt{QString(64 * 1024, QLatin1Char('a')), Receipt::Mode::Text});
        receipts.write(Receipt{QStringLiteral("R2;"), Receipt::Mode::Text});
        receipts.choose(second.slavePath(), false);
        receipts.write(Receipt{QStringLiteral("R3;"), Receipt::Mode::Text});
        QTRY_VERIFY_WITH_TIMEOUT(!ports.isEmpty(), 20000);
        receipts.write(Receipt{QStringLiteral("R4;"), Receipt::Mode::Text});
    }
    QTRY_COMPARE_WITH_TIMEOUT(first.received().size(), 64 * 1024 + 3, 20000);
    QCOMPARE(first.received(), QByteArray(64 * 1024, 'a') + "R2;");
    QTRY_COMPARE_WITH_TIMEOUT(second.received(), QByteArray("R3;R4;"), 20000);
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
    QElapsedTimer clock;
    {
        ReceiptPorts receipts;
        receipts.setFinishTimeout(std::chrono::milliseconds(500));
        receipts.choose(slave, false);
        receipts.write(Receipt{QString::fromLatin1(everyByte(1024 * 1024)), Receipt::Mode::Text});
        receipts.write(Receipt{QStringLiteral("after"), Receipt::Mode::Text});
        clock.start();
    }
    const qint64 closing = clock.elapsed();
    ::close(master);
    QVERIFY2(closing < 2500, qPrintable(QString::number(closing)));
    QVERIFY(log.lines().contains(QStringLiteral("nisam upisao nista")));
    QVERIFY(log.lines().contains(QStringLiteral("1 receipt(s) not printed: the window closed")));
}

QTEST_GUILESS_MAIN(tst_ReceiptPort)
#include "tst_receiptport.moc"
