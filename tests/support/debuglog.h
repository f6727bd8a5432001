#pragma once

#include <QMutex>
#include <QStringList>
#include <QtGlobal>

// Collects the messages written while it lives (one collector at a time) and passes each on to
// the handler that was there before.
class DebugLog final
{
public:
    DebugLog();
    ~DebugLog();

    QStringList lines() const;
    // True when one line holds every one of the texts.
    bool has(const QStringList &texts) const;

private:
    static void collect(QtMsgType type, const QMessageLogContext &context, const QString &message);

    static inline DebugLog *current = nullptr;
    static inline QtMessageHandler previous = nullptr;
    mutable QMutex mutex;
    QStringList collected;
};
