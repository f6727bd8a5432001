#pragma once

#include <optional>

// Runs the program in a mode without a window when the installed launcher asks for one through
// Launcher::kModeVariable: the technician's diagnostics archive, or the put-back of a version
// that failed its probation.
namespace LauncherMode {

// Nothing when no mode is asked for: the program goes on to open its window. Otherwise the
// mode has run (an unknown one fails with a line on standard error) and this is the exit
// code. Call it at the top of main(), before any application object exists; argc and argv go
// to the mode's own application object.
std::optional<int> run(int &argc, char **argv);

} // namespace LauncherMode
