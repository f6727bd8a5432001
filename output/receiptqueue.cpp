/*
 * Keeps the last answer and asks again only while it is missing or invalid, so an invalid queue is
 * handed out but not settled for.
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

bool ReceiptQueue::needsLookUp() const
{
    return !found || !found->isValid();
}

void ReceiptQueue::remember(const PrintQueue &queue)
{
    found = queue;
}

const PrintQueue &ReceiptQueue::queue()
{
    if (needsLookUp())
        remember(PrintQueue::find(wanted));
    return *found;
}
