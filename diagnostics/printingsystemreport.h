#pragma once

#include "diagnosticsconstants.h"

#include <QByteArray>

#include <chrono>

// Tells the technician the printing system's queues and their states.
namespace PrintingSystemReport {

// Asks the scheduler (the one CUPS_SERVER or the client configuration names) for its
// default queue and every queue with its state, reasons, message, whether it accepts jobs,
// its device (without a password) and driver, and the jobs waiting in it. Every exchange
// waits at most timeout; a scheduler that cannot be reached or does not answer is said so
// once, and nothing more is asked of it.
QByteArray text(std::chrono::milliseconds timeout = Diagnostics::kPrintingSystemTimeout);

} // namespace PrintingSystemReport
