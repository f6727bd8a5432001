#pragma once

#include <QtGlobal>

// What the installed launcher (packaging/halvik-tessaro) and the program agree on. The launcher
// repeats the log's limits for its own few lines.
namespace Launcher {

// Names the technician's log: when set, the program's debug lines also go to this file.
inline constexpr char kLogFileVariable[] = "TESSARO_LOG_FILE";
// (The launcher's word that it restarts the program after an update is the update's own:
// Update::kLauncherRestartsVariable.)

// The log is rotated before a line would take it past this size, in bytes ...
inline constexpr qint64 kLogMaxBytes = 1024 * 1024;
// ... keeping this many older files beside it: name.1 (the newer) and name.2.
inline constexpr int kLogKeptFiles = 2;
// The time in front of every line, local time.
inline constexpr char kLogTimeFormat[] = "yyyy-MM-dd HH:mm:ss.zzz";

} // namespace Launcher
