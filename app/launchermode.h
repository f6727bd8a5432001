#pragma once

#include <optional>

// Runs the program in a mode without a window when the installed launcher asks for one through
// Launcher::kModeVariable: today the technician's diagnostics archive.
class LauncherMode final
{
public:
    // Nothing when no mode is asked for: the program goes on to open its window. Otherwise the
    // mode has run (an unknown one fails with a line on standard error) and this is the exit
    // code. Call it at the top of main(), before any application object exists; argc and argv go
    // to the mode's own application object.
    static std::optional<int> run(int &argc, char **argv);

private:
    static int diagnostics(int &argc, char **argv);
};
