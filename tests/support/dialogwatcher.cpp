/*
 * Polls for the active modal widget, which works because a modal dialog runs its own event loop.
 */
#include "dialogwatcher.h"

#include "config/settings.h"

#include <QApplication>

DialogWatcher::DialogWatcher(std::function<void(Settings *)> handler)
    : handler(std::move(handler))
{
    connect(&poll, &QTimer::timeout, this, [this] {
        auto *dialog = qobject_cast<Settings *>(QApplication::activeModalWidget());
        if (!dialog || seen.contains(dialog) || !dialog->isVisible())
            return;
        // Marked before the handler runs: if that spins the event loop, the next poll must not
        // hand over the same dialog.
        seen << dialog;
        this->handler(dialog);
    });
    poll.start(20);
}

int DialogWatcher::opened() const
{
    return int(seen.size());
}
