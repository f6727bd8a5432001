#pragma once

#include "output/printerdevices.h"

#include <QDialog>
#include <QList>

namespace Ui {
class Settings;
}

// Lets the operator choose where receipts go (an installed printer, a fixed port, a receipt
// printer device found on the machine or a typed port name) and stores the choice in
// settings.ini when confirmed.
class Settings final : public QDialog
{
    Q_OBJECT

public:
    // Offers the devices present on this machine (PrinterDevices::present()).
    explicit Settings(QWidget *parent = nullptr);
    // Offers the given devices after the fixed ports.
    Settings(QWidget *parent, const QList<PrinterDevices::Device> &devices);
    ~Settings() override;

private slots:
    void on_cbPrinterPorts_activated(int index);
    void on_buttonBox_accepted();
    void on_btnAddPort_clicked();

private:
    // Installed printers in the printing system's order, then the fixed ports, then the devices.
    void fill_port_list(const QList<PrinterDevices::Device> &devices);
    // Makes the stored choice current, appending it when the list no longer offers it.
    void load_saved_port();

    Ui::Settings *ui = nullptr;
};
