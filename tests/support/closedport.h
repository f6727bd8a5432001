#pragma once

#include <QtGlobal>

class LocalService;

// A loopback port that nothing listens on, until a service of the test starts there; 0 when none
// could be found. The port is free again at once: another program may take it meanwhile, so
// where a test later starts a service there, ClosedPort holds it instead.
quint16 closedLoopbackPort();

// A loopback port held for a test: bound, so that no other program can take it, but not
// listening, so that every connection to it is refused, until open() makes a service listen on
// that very socket.
class ClosedPort final
{
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort &) = delete;
    ClosedPort &operator=(const ClosedPort &) = delete;

    // 0 when no port could be bound.
    quint16 port() const;
    // Listens on the held socket and hands it to service, which serves there from now on.
    bool open(LocalService &service);

private:
    int descriptor = -1;
    quint16 number = 0;
};
