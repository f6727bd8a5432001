#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QString>

#include <chrono>
#include <optional>

// Keeps lines that a page can cause over and over (a refused call, a foreign origin) from
// flooding the log: one line per source per minute, the next one telling how many were left out
// meanwhile. Use it on one thread.
class LogRate final
{
public:
    explicit LogRate(std::chrono::milliseconds window = std::chrono::minutes(1));

    // Whether a line of source is logged now: the number of its lines left out since the last
    // one logged (0 for none), or nothing when this one is left out too. Sources beyond
    // kMaxSources within one window share one count, so a page that invents sources cannot grow
    // the table.
    std::optional<int> admit(const QString &source);
    // The same, at now: milliseconds on a steady clock of the caller's.
    std::optional<int> admitAt(const QString &source, qint64 now);

    // The line as logged: text, followed by the count of lines left out when there were any.
    static QString withLeftOut(const QString &text, int leftOut);

    static constexpr int kMaxSources = 64;

private:
    struct Source
    {
        qint64 loggedAt = 0;
        int leftOut = 0;
    };

    qint64 window;
    QElapsedTimer clock;
    QHash<QString, Source> sources;
};
