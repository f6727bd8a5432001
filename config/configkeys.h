#pragma once

#include <QString>

#include <chrono>

// The keys of settings.ini, their defaults, and the service base URL.
// Every reader opens its own short-lived ConfigFile (settings.ini in the working directory), applies
// the default here, and writes nothing back.
namespace Config {

inline constexpr char kMainUrl[] = "mainUrl";
inline constexpr char kCheckForNewVersionUrl[] = "checkForNewVersionUrl";
inline constexpr char kVersion[] = "version";
// A version that failed its probation and was put back: a check that offers exactly this version
// counts as up to date. Written by the put-back; a technician removes it to allow that version.
inline constexpr char kRejectedVersion[] = "rejectedVersion";
inline constexpr char kPrinterPort[] = "printerPort";
inline constexpr char kUseSerialPort[] = "useSerialPort";
inline constexpr char kFriendlyName[] = "friendlyName";
// Seconds (a decimal number) the update check waits for an answer, and a file transfer of an
// update for its next byte, before it fails.
inline constexpr char kUpdateCheckTimeout[] = "updateCheckTimeout";
inline constexpr char kUpdateTransferTimeout[] = "updateTransferTimeout";
inline constexpr std::chrono::seconds kDefaultUpdateCheckTimeout{15};
inline constexpr std::chrono::seconds kDefaultUpdateTransferTimeout{30};
// Seconds (a decimal number) the window's page may leave the shell's questions unanswered before
// it counts as hung: it is asked once more, and then its renderer is ended and the page loaded
// again.
inline constexpr char kHungPageTimeout[] = "hungPageTimeout";
inline constexpr std::chrono::seconds kDefaultHungPageTimeout{15};
// MiB of resident memory the window page's renderer may hold before it is replaced (only while the
// start page shows, or when the till has been left alone).
inline constexpr char kRendererMemoryLimitMiB[] = "rendererMemoryLimitMiB";
inline constexpr qint64 kDefaultRendererMemoryLimitMiB = 1024;
// true: a serial or USB receipt printer is asked for its ESC/POS status before each receipt; off
// when missing, so a printer that does not speak ESC/POS gets nothing but receipts.
inline constexpr char kPrinterStatusQuery[] = "printerStatusQuery";

// The Windows device names the Settings list always offers after the installed printers, in
// this order (the receipt port maps them to this system's devices).
inline constexpr const char *kFixedPorts[] = {"COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2"};

// Scheme and host of the web service, no trailing slash (build setting SERVICE_BASE_URL).
QString serviceBaseUrl();

// The start page: mainUrl, or the service's login page when mainUrl is missing or empty.
QString startPageUrl();

// The update check address without the operating-system code: checkForNewVersionUrl, or the
// service's update endpoint when it is missing or empty.
QString checkForNewVersionUrlPrefix();

// updateCheckTimeout and updateTransferTimeout; a missing key, or one that holds no finite
// positive number, gives the default; more than a day counts as a day.
std::chrono::milliseconds updateCheckTimeout();
std::chrono::milliseconds updateTransferTimeout();
// hungPageTimeout, read as the update timeouts are.
std::chrono::milliseconds hungPageTimeout();
// rendererMemoryLimitMiB; a missing key, or one that holds no positive whole number, gives the
// default.
qint64 rendererMemoryLimitMiB();

// The operating-system code appended to the update check address.
inline constexpr char kOsCode[] = "1";

} // namespace Config
