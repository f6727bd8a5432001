#include "settings.h"
#include "ui_settings.h"

#include "config/configkeys.h"

#include <QStandardItemModel>

namespace {

// The item data that marks the stored choice appended to the list.
constexpr int kAppendedRole = Qt::UserRole + 1;

// What the first line says while the printers are asked for, and when the printing system did
// not answer. UTF-8.
constexpr char kAskingPrintersText[] = "Traže se instalirani pisači…";
constexpr char kNoPrintersText[] = "Pisači nisu dostupni: sustav ispisa ne odgovara";

} // namespace

Settings::Settings(QWidget *parent)
    : Settings(parent, {})
{
}

Settings::Settings(QWidget *parent, const QList<PrinterInfo> &devices)
    : QDialog(parent)
    , ui(new Ui::Settings)
    , stored(OutputSettings::load())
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

void Settings::fill_port_list(const QList<PrinterInfo> &devices)
{
    replacePrinterRows({QString::fromUtf8(kAskingPrintersText)}, false);
    for (const char *port : Config::kFixedPorts) {
        const QString name = QString::fromLatin1(port);
        ui->cbPrinterPorts->addItem(name, QVariant::fromValue(PrinterInfo(name, true, name)));
    }
    // A device is stored by its path, and found again by its shown text (friendlyName) when
    // the dialog opens; one that is gone by then is appended like any stored choice.
    for (const PrinterInfo &device : devices)
        ui->cbPrinterPorts->addItem(device.friendlyName, QVariant::fromValue(device));
}

void Settings::load_saved_port()
{
    QComboBox *list = ui->cbPrinterPorts;
    if (const int appended = appendedRow(); appended >= 0)
        list->removeItem(appended);

    // A choice is stored only as port and flag together; anything less restores nothing: the
    // first entry that can be chosen is current.
    int index = -1;
    if (stored.isComplete()) {
        const PrinterInfo entry(*stored.printerPort, *stored.useSerialPort, stored.friendlyName);
        index = list->findText(entry.printerPort, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index < 0)
            index = list->findText(entry.friendlyName, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index < 0 || (index < printerRows && !printersListed)) {
            // Keeps a choice the list does not offer (a removed printer, a typed port, a printer
            // not listed yet) exactly as it was stored, so that OK without a change writes it back
            // unchanged.
            list->addItem(entry.printerPort, QVariant::fromValue(entry));
            index = list->count() - 1;
            list->setItemData(index, true, kAppendedRole);
        }
    }
    if (index < 0) {
        const auto *model = qobject_cast<const QStandardItemModel *>(list->model());
        index = 0;
        while (index < list->count() - 1 && !(model->item(index)->flags() & Qt::ItemIsEnabled))
            ++index;
    }
    list->setCurrentIndex(index);
}

int Settings::appendedRow() const
{
    for (int row = ui->cbPrinterPorts->count() - 1; row >= 0; --row) {
        if (ui->cbPrinterPorts->itemData(row, kAppendedRole).toBool())
            return row;
    }
    return -1;
}

void Settings::replacePrinterRows(const QStringList &texts, bool choosable)
{
    QComboBox *list = ui->cbPrinterPorts;
    for (; printerRows > 0; --printerRows)
        list->removeItem(0);
    auto *model = qobject_cast<QStandardItemModel *>(list->model());
    for (const QString &text : texts) {
        list->insertItem(printerRows, text,
                         choosable ? QVariant::fromValue(PrinterInfo(text, false, QString())) : QVariant());
        if (!choosable)
            model->item(printerRows)->setFlags(Qt::NoItemFlags);
        ++printerRows;
    }
}

void Settings::showInstalledPrinters(const QStringList &names, const QString &failure)
{
    QComboBox *list = ui->cbPrinterPorts;
    const int current = list->currentIndex();
    const QString currentText = list->currentText();
    const bool currentWasPrinter = current >= 0 && current < printerRows;

    if (failure.isEmpty())
        replacePrinterRows(names, true);
    else
        replacePrinterRows({QString::fromUtf8(kNoPrintersText)}, false);
    printersListed = failure.isEmpty();

    if (!operatorChose) {
        load_saved_port();
        return;
    }
    // The operator's choice stays; a stored printer appended before its printer was listed is
    // now listed once, as the printer.
    const int appended = appendedRow();
    const int printer = appended < 0 ? -1 : list->findText(list->itemText(appended), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (printer >= 0 && printer < printerRows) {
        const bool appendedCurrent = list->currentIndex() == appended;
        list->removeItem(appended);
        if (appendedCurrent)
            list->setCurrentIndex(printer);
    } else if (currentWasPrinter) {
        const int again = list->findText(currentText, Qt::MatchExactly | Qt::MatchCaseSensitive);
        list->setCurrentIndex(again >= 0 && again < printerRows ? again : list->currentIndex());
    }
}

void Settings::on_cbPrinterPorts_activated(int index)
{
    Q_UNUSED(index);
    operatorChose = true;
    ui->lblPortName->hide();
    ui->txtPortName->hide();
}

void Settings::on_btnAddPort_clicked()
{
    operatorChose = true;
    ui->lblPortName->show();
    ui->txtPortName->show();
}

void Settings::on_buttonBox_accepted()
{
    // The field's own hidden state tells the mode: accept() has already hidden the whole dialog
    // by the time this runs, so visibility on screen says nothing.
    if (ui->txtPortName->isHidden()) {
        // Before the printers are listed and anything is chosen, the list may not show the stored
        // choice as it is: it stays as it was.
        if (!printersListed && !operatorChose)
            return;
        const QVariant data = ui->cbPrinterPorts->currentData(Qt::UserRole);
        if (!data.canConvert<PrinterInfo>())
            return;
        const PrinterInfo entry = data.value<PrinterInfo>();
        OutputSettings choice = stored;
        choice.printerPort = entry.printerPort;
        choice.useSerialPort = entry.useSerialPort;
        choice.friendlyName = entry.friendlyName;
        choice.save();
        return;
    }

    // The typed name is taken exactly as typed; line breaks stay part of it.
    const QString typed = ui->txtPortName->toPlainText();
    if (typed.isEmpty())
        return;
    OutputSettings choice = stored;
    choice.printerPort = typed;
    choice.useSerialPort = true;
    choice.friendlyName.clear();
    choice.save();
}
