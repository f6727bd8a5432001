// Stands in for the program in the restart test: runs the Updates dialog as the main window does
// at start-up, and presses its button once the dialog can be closed, as the operator would. It
// notes each start and each normal end in probe.log in the working directory.

#include "update/updates.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>

namespace {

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
    note("started " + pid + ' ' + QCoreApplication::applicationFilePath().toUtf8());

    QTimer operatorAtDesk;
    QObject::connect(&operatorAtDesk, &QTimer::timeout, [] {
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

    {
        Updates updates(nullptr, true);
        updates.exec();
    }
    note("ended " + pid);
    return 0;
}
