#pragma once

#include <csignal>

// Holds SIGPIPE back for the calling thread while it lives and takes off one that was raised
// meanwhile: writing to a FIFO whose reader has gone, or to a connection the printer has closed,
// then fails with EPIPE instead of ending the program.
class BrokenPipeGuard final
{
public:
    BrokenPipeGuard();
    ~BrokenPipeGuard();

    BrokenPipeGuard(const BrokenPipeGuard &) = delete;
    BrokenPipeGuard &operator=(const BrokenPipeGuard &) = delete;

private:
    sigset_t previousMask;
    sigset_t pendingBefore;
};
