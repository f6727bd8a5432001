#pragma once

#include "statusrequests.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <mutex>
#include <thread>

// A network receipt printer on 127.0.0.1, on a port of its own: what the code under test sends
// to address() arrives in connections(). A thread of its own serves it, so a writer that waits
// for its bytes to be taken is never held up by the test.
class NetworkPrinter final
{
public:
    enum class Behaviour {
        Reads,          // takes every connection and reads it all, as a printer does
        NeverReads,     // takes connections and never reads: its buffers fill and the sender stalls
        NeverAnswers,   // its queue of connections is full: a new one gets no answer at all
    };

    explicit NetworkPrinter(Behaviour behaviour = Behaviour::Reads);
    ~NetworkPrinter();
    NetworkPrinter(const NetworkPrinter &) = delete;
    NetworkPrinter &operator=(const NetworkPrinter &) = delete;

    bool isListening() const;
    // tcp://127.0.0.1:PORT
    QString address() const;

    // What each connection brought, in the order they came; one ends once the sender has closed it.
    QList<QByteArray> connections() const;
    // True when every connection so far was closed by the sender after its last byte.
    bool allClosed() const;

    // From now on, each DLE EOT n that arrives is answered with answers[n] on its connection.
    void answerStatusRequests(const QHash<int, QByteArray> &answers);

private:
    struct Connection
    {
        int descriptor = -1;
        QByteArray received;
        bool closed = false;
        StatusRequests requests;
    };

    void serve();
    void readFrom(Connection &connection);

    Behaviour behaviour;
    int listener = -1;
    int filler = -1;        // NeverAnswers: the connection that fills the queue
    quint16 port = 0;
    int wakeRead = -1;
    int wakeWrite = -1;
    std::thread server;
    mutable std::mutex lock;
    QList<Connection> accepted;
    QHash<int, QByteArray> statusAnswers;
};
