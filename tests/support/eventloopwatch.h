#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// Ticks on the thread it is made on, every 10 ms, and keeps the longest pause between two ticks:
// how long something held that thread's event loop up. A tick that is a little late is normal;
// a pause of hundreds of milliseconds means the thread waited for something.
class EventLoopWatch final : public QObject
{
public:
    // Starts watching at once.
    EventLoopWatch();

    // The longest pause so far in milliseconds, the one still going on included.
    qint64 longestPause() const;

private:
    void tick();

    QElapsedTimer clock;
    QTimer ticker;
    qint64 lastTick = 0;
    qint64 longest = 0;
};
