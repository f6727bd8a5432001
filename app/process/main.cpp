#include "launchermode.h"
#include "core/logfile.h"
#include "app/window/mainwindow.h"
#include "nodisplayexit.h"
#include "core/plaindebuglines.h"
#include "quitsignals.h"
#include "startup.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    PlainDebugLines::install();
    // Started by the installed launcher, the debug lines also go to the technician's log.
    LogFile::installFromEnvironment();
    // A mode without a window, when the launcher asks for one.
    if (const std::optional<int> result = LauncherMode::run(argc, argv))
        return *result;
    // A display that cannot be opened ends the program with an exit code of its own.
    NoDisplayExit::arm();
    QApplication app(argc, argv);
    NoDisplayExit::disarm();
    // Asked to stop, the program ends as closing its window does: the window and its page's
    // profile are taken apart and the web engine writes out what the pages keep.
    QuitSignals quitSignals;
    // The window goes before the application object.
    const std::unique_ptr<MainWindow> window = Startup::openWindow();
    return quitSignals.received() ? 0 : app.exec();
}
