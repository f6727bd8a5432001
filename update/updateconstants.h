#pragma once

#include "core/retrydelay.h"

#include <QtGlobal>

#include <chrono>

// Texts, names and limits of the self-update.
namespace Update {

// Status texts of the Updates dialog, shown as written.
inline constexpr char kCheckFailedText[] = "Dogodila se greska prilikom provjere dostupnosti azuriranja! ";
inline constexpr char kUpToDateText[] = "Nema dostupnih azuriranja. Vec koristite najnoviju verziju!";
inline constexpr char kNewVersionText[] = "Dostupna je nova verzija. Dohvat nove verzije u tijeku. Molimo pricekajte!";
inline constexpr char kCompletedText[] = "Nova verzija je uspjesno dohvacena. Aplikacija ce se zatvoriti i ponovo pokrenuti!";
// Followed by a short description of the first failure.
inline constexpr char kDownloadFailedText[] = "Dogodila se greska prilikom dohvata nove verzije! ";
// Begins the failure text of an answer that is neither an error nor a success (a redirect
// included), followed by its status and reason phrase ("302 Found").
inline constexpr char kServiceAnsweredText[] = "the service answered ";

// A check that failed for a reason time may mend is sent again after 1 s, then
// after twice as long each time, at most 30 s.
inline constexpr RetryDelay kCheckRetryDelay{std::chrono::seconds(1), std::chrono::seconds(30)};

// Members of the service's answer.
inline constexpr char kVersionMember[] = "version";
inline constexpr char kFilesMember[] = "files";
inline constexpr char kFilePathMember[] = "FilePath";
inline constexpr char kDownloadUrlMember[] = "DownloadURL";
inline constexpr char kSha256Member[] = "SHA256";

// A file replaced by an update is set aside as "_old_" + time of day + "_" + its name; when that
// name is taken, as "_old_" + time of day + "-" + a number + "_" + its name. Every file whose name
// starts with the prefix is removed at the next start.
inline constexpr char kSetAsidePrefix[] = "_old_";
inline constexpr char kTimeOfDayFormat[] = "HHmmss";
inline constexpr int kMaxSetAsideVariants = 1000;
// A file being downloaded lies beside its target under this prefix + its name until the whole
// update is installed. The install journal names each of them, so the start after a crash removes
// them; the next update attempt also clears these names beside each of its targets, and the
// start's cleanup removes them below the program's directory, as they start with the prefix.
inline constexpr char kStagingPrefix[] = "_old_download_";

// The probation record (WorkingCopy::kProbationFile): the newest format of it that this program knows. A record of a newer format names the
// oldest format whose readers may use it by the members they know.
inline constexpr int kProbationFormat = 1;
// The proof: the main window has shown and the program has then run this long.
inline constexpr std::chrono::seconds kProbationProofTime{60};
// For the tests alone: whole seconds that take the place of kProbationProofTime.
inline constexpr char kProbationProofVariable[] = "TESSARO_PROBATION_PROOF";
// Failed starts in a row after which the launcher puts a version on probation back (the
// launcher's put_back_after).
inline constexpr int kFailedStartsBeforePutBack = 3;

// The answer's header that carries the base64 Ed25519 signature of its exact body bytes, and the
// reasons an answer is refused when the program holds a public key.
inline constexpr char kSignatureHeader[] = "X-Tessaro-Signature";
inline constexpr char kNotSignedText[] = "the answer is not signed";
inline constexpr char kSignatureMismatchText[] = "the signature does not match";

// How much of a transfer the network layer holds before it is written to disk, in bytes.
inline constexpr qint64 kReadBufferBytes = 256 * 1024;

// Exit code of a process that has started its updated successor.
inline constexpr int kRestartExitCode = 12;
// Set to "1" by a launcher that starts the program again after that exit code (the installed
// launcher, packaging/halvik-tessaro); the program then only ends with the code instead of
// starting itself.
inline constexpr char kLauncherRestartsVariable[] = "TESSARO_LAUNCHER_RESTARTS";

} // namespace Update
