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

const PrintQueue &ReceiptQueue::queue()
{
    if (!found || !found->isValid())
        found = PrintQueue::find(wanted);
    return *found;
}
