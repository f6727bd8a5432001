// Stands in for the program in the crash tests: tidies the working copy and runs the Updates
// dialog as the program's start does and, once the dialog has closed by itself or its button can be pressed, prints the
// dialog's status text on one line and ends normally, without a restart. In a mode of the
// launcher (the put-back) it runs that mode as the program does.

#include "app/process/launchermode.h"
#include "app/process/startup.h"
#include "update/updates.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTextStream>
#include <QTimer>

#include <cstdlib>

int main(int argc, char *argv[])
{
    if (const std::optional<int> result = LauncherMode::run(argc, argv))
        return *result;
    QApplication app(argc, argv);
    Startup::tidyWorkingCopy();
    Updates updates(nullptr, true);
    QString status;
    QTimer operatorAtDesk;
    QObject::connect(&operatorAtDesk, &QTimer::timeout, &updates, [&] {
        auto *pushButton = updates.findChild<QPushButton *>(QStringLiteral("pushButton"));
        if (!pushButton || !pushButton->isEnabled())
            return;
        status = updates.findChild<QLabel *>(QStringLiteral("lblStatus"))->text();
        updates.done(QDialog::Accepted);
    });
    operatorAtDesk.start(20);
    // Never outlives a test that went wrong.
    QTimer::singleShot(120000, [] { std::exit(3); });
    updates.exec();
    QTextStream(stdout) << (status.isEmpty() ? QStringLiteral("closed by itself") : status) << Qt::endl;
    return 0;
}
