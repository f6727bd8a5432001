#include "app/launchermode.h"
#include "app/logfile.h"
#include "app/mainwindow.h"
#include "app/startup.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // Started by the installed launcher, the debug lines also go to the technician's log.
    LogFile::installFromEnvironment();
    // A mode without a window, when the launcher asks for one.
    if (const std::optional<int> result = LauncherMode::run(argc, argv))
        return *result;
    QApplication app(argc, argv);
    // The window goes before the application object.
    const std::unique_ptr<MainWindow> window = Startup::openWindow();
    return app.exec();
}
