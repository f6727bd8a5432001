#pragma once

#include "printqueue.h"

#include <QString>

#include <optional>

// The printer that HTML receipts go to, as settings.ini names it. The printing system is asked
// about it only when a receipt needs it, and once it has answered with a queue, not again:
// reading the settings never waits for printing.
class ReceiptQueue final
{
public:
    // wantedName: the installed printer asked for; empty for the default destination.
    explicit ReceiptQueue(const QString &wantedName = QString());

    QString wantedName() const;
    // Whether the printing system has been asked already.
    bool isLookedUp() const;
    // The queue and its paper: looked up on the first call, the same answer after that. While the
    // printing system offers no queue at all (it is not running yet), each call asks again.
    const PrintQueue &queue();

private:
    QString wanted;
    std::optional<PrintQueue> found;
};
