/*
 * Doubles a pause for each further failure, up to a cap.
 */
#include "retrydelay.h"

#include <algorithm>

std::chrono::milliseconds RetryDelay::after(int failures) const
{
    std::chrono::milliseconds delay = first;
    // With 1 s and 5 s, four failures reach 8 s, cut to 5 s.
    for (int i = 1; i < failures && delay < longest; ++i)
        delay *= 2;
    return std::min(delay, longest);
}
