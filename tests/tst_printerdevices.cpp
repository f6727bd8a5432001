#include "output/ports/printerdevices.h"
#include "support/ptypair.h"

#include <QDir>
#include <QFile>
#include <QtTest>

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

    // A USB device at sys/devices/<path>, with its vendor id and the names it gives.
    bool usbDevice(const QString &path, const QByteArray &manufacturer, const QByteArray &product) const
    {
        const QString directory = QStringLiteral("sys/devices/") + path + QLatin1Char('/');
        return file(directory + QStringLiteral("idVendor"), "0403\n")
                && file(directory + QStringLiteral("manufacturer"), manufacturer + '\n')
                && file(directory + QStringLiteral("product"), product + '\n');
    }

    // A terminal as sysfs shows it: sys/class/tty/<name> leads to its directory below the device
    // at sys/devices/<device> (none: a virtual terminal), to which its device link points; a
    // serial port's UART type when given; dev/<name> a link to deviceNode when given.
    bool terminal(const QString &name, const QString &device, const QString &deviceNode,
                  const QByteArray &uartType = QByteArray()) const
    {
        const QString devices = sys() + QStringLiteral("/devices/");
        const QString own = devices + (device.isEmpty() ? QStringLiteral("virtual") : device) + QStringLiteral("/tty/") + name;
        const QString classEntry = sys() + QStringLiteral("/class/tty/") + name;
        bool made = QDir().mkpath(own) && QDir().mkpath(QFileInfo(classEntry).absolutePath())
                && QFile::link(own, classEntry);
        if (!device.isEmpty())
            made = made && QFile::link(devices + device, own + QStringLiteral("/device"));
        if (!uartType.isNull())
            made = made && file(QDir(root.path()).relativeFilePath(own + QStringLiteral("/type")), uartType + '\n');
        if (!deviceNode.isEmpty())
            made = made && link(name, deviceNode);
        return made;
    }

private:
    QTemporaryDir root;
};

} // namespace

// The receipt-printer devices the Settings list offers: USB printers and serial lines in a
// /dev-like directory, their names from the printer's own device id or the USB device the line
// belongs to, and the shown text of serial lines.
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

// Serial lines are the terminals that belong to a device and are there under /dev; those that
// COM1..COM4 stand for are offered under those names already and not listed twice.
void tst_PrinterDevices::serialLinesLeaveTheFixedPortsOut()
{
    FakeSystem system;
    QVERIFY(system.isValid());
    PtyPair printer;
    QVERIFY(printer.isOpen());
    const QString usb = QStringLiteral("pci0000:00/0000:00:14.0/usb1/");
    // A USB serial adapter: the line is the adapter's port, below its interface.
    QVERIFY(system.usbDevice(usb + "1-1", "FTDI", "FT232R USB UART"));
    QVERIFY(system.terminal(QStringLiteral("ttyUSB0"), usb + "1-1/1-1:1.0/ttyUSB0", QStringLiteral("/dev/null")));
    // A CDC-ACM receipt printer: the line belongs to the printer's interface.
    QVERIFY(system.usbDevice(usb + "1-2", "EPSON", "TM-T20II Receipt"));
    QVERIFY(system.terminal(QStringLiteral("ttyACM0"), usb + "1-2/1-2:1.0", printer.slavePath()));
    // Serial ports: those of COM1 and COM4, one on a card, one the kernel found no chip for.
    QVERIFY(system.terminal(QStringLiteral("ttyS0"), QStringLiteral("pnp0/00:01/00:01:0/00:01:0.0"), QStringLiteral("/dev/null"), "4"));
    QVERIFY(system.terminal(QStringLiteral("ttyS3"), QStringLiteral("platform/serial8250/serial8250:0.3"), QStringLiteral("/dev/null"), "4"));
    QVERIFY(system.terminal(QStringLiteral("ttyS4"), QStringLiteral("pci0000:00/0000:00:1c.0/0000:02:00.0"), QStringLiteral("/dev/null"), "4"));
    QVERIFY(system.terminal(QStringLiteral("ttyS5"), QStringLiteral("platform/serial8250/serial8250:0.5"), QStringLiteral("/dev/null"), "0"));
    // A virtual terminal, and a line whose device node is not there.
    QVERIFY(system.terminal(QStringLiteral("tty1"), QString(), QStringLiteral("/dev/null")));
    QVERIFY(system.usbDevice(usb + "1-3", "Prolific", "USB-Serial Controller"));
    QVERIFY(system.terminal(QStringLiteral("ttyUSB1"), usb + "1-3/1-3:1.0/ttyUSB1", QString()));

    const QList<PrinterDevices::Device> devices = PrinterDevices::serialLines(system.dev(), system.sys());
    QStringList ports;
    QStringList texts;
    for (const PrinterDevices::Device &device : devices) {
        ports << device.port;
        texts << device.shownText;
    }
    const QString dev = system.dev() + QLatin1Char('/');
    QCOMPARE(ports, QStringList({dev + "ttyACM0", dev + "ttyS4", dev + "ttyUSB0"}));
    QCOMPARE(texts, QStringList({"EPSON TM-T20II Receipt (" + dev + "ttyACM0)", dev + "ttyS4",
                                 "FTDI FT232R USB UART (" + dev + "ttyUSB0)"}));
}

QTEST_GUILESS_MAIN(tst_PrinterDevices)
#include "tst_printerdevices.moc"
