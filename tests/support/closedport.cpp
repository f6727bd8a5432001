#include "closedport.h"

#include <QTcpServer>

quint16 closedLoopbackPort()
{
    // The system hands out a free port; it is free again once the probe closes.
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}
