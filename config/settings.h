#pragma once

#include <QDialog>

namespace Ui {
class Settings;
}

// Lets the operator choose where receipts go (an installed printer, a fixed port or a typed port
// name) and stores the choice in settings.ini when confirmed.
class Settings final : public QDialog
{
    Q_OBJECT

public:
    explicit Settings(QWidget *parent = nullptr);
    ~Settings() override;

private slots:
    void on_cbPrinterPorts_activated(int index);
    void on_buttonBox_accepted();
    void on_btnAddPort_clicked();

private:
    // Installed printers in the printing system's order, then the fixed ports.
    void fill_port_list();
    // Makes the stored choice current, appending it when the list no longer offers it.
    void load_saved_port();

    Ui::Settings *ui = nullptr;
};
