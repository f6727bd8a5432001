#pragma once

#include "printqueue.h"

#include <QString>

#include <optional>

// The printer that HTML receipts go to, as settings.ini names it. The printing system is asked
// about it only when a receipt needs it, and once it has answered with a queue, not again:
// reading the settings never waits for printing. Use it on one thread.
class ReceiptQueue final
{
public:
    // wantedName: the installed printer asked for; empty for the default destination.
    explicit ReceiptQueue(const QString &wantedName = QString());

    QString wantedName() const;
    // Whether the printing system has been asked already.
    bool isLookedUp() const;
    // The queue the printing system has answered with; null while it is still to be asked (it has
    // not been, or it offered no queue at all: it was not running yet). Never asks itself.
    const PrintQueue *known() const;
    // Keeps what the printing system answered when asked elsewhere (on a thread of its own):
    // known() and queue() give it from now on, unless it is no queue.
    void remember(const PrintQueue &queue);
    // The queue and its paper: looked up on the first call (on the calling thread), the same answer
    // after that. While the printing system offers no queue at all, each call asks again.
    const PrintQueue &queue();

private:
    QString wanted;
    std::optional<PrintQueue> found;
};
