#pragma once

#include "schedulersocket.h"

#include <QTemporaryDir>

// A scheduler socket in a folder of its own, which the printing system takes as its scheduler on
// the thread that made this object (cupsSetServer), until the object goes.
class ThreadScheduler final
{
public:
    explicit ThreadScheduler(SchedulerSocket::Answer answer);
    ~ThreadScheduler();
    ThreadScheduler(const ThreadScheduler &) = delete;
    ThreadScheduler &operator=(const ThreadScheduler &) = delete;

    bool isListening() const;
    // Clients the scheduler socket has taken so far.
    int connections() const;

private:
    QTemporaryDir folder;
    SchedulerSocket socket;
};
