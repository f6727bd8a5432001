/*
 * Measures event loop stalls as the gaps between timer ticks.
 */
#include "eventloopwatch.h"

#include <algorithm>

EventLoopWatch::EventLoopWatch()
{
    ticker.setInterval(10);
    connect(&ticker, &QTimer::timeout, this, &EventLoopWatch::tick);
    clock.start();
    ticker.start();
}

qint64 EventLoopWatch::longestPause() const
{
    // Adds the unfinished gap: last tick at 200, now 650, gives at least 450.
    return std::max(longest, clock.elapsed() - lastTick);
}

void EventLoopWatch::tick()
{
    longest = std::max(longest, clock.elapsed() - lastTick);
    lastTick = clock.elapsed();
}
