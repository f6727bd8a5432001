#include "config/printerinfo.h"
#include "config/settings.h"
#include "output/outputconstants.h"
#include "output/printing/printingconstants.h"
#include "output/ports/printerdevices.h"
#include "output/printing/printingsystem.h"
#include "support/eventloopwatch.h"
#include "support/ptypair.h"
#include "support/testworkdir.h"
#include "support/threadscheduler.h"

#include <QtTest>

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTextEdit>


namespace {

// Set in the child process that lists ports against a scheduler without queues.
constexpr char kEmptySchedulerChild[] = "TESSARO_TEST_EMPTY_SCHEDULER_CHILD";

const QStringList kFixedPorts = {"COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2"};

// The printing system's own list of destinations, in its order.
QStringList installedPrinters()
{
    QProcess lpstat;
    lpstat.start(QStringLiteral("lpstat"), {QStringLiteral("-e")});
    if (!lpstat.waitForFinished(30000))
        return {};
    return QString::fromLocal8Bit(lpstat.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// The list texts of the receipt-printer devices this machine has, which the dialog offers after
// the fixed ports.
QStringList machineDevices()
{
    QStringList texts;
    for (const PrinterDevices::Device &device : PrinterDevices::present())
        texts << device.shownText;
    return texts;
}

QStringList itemTexts(const QComboBox *combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

PrinterInfo entryAt(const QComboBox *combo, int index)
{
    return combo->itemData(index, Qt::UserRole).value<PrinterInfo>();
}

// The three keys the dialog writes, as the settings store reads them back.
struct StoredChoice
{
    QVariant printerPort;
    QVariant useSerialPort;
    QVariant friendlyName;
};

StoredChoice storedChoice()
{
    const QSettings settings(QStringLiteral("settings.ini"), QSettings::IniFormat);
    return {settings.value("printerPort"), settings.value("useSerialPort"), settings.value("friendlyName")};
}

// A settings file as a person might have left it: other keys, comments, spacing the store itself
// would not write. Byte-for-byte comparisons against it show any rewrite of the file.
const QByteArray kHandEditedFile =
    "; receipt printer at the front desk\r\n"
    "[General]\r\n"
    "mainUrl = http://127.0.0.1:1/accounts/login\r\n"
    "printerPort = LPT2\r\n"
    "useSerialPort = true\r\n"
    "version = 1.1\r\n";

// A printer stored as the choice.
const QByteArray kStoredPrinterFile = "[General]\nprinterPort=TessaroReceipt\nuseSerialPort=false\nfriendlyName=\n";

// Drives one dialog the way the operator does.
class DialogDriver
{
public:
    explicit DialogDriver(Settings &dialog)
        : dialog(dialog)
        , ports(dialog.findChild<QComboBox *>(QStringLiteral("cbPrinterPorts")))
        , addPort(dialog.findChild<QPushButton *>(QStringLiteral("btnAddPort")))
        , portName(dialog.findChild<QTextEdit *>(QStringLiteral("txtPortName")))
        , portNameLabel(dialog.findChild<QLabel *>(QStringLiteral("lblPortName")))
        , buttons(dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox")))
    {
    }

    bool isComplete() const { return ports && addPort && portName && portNameLabel && buttons; }

    bool show()
    {
        dialog.show();
        return QTest::qWaitForWindowActive(&dialog);
    }

    void clickAddPort() { QTest::mouseClick(addPort, Qt::LeftButton); }

    void typePortName(const QString &text)
    {
        QTest::mouseClick(portName->viewport(), Qt::LeftButton);
        QTest::keyClicks(portName->viewport(), text);
    }

    void pressKey(Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key); }

    // Moves to a neighbouring list entry with the arrow keys.
    void chooseWithKeyboard(Qt::Key arrow)
    {
        ports->setFocus();
        QTest::keyClick(ports, arrow);
    }

    // Opens the list with the mouse and confirms the entry that is already current.
    bool chooseCurrentFromPopup()
    {
        QTest::mouseClick(ports, Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return ports->view()->isVisible(); }, 10000))
            return false;
        QTest::keyClick(ports->view(), Qt::Key_Return);
        return QTest::qWaitFor([&] { return !ports->view()->isVisible(); }, 10000);
    }

    void clickOk() { QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton); }
    void clickCancel() { QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton); }

    Settings &dialog;
    QComboBox *ports;
    QPushButton *addPort;
    QTextEdit *portName;
    QLabel *portNameLabel;
    QDialogButtonBox *buttons;
};

// The dialog as the window opens it: the devices after the fixed ports, the installed printers
// asked for on the printing system's thread and filled in when they come.
class OpenedDialog final
{
public:
    explicit OpenedDialog(const QList<PrinterDevices::Device> &devices = PrinterDevices::present(),
                          std::chrono::milliseconds exchangeTimeout = Output::kPrintingSystemTimeout)
        : dialog(nullptr, PrinterDevices::asEntries(devices))
        , listed(&printing, &PrintingSystem::printersListed)
    {
        QObject::connect(&printing, &PrintingSystem::printersListed, &dialog, &Settings::showInstalledPrinters);
        printing.setExchangeTimeout(exchangeTimeout);
        printing.listPrinters();
    }

    // Waits until the printing system has answered (or given up) and the dialog has the answer.
    bool printersShown() { return QTest::qWaitFor([this] { return !listed.isEmpty(); }, 30000); }

    PrintingSystem printing;
    Settings dialog;

private:
    QSignalSpy listed;
};

} // namespace

class tst_Settings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void entryInVariant();
    void form_data();
    void form();
    void listOrder();
    void listWithoutPrinters();
    void restore_data();
    void restore();
    void listChoiceAfterTypedName_data();
    void listChoiceAfterTypedName();
    void typedPortName_data();
    void typedPortName();
    void nothingWritten_data();
    void nothingWritten();
    void detectedDevicesAfterTheFixedPorts();
    void detectedDeviceChosenAndFoundAgain();
    void printersArriveLater_data();
    void printersArriveLater();
    void silentPrintingSystemHoldsNothingUp();
};

void tst_Settings::initTestCase()
{
    // The printers in the list must be the private scheduler's test queues, never the machine's.
    QVERIFY2(qEnvironmentVariableIsSet("CUPS_SERVER"),
             "CUPS_SERVER must point at the private test scheduler (scripts/test starts it)");
}

void tst_Settings::entryInVariant()
{
    const QVariant stored = QVariant::fromValue(PrinterInfo(QStringLiteral("LPT1"), true, QStringLiteral("Kitchen")));
    QCOMPARE(stored.typeName(), "PrinterInfo");
    const PrinterInfo back = stored.value<PrinterInfo>();
    QCOMPARE(back.printerPort, QStringLiteral("LPT1"));
    QCOMPARE(back.useSerialPort, true);
    QCOMPARE(back.friendlyName, QStringLiteral("Kitchen"));

    // A variant of another type reads as an empty entry.
    const PrinterInfo other = QVariant(QStringLiteral("LPT1")).value<PrinterInfo>();
    QVERIFY(other.printerPort.isEmpty());
    QVERIFY(other.friendlyName.isEmpty());
}

void tst_Settings::form_data()
{
    QTest::addColumn<QByteArray>("file");

    QTest::newRow("no settings file") << QByteArray();
    QTest::newRow("version 3.7 stored") << QByteArray("[General]\nversion=3.7\n");
    QTest::newRow("version 1.1 stored") << QByteArray("[General]\nversion=1.1\n");
    QTest::newRow("version not a number") << QByteArray("[General]\nversion=next\n");
}

// What the operator sees when the dialog opens; the version is the program's own, never the file's.
void tst_Settings::form()
{
    QFETCH(QByteArray, file);
    TestWorkDir work;
    QVERIFY(work.isValid());
    if (!file.isNull())
        work.writeSettingsFile(file);

    Settings dialog;
    DialogDriver driver(dialog);
    QVERIFY(driver.isComplete());

    QCOMPARE(dialog.objectName(), QStringLiteral("Settings"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Postavke"));
    QCOMPARE(dialog.windowModality(), Qt::WindowModal);
    QCOMPARE(dialog.size(), QSize(299, 320));
    QVERIFY(!dialog.windowIcon().isNull());

    const auto *tabs = dialog.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    QVERIFY(tabs);
    QCOMPARE(tabs->count(), 1);
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Settings"));

    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("lblPrinterPort"))->text(), QStringLiteral("Printer port:"));
    QCOMPARE(driver.addPort->text(), QStringLiteral("+"));
    QCOMPARE(driver.addPort->toolTip(), QStringLiteral("Add port"));
    QCOMPARE(driver.portNameLabel->text(), QStringLiteral("Port name:"));
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("label"))->text(), QStringLiteral("Version:"));
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("label_2"))->text(), QStringLiteral("1.2"));
    QCOMPARE(driver.buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

    // List mode at first: the port name field and its label are hidden.
    QVERIFY(driver.portName->isHidden());
    QVERIFY(driver.portNameLabel->isHidden());

    // The form itself writes nothing.
    QCOMPARE(work.settingsFile(), file);
}

void tst_Settings::listOrder()
{
    TestWorkDir work;
    QVERIFY(work.isValid());

    const QStringList printers = installedPrinters();
    QVERIFY2(printers.contains(QStringLiteral("TessaroReceipt")) && printers.contains(QStringLiteral("OfficeDefault")),
             qPrintable(printers.join(u',')));

    OpenedDialog opened;
    QVERIFY(opened.printersShown());
    DialogDriver driver(opened.dialog);
    QVERIFY(driver.isComplete());

    QCOMPARE(itemTexts(driver.ports), printers + kFixedPorts + machineDevices());
    for (int i = 0; i < printers.size(); ++i) {
        const PrinterInfo entry = entryAt(driver.ports, i);
        QCOMPARE(entry.printerPort, printers.at(i));
        QCOMPARE(entry.useSerialPort, false);
        QCOMPARE(entry.friendlyName, QString());
    }
    for (int i = 0; i < kFixedPorts.size(); ++i) {
        const PrinterInfo entry = entryAt(driver.ports, printers.size() + i);
        QCOMPARE(entry.printerPort, kFixedPorts.at(i));
        QCOMPARE(entry.useSerialPort, true);
        QCOMPARE(entry.friendlyName, kFixedPorts.at(i));
    }
    // No stored choice: the first installed printer is current.
    QCOMPARE(driver.ports->currentIndex(), 0);
}

// Runs itself again in a child process whose printing system has no queue at all; the child
// does the checks.
void tst_Settings::listWithoutPrinters()
{
    if (qEnvironmentVariableIsSet(kEmptySchedulerChild)) {
        TestWorkDir work;
        QVERIFY(work.isValid());
        QVERIFY2(installedPrinters().isEmpty(), qPrintable(installedPrinters().join(u',')));

        OpenedDialog opened;
        QVERIFY(opened.printersShown());
        DialogDriver driver(opened.dialog);
        QVERIFY(driver.isComplete());
        QCOMPARE(itemTexts(driver.ports), kFixedPorts + machineDevices());
        QCOMPARE(driver.ports->currentText(), QStringLiteral("COM1"));

        QVERIFY(driver.show());
        driver.clickOk();
        const StoredChoice saved = storedChoice();
        QCOMPARE(saved.printerPort.toString(), QStringLiteral("COM1"));
        QCOMPARE(saved.useSerialPort.toBool(), true);
        QCOMPARE(saved.friendlyName.toString(), QStringLiteral("COM1"));
        return;
    }

    QTemporaryDir schedulerDir(QDir::tempPath() + QStringLiteral("/cups-XXXXXX"));
    QVERIFY(schedulerDir.isValid());
    const QString script = QStringLiteral(TESSARO_PRIVATE_CUPS);
    QProcess start;
    start.setProcessChannelMode(QProcess::MergedChannels);
    start.start(script, {QStringLiteral("start-empty"), schedulerDir.path()});
    QVERIFY(start.waitForFinished(60000));
    const auto stop = qScopeGuard([&] {
        QProcess::execute(script, {QStringLiteral("stop"), schedulerDir.path()});
    });
    QVERIFY2(start.exitCode() == 0, start.readAll().constData());

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CUPS_SERVER"), schedulerDir.filePath(QStringLiteral("cups.sock")));
    env.insert(QString::fromLatin1(kEmptySchedulerChild), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("listWithoutPrinters")});
    QVERIFY(child.waitForFinished(120000));
    const QByteArray output = child.readAll();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
    QVERIFY2(output.contains("PASS   : tst_Settings::listWithoutPrinters()"), output.constData());
}

void tst_Settings::restore_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("current");       // empty: the first item, nothing restored
    QTest::addColumn<bool>("appended");
    QTest::addColumn<QString>("savedPort");     // empty: the first item's
    QTest::addColumn<bool>("savedSerial");
    QTest::addColumn<QString>("savedFriendly");

    QTest::newRow("LPT2, serial")
        << QByteArray("[General]\nprinterPort=LPT2\nuseSerialPort=true\n")
        << "LPT2" << false << "LPT2" << true << "LPT2";
    QTest::newRow("installed printer")
        << QByteArray("[General]\nprinterPort=TessaroReceipt\nuseSerialPort=false\nfriendlyName=\n")
        << "TessaroReceipt" << false << "TessaroReceipt" << false << "";
    QTest::newRow("printer no longer installed")
        << QByteArray("[General]\nprinterPort=GoneReceipt\nuseSerialPort=false\nfriendlyName=Front desk\n")
        << "GoneReceipt" << true << "GoneReceipt" << false << "Front desk";
    QTest::newRow("com1 in lower case, no friendly name")
        << QByteArray("[General]\nprinterPort=com1\nuseSerialPort=true\n")
        << "com1" << true << "com1" << true << "";
    QTest::newRow("COM1 stored with useSerialPort=false")
        << QByteArray("[General]\nprinterPort=COM1\nuseSerialPort=false\n")
        << "COM1" << false << "COM1" << true << "COM1";
    QTest::newRow("found by friendly name")
        << QByteArray("[General]\nprinterPort=OldReceipt\nuseSerialPort=true\nfriendlyName=COM3\n")
        << "COM3" << false << "COM3" << true << "COM3";
    QTest::newRow("printerPort without useSerialPort")
        << QByteArray("[General]\nprinterPort=LPT2\nfriendlyName=LPT2\n")
        << "" << false << "" << false << "";
    QTest::newRow("useSerialPort without printerPort")
        << QByteArray("[General]\nuseSerialPort=true\nfriendlyName=LPT2\n")
        << "" << false << "" << false << "";
    QTest::newRow("no settings file")
        << QByteArray() << "" << false << "" << false << "";
}

// The stored choice is current when the dialog opens; OK without a change writes the current
// entry's own values.
void tst_Settings::restore()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, current);
    QFETCH(bool, appended);
    QFETCH(QString, savedPort);
    QFETCH(bool, savedSerial);
    QFETCH(QString, savedFriendly);

    TestWorkDir work;
    QVERIFY(work.isValid());
    if (!file.isNull())
        work.writeSettingsFile(file);
    const int offered = installedPrinters().size() + kFixedPorts.size() + machineDevices().size();

    OpenedDialog opened;
    QVERIFY(opened.printersShown());
    Settings &dialog = opened.dialog;
    DialogDriver driver(dialog);
    QVERIFY(driver.isComplete());

    if (current.isEmpty()) {
        QCOMPARE(driver.ports->currentIndex(), 0);
        savedPort = driver.ports->itemText(0);
    } else {
        QCOMPARE(driver.ports->currentText(), current);
    }
    QCOMPARE(driver.ports->count(), offered + (appended ? 1 : 0));
    if (appended)
        QCOMPARE(driver.ports->currentIndex(), offered);

    QVERIFY(driver.show());
    driver.clickOk();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    const StoredChoice saved = storedChoice();
    QCOMPARE(saved.printerPort.toString(), savedPort);
    QCOMPARE(saved.useSerialPort.toBool(), savedSerial);
    QCOMPARE(saved.friendlyName.toString(), savedFriendly);
}

void tst_Settings::listChoiceAfterTypedName_data()
{
    QTest::addColumn<bool>("fromPopup");

    QTest::newRow("next entry with the keyboard") << false;
    QTest::newRow("current entry again from the open list") << true;
}

// Any choice in the list leaves add-port mode: the list entry is saved, not the typed name,
// and the field keeps what was typed.
void tst_Settings::listChoiceAfterTypedName()
{
    QFETCH(bool, fromPopup);
    TestWorkDir work;
    QVERIFY(work.isValid());
    work.writeSettingsFile("[General]\nprinterPort=COM2\nuseSerialPort=true\nfriendlyName=COM2\n");

    Settings dialog;
    DialogDriver driver(dialog);
    QVERIFY(driver.isComplete());
    QVERIFY(driver.show());

    driver.clickAddPort();
    QVERIFY(!driver.portName->isHidden());
    QVERIFY(!driver.portNameLabel->isHidden());
    driver.typePortName(QStringLiteral("/dev/ttyUSB7"));

    if (fromPopup)
        QVERIFY(driver.chooseCurrentFromPopup());
    else
        driver.chooseWithKeyboard(Qt::Key_Down);
    const QString chosen = fromPopup ? QStringLiteral("COM2") : QStringLiteral("COM3");
    QCOMPARE(driver.ports->currentText(), chosen);
    QVERIFY(driver.portName->isHidden());
    QVERIFY(driver.portNameLabel->isHidden());

    driver.clickOk();
    const StoredChoice saved = storedChoice();
    QCOMPARE(saved.printerPort.toString(), chosen);
    QCOMPARE(saved.useSerialPort.toBool(), true);
    QCOMPARE(saved.friendlyName.toString(), chosen);
    QCOMPARE(driver.portName->toPlainText(), QStringLiteral("/dev/ttyUSB7"));
}

void tst_Settings::typedPortName_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("addPortClicks");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("lineBreak");

    QTest::newRow("over a stored printer") << QByteArray("[General]\nprinterPort=TessaroReceipt\nuseSerialPort=false\n")
                                           << 1 << "/dev/ttyUSB0" << false;
    QTest::newRow("no settings file") << QByteArray() << 1 << "COM7" << false;
    QTest::newRow("+ clicked twice") << QByteArray() << 2 << "COM7" << false;
    QTest::newRow("trailing line break kept") << QByteArray() << 1 << "/dev/ttyUSB0" << true;
}

// OK in add-port mode saves the typed text exactly as typed, as a device port without a
// friendly name; the list is left as it was.
void tst_Settings::typedPortName()
{
    QFETCH(QByteArray, file);
    QFETCH(int, addPortClicks);
    QFETCH(QString, typed);
    QFETCH(bool, lineBreak);

    TestWorkDir work;
    QVERIFY(work.isValid());
    if (!file.isNull())
        work.writeSettingsFile(file);

    OpenedDialog opened;
    QVERIFY(opened.printersShown());
    Settings &dialog = opened.dialog;
    DialogDriver driver(dialog);
    QVERIFY(driver.isComplete());
    QVERIFY(driver.show());
    const QStringList listBefore = itemTexts(driver.ports);
    const int currentBefore = driver.ports->currentIndex();

    for (int i = 0; i < addPortClicks; ++i)
        driver.clickAddPort();
    driver.typePortName(typed);
    if (lineBreak)
        driver.pressKey(Qt::Key_Return);
    driver.clickOk();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    const StoredChoice saved = storedChoice();
    QCOMPARE(saved.printerPort.toString(), lineBreak ? typed + u'\n' : typed);
    QCOMPARE(saved.useSerialPort.toBool(), true);
    QVERIFY(saved.friendlyName.isValid());
    QCOMPARE(saved.friendlyName.toString(), QString());

    QCOMPARE(itemTexts(driver.ports), listBefore);
    QCOMPARE(driver.ports->currentIndex(), currentBefore);
}

void tst_Settings::nothingWritten_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("close");

    QTest::newRow("+ and OK with an empty field") << kHandEditedFile << "ok";
    QTest::newRow("Cancel after changes") << kHandEditedFile << "cancel";
    QTest::newRow("Escape after changes") << kHandEditedFile << "escape";
    QTest::newRow("window closed after changes") << kHandEditedFile << "close";
    QTest::newRow("Cancel, no settings file") << QByteArray() << "cancel";
    QTest::newRow("+ and OK with an empty field, no settings file") << QByteArray() << "ok";
}

// Leaving without something to save leaves settings.ini byte for byte as it was (or absent).
void tst_Settings::nothingWritten()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, close);

    TestWorkDir work;
    QVERIFY(work.isValid());
    if (!file.isNull())
        work.writeSettingsFile(file);

    OpenedDialog opened;
    QVERIFY(opened.printersShown());
    Settings &dialog = opened.dialog;
    DialogDriver driver(dialog);
    QVERIFY(driver.isComplete());
    QVERIFY(driver.show());

    if (close == QLatin1String("ok")) {
        driver.clickAddPort();
        driver.clickOk();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    } else {
        // Changes of every kind first: another entry, then add-port mode with a typed name.
        const int before = driver.ports->currentIndex();
        driver.chooseWithKeyboard(before == 0 ? Qt::Key_Down : Qt::Key_Up);
        QVERIFY(driver.ports->currentIndex() != before);
        driver.clickAddPort();
        driver.typePortName(QStringLiteral("COM9"));
        if (close == QLatin1String("cancel"))
            driver.clickCancel();
        else if (close == QLatin1String("escape"))
            driver.pressKey(Qt::Key_Escape);
        else
            dialog.close();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }
    QVERIFY(dialog.isHidden());

    QCOMPARE(work.settingsFile(), file);
    QCOMPARE(QFile::exists(work.filePath(QStringLiteral("settings.ini"))), !file.isNull());
}

// USB printers in a /dev-like directory, found by the device listing: one that names its maker
// and model, one that does not.
class FakeUsbPrinters final
{
public:
    FakeUsbPrinters()
    {
        QDir root(dir.path());
        valid = dir.isValid() && root.mkpath(QStringLiteral("dev/usb"))
                && root.mkpath(QStringLiteral("sys/class/usbmisc/lp0/device")) && pty.isOpen()
                && QFile::link(pty.slavePath(), root.filePath(QStringLiteral("dev/usb/lp0")))
                && QFile::link(QStringLiteral("/dev/null"), root.filePath(QStringLiteral("dev/usb/lp1")));
        QFile id(root.filePath(QStringLiteral("sys/class/usbmisc/lp0/device/ieee1284_id")));
        valid = valid && id.open(QIODevice::WriteOnly) && id.write("MFG:EPSON;CMD:ESC/POS;MDL:TM-T20II;") > 0;
    }

    bool isValid() const { return valid; }
    QList<PrinterDevices::Device> devices() const
    {
        return PrinterDevices::usbPrinters(dir.filePath(QStringLiteral("dev")), dir.filePath(QStringLiteral("sys")));
    }
    QString path(int number) const { return dir.filePath(QStringLiteral("dev/usb/lp%1").arg(number)); }

private:
    QTemporaryDir dir;
    PtyPair pty;
    bool valid = false;
};

void tst_Settings::detectedDevicesAfterTheFixedPorts()
{
    TestWorkDir work;
    QVERIFY(work.isValid());
    const FakeUsbPrinters usb;
    QVERIFY(usb.isValid());
    const QStringList detected = {QStringLiteral("EPSON TM-T20II (%1)").arg(usb.path(0)), usb.path(1)};

    OpenedDialog opened(usb.devices());
    QVERIFY(opened.printersShown());
    DialogDriver driver(opened.dialog);
    QVERIFY(driver.isComplete());
    const QStringList printers = installedPrinters();
    QCOMPARE(itemTexts(driver.ports), printers + kFixedPorts + detected);
    for (int i = 0; i < detected.size(); ++i) {
        const PrinterInfo entry = entryAt(driver.ports, int(printers.size() + kFixedPorts.size()) + i);
        QCOMPARE(entry.printerPort, usb.path(i));
        QCOMPARE(entry.useSerialPort, true);
        QCOMPARE(entry.friendlyName, detected.at(i));
    }
    QCOMPARE(driver.ports->currentIndex(), 0);
}

// Chosen from the list, a detected device is stored as a port under its path, with its shown text
// as the friendly name; the next opening finds it by that name, and once it is gone it is kept
// the way any stored choice is.
void tst_Settings::detectedDeviceChosenAndFoundAgain()
{
    TestWorkDir work;
    QVERIFY(work.isValid());
    const FakeUsbPrinters usb;
    QVERIFY(usb.isValid());
    const QString shown = QStringLiteral("EPSON TM-T20II (%1)").arg(usb.path(0));
    const int offered = installedPrinters().size() + kFixedPorts.size();

    {
        OpenedDialog opened(usb.devices());
        QVERIFY(opened.printersShown());
        DialogDriver driver(opened.dialog);
        QVERIFY(driver.isComplete());
        QVERIFY(driver.show());
        driver.chooseWithKeyboard(Qt::Key_End);
        driver.chooseWithKeyboard(Qt::Key_Up);
        QCOMPARE(driver.ports->currentText(), shown);
        driver.clickOk();
    }
    StoredChoice saved = storedChoice();
    QCOMPARE(saved.printerPort.toString(), usb.path(0));
    QCOMPARE(saved.useSerialPort.toBool(), true);
    QCOMPARE(saved.friendlyName.toString(), shown);

    {
        OpenedDialog opened(usb.devices());
        QVERIFY(opened.printersShown());
        DialogDriver driver(opened.dialog);
        QVERIFY(driver.isComplete());
        QCOMPARE(driver.ports->count(), offered + 2);
        QCOMPARE(driver.ports->currentIndex(), offered);
        QCOMPARE(driver.ports->currentText(), shown);
    }

    // Unplugged: the stored choice is appended under its port and kept as it was.
    {
        OpenedDialog opened(QList<PrinterDevices::Device>{});
        QVERIFY(opened.printersShown());
        DialogDriver driver(opened.dialog);
        QVERIFY(driver.isComplete());
        QCOMPARE(driver.ports->count(), offered + 1);
        QCOMPARE(driver.ports->currentIndex(), offered);
        QCOMPARE(driver.ports->currentText(), usb.path(0));
        QVERIFY(driver.show());
        driver.clickOk();
    }
    saved = storedChoice();
    QCOMPARE(saved.printerPort.toString(), usb.path(0));
    QCOMPARE(saved.useSerialPort.toBool(), true);
    QCOMPARE(saved.friendlyName.toString(), shown);
}

void tst_Settings::printersArriveLater_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("chooseCom3First");   // the operator moves to COM3 before the printers come
    QTest::addColumn<QString>("currentBefore");
    QTest::addColumn<QString>("currentAfter");
    QTest::addColumn<int>("rowsAfter");         // besides the printers and the fixed ports

    QTest::newRow("stored printer: listed once, as the printer")
            << QByteArray("[General]\nprinterPort=TessaroReceipt\nuseSerialPort=false\n") << false
            << "TessaroReceipt" << "TessaroReceipt" << 0;
    QTest::newRow("stored printer, COM3 chosen meanwhile: COM3 stays")
            << QByteArray("[General]\nprinterPort=TessaroReceipt\nuseSerialPort=false\n") << true
            << "TessaroReceipt" << "COM3" << 0;
    QTest::newRow("stored printer that is gone: kept at the end")
            << QByteArray("[General]\nprinterPort=GoneReceipt\nuseSerialPort=false\n") << false
            << "GoneReceipt" << "GoneReceipt" << 1;
    QTest::newRow("nothing stored: the first printer") << QByteArray() << false << "COM1" << "First" << 0;
    QTest::newRow("stored port") << QByteArray("[General]\nprinterPort=LPT1\nuseSerialPort=true\n") << false
                                 << "LPT1" << "LPT1" << 0;
}

// The printers fill in when they come, above the fixed ports: the current entry stays current,
// the stored choice is listed once, and until the operator chose anything the stored choice is
// found in the whole list.
void tst_Settings::printersArriveLater()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, chooseCom3First);
    QFETCH(QString, currentBefore);
    QFETCH(QString, currentAfter);
    QFETCH(int, rowsAfter);
    TestWorkDir work;
    QVERIFY(work.isValid());
    if (!file.isNull())
        work.writeSettingsFile(file);

    Settings dialog;
    DialogDriver driver(dialog);
    QVERIFY(driver.isComplete());
    QVERIFY(driver.show());
    QCOMPARE(driver.ports->currentText(), currentBefore);
    // The line above the fixed ports says the printers are being asked for; it is no choice.
    QCOMPARE(driver.ports->itemText(0), QStringLiteral("Traže se instalirani pisači…"));
    QVERIFY(!driver.ports->itemData(0, Qt::UserRole).isValid());
    if (chooseCom3First) {
        driver.chooseWithKeyboard(Qt::Key_Home);
        QCOMPARE(driver.ports->currentText(), QStringLiteral("COM1"));
        driver.chooseWithKeyboard(Qt::Key_Down);
        driver.chooseWithKeyboard(Qt::Key_Down);
        QCOMPARE(driver.ports->currentText(), QStringLiteral("COM3"));
    }

    const QStringList printers = {QStringLiteral("First"), QStringLiteral("TessaroReceipt"), QStringLiteral("Zeta")};
    dialog.showInstalledPrinters(printers);
    QCOMPARE(driver.ports->currentText(), currentAfter);
    QCOMPARE(driver.ports->count(), printers.size() + kFixedPorts.size() + rowsAfter);
    QCOMPARE(itemTexts(driver.ports).mid(0, printers.size() + kFixedPorts.size()), printers + kFixedPorts);
    QCOMPARE(itemTexts(driver.ports).count(currentAfter), 1);
    const PrinterInfo entry = driver.ports->currentData(Qt::UserRole).value<PrinterInfo>();
    QCOMPARE(entry.printerPort, currentAfter);
}

// A scheduler that never answers: the dialog opens at once with the ports and the thread never
// waits; OK before an answer leaves the stored choice as it is; once the printing system has
// not answered in time, a line says so, which cannot be chosen or saved.
void tst_Settings::silentPrintingSystemHoldsNothingUp()
{
    TestWorkDir work;
    QVERIFY(work.isValid());
    work.writeSettingsFile(kStoredPrinterFile);
    // The printing system's thread asks the scheduler that this thread names.
    ThreadScheduler scheduler(SchedulerSocket::Answer::Never);
    QVERIFY(scheduler.isListening());
    constexpr std::chrono::milliseconds kExchangeTimeout(1500);

    {
        const EventLoopWatch watch;
        OpenedDialog opened(QList<PrinterDevices::Device>{}, kExchangeTimeout);
        DialogDriver driver(opened.dialog);
        QVERIFY(driver.isComplete());
        QCOMPARE(itemTexts(driver.ports), QStringList{QStringLiteral("Traže se instalirani pisači…")} + kFixedPorts
                                                  + QStringList{QStringLiteral("TessaroReceipt")});
        QCOMPARE(driver.ports->currentText(), QStringLiteral("TessaroReceipt"));
        QVERIFY(driver.show());
        driver.clickOk();
        QCOMPARE(opened.dialog.result(), int(QDialog::Accepted));
        QCOMPARE(work.settingsFile(), kStoredPrinterFile);
        QVERIFY2(watch.longestPause() < 1000, qPrintable(QStringLiteral("held up for %1 ms").arg(watch.longestPause())));
    }
    {
        const EventLoopWatch watch;
        OpenedDialog opened(QList<PrinterDevices::Device>{}, kExchangeTimeout);
        DialogDriver driver(opened.dialog);
        QVERIFY(driver.show());
        QTRY_COMPARE_WITH_TIMEOUT(driver.ports->itemText(0), QStringLiteral("Pisači nisu dostupni: sustav ispisa ne odgovara"),
                                  10000);
        QVERIFY(!driver.ports->itemData(0, Qt::UserRole).isValid());
        driver.chooseWithKeyboard(Qt::Key_Home);
        QCOMPARE(driver.ports->currentText(), QStringLiteral("COM1"));
        driver.chooseWithKeyboard(Qt::Key_Up);
        QCOMPARE(driver.ports->currentText(), QStringLiteral("COM1"));
        driver.clickOk();
        const StoredChoice saved = storedChoice();
        QCOMPARE(saved.printerPort.toString(), QStringLiteral("COM1"));
        QCOMPARE(saved.useSerialPort.toBool(), true);
        QVERIFY2(watch.longestPause() < 1000, qPrintable(QStringLiteral("held up for %1 ms").arg(watch.longestPause())));
    }
    QVERIFY(scheduler.connections() > 0);
}

QTEST_MAIN(tst_Settings)
#include "tst_settings.moc"
