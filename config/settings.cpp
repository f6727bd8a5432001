#include "settings.h"
#include "ui_settings.h"

#include "config/configfile.h"
#include "config/configkeys.h"
#include "config/printerinfo.h"

#include "output/outputconstants.h"

#include <QPrinterInfo>

Settings::Settings(QWidget *parent)
    : Settings(parent, PrinterDevices::present())
{
}

Settings::Settings(QWidget *parent, const QList<PrinterDevices::Device> &devices)
    : QDialog(parent)
    , ui(new Ui::Settings)
{
    ui->setupUi(this);
    // After the form's own accepted() -> accept(): the dialog is hidden by the time the choice is saved.
    connect(ui->cbPrinterPorts, &QComboBox::activated, this, &Settings::on_cbPrinterPorts_activated);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &Settings::on_buttonBox_accepted);
    connect(ui->btnAddPort, &QPushButton::clicked, this, &Settings::on_btnAddPort_clicked);
    fill_port_list(devices);
    load_saved_port();
    // The dialog opens in list mode.
    ui->lblPortName->hide();
    ui->txtPortName->hide();
}

Settings::~Settings()
{
    delete ui;
}

void Settings::fill_port_list(const QList<PrinterDevices::Device> &devices)
{
    const QList<QPrinterInfo> printers = QPrinterInfo::availablePrinters();
    for (const QPrinterInfo &printer : printers) {
        const QString name = printer.printerName();
        ui->cbPrinterPorts->addItem(name, QVariant::fromValue(PrinterInfo(name, false, QString())));
    }
    for (const char *port : Output::kFixedPorts) {
        const QString name = QString::fromLatin1(port);
        ui->cbPrinterPorts->addItem(name, QVariant::fromValue(PrinterInfo(name, true, name)));
    }
    // A device is stored by its path, and found again by its shown text (friendlyName) when
    // the dialog opens; one that is gone by then is appended like any stored choice.
    for (const PrinterDevices::Device &device : devices)
        ui->cbPrinterPorts->addItem(device.shownText, QVariant::fromValue(PrinterInfo(device.port, true, device.shownText)));
}

void Settings::load_saved_port()
{
    const ConfigFile settings;
    const QVariant printerPort = settings.value(Config::kPrinterPort, QVariant());
    const QVariant useSerialPort = settings.value(Config::kUseSerialPort, QVariant());
    const QVariant friendlyName = settings.value(Config::kFriendlyName, QVariant());

    // A choice is stored only as port and flag together; anything less restores nothing.
    if (!printerPort.isValid() || !useSerialPort.isValid())
        return;

    const PrinterInfo stored(printerPort.toString(), useSerialPort.toBool(), friendlyName.toString());

    int index = ui->cbPrinterPorts->findText(stored.printerPort, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0)
        index = ui->cbPrinterPorts->findText(stored.friendlyName, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0) {
        // Keeps a choice the list no longer offers (a removed printer, a typed port) exactly as
        // it was stored, so that OK without a change writes it back unchanged.
        ui->cbPrinterPorts->addItem(stored.printerPort, QVariant::fromValue(stored));
        index = ui->cbPrinterPorts->count() - 1;
    }
    ui->cbPrinterPorts->setCurrentIndex(index);
}

void Settings::on_cbPrinterPorts_activated(int index)
{
    Q_UNUSED(index);
    ui->lblPortName->hide();
    ui->txtPortName->hide();
}

void Settings::on_btnAddPort_clicked()
{
    ui->lblPortName->show();
    ui->txtPortName->show();
}

void Settings::on_buttonBox_accepted()
{
    ConfigFile settings;

    // The field's own hidden state tells the mode: accept() has already hidden the whole dialog
    // by the time this runs, so visibility on screen says nothing.
    if (ui->txtPortName->isHidden()) {
        const PrinterInfo entry = ui->cbPrinterPorts->currentData(Qt::UserRole).value<PrinterInfo>();
        settings.setValue(Config::kPrinterPort, entry.printerPort);
        settings.setValue(Config::kUseSerialPort, entry.useSerialPort);
        settings.setValue(Config::kFriendlyName, entry.friendlyName);
        return;
    }

    // The typed name is taken exactly as typed; line breaks stay part of it.
    const QString typed = ui->txtPortName->toPlainText();
    if (typed.isEmpty())
        return;
    settings.setValue(Config::kPrinterPort, typed);
    settings.setValue(Config::kUseSerialPort, true);
    settings.setValue(Config::kFriendlyName, QString());
}
