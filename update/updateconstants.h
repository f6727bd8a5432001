#pragma once

#include <QtGlobal>

// Texts, names and limits of the self-update.
namespace Update {

// Status texts of the Updates dialog, shown as written.
inline constexpr char kCheckFailedText[] = "Dogodila se greska prilikom provjere dostupnosti azuriranja! ";
inline constexpr char kUpToDateText[] = "Nema dostupnih azuriranja. Vec koristite najnoviju verziju!";
inline constexpr char kNewVersionText[] = "Dostupna je nova verzija. Dohvat nove verzije u tijeku. Molimo pricekajte!";
inline constexpr char kCompletedText[] = "Nova verzija je uspjesno dohvacena. Aplikacija ce se zatvoriti i ponovo pokrenuti!";
// Followed by a short description of the first failure.
inline constexpr char kDownloadFailedText[] = "Dogodila se greska prilikom dohvata nove verzije! ";

// Members of the service's answer.
inline constexpr char kVersionMember[] = "version";
inline constexpr char kFilesMember[] = "files";
inline constexpr char kFilePathMember[] = "FilePath";
inline constexpr char kDownloadUrlMember[] = "DownloadURL";
inline constexpr char kSha256Member[] = "SHA256";

// A file replaced by an update is set aside as "_old_" + time of day + "_" + its name, and every
// file whose name starts with the prefix is removed at the next start.
inline constexpr char kSetAsidePrefix[] = "_old_";
inline constexpr char kTimeOfDayFormat[] = "HHmmss";
// A file being downloaded lies beside its target under this prefix + its name until the whole
// update is installed. One left behind by a crash is removed by the next update attempt, which
// clears these names beside each of its targets, and, as the name starts with the set-aside
// prefix, by the next start's cleanup when it lies under the program's directory.
inline constexpr char kStagingPrefix[] = "_old_download_";

// The dynamic property of a download reply that carries the entry's directory.
inline constexpr char kFilePathProperty[] = "FilePath";

// How much of a transfer the network layer holds before it is written to disk, in bytes.
inline constexpr qint64 kReadBufferBytes = 1024 * 1024;

// Exit code of a process that has started its updated successor.
inline constexpr int kRestartExitCode = 12;

} // namespace Update
