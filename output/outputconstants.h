#pragma once

// Fixed texts, page element ids and limits of the receipt output.
namespace Output {

// Page elements that carry a receipt, and the one that tells the page it runs in the shell.
inline constexpr char kSerialReceiptElement[] = "PrintInvoiceData";      // plain text, serial mode
inline constexpr char kHtmlReceiptElement[] = "PrintInvoiceDataHTML";    // HTML document, printer mode
inline constexpr char kShellMarkElement[] = "IsShell";

// What became of a receipt, in the operator's words: the status bar text (a headline, with the
// reason after the colon), and the tooltip's detail lines. UTF-8.
inline constexpr char kPrintingText[] = "Račun se ispisuje…";
inline constexpr char kSentText[] = "Račun poslan";
inline constexpr char kSentWithWarningText[] = "Račun poslan: %1";
inline constexpr char kNotPrintedText[] = "Račun nije ispisan: %1";
inline constexpr char kPrinterReportsText[] = "Pisač javlja: %1";     // sent, but the printer is stopped
inline constexpr char kUnconfirmedText[] = "Ispis računa nije potvrđen";

// Reasons the operator reads.
inline constexpr char kNoDsrReason[] = "pisač ne javlja spremnost";
inline constexpr char kStatusUnknownReason[] = "stanje pisača nepoznato";
inline constexpr char kPaperOutReason[] = "nema papira";
inline constexpr char kPaperLowReason[] = "papir pri kraju";
inline constexpr char kCoverOpenReason[] = "otvoren poklopac";
inline constexpr char kPaperJamReason[] = "zaglavljen papir";
inline constexpr char kOfflineReason[] = "nije spreman (offline)";
inline constexpr char kQueueStoppedReason[] = "red ispisa je zaustavljen";
inline constexpr char kPrinterErrorReason[] = "greška pisača";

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
