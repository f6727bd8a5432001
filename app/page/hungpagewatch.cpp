#include "hungpagewatch.h"

#include "app/appconstants.h"

#include <QPointer>
#include <QTimer>
#include <QWebEnginePage>

#include <algorithm>

HungPageWatch::HungPageWatch(QWebEnginePage *page, std::chrono::milliseconds limit,
                             std::function<bool()> windowShown, QObject *parent)
    : QObject(parent)
    , page(page)
    , windowShown(std::move(windowShown))
    , limit(limit)
    , askInterval(limit / App::kQuestionsPerLimit)
    , ticker(new QTimer(this))
{
    // Fine enough to see the window's thread being held up, coarse enough to cost nothing.
    ticker->setInterval(std::max(std::chrono::milliseconds(10), askInterval / App::kTicksPerQuestion));
    connect(ticker, &QTimer::timeout, this, &HungPageWatch::tick);
    connect(page, &QWebEnginePage::loadStarted, this, &HungPageWatch::restart);
    connect(page, &QWebEnginePage::renderProcessPidChanged, this, &HungPageWatch::restart);
    connect(page, &QWebEnginePage::printRequested, this, &HungPageWatch::restart);
    lastTick = std::chrono::steady_clock::now();
    ticker->start();
}

void HungPageWatch::dialogOpened()
{
    ++dialogs;
    restart();
}

void HungPageWatch::dialogClosed()
{
    dialogs = std::max(0, dialogs - 1);
    restart();
}

void HungPageWatch::restart()
{
    ++document;
    waiting = false;
    askedAgain = false;
    sinceQuestion = std::chrono::milliseconds(0);
    silence = std::chrono::milliseconds(0);
}

void HungPageWatch::tick()
{
    const auto now = std::chrono::steady_clock::now();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastTick);
    lastTick = now;
    // A tick that comes late found the window's thread busy: only a tick's worth (and a little)
    // counts, so the page is not blamed for answers that could not be taken.
    const std::chrono::milliseconds counted = std::min(elapsed, ticker->intervalAsDuration() * 3 / 2);

    if (dialogs > 0 || page->renderProcessPid() <= 0 || !windowShown()) {
        restart();
        return;
    }
    if (!waiting) {
        sinceQuestion += counted;
        if (sinceQuestion >= askInterval)
            ask();
        return;
    }
    silence += counted;
    if (!askedAgain && silence >= limit) {
        // The first question may have gone to a document that was on its way out.
        askedAgain = true;
        ask();
    } else if (askedAgain && silence >= limit + askInterval) {
        restart();
        emit hung();
    }
}

void HungPageWatch::ask()
{
    waiting = true;
    sinceQuestion = std::chrono::milliseconds(0);
    // In the shell's own script world: the page's scripts can neither see nor answer it.
    page->runJavaScript(QStringLiteral("1"), App::kWatchWorld,
                        [self = QPointer<HungPageWatch>(this), asked = document](const QVariant &) {
        if (self)
            self->answered(asked);
    });
}

void HungPageWatch::answered(int asked)
{
    if (asked != document || !waiting)
        return;
    waiting = false;
    askedAgain = false;
    silence = std::chrono::milliseconds(0);
}
