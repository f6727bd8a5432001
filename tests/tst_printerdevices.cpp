#include "output/printerdevices.h"
#include "support/ptypair.h"

#include <QDir>
#include <QFile>
#include <QSerialPortInfo>
#include <QtTest>

#include <algorithm>

namespace {

// A /dev-like and a /sys-like directory: devices are links to real character devices (a
// pseudo-terminal, /dev/null), so that they are what the listing sees on a machine.
class FakeSystem final
{
public:
    bool isValid() const { return root.isValid(); }
    QString dev() const { return root.filePath(QStringLiteral("dev")); }
    QString sys() const { return root.filePath(QStringLiteral("sys")); }

    bool link(const QString &name, const QString &target) const
    {
        QDir().mkpath(QFileInfo(QDir(dev()).filePath(name)).absolutePath());
        return QFile::link(target, QDir(dev()).filePath(name));
    }

    bool file(const QString &path, const QByteArray &content) const
    {
        const QString target = root.filePath(path);
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile out(target);
        return out.open(QIODevice::WriteOnly) && out.write(content) == content.size();
    }

private:
    QTemporaryDir root;
};

} // namespace

// The receipt-printer devices the Settings list offers: USB printers in a /dev-like directory,
// their names from the printer's own device id, and the shown text of serial lines.
class tst_PrinterDevices : public QObject
{
    Q_OBJECT

private slots:
    void usbPrinters();
    void noUsbDirectory();
    void deviceIdName_data();
    void deviceIdName();
    void shownText_data();
    void shownText();
    void serialLinesLeaveTheFixedPortsOut();
};

void tst_PrinterDevices::usbPrinters()
{
    FakeSystem system;
    QVERIFY(system.isValid());
    PtyPair printer;
    QVERIFY(printer.isOpen());
    QVERIFY(system.link(QStringLiteral("usb/lp10"), QStringLiteral("/dev/null")));
    QVERIFY(system.link(QStringLiteral("usb/lp2"), printer.slavePath()));
    QVERIFY(system.link(QStringLiteral("usb/lp0"), QStringLiteral("/dev/null")));
    // Not USB printers: another USB device, a name that is no printer's, a plain file, a link
    // to nothing.
    QVERIFY(system.link(QStringLiteral("usb/hiddev0"), QStringLiteral("/dev/null")));
    QVERIFY(system.link(QStringLiteral("usb/lpx"), QStringLiteral("/dev/null")));
    QVERIFY(system.file(QStringLiteral("dev/usb/lp3"), "not a device"));
    QVERIFY(system.link(QStringLiteral("usb/lp4"), system.dev() + QStringLiteral("/gone")));
    // Not under usb/: a parallel port is one of the fixed ports.
    QVERIFY(system.link(QStringLiteral("lp0"), QStringLiteral("/dev/null")));
    QVERIFY(system.file(QStringLiteral("sys/class/usbmisc/lp0/device/ieee1284_id"),
                        "MFG:EPSON;CMD:ESC/POS;MDL:TM-T20II;CLS:PRINTER;DES:EPSON TM-T20II;\n"));
    QVERIFY(system.file(QStringLiteral("sys/class/usbmisc/lp2/device/ieee1284_id"), "CLS:PRINTER;"));

    const QList<PrinterDevices::Device> devices = PrinterDevices::usbPrinters(system.dev(), system.sys());
    QStringList ports;
    QStringList texts;
    for (const PrinterDevices::Device &device : devices) {
        ports << device.port;
        texts << device.shownText;
    }
    const QString usb = system.dev() + QStringLiteral("/usb/");
    QCOMPARE(ports, QStringList({usb + "lp0", usb + "lp2", usb + "lp10"}));
    QCOMPARE(texts, QStringList({"EPSON TM-T20II (" + usb + "lp0)", usb + "lp2", usb + "lp10"}));
}

void tst_PrinterDevices::noUsbDirectory()
{
    FakeSystem system;
    QVERIFY(system.isValid());
    QVERIFY(PrinterDevices::usbPrinters(system.dev(), system.sys()).isEmpty());
}

void tst_PrinterDevices::deviceIdName_data()
{
    QTest::addColumn<QByteArray>("deviceId");
    QTest::addColumn<QString>("name");

    QTest::newRow("short keys") << QByteArray("MFG:EPSON;CMD:ESC/POS;MDL:TM-T88V;") << "EPSON TM-T88V";
    QTest::newRow("long keys") << QByteArray("MANUFACTURER:Star;COMMAND SET:STAR;MODEL:TSP143;") << "Star TSP143";
    QTest::newRow("model repeats the maker") << QByteArray("MFG:Citizen;MDL:Citizen CT-S310II;") << "Citizen CT-S310II";
    QTest::newRow("maker only") << QByteArray("MFG:Bixolon;CLS:PRINTER;") << "Bixolon";
    QTest::newRow("spaces around") << QByteArray(" MFG: EPSON ; MDL: TM-T20  ; ") << "EPSON TM-T20";
    QTest::newRow("neither") << QByteArray("CLS:PRINTER;CMD:ESC/POS;") << "";
    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("no colon at all") << QByteArray("garbage") << "";
}

void tst_PrinterDevices::deviceIdName()
{
    QFETCH(QByteArray, deviceId);
    QFETCH(QString, name);
    QCOMPARE(PrinterDevices::deviceIdName(deviceId), name);
}

void tst_PrinterDevices::shownText_data()
{
    QTest::addColumn<QString>("manufacturer");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("text");

    QTest::newRow("maker and description") << "FTDI" << "FT232R USB UART" << "FTDI FT232R USB UART (/dev/ttyUSB0)";
    QTest::newRow("description starts with the maker") << "EPSON" << "EPSON TM-T20II Receipt" << "EPSON TM-T20II Receipt (/dev/ttyUSB0)";
    QTest::newRow("description only") << "" << "USB Serial" << "USB Serial (/dev/ttyUSB0)";
    QTest::newRow("maker only") << "Prolific" << "" << "Prolific (/dev/ttyUSB0)";
    QTest::newRow("neither: the path") << "" << "" << "/dev/ttyUSB0";
}

void tst_PrinterDevices::shownText()
{
    QFETCH(QString, manufacturer);
    QFETCH(QString, description);
    QFETCH(QString, text);
    QCOMPARE(PrinterDevices::shownText(PrinterDevices::makerAndModel(manufacturer, description),
                                       QStringLiteral("/dev/ttyUSB0")),
             text);
}

// Whatever serial lines this machine has, those that COM1..COM4 stand for are not listed twice.
void tst_PrinterDevices::serialLinesLeaveTheFixedPortsOut()
{
    const QRegularExpression fixed(QStringLiteral("^/dev/ttyS[0-3]$"));
    const QList<QSerialPortInfo> lines = QSerialPortInfo::availablePorts();
    if (std::none_of(lines.cbegin(), lines.cend(), [&](const QSerialPortInfo &line) {
            return fixed.match(line.systemLocation()).hasMatch(); }))
        QSKIP("the machine lists none of the lines that COM1-COM4 stand for");
    const QList<PrinterDevices::Device> devices = PrinterDevices::serialLines();
    for (const PrinterDevices::Device &device : devices) {
        QVERIFY2(!QStringList({"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"}).contains(device.port),
                 qPrintable(device.port));
        QVERIFY(device.shownText.endsWith(device.port));
    }
    int others = 0;
    for (const QSerialPortInfo &line : lines)
        others += fixed.match(line.systemLocation()).hasMatch() ? 0 : 1;
    QCOMPARE(devices.size(), others);
}

QTEST_GUILESS_MAIN(tst_PrinterDevices)
#include "tst_printerdevices.moc"
