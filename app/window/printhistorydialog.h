#pragma once

#include "output/jobs/printjobrecord.h"

#include <QDialog>
#include <QList>

class OutputQueues;
class QLabel;
class QPushButton;
class QTableWidget;

// "Povijest ispisa": every job of every output, newest first (the last 500), with its time, its
// output, a one-line summary and its state. The operator prints any of them again, and prints or
// drops a held one.
class PrintHistoryDialog final : public QDialog
{
    Q_OBJECT

public:
    explicit PrintHistoryDialog(OutputQueues *outputs, QWidget *parent = nullptr);

private:
    void load();
    void shown(const QList<PrintJobRecord> &jobs);
    void selected();
    std::optional<PrintJobRecord> current() const;
    void printAgain();

    OutputQueues *queues;
    QList<PrintJobRecord> jobs;
    QTableWidget *table = nullptr;
    QPushButton *againButton = nullptr;
    QPushButton *releaseButton = nullptr;
    QPushButton *dropButton = nullptr;
    QLabel *message = nullptr;
};
