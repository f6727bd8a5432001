/*
 * Looks the widgets up once, at construction, and keeps a reference and plain pointers, so the
 * dialog must outlive the view.
 */
#include "updatesview.h"

#include "update/updates.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

UpdatesView::UpdatesView(Updates &dialog)
    : dialog(dialog)
    , status(dialog.findChild<QLabel *>(QStringLiteral("lblStatus")))
    , button(dialog.findChild<QPushButton *>(QStringLiteral("pushButton")))
    , bar(dialog.findChild<QProgressBar *>(QStringLiteral("progressBar")))
{
}

bool UpdatesView::isComplete() const
{
    return status && button && bar;
}

QString UpdatesView::text() const
{
    return status ? status->text() : QString();
}

bool UpdatesView::showUntilButtonEnabled(int timeoutMs)
{
    // Guards the wait below, which uses button without a null check.
    if (!isComplete())
        return false;
    dialog.show();
    // Events are processed during the wait, so the dialog's work goes on; a button already enabled
    // ends it at once.
    return QTest::qWaitFor([this] { return button->isEnabled(); }, timeoutMs);
}
