/*
 * Finds or holds loopback ports for tests. ClosedPort binds a socket in its constructor, and
 * open() later turns that same socket into a listening one, so the port is never given up in
 * between.
 */
#include "closedport.h"

#include "localservice.h"

#include <QTcpServer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

quint16 closedLoopbackPort()
{
    // The system hands out a free port; it is free again once the probe closes.
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}

ClosedPort::ClosedPort()
{
    // Close-on-exec keeps programs the test starts from inheriting the socket and holding the
    // port.
    descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t size = sizeof address;
    // Binding to port 0 lets the system choose; getsockname() then writes the chosen port back
    // into address, in network byte order.
    if (::bind(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
            || ::getsockname(descriptor, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        ::close(descriptor);
        descriptor = -1;
        return;
    }
    number = ntohs(address.sin_port);
}

ClosedPort::~ClosedPort()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

quint16 ClosedPort::port() const
{
    return number;
}

bool ClosedPort::open(LocalService &service)
{
    // QTcpServer adopts only a socket that already listens. After a successful hand-over
    // descriptor is -1, so a second open() returns false here and the destructor closes nothing.
    if (descriptor < 0 || ::listen(descriptor, SOMAXCONN) != 0)
        return false;
    auto *server = new QTcpServer;
    if (!server->setSocketDescriptor(descriptor)) {
        delete server;
        return false;
    }
    // The server owns the socket from now on.
    descriptor = -1;
    return service.start(server);
}
