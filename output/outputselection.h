#pragma once

#include <QString>

#include <memory>
#include <optional>

struct OutputSettings;
class ReceiptQueue;

// The receipt output that the output settings ask for: the mode, the port for text receipts and a
// fresh printer for HTML receipts.
struct OutputSelection
{
    // Whatever the mode:
    // - the port is printerPort in serial mode (set to the receipt printer's line when it is
    //   written to); otherwise there is none;
    // - the printer is the installed printer whose name equals printerPort exactly (letter case
    //   counts), printing with no margins, in printer mode; otherwise the default printer with
    //   its media's own margins.
    // Nothing here asks the printing system: the printer is looked up when a receipt first needs
    // it, once for each selection.
    static OutputSelection from(const OutputSettings &settings);

    std::optional<bool> serialMode;         // empty when settings.ini has no useSerialPort
    QString portName;                       // as configured; empty: no port is chosen
    bool statusQuery = false;               // the printer is asked for its status before each receipt
    std::shared_ptr<ReceiptQueue> printer;  // shared with the receipts that are printing on it
};
