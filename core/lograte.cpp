#include "lograte.h"

LogRate::LogRate(std::chrono::milliseconds window)
    : window(window.count())
{
    clock.start();
}

std::optional<int> LogRate::admit(const QString &source)
{
    return admitAt(source, clock.elapsed());
}

std::optional<int> LogRate::admitAt(const QString &source, qint64 now)
{
    QString key = source;
    if (!sources.contains(key) && sources.size() >= kMaxSources) {
        // Forget the sources whose window has passed with nothing left out; the rest keep their
        // counts, and a new source beyond the bound is counted with the others.
        for (auto it = sources.begin(); it != sources.end();) {
            if (now - it->loggedAt >= window && it->leftOut == 0)
                it = sources.erase(it);
            else
                ++it;
        }
        if (sources.size() >= kMaxSources)
            key = QString();
    }
    const auto found = sources.find(key);
    if (found == sources.end()) {
        sources.insert(key, Source{now, 0});
        return 0;
    }
    if (now - found->loggedAt < window) {
        ++found->leftOut;
        return std::nullopt;
    }
    const int leftOut = found->leftOut;
    *found = Source{now, 0};
    return leftOut;
}

QString LogRate::withLeftOut(const QString &text, int leftOut)
{
    if (leftOut == 0)
        return text;
    return QStringLiteral("%1 (%2 more like it in the last minute were not logged)").arg(text).arg(leftOut);
}
