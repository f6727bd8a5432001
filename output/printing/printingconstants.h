#pragma once

#include <chrono>

// Limits of HTML receipts and of the printing system's jobs.
namespace Output {

// How long an HTML receipt may take to load before it is printed as far as it got (images of a
// slow server are not waited for longer than this).
inline constexpr std::chrono::milliseconds kReceiptLoadTimeout{10000};
// How long a receipt may take from the start of its load to its PDF before it is given up, the
// next one goes ahead and the off-screen page is replaced (a page that hangs its renderer).
inline constexpr std::chrono::milliseconds kReceiptRenderTimeout{30000};
// How long the program's end waits for a receipt that is being rendered.
inline constexpr std::chrono::milliseconds kPrintFinishTimeout{30000};

// Title of every HTML receipt's print job, as the queue lists it.
inline constexpr char kReceiptJobTitle[] = "Racun";

// How long one exchange with the printing system may take before it counts as failed.
inline constexpr std::chrono::milliseconds kPrintingSystemTimeout{10000};
// How long a submitted job may take to start printing: one that has not started by then (it waits
// in the queue, is held, or its printer is offline) is cancelled and reported as not printed, so
// that it cannot print by surprise later.
inline constexpr std::chrono::milliseconds kJobFollowTimeout{60000};
// How much longer a job that is printing when that limit is reached is followed to its end; one
// that has not ended then is reported as not confirmed (it is not cancelled: it has printed).
inline constexpr std::chrono::milliseconds kJobPrintingTimeout{300000};
// How often the job's state is asked for: first soon, then less often, up to the longest pause.
inline constexpr std::chrono::milliseconds kJobPollFirstInterval{20};
inline constexpr std::chrono::milliseconds kJobPollLongestInterval{500};

// A print job that failed without a reason of the printing system's.
inline constexpr char kJobFailedReason[] = "ispis nije uspio";
} // namespace Output
