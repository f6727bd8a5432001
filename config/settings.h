#pragma once

#include "config/outputsettings.h"
#include "config/printerinfo.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

namespace Ui {
class Settings;
}

// Lets the operator choose where receipts go (an installed printer, a fixed port, a receipt
// printer device found on the machine or a typed port name) and stores the choice in
// settings.ini when confirmed. It opens at once: the installed printers come later, from the
// printing system, through showInstalledPrinters().
class Settings final : public QDialog
{
    Q_OBJECT

public:
    // Offers the fixed ports, and the installed printers once they are shown.
    explicit Settings(QWidget *parent = nullptr);
    // Offers devices after the fixed ports: each as it is stored (its path as printerPort, true,
    // the text it is listed under as friendlyName).
    Settings(QWidget *parent, const QList<PrinterInfo> &devices);
    ~Settings() override;

public slots:
    // The installed printers, in the printing system's order, first in the list; failure not
    // empty: the printing system did not answer, which a line says that cannot be chosen. The
    // entry that is current stays current; the stored choice is not listed twice; until the
    // operator has chosen anything, the stored choice is found again in the whole list.
    void showInstalledPrinters(const QStringList &names, const QString &failure = QString());

private slots:
    void on_cbPrinterPorts_activated(int index);
    void on_buttonBox_accepted();
    void on_btnAddPort_clicked();

private:
    // A line at the top for the installed printers, which are being asked for, then the fixed
    // ports, then the devices.
    void fill_port_list(const QList<PrinterInfo> &devices);
    // Makes the stored choice current, appending it when the list does not offer it (yet).
    void load_saved_port();
    // The row of the stored choice appended by load_saved_port(); -1 when there is none.
    int appendedRow() const;
    // Replaces the rows above the fixed ports.
    void replacePrinterRows(const QStringList &texts, bool choosable);

    Ui::Settings *ui = nullptr;
    OutputSettings stored;
    int printerRows = 0;            // rows above the fixed ports
    bool printersListed = false;    // the printing system has told its printers
    bool operatorChose = false;     // an entry chosen, or "+" clicked
};
