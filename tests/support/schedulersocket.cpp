/*
 * Binds and listens in the constructor, then serves clients on one thread, which the destructor
 * stops and joins before it closes the listener.
 */
#include "schedulersocket.h"

#include <QByteArray>
#include <QFile>
#include <QtGlobal>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

SchedulerSocket::SchedulerSocket(const QString &path, Answer answer)
{
    listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // The path must fit into sun_path together with its terminating zero; a longer one is cut
    // here.
    qstrncpy(address.sun_path, name.constData(), sizeof address.sun_path);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(listener, 16) != 0)
        return;
    // The thread starts only once the socket listens, so isListening() can take a joinable thread
    // as its answer.
    serving = std::thread([this, answer] {
        while (!stopping) {
            pollfd ready{listener, POLLIN, 0};
            // The 20 ms timeout brings the loop back to stopping when no client comes; without it
            // the destructor's join could wait forever.
            if (::poll(&ready, 1, 20) > 0) {
                const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    ++connections;
                    if (answer == Answer::HangUp)
                        ::close(client);
                    else
                        silentClients.push_back(client);
                }
            }
        }
        for (const int client : silentClients)
            ::close(client);
    });
}

SchedulerSocket::~SchedulerSocket()
{
    stopping = true;
    if (serving.joinable())
        serving.join();
    if (listener >= 0)
        ::close(listener);
}

bool SchedulerSocket::isListening() const
{
    return serving.joinable();
}
