/*
 * Opens a pseudo-terminal pair and drains its master end on a reader thread, which stores the
 * bytes, notes when they came and replies to status requests. The test's thread reads and sets
 * that state through the public methods under one mutex. The destructor stops the thread through a
 * pipe before it closes anything.
 */
#include "ptypair.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

void makeRaw(int descriptor)
{
    termios settings {};
    if (::tcgetattr(descriptor, &settings) == 0) {
        ::cfmakeraw(&settings);
        ::tcsetattr(descriptor, TCSANOW, &settings);
    }
}

} // namespace

PtyPair::PtyPair()
{
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return;
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        ::close(master);
        master = -1;
        return;
    }
    char name[128] = {};
    if (::ptsname_r(master, name, sizeof name) != 0) {
        ::close(master);
        master = -1;
        return;
    }
    slaveName = QString::fromLocal8Bit(name);
    // While this descriptor is open, a writer closing its own end does not hang up the master.
    // Otherwise poll() would return at once with a hang-up each time and readLoop() would spin.
    slaveHold = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slaveHold >= 0)
        makeRaw(slaveHold);
    makeRaw(master);

    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) == 0) {
        wakeRead = wake[0];
        wakeWrite = wake[1];
        reader = std::thread(&PtyPair::readLoop, this);
    }
}

PtyPair::~PtyPair()
{
    // The join comes before the closing because the thread still uses master and the pipe.
    if (reader.joinable()) {
        const char stop = 0;
        [[maybe_unused]] const ssize_t sent = ::write(wakeWrite, &stop, 1);
        reader.join();
    }
    for (int descriptor : {wakeRead, wakeWrite, slaveHold, master}) {
        if (descriptor >= 0)
            ::close(descriptor);
    }
}

bool PtyPair::isOpen() const
{
    return master >= 0 && slaveHold >= 0 && reader.joinable();
}

QString PtyPair::slavePath() const
{
    return slaveName;
}

QByteArray PtyPair::received() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return data;
}

PtyPair::Clock::time_point PtyPair::lastArrival() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return arrival;
}

void PtyPair::clear()
{
    const std::lock_guard<std::mutex> guard(lock);
    // The time of the last arrival is left as it was.
    data.clear();
}

void PtyPair::answerStatusRequests(const QHash<int, QByteArray> &answers, std::chrono::milliseconds delay)
{
    const std::lock_guard<std::mutex> guard(lock);
    statusAnswers = answers;
    answerDelay = delay;
}

void PtyPair::answerRequests(const QByteArray &chunk)
{
    QHash<int, QByteArray> answers;
    std::chrono::milliseconds delay;
    {
        // The answers are copied so that the lock is free during the delay; received() and the
        // other methods would otherwise block for that long. The member requests needs no lock, as
        // only the reader thread uses it.
        const std::lock_guard<std::mutex> guard(lock);
        answers = statusAnswers;
        delay = answerDelay;
    }
    for (const QByteArray &answer : requests.answersTo(chunk, answers)) {
        std::this_thread::sleep_for(delay);
        [[maybe_unused]] const ssize_t sent = ::write(master, answer.constData(), size_t(answer.size()));
    }
}

void PtyPair::readLoop()
{
    char buffer[65536];
    for (;;) {
        pollfd watched[2] = {{master, POLLIN, 0}, {wakeRead, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Looked at before the master, so a stop wins over bytes still waiting, and those are not
        // stored.
        if (watched[1].revents)
            return;
        if (watched[0].revents & POLLIN) {
            const ssize_t count = ::read(master, buffer, sizeof buffer);
            if (count > 0) {
                // Taken before the lock, so waiting for a test that holds it does not shift the
                // arrival time.
                const auto now = Clock::now();
                {
                    const std::lock_guard<std::mutex> guard(lock);
                    data.append(buffer, count);
                    arrival = now;
                }
                answerRequests(QByteArray(buffer, count));
            }
        }
    }
}
