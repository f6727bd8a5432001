#pragma once

#include "printerstatus.h"

#include <QMetaType>
#include <QString>

// What became of one receipt on the receipt printer's port.
enum class PortOutcome {
    NotOpened,      // nothing was sent: the port could not be opened (failure tells why)
    Written,        // every byte reached the device
    WriteFailed,    // the port was open but not every byte reached it: partly sent
};

// Why the port was not opened.
enum class PortFailure {
    Unknown,        // no reason known (or none: the port was opened)
    NoPermission,   // this user may not open the device
    NoSuchDevice,   // no device of that name, or nothing behind it (not plugged in)
    InUse,          // another program holds it: the device is busy or its lock file is held
    NotADevice,     // a regular file or a directory
    BadAddress,     // a network printer's name that does not parse
    UnknownHost,    // the network printer's host is not known
    Refused,        // nothing takes connections at the network printer's address
    NoAnswer,       // the network printer did not answer within Output::kConnectTimeout
};

// What became of one receipt on the port, with what the printer said.
struct PortResult
{
    PortOutcome outcome = PortOutcome::NotOpened;
    // The printer asserted DSR. Never so for a device that is no terminal.
    bool dataSetReady = false;
    // The printer's own answer to the status query, when that is on (ReceiptPort::setStatusQuery).
    PrinterStatus printerStatus;
    // With NotOpened: why, and the system's own words for it (for the log line).
    PortFailure failure = PortFailure::Unknown;
    QString systemError;
};

Q_DECLARE_METATYPE(PortResult)

// The words for a port that cannot be opened, shared by the port's own log line and the
// operator's status text.
namespace PortFailureText {

// "ne mogu otvoriti NAME", with why it cannot be opened in brackets when that is known.
QString cannotOpenReason(const QString &portName, PortFailure failure);

} // namespace PortFailureText
