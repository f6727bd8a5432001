#include "startup.h"

#include "app/mainwindow.h"
#include "update/installjournal.h"
#include "update/replacedfilecleanup.h"
#include "update/updates.h"

#include <QCoreApplication>

namespace Startup {

void tidyWorkingCopy()
{
    // First of all: after a crash in the middle of an install, the set-aside files are the only
    // copies of the old ones, and the cleanup would remove them.
    InstallJournal::recover();
    ReplacedFileCleanup::run(QCoreApplication::applicationDirPath());
}

std::unique_ptr<MainWindow> openWindow()
{
    tidyWorkingCopy();

    // Made hidden: its page is created, wired and starts loading the start page.
    auto window = std::make_unique<MainWindow>();

    // Modal, while the window is still hidden; the start page goes on loading behind it, and its
    // receipts, bridge calls and downloads are served meanwhile.
    {
        Updates updates(window.get(), true);
        updates.exec();
    }

    window->showMaximized();
    return window;
}

} // namespace Startup
