#pragma once

#include <QString>

// Asks the printing system at which resolution a print queue prints by default. Qt reports
// 72 dpi for such queues, and a receipt rasterised at 72 dpi is unreadable on a thermal printer.
class QueueResolution final
{
public:
    // The queue's default resolution in dots per inch, or 0 when the printing system does not
    // know the queue or gives no resolution for it.
    static int defaultDpi(const QString &queueName);
};
