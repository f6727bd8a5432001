// Stands in for the program in the restart test: tidies the working copy and runs the Updates
// dialog as the program's start does, and presses its button once the dialog can be closed, as the operator would. It
// notes each start, each normal end and each run of the exit handlers in probe.log in the working
// directory. With TESSARO_PROBE_MAIN_WINDOW set in the environment (which the restarted process
// inherits), it runs the program's whole start instead, whose window loads the start page while
// the dialog runs; started again, it ends once its page has taken the title kReportedTitle.

#include "app/window/mainwindow.h"
#include "app/process/startup.h"
#include "update/updates.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWebEngineView>

#include <cstdlib>
#include <memory>

namespace {

// The title of the start page the test serves, and the one its page takes once it has reported
// what it found after the restart.
constexpr char kStartPageTitle[] = "Probe start";
constexpr char kReportedTitle[] = "Probe reported";

void note(const QByteArray &line)
{
    QFile log(QStringLiteral("probe.log"));
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
        log.write(line + '\n');
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid());
    // Runs with the static destructors when the process ends through exit(), not when it ends at once.
    static const QByteArray teardown = "teardown " + pid;
    std::atexit([] { note(teardown); });
    note("started " + pid + ' ' + QCoreApplication::applicationFilePath().toUtf8());

    QTimer operatorAtDesk;
    QObject::connect(&operatorAtDesk, &QTimer::timeout, [] {
        // With the main window, the operator waits until its start page has arrived, so that the
        // web view is surely at work when the button is pressed.
        for (QWidget *widget : QApplication::allWidgets()) {
            auto *view = qobject_cast<QWebEngineView *>(widget);
            if (view && view->title() != QLatin1String(kStartPageTitle))
                return;
        }
        for (QWidget *window : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<Updates *>(window);
            if (!dialog || !dialog->isVisible())
                continue;
            auto *pushButton = dialog->findChild<QPushButton *>(QStringLiteral("pushButton"));
            auto *status = dialog->findChild<QLabel *>(QStringLiteral("lblStatus"));
            if (pushButton && pushButton->isEnabled()) {
                note("pressed after: " + status->text().toUtf8());
                pushButton->click();
            }
        }
    });
    operatorAtDesk.start(50);
    // Never outlives a test that went wrong.
    QTimer::singleShot(120000, [] { std::exit(3); });

    if (qEnvironmentVariableIsSet("TESSARO_PROBE_MAIN_WINDOW")) {
        const std::unique_ptr<MainWindow> window = Startup::openWindow();
        // Started again after the update, it stays until its page has told what it found.
        auto *view = window->findChild<QWebEngineView *>();
        QEventLoop reported;
        QObject::connect(view, &QWebEngineView::titleChanged, &reported, [&reported](const QString &title) {
            if (title == QLatin1String(kReportedTitle))
                reported.quit();
        });
        QTimer::singleShot(30000, &reported, &QEventLoop::quit);
        if (view->title() != QLatin1String(kReportedTitle))
            reported.exec();
    } else {
        Startup::tidyWorkingCopy();
        Updates updates(nullptr, true);
        updates.exec();
    }
    note("ended " + pid);
    return 0;
}
