#pragma once

#include "result.h"

#include <QString>

// The working copy: the directory that holds one till user's program, its settings and records
// (the launcher's $XDG_DATA_HOME/halvik-tessaro, the program's working directory). Every entry
// the program, its launcher or the web engine keeps there is named here, with who writes it.
// Entries marked reserved are never replaced by an update; the diagnostics archive leaves out
// the web profile. New entries are added here first.
namespace WorkingCopy {

// The operator's configuration: the Settings dialog, the update (version) and the put-back
// (rejectedVersion) write it. Reserved.
inline constexpr char kSettingsFile[] = "settings.ini";

// The record of an update under way, from before the update's first change until its version is
// recorded: the install and the start after a crash write it. Reserved.
inline constexpr char kJournalFile[] = "update-journal.json";
// The record of an installed version on probation, from the install until the version has proved
// itself or been put back: the install, the program and the launcher's put-back write it.
// Reserved.
inline constexpr char kProbationFile[] = "update-probation.json";
// Each record above is written beside itself under its name + this suffix, flushed, then
// renamed. The pending names are reserved with their records.
inline constexpr char kPendingSuffix[] = ".new";

// The technician's log (the program and the launcher append; rotated into name.1 and name.2).
// Reserved, with its older files.
inline constexpr char kLogFile[] = "tessaro.log";

// The launcher's: the version whose program the working copy holds, and the lock it holds while
// it watches a program. Reserved.
inline constexpr char kWorkingCopyVersionFile[] = ".package-version";
inline constexpr char kLockFile[] = ".launcher.lock";

// The web engine's profile (cookies, the pages' storage, the cache), a directory; copies set
// aside beside it carry its name, a dash and a time. Reserved, never walked, hashed or archived.
inline constexpr char kWebProfileDirectory[] = ".webprofile";
// Files of the shell's own inside the profile: the lock held for the program's life, and the
// number of starts since the last first page load or clean end.
inline constexpr char kWebProfileLockFile[] = "tessaro-shell.lock";
inline constexpr char kWebProfileStartsFile[] = "tessaro-shell.starts";
// A profile with which the program ended abnormally this many times in a row before its first
// page load is set aside, beside it, as its name, "-" and this time (local), and "-" and a number
// when that is taken; the newest kKeptSetAsideProfiles copies are kept.
inline constexpr int kAbnormalEndsBeforeSetAside = 2;
inline constexpr char kSetAsideProfileTimeFormat[] = "yyyyMMdd-HHmmss";
inline constexpr int kKeptSetAsideProfiles = 2;

// The outputs' job queues and the print history, an SQLite database (the outputs write it). Its
// -wal, -shm and -journal files, and copies set aside after a put-back, start with its name:
// every entry at the top that does is reserved. Left out of the diagnostics archive (its rows are
// told there, never the jobs' contents).
inline constexpr char kJobDatabaseFile[] = "print-jobs.sqlite";
// The last report a page asked for, replaced by the next one (the report hand-over writes it).
inline constexpr char kReportFile[] = "report.pdf";

// Fails when relative, a path below root with '/' separators, passes through a symbolic link:
// one of its directories, or the entry itself, is a link. What is written there could land
// outside the working copy, or on a reserved entry under another name. root itself may be a
// link. Entries that do not exist yet pass.
Result<> refuseLinks(const QString &root, const QString &relative);

// Whether target, a path relative to the working copy with '/' separators, names a reserved
// entry or anything inside one: what no update may write.
bool isReserved(const QString &target);

} // namespace WorkingCopy
