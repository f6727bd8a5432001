#pragma once

#include <memory>
#include <optional>

class QPrinter;
class ReceiptPort;

// The receipt output that settings.ini asks for: the mode, and a fresh port and printer.
struct OutputSelection
{
    // Reads useSerialPort and printerPort and builds both objects, whatever the mode:
    // - the port is named by printerPort and set to the receipt printer's line in serial mode;
    //   otherwise it has no name and is not configured;
    // - the printer is the installed printer whose name equals printerPort exactly (letter case
    //   counts, the first of the list wins), with zero margins over the full page, in printer
    //   mode; otherwise the default printer with its default margins.
    // Both print at their queue's own resolution where the printing system tells it.
    static OutputSelection fromSettings();

    std::optional<bool> serialMode;         // empty when settings.ini has no useSerialPort
    std::unique_ptr<ReceiptPort> serialPort;
    std::shared_ptr<QPrinter> printer;      // shared with the receipts that are printing on it
};
