#include "output/outputselection.h"
#include "output/receiptport.h"
#include "support/cupsjobs.h"
#include "support/testworkdir.h"

#include <QPrinter>
#include <QSerialPort>
#include <QtTest>

// The output selection from settings.ini: the mode, the port and its line, the printer.
class tst_ReceiptOutput : public QObject
{
    Q_OBJECT

private slots:
    void selection_data();
    void selection();
    void selectionIsFreshEachTime();
};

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
