#pragma once

#include <QtGlobal>

// What the installed launcher (packaging/halvik-tessaro) and the program agree on. The launcher
// repeats the log's limits for its own few lines.
namespace Launcher {

// Names the technician's log: when set, the program's debug lines also go to this file.
inline constexpr char kLogFileVariable[] = "TESSARO_LOG_FILE";

// Set by the launcher alone to run the program in a mode without a window instead of the till
// (LauncherMode), before any display is needed; the program's arguments never choose a mode.
inline constexpr char kModeVariable[] = "TESSARO_LAUNCHER_MODE";
// The technician's diagnostics archive (halvik-tessaro --diagnostics), made with the working copy
// as the working directory and written into the directory kDiagnosticsDirectoryVariable names.
inline constexpr char kDiagnosticsMode[] = "diagnostics";
inline constexpr char kDiagnosticsDirectoryVariable[] = "TESSARO_DIAGNOSTICS_DIRECTORY";
// The package's directory, which holds its program and kPackageVersionFile.
inline constexpr char kPackageDirectoryVariable[] = "TESSARO_PACKAGE_DIRECTORY";
// The exit code of a diagnostics run that cannot write its archive into that directory (missing,
// not writable, the name taken): the launcher does not try again with the package's program.
inline constexpr int kDiagnosticsRefusedExitCode = 2;

// Puts back a version on probation that failed its starts (ProbationRecord::putBack), with the
// working copy as the working directory; its exit code is 0 once nothing is left to put back.
inline constexpr char kPutBackMode[] = "put-back";

// The exit code of a program that cannot open its display (at autostart the display may not be up
// yet): no failure of the version on probation.
inline constexpr int kNoDisplayExitCode = 13;

// The package's version, in the package's directory (the working copy's own is
// WorkingCopy::kWorkingCopyVersionFile).
inline constexpr char kPackageVersionFile[] = "package-version";
// (The launcher's word that it restarts the program after an update is the update's own:
// Update::kLauncherRestartsVariable.)

// The log is rotated before a line would take it past this size, in bytes ...
inline constexpr qint64 kLogMaxBytes = 1024 * 1024;
// ... keeping this many older files beside it: name.1 (the newer) and name.2.
inline constexpr int kLogKeptFiles = 2;
// The time in front of every line, local time.
inline constexpr char kLogTimeFormat[] = "yyyy-MM-dd HH:mm:ss.zzz";

} // namespace Launcher
