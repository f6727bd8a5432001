#pragma once

#include "statusrequests.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <chrono>
#include <mutex>
#include <thread>

// A pseudo-terminal pair that stands in for the receipt printer: the code under test opens
// slavePath(), and whatever it writes arrives in received(). Both ends are raw, so bytes are not
// translated. A reader thread drains the master all the time, as a printer would, so a writer
// that blocks until its bytes are gone is never held up by the test. It can also play an ESC/POS
// printer that answers status requests.
class PtyPair final
{
public:
    using Clock = std::chrono::steady_clock;

    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool isOpen() const;
    QString slavePath() const;

    // Every byte that arrived so far.
    QByteArray received() const;
    // When the last byte arrived.
    Clock::time_point lastArrival() const;
    void clear();

    // From now on, each DLE EOT n that arrives is answered with answers[n] after delay (an n
    // without an answer gets none), as an ESC/POS printer answers its status requests.
    void answerStatusRequests(const QHash<int, QByteArray> &answers,
                              std::chrono::milliseconds delay = std::chrono::milliseconds(0));

private:
    void readLoop();
    // Answers the status requests in chunk; a request split across chunks is found too.
    void answerRequests(const QByteArray &chunk);

    int master = -1;
    int slaveHold = -1;     // keeps the slave side alive between the writer's opens
    int wakeRead = -1;
    int wakeWrite = -1;
    QString slaveName;
    std::thread reader;
    mutable std::mutex lock;
    QByteArray data;
    Clock::time_point arrival;
    QHash<int, QByteArray> statusAnswers;
    std::chrono::milliseconds answerDelay{0};
    StatusRequests requests;
};
