#include "output/outputselection.h"
#include "output/receiptbytes.h"
#include "output/receiptorigin.h"
#include "output/receiptport.h"
#include "support/cupsjobs.h"
#include "support/debuglog.h"
#include "support/ptypair.h"
#include "support/testworkdir.h"

#include <QElapsedTimer>
#include <QPrinter>
#include <QSerialPort>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

// A receipt byte sequence with every byte value, zero included, repeated to the given size.
static QByteArray everyByte(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i % 256);
    return bytes;
}

// The byte form, the device names, the origin rule, the port itself on real devices, and the
// output selection from settings.ini.
class tst_ReceiptOutput : public QObject
{
    Q_OBJECT

private slots:
    void byteForm_data();
    void byteForm();
    void deviceNames_data();
    void deviceNames();
    void origin_data();
    void origin();

    void terminalGetsEveryByte_data();
    void terminalGetsEveryByte();
    void fifoGetsEveryByte();
    void nothingOpened_data();
    void nothingOpened();
    void stalledTerminalFailsTheReceipt();

    void selection_data();
    void selection();
    void selectionIsFreshEachTime();

private:
    QTemporaryDir scratch;
};

void tst_ReceiptOutput::byteForm_data()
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

void tst_ReceiptOutput::byteForm()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(ReceiptBytes::fromText(text), bytes);
}

void tst_ReceiptOutput::deviceNames_data()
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

void tst_ReceiptOutput::deviceNames()
{
    QFETCH(QString, name);
    QFETCH(QString, path);
    QCOMPARE(ReceiptPort::devicePath(name), path);
}

void tst_ReceiptOutput::origin_data()
{
    QTest::addColumn<QString>("service");
    QTest::addColumn<QString>("document");
    QTest::addColumn<bool>("accepted");

    const QString local = QStringLiteral("http://127.0.0.1:8470/accounts/login");
    QTest::newRow("same origin") << local << "http://127.0.0.1:8470" << true;
    QTest::newRow("other port") << local << "http://127.0.0.1:8471" << false;
    QTest::newRow("other scheme") << local << "https://127.0.0.1:8470" << false;
    QTest::newRow("other host name for the same address") << local << "http://localhost:8470" << false;
    QTest::newRow("opaque origin") << local << "null" << false;
    QTest::newRow("no origin") << local << "" << false;
    const QString named = QStringLiteral("https://Tessaro.Example/accounts/login");
    QTest::newRow("host case and default port") << named << "https://tessaro.example" << true;
    QTest::newRow("explicit default port") << named << "https://tessaro.example:443" << true;
    QTest::newRow("plain http of the same host") << named << "http://tessaro.example" << false;
    QTest::newRow("sub-domain") << named << "https://shop.tessaro.example" << false;
    QTest::newRow("no service address") << "" << "http://127.0.0.1:8470" << false;
}

void tst_ReceiptOutput::origin()
{
    QFETCH(QString, service);
    QFETCH(QString, document);
    QFETCH(bool, accepted);
    QCOMPARE(ReceiptOrigin(QUrl(service)).accepts(document), accepted);
}

void tst_ReceiptOutput::terminalGetsEveryByte_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("short receipt") << QByteArray("\x1b@Racun\n\x1dV\0", 11);
    QTest::newRow("64 KiB receipt with every byte value") << everyByte(64 * 1024);
}

void tst_ReceiptOutput::terminalGetsEveryByte()
{
    QFETCH(QByteArray, bytes);
    PtyPair printer;
    QVERIFY(printer.isOpen());
    ReceiptPort port(printer.slavePath());
    port.applyLineSettings();

    const DebugLog log;
    QCOMPARE(port.writeReceipt(bytes), ReceiptPort::Outcome::Written);
    QTRY_COMPARE_WITH_TIMEOUT(printer.received().size(), bytes.size(), 20000);
    QCOMPARE(printer.received(), bytes);
    QVERIFY(!port.line().isOpen());
    // A pseudo-terminal has no modem-status lines: the printer counts as not switched on.
    QCOMPARE(log.lines(), QStringList{QStringLiteral("nije upaljeno")});
}

void tst_ReceiptOutput::fifoGetsEveryByte()
{
    const QString path = scratch.filePath(QStringLiteral("printer.fifo"));
    QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);

    const QByteArray bytes = everyByte(4096);
    const DebugLog log;
    QCOMPARE(ReceiptPort(path).writeReceipt(bytes), ReceiptPort::Outcome::Written);
    QByteArray received(2 * bytes.size(), Qt::Uninitialized);
    const ssize_t count = ::read(reader, received.data(), received.size());
    ::close(reader);
    ::unlink(QFile::encodeName(path).constData());
    QCOMPARE(received.left(count), bytes);
    QCOMPARE(log.lines(), QStringList{QStringLiteral("nije upaljeno")});
}

void tst_ReceiptOutput::nothingOpened_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::newRow("empty name") << "" << "none";
    QTest::newRow("no such device") << scratch.filePath(QStringLiteral("ttyMissing")) << "none";
    QTest::newRow("no fixed port on this machine") << "COM4" << "none";
    QTest::newRow("FIFO nobody reads") << scratch.filePath(QStringLiteral("unread.fifo")) << "fifo";
    QTest::newRow("regular file") << scratch.filePath(QStringLiteral("notes.txt")) << "file";
}

void tst_ReceiptOutput::nothingOpened()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    if (name == QLatin1String("COM4") && QFileInfo::exists(QStringLiteral("/dev/ttyS3")))
        QSKIP("this machine has a fourth serial port");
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
    QCOMPARE(ReceiptPort(name).writeReceipt("abc"), ReceiptPort::Outcome::NotOpened);
    QVERIFY2(clock.elapsed() < 2000, "a port that cannot be opened must not hold the program up");
    QVERIFY(log.lines().isEmpty());
    if (kind == QLatin1String("file")) {
        QFile file(name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("kept"));
    }
}

void tst_ReceiptOutput::stalledTerminalFailsTheReceipt()
{
    // A terminal whose other end never reads: the receipt cannot drain.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0);
    QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const QString slave = QString::fromLocal8Bit(::ptsname(master));
    ReceiptPort port(slave);
    port.applyLineSettings();

    const DebugLog log;
    const ReceiptPort::Outcome outcome = port.writeReceipt(everyByte(4 * 1024 * 1024));
    ::close(master);
    QCOMPARE(outcome, ReceiptPort::Outcome::WriteFailed);
    QVERIFY(log.lines().contains(QStringLiteral("nisam upisao nista")));
    QVERIFY(!port.line().isOpen());
}

void tst_ReceiptOutput::selection_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<int>("mode");              // -1: no mode in the file, 0: printer, 1: serial
    QTest::addColumn<QString>("portName");
    QTest::addColumn<QString>("printerName");   // the queue the printer prints to
    QTest::addColumn<bool>("zeroMargins");
    QTest::addColumn<int>("dpi");

    QTest::newRow("no file") << QByteArray() << -1 << "" << "OfficeDefault" << false << 600;
    QTest::newRow("useSerialPort absent")
            << QByteArray("[General]\nprinterPort=TessaroReceipt\n") << -1 << "" << "OfficeDefault" << false << 600;
    QTest::newRow("serial without port")
            << QByteArray("[General]\nuseSerialPort=true\n") << 1 << "" << "OfficeDefault" << false << 600;
    QTest::newRow("serial COM3")
            << QByteArray("[General]\nuseSerialPort=true\nprinterPort=COM3\n") << 1 << "COM3" << "OfficeDefault" << false << 600;
    QTest::newRow("printer name found")
            << QByteArray("[General]\nuseSerialPort=false\nprinterPort=TessaroReceipt\n") << 0 << "" << "TessaroReceipt" << true << 203;
    QTest::newRow("printer name in other letter case")
            << QByteArray("[General]\nuseSerialPort=false\nprinterPort=tessaroreceipt\n") << 0 << "" << "OfficeDefault" << false << 600;
    QTest::newRow("printer name unknown")
            << QByteArray("[General]\nuseSerialPort=false\nprinterPort=COM1\n") << 0 << "" << "OfficeDefault" << false << 600;
    QTest::newRow("printer mode without name")
            << QByteArray("[General]\nuseSerialPort=0\n") << 0 << "" << "OfficeDefault" << false << 600;
}

void tst_ReceiptOutput::selection()
{
    if (!CupsJobs::available())
        QSKIP(CupsJobs::unavailableReason());
    QFETCH(QByteArray, settings);
    QFETCH(int, mode);
    QFETCH(QString, portName);
    QFETCH(QString, printerName);
    QFETCH(bool, zeroMargins);
    QFETCH(int, dpi);

    const TestWorkDir workDir;
    QVERIFY(workDir.isValid());
    if (!settings.isNull())
        workDir.writeSettingsFile(settings);

    const OutputSelection selection = OutputSelection::fromSettings();
    QCOMPARE(selection.serialMode.has_value(), mode >= 0);
    if (mode >= 0)
        QCOMPARE(*selection.serialMode, mode == 1);

    QVERIFY(selection.serialPort);
    QCOMPARE(selection.serialPort->portName(), portName);
    const QSerialPort &line = selection.serialPort->line();
    QVERIFY(!line.isOpen());
    if (!portName.isEmpty()) {
        QCOMPARE(line.portName(), QStringLiteral("ttyS2"));
        QCOMPARE(line.baudRate(), 9600);
        QCOMPARE(line.dataBits(), QSerialPort::Data8);
        QCOMPARE(line.parity(), QSerialPort::NoParity);
        QCOMPARE(line.stopBits(), QSerialPort::TwoStop);
        QCOMPARE(line.flowControl(), QSerialPort::NoFlowControl);
    }

    QVERIFY(selection.printer);
    QPrinter &printer = *selection.printer;
    QCOMPARE(printer.printerName(), printerName);
    QCOMPARE(printer.resolution(), dpi);
    QCOMPARE(printer.fullPage(), zeroMargins);
    if (zeroMargins)
        QCOMPARE(printer.pageLayout().margins(QPageLayout::Millimeter), QMarginsF(0, 0, 0, 0));
    else
        QVERIFY(!printer.pageLayout().margins(QPageLayout::Millimeter).isNull());
}

// After the Settings dialog, cancelled or not, the file is read again: both objects are new, with
// the same configuration.
void tst_ReceiptOutput::selectionIsFreshEachTime()
{
    if (!CupsJobs::available())
        QSKIP(CupsJobs::unavailableReason());
    const TestWorkDir workDir;
    QVERIFY(workDir.isValid());
    workDir.writeSettingsFile("[General]\nuseSerialPort=false\nprinterPort=TessaroReceipt\n");

    const OutputSelection first = OutputSelection::fromSettings();
    const OutputSelection second = OutputSelection::fromSettings();
    QVERIFY(first.serialPort.get() != second.serialPort.get());
    QVERIFY(first.printer.get() != second.printer.get());
    QCOMPARE(second.serialMode, first.serialMode);
    QCOMPARE(second.printer->printerName(), first.printer->printerName());
    QCOMPARE(second.printer->resolution(), first.printer->resolution());
    QCOMPARE(second.printer->fullPage(), first.printer->fullPage());
}

QTEST_MAIN(tst_ReceiptOutput)
#include "tst_receiptoutput.moc"
