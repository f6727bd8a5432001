#pragma once

#include <chrono>

// The pause before the next attempt after some attempts in a row have failed: `first` after the
// first failure, then twice as long after each further one, never longer than `longest`.
struct RetryDelay
{
    std::chrono::milliseconds first;
    std::chrono::milliseconds longest;

    // failures: attempts failed in a row so far, at least 1 (less counts as 1).
    std::chrono::milliseconds after(int failures) const;
};
