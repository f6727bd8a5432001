/*
 * Searches the status bar's descendants by type and object name; a control that is not there gives
 * null.
 */
#include "statusbarcontrols.h"

#include "app/window/receiptindicator.h"

#include <QMainWindow>
#include <QPushButton>
#include <QStatusBar>

namespace StatusBarControls {

QPushButton *settingsButton(QMainWindow &window)
{
    // This button has no name to search for, so the nameless ones are gathered. With two of them
    // the choice would be a guess, hence null.
    QList<QPushButton *> unnamed;
    for (QPushButton *button : window.statusBar()->findChildren<QPushButton *>()) {
        if (button->objectName().isEmpty())
            unnamed << button;
    }
    return unnamed.size() == 1 ? unnamed.first() : nullptr;
}

QPushButton *reprintButton(QMainWindow &window)
{
    return window.statusBar()->findChild<QPushButton *>(QStringLiteral("btnReprint"));
}

ReceiptIndicator *receiptIndicator(QMainWindow &window)
{
    return window.statusBar()->findChild<ReceiptIndicator *>(QStringLiteral("receiptIndicator"));
}

} // namespace StatusBarControls
