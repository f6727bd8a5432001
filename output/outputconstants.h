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

// How long an HTML receipt may take to load before it is printed as far as it got (images of a
// slow server are not waited for longer than this).
inline constexpr std::chrono::milliseconds kReceiptLoadTimeout{10000};
// How long a receipt may take from the start of its load to its PDF before it is given up, the
// next one goes ahead and the off-screen page is replaced (a page that hangs its renderer).
inline constexpr std::chrono::milliseconds kReceiptRenderTimeout{30000};
// How long closing the window waits for a receipt that is being rendered.
inline constexpr std::chrono::milliseconds kPrintFinishTimeout{30000};

// Title of every HTML receipt's print job, as the queue lists it.
inline constexpr char kReceiptJobTitle[] = "Racun";

// How long one exchange with the printing system may take before it counts as failed.
inline constexpr std::chrono::milliseconds kPrintingSystemTimeout{10000};
// How long a submitted job is followed: a job that has not ended by then is reported as timed
// out (it stays in the queue and may still print).
inline constexpr std::chrono::milliseconds kJobFollowTimeout{60000};
// How often the job's state is asked for: first soon, then less often, up to the longest pause.
inline constexpr std::chrono::milliseconds kJobPollFirstInterval{20};
inline constexpr std::chrono::milliseconds kJobPollLongestInterval{500};

} // namespace Output
