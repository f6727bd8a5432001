#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// One named output of the till, as settings.ini keeps it: a name and an address, what is done
// with a job while its printer cannot take it, and the cash drawer that hangs on it.
//
// The output named "receipt" is the one the receipt elements print on: its address is the one
// printerPort and useSerialPort choose (serial mode: the port; printer mode: the installed
// printer), and only its further keys live under outputs/receipt/. It is always there.
struct OutputDefinition
{
    enum class AddressKind {
        None,       // no address (an empty port, or one that does not parse)
        Device,     // a device of this system: /dev/ttyUSB1, /dev/usb/lp0, COM1, LPT1, ttyS0
        Network,    // a network printer: tcp://HOST[:PORT]
        Printer,    // an installed printer: printer:NAME (empty NAME: the default printer)
    };
    enum class WhenUnavailable {
        Keep,       // the job waits until the printer takes it
        Fail,       // the job fails at once and is held for the operator
    };

    AddressKind addressKind() const;
    // printer:NAME's NAME.
    QString printerName() const;
    bool isReceipt() const;
    // Whether the output's link answers: the drawer can be asked only on those (a serial line,
    // a USB printer, a network printer) and only when the output is declared ESC/POS.
    bool canAskDrawer() const;

    QString name;
    QString address;
    WhenUnavailable whenUnavailable = WhenUnavailable::Keep;
    int maxAgeMinutes = 15;
    QByteArray drawerPulse;
    bool escpos = false;
    // The drawer connector's level that reads as open: true for high.
    bool drawerOpenHigh = true;
};

namespace OutputDefinitions {
// The name of the receipt elements' output.
inline constexpr char kReceipt[] = "receipt";
inline constexpr int kMaxOutputs = 16;
inline constexpr int kMaxNameLength = 32;
inline constexpr int kDefaultMaxAgeMinutes = 15;
// ESC p 0 25 250: pin 2, 50 ms on, 500 ms off.
inline constexpr char kDefaultDrawerPulse[] = "1B 70 00 19 FA";
// The address prefix of an installed printer.
inline constexpr char kPrinterScheme[] = "printer:";

// ASCII letters, digits, '-' and '_', 1 to 32 of them.
bool isValidName(const QString &name);
// Every output: "receipt" first, then the outputs of the [outputs] group in name order. Groups
// whose name is not valid, or past the 16th output, are left out with a warning.
QList<OutputDefinition> load();
std::optional<OutputDefinition> find(const QString &name);
// Writes one output's keys (for "receipt" only its keys under outputs/receipt/). Fails on a name
// that is not valid, on an address that does not parse, on a 17th output, or when the file could
// not be written.
Result<> save(const OutputDefinition &output);
// Removes a named output; "receipt" cannot be removed.
Result<> remove(const QString &name);
// Why an address cannot be used; empty when it can.
QString addressProblem(const QString &address);
// "1B 70 00 19 FA" (hex bytes, separated by spaces or not) to its bytes; nothing when it is not
// hex bytes, or longer than 16 bytes.
std::optional<QByteArray> parsePulse(const QString &text);
QString pulseText(const QByteArray &bytes);
} // namespace OutputDefinitions
