#pragma once

#include <QSerialPort>

#include <chrono>

// Fixed texts, page element ids and limits of the receipt output.
namespace Output {

// Debug lines of the serial output, kept as the operators know them.
inline constexpr char kNotSwitchedOn[] = "nije upaljeno";      // the printer does not assert DSR
inline constexpr char kNothingWritten[] = "nisam upisao nista"; // the bytes did not all reach the port

// Page elements that carry a receipt, and the one that tells the page it runs in the shell.
inline constexpr char kSerialReceiptElement[] = "PrintInvoiceData";      // plain text, serial mode
inline constexpr char kHtmlReceiptElement[] = "PrintInvoiceDataHTML";    // HTML document, printer mode
inline constexpr char kShellMarkElement[] = "IsShell";

// The receipt printer's line.
inline constexpr qint32 kBaudRate = QSerialPort::Baud9600;
inline constexpr QSerialPort::FlowControl kFlowControl = QSerialPort::NoFlowControl;
inline constexpr QSerialPort::Parity kParity = QSerialPort::NoParity;
inline constexpr QSerialPort::DataBits kDataBits = QSerialPort::Data8;
inline constexpr QSerialPort::StopBits kStopBits = QSerialPort::TwoStop;

// How long the port may take no byte at all before a receipt counts as not written. At 9600 baud
// a live printer takes about a millisecond per byte, so a pause this long means it stalled.
inline constexpr std::chrono::milliseconds kDrainTimeout{5000};
// How often a device file that cannot take more bytes is asked again.
inline constexpr std::chrono::milliseconds kDeviceRetryInterval{20};

// The ESC/POS status query before a receipt (printerStatusQuery): how long each answer is
// awaited, and how many bytes a printer may have sent before the query that are thrown away.
// A printer answers within a few milliseconds; the receipt waits on the GUI thread meanwhile.
inline constexpr std::chrono::milliseconds kStatusAnswerTimeout{200};
inline constexpr qsizetype kStatusDiscardLimit = 4096;

// How long an HTML receipt may take to load before it is printed as far as it got (images of a
// slow server are not waited for longer than this).
inline constexpr std::chrono::milliseconds kReceiptLoadTimeout{10000};
// How long a receipt may take to print before it counts as failed and the next one goes ahead.
// Generous: a real printer may be slow to accept a big job.
inline constexpr std::chrono::milliseconds kPrintWatchdogTimeout{120000};
// How long closing the window waits for a receipt that is being printed.
inline constexpr std::chrono::milliseconds kPrintFinishTimeout{30000};

} // namespace Output
