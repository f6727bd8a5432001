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
// How often a device file that cannot take more bytes is asked again, and how long a terminal is
// waited for at a time while its bytes drain.
inline constexpr std::chrono::milliseconds kDeviceRetryInterval{20};
inline constexpr std::chrono::milliseconds kDrainWaitSlice{100};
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

// How long an HTML receipt may take to load before it is printed as far as it got (images of a
// slow server are not waited for longer than this).
inline constexpr std::chrono::milliseconds kReceiptLoadTimeout{10000};
// How long a receipt may take from the start of its load to its PDF before it is given up, the
// next one goes ahead and the off-screen page is replaced (a page that hangs its renderer).
inline constexpr std::chrono::milliseconds kReceiptRenderTimeout{30000};
// How long the program's end waits for a receipt that is being rendered.
inline constexpr std::chrono::milliseconds kPrintFinishTimeout{30000};

// Title of every HTML receipt's print job, as the queue lists it.
inline constexpr char kReceiptJobTitle[] = "Racun";

// How long one exchange with the printing system may take before it counts as failed.
inline constexpr std::chrono::milliseconds kPrintingSystemTimeout{10000};
// How long a submitted job may take to start printing: one that has not started by then (it waits
// in the queue, is held, or its printer is offline) is cancelled and reported as not printed, so
// that it cannot print by surprise later.
inline constexpr std::chrono::milliseconds kJobFollowTimeout{60000};
// How much longer a job that is printing when that limit is reached is followed to its end; one
// that has not ended then is reported as not confirmed (it is not cancelled: it has printed).
inline constexpr std::chrono::milliseconds kJobPrintingTimeout{300000};
// How often the job's state is asked for: first soon, then less often, up to the longest pause.
inline constexpr std::chrono::milliseconds kJobPollFirstInterval{20};
inline constexpr std::chrono::milliseconds kJobPollLongestInterval{500};

// What became of a receipt, in the operator's words: the status bar text (a headline, with the
// reason after the colon), and the tooltip's detail lines. UTF-8.
inline constexpr char kPrintingText[] = "Račun se ispisuje…";
inline constexpr char kSentText[] = "Račun poslan";
inline constexpr char kSentWithWarningText[] = "Račun poslan: %1";
inline constexpr char kNotPrintedText[] = "Račun nije ispisan: %1";
inline constexpr char kPrinterReportsText[] = "Pisač javlja: %1";     // sent, but the printer is stopped
inline constexpr char kUnconfirmedText[] = "Ispis računa nije potvrđen";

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
inline constexpr char kNoPortReason[] = "port nije odabran";
inline constexpr char kNotAllBytesReason[] = "nisu poslani svi podaci";
inline constexpr char kNoDsrReason[] = "pisač ne javlja spremnost";
inline constexpr char kStatusUnknownReason[] = "stanje pisača nepoznato";
inline constexpr char kPaperOutReason[] = "nema papira";
inline constexpr char kPaperLowReason[] = "papir pri kraju";
inline constexpr char kCoverOpenReason[] = "otvoren poklopac";
inline constexpr char kPaperJamReason[] = "zaglavljen papir";
inline constexpr char kOfflineReason[] = "nije spreman (offline)";
inline constexpr char kQueueStoppedReason[] = "red ispisa je zaustavljen";
inline constexpr char kPrinterErrorReason[] = "greška pisača";
inline constexpr char kJobFailedReason[] = "ispis nije uspio";

inline constexpr char kSentToDetail[] = "Poslano na %1.";
inline constexpr char kNotOpenedDetail[] = "%1 ne postoji, zauzet je ili nije uređaj.";
inline constexpr char kNoPermissionDetail[] = "Korisnik nema dozvolu otvoriti %1.";
inline constexpr char kNoSuchDeviceDetail[] = "%1 ne postoji ili pisač nije priključen.";
inline constexpr char kInUseDetail[] = "%1 koristi drugi program.";
inline constexpr char kNotADeviceDetail[] = "%1 nije uređaj.";
inline constexpr char kBadAddressDetail[] = "%1 nije ispravna adresa mrežnog pisača (tcp://RAČUNALO ili tcp://RAČUNALO:PORT).";
inline constexpr char kUnknownHostDetail[] = "Računalo iz %1 nije pronađeno.";
inline constexpr char kRefusedDetail[] = "Pisač na %1 odbija vezu.";
inline constexpr char kNotAnsweringDetail[] = "Pisač na %1 ne odgovara.";
inline constexpr char kNoPortDetail[] = "U postavkama nije odabran port.";
inline constexpr char kNotAllBytesDetail[] = "Pisač na %1 nije primio sve podatke.";
inline constexpr char kNoDsrDetail[] = "Pisač ne javlja spremnost (DSR): provjerite je li uključen i spojen.";
inline constexpr char kNoAnswerDetail[] = "Pisač nije odgovorio na upit o stanju.";
inline constexpr char kReadyDetail[] = "Pisač je spreman.";
inline constexpr char kPrinterReportsDetail[] = "Pisač javlja: %1.";
inline constexpr char kQueueDetail[] = "Pisač: %1.";
inline constexpr char kPrintingDetail[] = "Pisač: %1. Čeka se kraj ispisa.";
inline constexpr char kDefaultPrinterName[] = "zadani pisač";   // no printer chosen by name

} // namespace Output
