#include "descriptorwriter.h"

#include "portconstants.h"

#include <QDeadlineTimer>
#include <QThread>

#include <cerrno>
#include <poll.h>
#include <unistd.h>

qsizetype DescriptorWriter::write(int descriptor, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    const qsizetype size = bytes.size();
    qsizetype done = 0;
    QDeadlineTimer stall(Output::kDrainTimeout);
    bool saidReady = false;
    while (done < size) {
        const ssize_t count = ::write(descriptor, data + done, static_cast<size_t>(size - done));
        if (count > 0) {
            done += count;
            stall.setRemainingTime(Output::kDrainTimeout);
            saidReady = false;
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && errno == EAGAIN && !stall.hasExpired() && !QThread::currentThread()->isInterruptionRequested()) {
            const int wait = static_cast<int>(Output::kDeviceRetryInterval.count());
            // Some devices (a parallel port) report "ready" to poll() while they are not: after
            // such an answer the next try waits a retry interval instead of spinning.
            if (saidReady)
                ::poll(nullptr, 0, wait);
            pollfd ready{descriptor, POLLOUT, 0};
            saidReady = ::poll(&ready, 1, wait) > 0;
            continue;
        }
        break;
    }
    return done;
}
