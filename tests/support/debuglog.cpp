/*
 * Installs a process-wide message handler that stores each message under a mutex and then forwards
 * it. The static current leads the handler to the living collector.
 */
#include "debuglog.h"

#include <algorithm>

DebugLog::DebugLog()
{
    current = this;
    previous = qInstallMessageHandler(&DebugLog::collect);
}

DebugLog::~DebugLog()
{
    // The old handler goes back before current is cleared.
    qInstallMessageHandler(previous);
    current = nullptr;
}

QStringList DebugLog::lines() const
{
    // Returns a copy, so callers such as has() search it without holding the lock.
    const QMutexLocker locker(&mutex);
    return collected;
}

bool DebugLog::has(const QStringList &texts) const
{
    const QStringList all = lines();
    return std::any_of(all.begin(), all.end(), [&texts](const QString &line) {
        return std::all_of(texts.begin(), texts.end(), [&line](const QString &t) { return line.contains(t); });
    });
}

// Messages may come from the engine's own threads too.
void DebugLog::collect(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (DebugLog *log = current) {
        const QMutexLocker locker(&log->mutex);
        log->collected.append(message);
    }
    if (previous)
        previous(type, context, message);
}
