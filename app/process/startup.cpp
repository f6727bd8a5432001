#include "startup.h"

#include "app/appconstants.h"
#include "app/window/mainwindow.h"
#include "update/probationproof.h"
#include "update/answersignature.h"
#include "update/starttidy.h"
#include "update/updatelog.h"
#include "update/updates.h"

#include <QCoreApplication>
#include <QDir>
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
    StartTidy::forTill(QCoreApplication::applicationDirPath());
}

void warnOfUnsignedUpdates()
{
    if (AnswerSignature::builtInKey().isEmpty())
        qCWarning(lcUpdate, "update: this program takes update answers unsigned (built without UPDATE_PUBLIC_KEY): "
                            "anyone who can answer its update check can install a program");
}

std::unique_ptr<MainWindow> openWindow()
{
    warnOfUnsignedUpdates();
    tidyWorkingCopy();

    // Made hidden: its page is created, wired and starts loading the start page.
    auto window = std::make_unique<MainWindow>();
    // A version on probation proves itself by its shown window; it lives as long as the window.
    auto *probation = new ProbationProof(window.get());

    // While the window is still hidden; the start page goes on loading behind the check, and its
    // receipts, bridge calls and downloads are served meanwhile. A check that has its answer at
    // once ends before its dialog has shown: making, showing and closing the dialog would cost
    // the window's thread about as much as the answer itself, time that the start page's load
    // needs. A check that takes longer, fails or installs shows its dialog, modal.
    {
        Updates updates(window.get(), true);
        QObject::connect(&updates, &Updates::restarting, window.get(), &MainWindow::shutDown);
        if (!endsUnseen(updates, App::kUnseenCheck)) {
            probation->windowShown();
            updates.exec();
        }
    }

    // The window's first show holds the window's thread for a while (it sets up the drawing of
    // the web view), and a load that has that thread to itself ends far sooner: the start page
    // is given a moment to finish behind the closed check before the window shows it.
    waitForStartPage(*window, App::kStartPageHeadStart);
    window->showMaximized();
    probation->mainWindowShown();

    // The receipts get ready once the start page is in place, after the check, never during it.
    if (window->pageLoaded())
        window->warmUpReceipts();
    else
        QObject::connect(window.get(), &MainWindow::firstLoadFinished, window.get(), &MainWindow::warmUpReceipts,
                         Qt::SingleShotConnection);
    return window;
}

} // namespace Startup
