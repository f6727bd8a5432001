#include "brokenpipeguard.h"

#include <pthread.h>

namespace {

sigset_t pipeOnly()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGPIPE);
    return signals;
}

} // namespace

BrokenPipeGuard::BrokenPipeGuard()
{
    const sigset_t blocked = pipeOnly();
    sigpending(&pendingBefore);
    pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);
}

BrokenPipeGuard::~BrokenPipeGuard()
{
    // A SIGPIPE raised while held back stays pending for the thread: taken off here, or it would
    // end the program as soon as the old mask is back.
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) && !sigismember(&pendingBefore, SIGPIPE)) {
        const sigset_t raised = pipeOnly();
        const timespec noWait{0, 0};
        sigtimedwait(&raised, nullptr, &noWait);
    }
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
}
