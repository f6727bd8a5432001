/*
 * Turns the end of the page's renderer process into one load. The engine's termination signal runs
 * rendererEnded(), which picks the address and the pause and starts a single-shot timer; its
 * timeout runs load(). A deliberate end takes the same path: endRenderer() only stores a reason
 * and kills the process, and the signal that follows does the rest. The row counter and the time
 * of the last load carry over from one recovery to the next.
 */
#include "pagerecovery.h"

#include "app/appconstants.h"
#include "app/applog.h"
#include "mainframerequests.h"

#include <QDebug>
#include <QTimer>

#include <algorithm>

#include <signal.h>

namespace {

QString describe(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode)
{
    switch (status) {
    case QWebEnginePage::NormalTerminationStatus:
        return QStringLiteral("the renderer ended");
    case QWebEnginePage::AbnormalTerminationStatus:
        return QStringLiteral("the renderer ended with code %1").arg(exitCode);
    case QWebEnginePage::CrashedTerminationStatus:
        return QStringLiteral("the renderer crashed (%1)").arg(exitCode);
    case QWebEnginePage::KilledTerminationStatus:
        return QStringLiteral("the renderer was killed (signal %1)").arg(exitCode);
    }
    return QStringLiteral("the renderer ended (%1)").arg(exitCode);
}

} // namespace

PageRecovery::PageRecovery(QWebEnginePage *page, const QUrl &startPage, const ServiceOrigin &serviceOrigin,
                           const MainFrameRequests *requests, QObject *parent)
    : QObject(parent)
    , page(page)
    , startPage(startPage)
    , origin(serviceOrigin)
    , requests(requests)
    , delay(new QTimer(this))
{
    // Another end during the pause restarts the timer, so the waiting load is replaced, not
    // doubled.
    delay->setSingleShot(true);
    connect(delay, &QTimer::timeout, this, &PageRecovery::load);
    connect(page, &QWebEnginePage::renderProcessTerminated, this, &PageRecovery::rendererEnded);
}

void PageRecovery::endRenderer(const QString &reason)
{
    // Read now: a renderer that ended meanwhile has left its number to another process.
    const qint64 pid = page->renderProcessPid();
    // Without a process no termination signal follows, and a reason stored now would label a
    // later, unrelated crash.
    if (pid <= 0)
        return;
    endReason = reason;
    ::kill(pid_t(pid), SIGKILL);
}

std::chrono::milliseconds PageRecovery::delayFor(int inRow)
{
    if (inRow <= App::kRecoveriesBeforeStartPage)
        return std::chrono::milliseconds(0);
    // Counted from the first spaced recovery: with a threshold of 3, recovery 4 asks for pause
    // number 1.
    return App::kSpacedRecoveryDelay.after(inRow - App::kRecoveriesBeforeStartPage);
}

void PageRecovery::rendererEnded(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode)
{
    const QString reason = endReason.isEmpty() ? describe(status, exitCode) : endReason;
    endReason.clear();

    const auto now = std::chrono::steady_clock::now();
    // The row grows only when the renderer ended within kRecoveryRow of the last load; the first
    // end, or one after a longer calm, starts again at 1.
    inRow = lastLoad && now - *lastLoad <= App::kRecoveryRow ? inRow + 1 : 1;
    target = inRow >= App::kRecoveriesBeforeStartPage ? startPage : addressToShow();
    const std::chrono::milliseconds pause = delayFor(inRow);
    const QString when = pause.count() ? QStringLiteral("in %1 s").arg(pause.count() / 1000.0) : QStringLiteral("now");
    qCWarning(lcPage).noquote() << "Page recovery:" << reason << "- loading" << target.toString(QUrl::RemovePassword) << when;
    // Even at once, the load waits for the engine to have finished with the renderer's end.
    delay->start(pause);
}

void PageRecovery::load()
{
    // Taken as the load starts, so the pause before it does not count towards the row.
    lastLoad = std::chrono::steady_clock::now();
    emit recoveryLoadStarting();
    // A fresh request for the address, never a reload or a step through the history: those can
    // send a form again.
    page->load(target);
}

QUrl PageRecovery::addressToShow() const
{
    const QUrl shown = page->url();
    if (shown.isValid() && origin.contains(shown) && !requests->answersForm(shown))
        return shown;
    return startPage;
}
