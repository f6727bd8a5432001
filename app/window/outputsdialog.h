#pragma once

#include <QDialog>

class OutputQueues;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

// "Izlazi": the till's named outputs, to add, change, remove and test-print. The receipt output is
// listed first; its address is the one the Settings dialog chooses, and it cannot be renamed or
// removed. Every change is written to settings.ini at once and applies from the next job.
class OutputsDialog final : public QDialog
{
    Q_OBJECT

public:
    explicit OutputsDialog(OutputQueues *outputs, QWidget *parent = nullptr);

private:
    void refresh();
    void selected();
    void save();
    void removeOutput();
    void testPrint();
    void tell(const QString &text, bool failed);

    OutputQueues *queues;
    QTableWidget *table = nullptr;
    QLineEdit *name = nullptr;
    QLineEdit *address = nullptr;
    QComboBox *whenUnavailable = nullptr;
    QSpinBox *maxAge = nullptr;
    QCheckBox *escpos = nullptr;
    QLineEdit *drawerPulse = nullptr;
    QComboBox *drawerOpenLevel = nullptr;
    QPushButton *saveButton = nullptr;
    QPushButton *removeButton = nullptr;
    QPushButton *testButton = nullptr;
    QLabel *message = nullptr;
};
