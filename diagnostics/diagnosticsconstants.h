#pragma once

#include <chrono>

// Names and limits of the technician's diagnostics archive (halvik-tessaro --diagnostics).
namespace Diagnostics {

// The archive: prefix-host-time.tar.gz, the same name without the suffix as its one folder. The
// time is local, to the second.
inline constexpr char kArchivePrefix[] = "tessaro-diagnostics-";
inline constexpr char kArchiveTimeFormat[] = "yyyyMMdd-HHmmss";
inline constexpr char kArchiveSuffix[] = ".tar.gz";
// Stands for a host name that has nothing usable in a file name.
inline constexpr char kUnknownHost[] = "unknown-host";

// What the archive's folder holds besides the copies of the working copy's files.
inline constexpr char kSummaryFile[] = "summary.txt";       // versions, system, session
inline constexpr char kFilesFile[] = "files.txt";           // the working copy's files, sizes, SHA-256
inline constexpr char kPrintersFile[] = "printers.txt";     // the printing system's queues
inline constexpr char kDevicesFile[] = "devices.txt";       // the receipt printer devices
inline constexpr char kPrintHistoryFile[] = "print-history.txt";   // the print history's rows, no contents

// The web engine's profile in the working copy (WorkingCopy::kWebProfileDirectory) is never walked,
// hashed or copied; the records of an update (WorkingCopy::kJournalFile, WorkingCopy::kProbationFile) are
// copied when present.

// What replaces the query of an address in the copied logs.
inline constexpr char kRemovedQuery[] = "?…";

// How long one exchange with the printing system may take: a scheduler that does not answer
// costs the archive this much once.
inline constexpr std::chrono::milliseconds kPrintingSystemTimeout{5000};
// How long tar may take to pack the archive.
inline constexpr std::chrono::milliseconds kPackTimeout{60000};

} // namespace Diagnostics
