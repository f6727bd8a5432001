/*
 * Keeps the result of a queue lookup by name and repeats the lookup only while that result is
 * invalid.
 */
#include "receiptqueue.h"

ReceiptQueue::ReceiptQueue(const QString &wantedName)
    : wanted(wantedName)
{
}

QString ReceiptQueue::wantedName() const
{
    return wanted;
}

bool ReceiptQueue::isLookedUp() const
{
    return found.has_value();
}

const PrintQueue *ReceiptQueue::known() const
{
    return found && found->isValid() ? &*found : nullptr;
}

void ReceiptQueue::remember(const PrintQueue &queue)
{
    found = queue;
}

const PrintQueue &ReceiptQueue::queue()
{
    if (!known())
        remember(PrintQueue::find(wanted));
    // Never empty here: remember() stores even an invalid answer.
    return *found;
}
