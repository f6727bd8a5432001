#include "app/logfile.h"
#include "app/mainwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // Started by the installed launcher, the debug lines also go to the technician's log.
    LogFile::installFromEnvironment();
    QApplication app(argc, argv);
    int result = 0;
    {
        MainWindow window;
        window.showMaximized();
        result = app.exec();
    }
    return result;
}
