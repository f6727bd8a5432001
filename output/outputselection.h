#pragma once

#include <memory>
#include <optional>

class ReceiptPort;
class ReceiptQueue;

// The receipt output that settings.ini asks for: the mode, and a fresh port and printer.
struct OutputSelection
{
    // Reads useSerialPort and printerPort and builds both, whatever the mode:
    // - the port is named by printerPort and set to the receipt printer's line in serial mode;
    //   otherwise it has no name and is not configured;
    // - the printer is the installed printer whose name equals printerPort exactly (letter case
    //   counts), printing with no margins, in printer mode; otherwise the default printer with
    //   its media's own margins.
    // Nothing here asks the printing system: the printer is looked up when a receipt first needs
    // it, once for each selection.
    static OutputSelection fromSettings();

    std::optional<bool> serialMode;         // empty when settings.ini has no useSerialPort
    std::unique_ptr<ReceiptPort> serialPort;
    std::shared_ptr<ReceiptQueue> printer;  // shared with the receipts that are printing on it
};
