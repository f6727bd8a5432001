#include "output/outputselection.h"
#include "output/printqueue.h"
#include "output/receiptpaper.h"
#include "output/receiptport.h"
#include "output/receiptqueue.h"
#include "support/cupsjobs.h"
#include "support/schedulersocket.h"
#include "support/testworkdir.h"

#include <QSerialPort>
#include <QTemporaryDir>
#include <QtTest>

#include <cups/cups.h>

// The output selection from settings.ini: the mode, the port and its line, the printer.
class tst_ReceiptOutput : public QObject
{
    Q_OBJECT

private slots:
    void selection_data();
    void selection();
    void selectionIsFreshEachTime();
    void printingSystemAskedOnlyWhenNeeded();
};

void tst_ReceiptOutput::selection_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<int>("mode");              // -1: no mode in the file, 0: printer, 1: serial
    QTest::addColumn<QString>("portName");
    QTest::addColumn<QString>("queueName");     // the queue receipts go to
    QTest::addColumn<bool>("named");            // the printer asked for: no margins

    QTest::newRow("no file") << QByteArray() << -1 << "" << "OfficeDefault" << false;
    QTest::newRow("useSerialPort absent")
            << QByteArray("[General]\nprinterPort=TessaroReceipt\n") << -1 << "" << "OfficeDefault" << false;
    QTest::newRow("serial without port")
            << QByteArray("[General]\nuseSerialPort=true\n") << 1 << "" << "OfficeDefault" << false;
    QTest::newRow("serial COM3")
            << QByteArray("[General]\nuseSerialPort=true\nprinterPort=COM3\n") << 1 << "COM3" << "OfficeDefault" << false;
    QTest::newRow("printer name found")
            << QByteArray("[General]\nuseSerialPort=false\nprinterPort=TessaroReceipt\n") << 0 << "" << "TessaroReceipt" << true;
    QTest::newRow("default printer by its name")
            << QByteArray("[General]\nuseSerialPort=false\nprinterPort=OfficeDefault\n") << 0 << "" << "OfficeDefault" << true;
    QTest::newRow("printer name in other letter case")
            << QByteArray("[General]\nuseSerialPort=false\nprinterPort=tessaroreceipt\n") << 0 << "" << "OfficeDefault" << false;
    QTest::newRow("printer name unknown")
            << QByteArray("[General]\nuseSerialPort=false\nprinterPort=COM1\n") << 0 << "" << "OfficeDefault" << false;
    QTest::newRow("printer mode without name")
            << QByteArray("[General]\nuseSerialPort=0\n") << 0 << "" << "OfficeDefault" << false;
}

void tst_ReceiptOutput::selection()
{
    if (!CupsJobs::available())
        QSKIP(CupsJobs::unavailableReason());
    QFETCH(QByteArray, settings);
    QFETCH(int, mode);
    QFETCH(QString, portName);
    QFETCH(QString, queueName);
    QFETCH(bool, named);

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
    QVERIFY(!selection.printer->isLookedUp());
    const PrintQueue &queue = selection.printer->queue();
    QCOMPARE(queue.name, queueName);
    QCOMPARE(queue.named, named);
    const QMarginsF margins = ReceiptPaper::forReceipt(queue, 0).margins;
    if (named)
        QCOMPARE(margins, QMarginsF(0, 0, 0, 0));
    else
        QVERIFY(!margins.isNull());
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
    QCOMPARE(second.printer->queue().name, first.printer->queue().name);
    QCOMPARE(second.printer->queue().named, first.printer->queue().named);
}

// Reading the settings never waits for the printing system: the printer is looked up when a
// receipt first needs it, once for each reading of the settings (again while no queue is found).
void tst_ReceiptOutput::printingSystemAskedOnlyWhenNeeded()
{
    if (!CupsJobs::available())
        QSKIP(CupsJobs::unavailableReason());
    const TestWorkDir workDir;
    QVERIFY(workDir.isValid());
    workDir.writeSettingsFile("[General]\nuseSerialPort=false\nprinterPort=TessaroReceipt\n");
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString socket = folder.filePath(QStringLiteral("cups.sock"));
    SchedulerSocket scheduler(socket, SchedulerSocket::Answer::HangUp);
    QVERIFY(scheduler.isListening());
    const auto restore = qScopeGuard([] { cupsSetServer(nullptr); });

    // Found once through the test scheduler, then kept, whatever becomes of the scheduler.
    const OutputSelection found = OutputSelection::fromSettings();
    QCOMPARE(found.printer->queue().name, QStringLiteral("TessaroReceipt"));
    cupsSetServer(QFile::encodeName(socket).constData());
    QCOMPARE(found.printer->queue().name, QStringLiteral("TessaroReceipt"));
    QCOMPARE(scheduler.connections.load(), 0);

    // A scheduler that hangs up on every client: nothing asked while the settings are read, no
    // queue at the first receipt, and asked again at the next one.
    const OutputSelection selection = OutputSelection::fromSettings();
    QCOMPARE(scheduler.connections.load(), 0);
    QVERIFY(!selection.printer->queue().isValid());
    const int afterFirst = scheduler.connections.load();
    QVERIFY(afterFirst > 0);
    QVERIFY(!selection.printer->queue().isValid());
    QVERIFY(scheduler.connections.load() > afterFirst);
}

QTEST_GUILESS_MAIN(tst_ReceiptOutput)
#include "tst_receiptoutput.moc"
