/*
 * Plays a receipt printer on a loopback socket. The constructor opens the listener and starts a
 * server thread, which accepts connections and gathers their bytes until the destructor wakes it
 * through a pipe. The test's thread and the server thread share the list of connections and the
 * status answers, guarded by one mutex. In the mode that never answers there is no thread: the
 * listener's queue is just kept full.
 */
#include "networkprinter.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

NetworkPrinter::NetworkPrinter(Behaviour behaviour)
    : behaviour(behaviour)
{
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return;
    // The port stays 0, so the kernel picks a free one; getsockname() below writes it back into
    // local, and both port and the filler's connect() take it from there.
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof local;
    // A queue of no connections holds one on Linux: with that one taken by a connection of the
    // printer's own that is never accepted, the next connection's SYN is dropped, so the sender
    // waits for an answer that never comes (measured: a true time-out, no refusal).
    const int backlog = behaviour == Behaviour::NeverAnswers ? 0 : 16;
    if (::bind(listener, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0
            || ::listen(listener, backlog) != 0
            || ::getsockname(listener, reinterpret_cast<sockaddr *>(&local), &size) != 0) {
        ::close(listener);
        listener = -1;
        return;
    }
    port = ntohs(local.sin_port);
    if (behaviour == Behaviour::NeverAnswers) {
        filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (filler < 0 || ::connect(filler, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
            ::close(listener);
            listener = -1;
        }
        return;
    }
    // Without the pipe the thread could not be told to stop, so it is not started and
    // isListening() stays false.
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) == 0) {
        wakeRead = wake[0];
        wakeWrite = wake[1];
        server = std::thread(&NetworkPrinter::serve, this);
    }
}

NetworkPrinter::~NetworkPrinter()
{
    // The thread still polls these descriptors, so it has to end before any is closed. After the
    // join no lock is needed for accepted.
    if (server.joinable()) {
        const char stop = 0;
        [[maybe_unused]] const ssize_t sent = ::write(wakeWrite, &stop, 1);
        server.join();
    }
    for (const Connection &connection : accepted) {
        if (connection.descriptor >= 0)
            ::close(connection.descriptor);
    }
    for (int descriptor : {wakeRead, wakeWrite, filler, listener}) {
        if (descriptor >= 0)
            ::close(descriptor);
    }
}

bool NetworkPrinter::isListening() const
{
    return listener >= 0 && (behaviour == Behaviour::NeverAnswers ? filler >= 0 : server.joinable());
}

QString NetworkPrinter::address() const
{
    return QStringLiteral("tcp://127.0.0.1:%1").arg(port);
}

QList<QByteArray> NetworkPrinter::connections() const
{
    const std::lock_guard<std::mutex> guard(lock);
    QList<QByteArray> received;
    for (const Connection &connection : accepted)
        received << connection.received;
    return received;
}

bool NetworkPrinter::allClosed() const
{
    const std::lock_guard<std::mutex> guard(lock);
    // With no connection yet this is true as well, so a test that needs one must also look at
    // connections().
    return std::all_of(accepted.begin(), accepted.end(), [](const Connection &connection) { return connection.closed; });
}

void NetworkPrinter::answerStatusRequests(const QHash<int, QByteArray> &answers)
{
    const std::lock_guard<std::mutex> guard(lock);
    statusAnswers = answers;
}

void NetworkPrinter::readFrom(Connection &connection)
{
    char buffer[65536];
    const ssize_t count = ::read(connection.descriptor, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR)
        return;
    // The blocking read is done before the lock is taken. Only the server thread changes a
    // descriptor, so it may read it unlocked.
    const std::lock_guard<std::mutex> guard(lock);
    if (count <= 0) {
        // The sender's end (0), or a reset (an error): either way nothing more comes.
        connection.closed = count == 0;
        ::close(connection.descriptor);
        // Takes the connection out of the next poll and keeps the destructor from closing the
        // number a second time. A reset leaves closed false, so allClosed() then stays false.
        connection.descriptor = -1;
        return;
    }
    connection.received.append(buffer, count);
    // MSG_NOSIGNAL turns a sender that has already gone into an error instead of a SIGPIPE that
    // would end the test.
    for (const QByteArray &answer : connection.requests.answersTo(QByteArray(buffer, count), statusAnswers))
        [[maybe_unused]] const ssize_t sent = ::send(connection.descriptor, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL);
}

void NetworkPrinter::serve()
{
    for (;;) {
        std::vector<pollfd> watched{{wakeRead, POLLIN, 0}, {listener, POLLIN, 0}};
        // reading[i] is the index in accepted of the connection at watched[i + 2]. With connection
        // 0 closed and 1 and 2 open, reading is {1, 2} and they sit at watched[2] and watched[3].
        // Indexes stay good when the append below moves the list.
        std::vector<qsizetype> reading;
        if (behaviour == Behaviour::Reads) {
            const std::lock_guard<std::mutex> guard(lock);
            for (qsizetype i = 0; i < accepted.size(); ++i) {
                if (accepted[i].descriptor >= 0) {
                    watched.push_back({accepted[i].descriptor, POLLIN, 0});
                    reading.push_back(i);
                }
            }
        }
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (watched[0].revents)
            return;
        if (watched[1].revents & POLLIN) {
            const int descriptor = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (descriptor >= 0) {
                const std::lock_guard<std::mutex> guard(lock);
                accepted.append(Connection{descriptor, {}, false, {}});
            }
        }
        for (size_t i = 0; i < reading.size(); ++i) {
            if (watched[i + 2].revents)
                readFrom(accepted[reading[i]]);
        }
    }
}
