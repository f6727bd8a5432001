#pragma once

#include <memory>

class MainWindow;

// The program's start, step by step in the order a till needs them.
namespace Startup {

// Brings the working copy in order before anything reads it: an install that a crash cut short
// is put back, then the files that the last update set aside are removed, but for those of a
// version on probation.
void tidyWorkingCopy();

// One warning line in the log when the program takes update answers unsigned (built without a
// key): a till in a shop should never.
void warnOfUnsignedUpdates();

// The whole start up to the shown window: the working copy tidied, the window made with its page
// loading the start page, the update check in its dialog while that page loads behind it, and
// the window shown, which starts the proof of a version on probation. An update installed by the
// check restarts the program from the dialog's button, so this never returns then and the window
// never shows.
std::unique_ptr<MainWindow> openWindow();

} // namespace Startup
