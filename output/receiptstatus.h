#pragma once

#include "output/ports/portoutcome.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>

struct PrintJobOutcome;

// What became of one receipt, in the words the operator reads in the status bar: from the
// receipt printer's port, or from the printing system for an HTML receipt.
class ReceiptStatus final
{
public:
    enum class Level {
        Printing,   // handed to the printing system, its end not known yet
        Sent,       // reached the printer, nothing wrong known
        Warning,    // reached the printer, but something needs a look
        Failed,     // did not reach the printer, or the printer says it cannot print it
    };

    // An HTML receipt handed to the print queue, not printed yet.
    static ReceiptStatus printing(const QString &queue);
    // A receipt written to the port configured as portName.
    static ReceiptStatus fromPort(const QString &portName, const PortResult &result);
    // A receipt that could not be stored for its output (a full disk, a full queue): not printed.
    static ReceiptStatus notStored(const QString &reason);
    // An HTML receipt whose print job has ended.
    static ReceiptStatus fromPrintJob(const PrintJobOutcome &outcome);

    // The time, the short text and the detail, for the tooltip.
    QString toolTip() const;

    Level level = Level::Sent;
    QString text;       // short: a headline, with the reason after a colon
    QString detail;     // where the receipt went and what exactly happened, one line each
    QDateTime time;     // when this became known
};

Q_DECLARE_METATYPE(ReceiptStatus)
