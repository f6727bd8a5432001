#pragma once

#include "core/workingcopy.h"

#include <QtGlobal>
#include <chrono>

namespace Jobs {
// The job database in the working copy; its -wal, -shm and -journal files share the name as a
// prefix.
inline constexpr const char *kDatabaseFile = WorkingCopy::kJobDatabaseFile;
// The database's own format and the oldest format of the program that can still use it. A program
// that finds a compatibleFormat above its own format sets the database aside, unused.
inline constexpr int kFormat = 1;
inline constexpr int kCompatibleFormat = 1;
// A database set aside is renamed to its name + this + a time.
inline constexpr char kSetAsideInfix[] = ".unknown-format-";

// Limits: one job, one output's waiting jobs, the history.
inline constexpr qint64 kMaxJobBytes = 32 * 1024 * 1024;
inline constexpr int kMaxQueuedJobs = 1000;
inline constexpr qint64 kMaxQueuedBytes = 256LL * 1024 * 1024;
inline constexpr int kHistoryJobs = 500;
inline constexpr qint64 kHistoryContentBytes = 64LL * 1024 * 1024;
inline constexpr int kMaxCallerKeyLength = 128;
inline constexpr std::chrono::hours kCallerKeyLifetime{24};
// The WAL is cut back to this size after each checkpoint.
inline constexpr qint64 kWalLimitBytes = 8 * 1024 * 1024;

// A kept job whose printer cannot take it is tried again after these pauses.
inline constexpr std::chrono::milliseconds kRetryFirst{1000};
inline constexpr std::chrono::milliseconds kRetryLongest{30000};

// The cash drawer: a pulse not sent within this time fails and is never sent; an answer about
// the drawer not in within this time is "unknown".
inline constexpr std::chrono::milliseconds kPulseDeadline{2000};
inline constexpr std::chrono::milliseconds kDrawerAnswerDeadline{500};

// The operator's words for a job's state.
inline constexpr char kQueuedText[] = "u redu čekanja";
inline constexpr char kPrintingText[] = "ispisuje se";
inline constexpr char kPrintedText[] = "ispisano";
inline constexpr char kFailedText[] = "nije ispisano: %1";
inline constexpr char kHeldText[] = "zadržano";
inline constexpr char kMaybePrintedText[] = "možda ispisano";
inline constexpr char kNoContentText[] = "ne može se ponovno ispisati";

// Reasons.
inline constexpr char kTooOldReason[] = "stariji od %1 min";
inline constexpr char kInterruptedReason[] = "ispis je prekinut prije kraja (program je završio)";
inline constexpr char kPartlySentReason[] = "pisač nije primio sve podatke";
inline constexpr char kDroppedReason[] = "odbacio operater";
inline constexpr char kReleasedReason[] = "ispisan kao novi posao %1";
inline constexpr char kReprintedReason[] = "ponovno ispisan";
inline constexpr char kNoOutputReason[] = "izlaz %1 ne postoji";
inline constexpr char kClosingReason[] = "program se zatvara";
} // namespace Jobs
