/*
 * Writes small settings.ini files into a temporary work directory and checks what is loaded from
 * them, what saving changes in them, and which port and print queue are selected as a result. The
 * path is the same throughout: file text, then OutputSettings::load(), then
 * OutputSelection::from(), then the queue on demand. The reading and saving tests need no printing
 * system, while the selection tests require a private CUPS scheduler with known queues, among them
 * OfficeDefault as the default. The last test points CUPS at a socket of its own to count when the
 * scheduler is contacted, and puts the server setting back at the end.
 */
#include "config/outputsettings.h"
#include "output/outputselection.h"
#include "output/printing/printqueue.h"
#include "output/printing/receiptpaper.h"
#include "output/ports/receiptport.h"
#include "output/printing/receiptqueue.h"
#include "support/cupsjobs.h"
#include "support/schedulersocket.h"
#include "support/testworkdir.h"

#include <QSerialPort>
#include <QTemporaryDir>
#include <QtTest>

#include <cups/cups.h>

// The output settings in settings.ini, and the selection made from them: the mode, the port,
// the printer.
class tst_ReceiptOutput : public QObject
{
    Q_OBJECT

private slots:
    void settingsRead_data();
    void settingsRead();
    void settingsSaved_data();
    void settingsSaved();
    void selection_data();
    void selection();
    void selectionIsFreshEachTime();
    void printingSystemAskedOnlyWhenNeeded();
};

// The rows treat a choice as complete when both printerPort and useSerialPort are present, even if
// the port is empty. friendlyName and printerStatusQuery play no part in it.
void tst_ReceiptOutput::settingsRead_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QVariant>("printerPort");      // invalid: absent
    QTest::addColumn<QVariant>("useSerialPort");    // invalid: absent
    QTest::addColumn<QString>("friendlyName");
    QTest::addColumn<bool>("statusQuery");
    QTest::addColumn<bool>("complete");

    // A default QByteArray is null, which the test takes as "write no file at all"; an empty but
    // non-null one would create an empty file.
    QTest::newRow("no file") << QByteArray() << QVariant() << QVariant() << "" << false << false;
    QTest::newRow("a choice") << QByteArray("[General]\nprinterPort=COM2\nuseSerialPort=true\nfriendlyName=Kasa\n")
                              << QVariant("COM2") << QVariant(true) << "Kasa" << false << true;
    // QVariant("") is valid although its string is empty, and that is how the table keeps "present
    // but empty" apart from "absent".
    QTest::newRow("empty printerPort is not an absent one")
            << QByteArray("[General]\nprinterPort=\nuseSerialPort=false\n") << QVariant("") << QVariant(false) << "" << false << true;
    QTest::newRow("useSerialPort absent") << QByteArray("[General]\nprinterPort=LPT2\n")
                                          << QVariant("LPT2") << QVariant() << "" << false << false;
    QTest::newRow("status query on, no choice") << QByteArray("[General]\nprinterStatusQuery=true\n")
                                                << QVariant() << QVariant() << "" << true << false;
    // INI values are read back as strings, so both "1" and "true" have to come out as true.
    QTest::newRow("useSerialPort written as 1") << QByteArray("[General]\nuseSerialPort=1\nprinterPort=COM1\n")
                                                << QVariant("COM1") << QVariant(true) << "" << false << true;
}

// Absent keys stay absent: an absent useSerialPort leaves the mode as it was, an absent
// printerPort is not an empty one.
void tst_ReceiptOutput::settingsRead()
{
    QFETCH(QByteArray, settings);
    QFETCH(QVariant, printerPort);
    QFETCH(QVariant, useSerialPort);
    QFETCH(QString, friendlyName);
    QFETCH(bool, statusQuery);
    QFETCH(bool, complete);
    // Must exist before load() is called, since the settings file is looked for in this directory.
    const TestWorkDir workDir;
    QVERIFY(workDir.isValid());
    if (!settings.isNull())
        workDir.writeSettingsFile(settings);

    const OutputSettings read = OutputSettings::load();
    // Presence is compared first, and the value is read only where the row expects one:
    // dereferencing an empty optional is undefined behaviour.
    QCOMPARE(read.printerPort.has_value(), printerPort.isValid());
    if (printerPort.isValid())
        QCOMPARE(*read.printerPort, printerPort.toString());
    QCOMPARE(read.useSerialPort.has_value(), useSerialPort.isValid());
    if (useSerialPort.isValid())
        QCOMPARE(*read.useSerialPort, useSerialPort.toBool());
    QCOMPARE(read.friendlyName, friendlyName);
    QCOMPARE(read.printerStatusQuery, statusQuery);
    QCOMPARE(read.isComplete(), complete);
    // Reading writes nothing.
    QCOMPARE(workDir.settingsFile(), settings);
}

void tst_ReceiptOutput::settingsSaved_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<bool>("complete");

    // mainUrl and printerStatusQuery are not part of the saved choice and have to survive the save
    // with their values.
    QTest::newRow("over a file with the status query on")
            << QByteArray("[General]\nmainUrl=http://127.0.0.1:1/\nprinterStatusQuery=true\n") << true;
    QTest::newRow("no file") << QByteArray() << true;
    QTest::newRow("incomplete choice: nothing written")
            << QByteArray("[General]\nmainUrl=http://127.0.0.1:1/\n") << false;
}

// Saving writes exactly printerPort, useSerialPort and friendlyName: never printerStatusQuery,
// which is set by hand, whatever the value carries.
void tst_ReceiptOutput::settingsSaved()
{
    QFETCH(QByteArray, before);
    QFETCH(bool, complete);
    const TestWorkDir workDir;
    QVERIFY(workDir.isValid());
    if (!before.isNull())
        workDir.writeSettingsFile(before);

    // Starts from the loaded values, as an edit of existing settings would. No row's file holds
    // useSerialPort, so leaving it unset below makes the choice incomplete.
    OutputSettings choice = OutputSettings::load();
    choice.printerPort = QStringLiteral("/dev/ttyUSB0");
    if (complete)
        choice.useSerialPort = true;
    choice.friendlyName = QStringLiteral("Kasa 1");
    // Flipped so that a save that did write it would show: with the query on in the file, the
    // choice carries false, yet the file must still say true.
    choice.printerStatusQuery = !choice.printerStatusQuery;
    choice.save();

    // The content is compared as a whole, so even the parts of an incomplete choice that were set,
    // port and name, must not reach the file.
    if (!complete) {
        QCOMPARE(workDir.settingsFile(), before);
        return;
    }
    // Read through QSettings directly, so the check does not rely on the load() that belongs to
    // the code under test.
    QSettings file(QStringLiteral("settings.ini"), QSettings::IniFormat);
    QStringList expected = {QStringLiteral("friendlyName"), QStringLiteral("printerPort"), QStringLiteral("useSerialPort")};
    // The earlier text is parsed from a second file, by the same parser, to learn which keys it
    // had. For the first row that gives the three saved keys plus mainUrl and printerStatusQuery,
    // five in all; with no earlier file it is just the three.
    workDir.writeFile(QStringLiteral("before.ini"), before);
    QSettings earlier(QStringLiteral("before.ini"), QSettings::IniFormat);
    expected += earlier.allKeys();
    expected.removeDuplicates();
    // Both lists are sorted because only the set of keys matters, and the expected one was put
    // together in a different order.
    expected.sort();
    QStringList keys = file.allKeys();
    keys.sort();
    QCOMPARE(keys, expected);
    QCOMPARE(file.value(QStringLiteral("printerPort")).toString(), QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(file.value(QStringLiteral("useSerialPort")).toBool(), true);
    QCOMPARE(file.value(QStringLiteral("friendlyName")).toString(), QStringLiteral("Kasa 1"));
    // Compared as strings so that an absent key is covered as well: with no earlier file both
    // sides are empty, and a key written by save() would differ.
    QCOMPARE(file.value(QStringLiteral("printerStatusQuery")).toString(), earlier.value(QStringLiteral("printerStatusQuery")).toString());
}

void tst_ReceiptOutput::selection_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<int>("mode");              // -1: no mode in the file, 0: printer, 1: serial
    QTest::addColumn<QString>("portName");      // where text receipts go; empty: none
    QTest::addColumn<QString>("queueName");     // the queue receipts go to
    QTest::addColumn<bool>("named");            // the printer asked for: no margins

    QTest::newRow("no file") << QByteArray() << -1 << "" << "OfficeDefault" << false;
    // Without a mode in the file, printerPort is used neither as a port nor as a printer name,
    // although a queue of that name exists.
    QTest::newRow("useSerialPort absent")
            << QByteArray("[General]\nprinterPort=TessaroReceipt\n") << -1 << "" << "OfficeDefault" << false;
    QTest::newRow("serial without port")
            << QByteArray("[General]\nuseSerialPort=true\n") << 1 << "" << "OfficeDefault" << false;
    QTest::newRow("serial COM3")
            << QByteArray("[General]\nuseSerialPort=true\nprinterPort=COM3\n") << 1 << "COM3" << "OfficeDefault" << false;
    // In serial mode the value is taken as a port even when it matches a queue, so the queue stays
    // the default one.
    QTest::newRow("serial, printer name given")
            << QByteArray("[General]\nuseSerialPort=true\nprinterPort=TessaroReceipt\n") << 1 << "TessaroReceipt" << "OfficeDefault" << false;
    QTest::newRow("printer name found")
            << QByteArray("[General]\nuseSerialPort=false\nprinterPort=TessaroReceipt\n") << 0 << "" << "TessaroReceipt" << true;
    // Same queue as the fallback, but asked for by name. The named flag, not the queue, decides
    // about the margins, so this row must differ from the fallback rows.
    QTest::newRow("default printer by its name")
            << QByteArray("[General]\nuseSerialPort=false\nprinterPort=OfficeDefault\n") << 0 << "" << "OfficeDefault" << true;
    // Queue names are matched with their letter case: "tessaroreceipt" does not find
    // TessaroReceipt and falls back to the default.
    QTest::newRow("printer name in other letter case")
            << QByteArray("[General]\nuseSerialPort=false\nprinterPort=tessaroreceipt\n") << 0 << "" << "OfficeDefault" << false;
    QTest::newRow("printer name unknown")
            << QByteArray("[General]\nuseSerialPort=false\nprinterPort=COM1\n") << 0 << "" << "OfficeDefault" << false;
    QTest::newRow("printer mode without name")
            << QByteArray("[General]\nuseSerialPort=0\n") << 0 << "" << "OfficeDefault" << false;
}

void tst_ReceiptOutput::selection()
{
    TESSARO_REQUIRE_PRIVATE_CUPS();
    QFETCH(QByteArray, settings);
    QFETCH(int, mode);
    QFETCH(QString, portName);
    QFETCH(QString, queueName);
    QFETCH(bool, named);

    const TestWorkDir workDir;
    QVERIFY(workDir.isValid());
    if (!settings.isNull())
        workDir.writeSettingsFile(settings);

    const OutputSelection selection = OutputSelection::from(OutputSettings::load());
    // The column packs an optional bool into an int: -1 is no value, 0 is false and 1 is true. The
    // value is dereferenced only from 0 up.
    QCOMPARE(selection.serialMode.has_value(), mode >= 0);
    if (mode >= 0)
        QCOMPARE(*selection.serialMode, mode == 1);
    QCOMPARE(selection.portName, portName);

    QVERIFY(selection.printer);
    // Has to come before queue(), which performs the lookup; building the selection alone must not
    // have done it.
    QVERIFY(!selection.printer->isLookedUp());
    const PrintQueue &queue = selection.printer->queue();
    QCOMPARE(queue.name, queueName);
    QCOMPARE(queue.named, named);
    // A printer asked for by name gets exactly zero margins. For the fallback it is enough that at
    // least one margin is not zero, so the test does not fix their size.
    const QMarginsF margins = ReceiptPaper::forReceipt(queue, 0).margins;
    if (named)
        QCOMPARE(margins, QMarginsF(0, 0, 0, 0));
    else
        QVERIFY(!margins.isNull());
}

// After the Settings dialog, cancelled or not, the file is read again: what changed in it since
// the last reading is followed, and the printer is a new one, looked up afresh.
void tst_ReceiptOutput::selectionIsFreshEachTime()
{
    TESSARO_REQUIRE_PRIVATE_CUPS();
    const TestWorkDir workDir;
    QVERIFY(workDir.isValid());
    workDir.writeSettingsFile("[General]\nuseSerialPort=false\nprinterPort=TessaroReceipt\n");

    const OutputSelection first = OutputSelection::from(OutputSettings::load());
    QCOMPARE(first.printer->queue().name, QStringLiteral("TessaroReceipt"));

    workDir.writeSettingsFile("[General]\nuseSerialPort=false\nprinterPort=TessaroRoll\n");
    const OutputSelection second = OutputSelection::from(OutputSettings::load());
    // The first selection is still alive here, so its printer's address cannot have been reused
    // and different pointers do mean different objects.
    QVERIFY(first.printer.get() != second.printer.get());
    QCOMPARE(second.printer->queue().name, QStringLiteral("TessaroRoll"));
    QCOMPARE(second.serialMode, std::optional<bool>(false));

    workDir.writeSettingsFile("[General]\nuseSerialPort=true\nprinterPort=COM3\nprinterStatusQuery=true\n");
    const OutputSelection third = OutputSelection::from(OutputSettings::load());
    QCOMPARE(third.serialMode, std::optional<bool>(true));
    QCOMPARE(third.portName, QStringLiteral("COM3"));
    QVERIFY(third.statusQuery);
    // COM3 is now a port, so the queue falls back to the default instead of keeping TessaroRoll
    // from the previous reading.
    QCOMPARE(third.printer->queue().name, QStringLiteral("OfficeDefault"));
}

// Reading the settings never waits for the printing system: the printer is looked up when a
// receipt first needs it, once for each reading of the settings (again while no queue is found).
void tst_ReceiptOutput::printingSystemAskedOnlyWhenNeeded()
{
    TESSARO_REQUIRE_PRIVATE_CUPS();
    const TestWorkDir workDir;
    QVERIFY(workDir.isValid());
    workDir.writeSettingsFile("[General]\nuseSerialPort=false\nprinterPort=TessaroReceipt\n");
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString socket = folder.filePath(QStringLiteral("cups.sock"));
    SchedulerSocket scheduler(socket, SchedulerSocket::Answer::HangUp);
    QVERIFY(scheduler.isListening());
    // Runs on every way out, including a failed check that returns early. Otherwise later CUPS
    // calls would still go to the test socket, which is gone once this function ends.
    const auto restore = qScopeGuard([] { cupsSetServer(nullptr); });

    // Found once through the test scheduler, then kept, whatever becomes of the scheduler.
    const OutputSelection found = OutputSelection::from(OutputSettings::load());
    // This first call does the lookup and has to happen before the server is switched, while the
    // private scheduler still answers.
    QCOMPARE(found.printer->queue().name, QStringLiteral("TessaroReceipt"));
    // CUPS takes a server name that begins with a slash as the path of a local socket, so from
    // here on new connections land on the counting one.
    cupsSetServer(QFile::encodeName(socket).constData());
    QCOMPARE(found.printer->queue().name, QStringLiteral("TessaroReceipt"));
    QCOMPARE(scheduler.connections.load(), 0);

    // A scheduler that hangs up on every client: nothing asked while the settings are read, no
    // queue at the first receipt, and asked again at the next one.
    const OutputSelection selection = OutputSelection::from(OutputSettings::load());
    QCOMPARE(scheduler.connections.load(), 0);
    QVERIFY(!selection.printer->queue().isValid());
    // One lookup may connect more than once, so the count is only required to be above zero and
    // then to grow. The growth proves that a failed lookup is not kept, unlike the successful one
    // above.
    const int afterFirst = scheduler.connections.load();
    QVERIFY(afterFirst > 0);
    QVERIFY(!selection.printer->queue().isValid());
    QVERIFY(scheduler.connections.load() > afterFirst);
}

// No widgets or windows are used here, so a core application is enough and the tests run without a
// display.
QTEST_GUILESS_MAIN(tst_ReceiptOutput)
#include "tst_receiptoutput.moc"
