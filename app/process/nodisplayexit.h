#pragma once

// Ends the program with Launcher::kNoDisplayExitCode when the application object cannot open the
// display, where Qt would abort: at autostart the display may not be up yet, and the launcher
// tells that end from a crash of the program.
namespace NoDisplayExit {

// Right before the application object is made: a fatal message until disarm() ends the
// program with the code, once the message has gone on to the handler before.
void arm();
// Right after the application object is made.
void disarm();

} // namespace NoDisplayExit
