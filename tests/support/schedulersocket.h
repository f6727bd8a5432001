#pragma once

#include <QString>

#include <atomic>
#include <thread>
#include <vector>

// A socket where the printing system's scheduler would be (point CUPS_SERVER or cupsSetServer()
// at path): it takes every client and counts them, then either hangs up on each at once, so that
// a client asking anything fails without waiting, or never answers, as a scheduler that hangs.
class SchedulerSocket final
{
public:
    enum class Answer { HangUp, Never };

    SchedulerSocket(const QString &path, Answer answer);
    ~SchedulerSocket();
    SchedulerSocket(const SchedulerSocket &) = delete;
    SchedulerSocket &operator=(const SchedulerSocket &) = delete;

    bool isListening() const;

    // Clients taken so far.
    std::atomic<int> connections{0};

private:
    int listener = -1;
    std::atomic<bool> stopping{false};
    std::vector<int> silentClients;     // kept open, never read: only the serving thread touches it
    std::thread serving;
};
