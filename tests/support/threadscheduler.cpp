/*
 * Opens the socket before pointing CUPS at it. cupsSetServer() works per thread, so the object
 * must be destroyed on the thread that made it.
 */
#include "threadscheduler.h"

#include <QFile>

#include <cups/cups.h>

ThreadScheduler::ThreadScheduler(SchedulerSocket::Answer answer)
    : socket(folder.filePath(QStringLiteral("cups.sock")), answer)
{
    if (isListening())
        cupsSetServer(QFile::encodeName(folder.filePath(QStringLiteral("cups.sock"))).constData());
}

ThreadScheduler::~ThreadScheduler()
{
    // Null returns this thread to the default server.
    cupsSetServer(nullptr);
}

bool ThreadScheduler::isListening() const
{
    return folder.isValid() && socket.isListening();
}

int ThreadScheduler::connections() const
{
    return socket.connections.load();
}
