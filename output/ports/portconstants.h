#pragma once

#include <QSerialPort>

#include <chrono>

// Line settings, limits and the debug lines of the receipt printer's port, and its words for why
// a port cannot be opened. UTF-8.
namespace Output {

// Debug lines of the serial output, kept as the operators know them.
inline constexpr char kNotSwitchedOn[] = "nije upaljeno";      // the printer does not assert DSR
inline constexpr char kNothingWritten[] = "nisam upisao nista"; // the bytes did not all reach the port

// The receipt printer's line.
inline constexpr qint32 kBaudRate = QSerialPort::Baud9600;
inline constexpr QSerialPort::FlowControl kFlowControl = QSerialPort::NoFlowControl;
inline constexpr QSerialPort::Parity kParity = QSerialPort::NoParity;
inline constexpr QSerialPort::DataBits kDataBits = QSerialPort::Data8;
inline constexpr QSerialPort::StopBits kStopBits = QSerialPort::TwoStop;

// How long the port may take no byte at all before a receipt counts as not written. At 9600 baud
// a live printer takes about a millisecond per byte, so a pause this long means it stalled.
inline constexpr std::chrono::milliseconds kDrainTimeout{5000};
// How often a device file that cannot take more bytes is asked again, and how long a terminal is
// waited for at a time while its bytes drain.
inline constexpr std::chrono::milliseconds kDeviceRetryInterval{20};
inline constexpr std::chrono::milliseconds kDrainWaitSlice{100};
// A network printer that has ended its side of the connection: how often the acknowledgement of
// ours is looked for.
inline constexpr std::chrono::milliseconds kEndAcknowledgeInterval{1};
// How long the program's end waits for the text receipts already handed over to be written.
inline constexpr std::chrono::milliseconds kPortsFinishTimeout{15000};

// A network receipt printer (printerPort tcp://HOST[:PORT]): the raw-printing TCP port it listens
// on when the name gives none, and how long finding its host and connecting to it may take in all.
// Once connected it is written like a device: kDrainTimeout bounds each pause.
inline constexpr char kNetworkPortScheme[] = "tcp";
inline constexpr quint16 kNetworkPrinterPort = 9100;
inline constexpr std::chrono::milliseconds kConnectTimeout{5000};

// The ESC/POS status query before a receipt (printerStatusQuery): how long each answer is
// awaited, and how many bytes a printer may have sent before the query that are thrown away.
// A printer answers within a few milliseconds; the receipt's port thread waits meanwhile.
inline constexpr std::chrono::milliseconds kStatusAnswerTimeout{200};
inline constexpr qsizetype kStatusDiscardLimit = 4096;

// Reasons, shared by the receipt printer's port and the printing system.
inline constexpr char kCannotOpenReason[] = "ne mogu otvoriti %1";
inline constexpr char kCannotOpenBecauseReason[] = "ne mogu otvoriti %1 (%2)";
// Why a port cannot be opened: after kCannotOpenBecauseReason, and in the debug line.
inline constexpr char kNoPermissionWhy[] = "nema dozvole";
inline constexpr char kNoSuchDeviceWhy[] = "nema uređaja";
inline constexpr char kInUseWhy[] = "koristi ga drugi program";
inline constexpr char kNotADeviceWhy[] = "nije uređaj";
inline constexpr char kBadAddressWhy[] = "neispravna adresa";
inline constexpr char kUnknownHostWhy[] = "nepoznato računalo";
inline constexpr char kRefusedWhy[] = "odbija vezu";
inline constexpr char kNoAnswerWhy[] = "ne odgovara";

// Why a receipt or job did not reach the port, in the operator's words.
inline constexpr char kNoPortReason[] = "port nije odabran";
inline constexpr char kNotAllBytesReason[] = "nisu poslani svi podaci";
} // namespace Output
