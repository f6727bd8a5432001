#include "app/logfile.h"
#include "app/mainwindow.h"
#include "app/startup.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // Started by the installed launcher, the debug lines also go to the technician's log.
    LogFile::installFromEnvironment();
    QApplication app(argc, argv);
    // The window goes before the application object.
    const std::unique_ptr<MainWindow> window = Startup::openWindow();
    return app.exec();
}
