#include "startup.h"

#include "app/appconstants.h"
#include "app/mainwindow.h"
#include "update/installjournal.h"
#include "update/replacedfilecleanup.h"
#include "update/updates.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace Startup {

namespace {

// Lets the check run for up to `quiet` with its dialog not yet shown; true when the dialog ended
// by itself meanwhile (nothing newer on offer).
bool endsUnseen(Updates &updates, std::chrono::milliseconds quiet)
{
    bool ended = false;
    QEventLoop wait;
    QObject::connect(&updates, &QDialog::finished, &wait, [&ended, &wait] {
        ended = true;
        wait.quit();
    });
    QTimer::singleShot(quiet, &wait, &QEventLoop::quit);
    wait.exec();
    return ended;
}

// Waits until the window's page has finished its first load, at most for `longest`.
void waitForStartPage(MainWindow &window, std::chrono::milliseconds longest)
{
    if (window.pageLoaded())
        return;
    QEventLoop wait;
    QObject::connect(&window, &MainWindow::firstLoadFinished, &wait, &QEventLoop::quit);
    QTimer::singleShot(longest, &wait, &QEventLoop::quit);
    wait.exec();
}

} // namespace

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

    // While the window is still hidden; the start page goes on loading behind the check, and its
    // receipts, bridge calls and downloads are served meanwhile. A check that has its answer at
    // once ends before its dialog has shown: making, showing and closing the dialog would cost
    // the window's thread about as much as the answer itself, time that the start page's load
    // needs. A check that takes longer, fails or installs shows its dialog, modal.
    {
        Updates updates(window.get(), true);
        if (!endsUnseen(updates, App::kUnseenCheck))
            updates.exec();
    }

    // The window's first show holds the window's thread for a while (it sets up the drawing of
    // the web view), and a load that has that thread to itself ends far sooner: the start page
    // is given a moment to finish behind the closed check before the window shows it.
    waitForStartPage(*window, App::kStartPageHeadStart);
    window->showMaximized();

    // The receipts get ready once the start page is in place, after the check, never during it.
    if (window->pageLoaded())
        window->warmUpReceipts();
    else
        QObject::connect(window.get(), &MainWindow::firstLoadFinished, window.get(), &MainWindow::warmUpReceipts,
                         Qt::SingleShotConnection);
    return window;
}

} // namespace Startup
