#pragma once

#include "output/receiptstatus.h"

#include <QWidget>

class QLabel;

// Shows in the status bar what became of the last receipt: an icon and a short text, with the
// time and the detail in its tooltip. Hidden until the first receipt.
class ReceiptIndicator final : public QWidget
{
    Q_OBJECT

public:
    explicit ReceiptIndicator(QWidget *parent = nullptr);

    void showStatus(const ReceiptStatus &status);
    // Jobs of any output that are held or failed and not looked at yet: shown beside the last
    // receipt's status (the indicator shows for them also before the first receipt).
    void showAttention(int count);
    // What is shown; empty text before the first receipt.
    const ReceiptStatus &status() const;

private:
    ReceiptStatus shown;
    QLabel *icon = nullptr;
    QLabel *text = nullptr;
    QLabel *attention = nullptr;
};
