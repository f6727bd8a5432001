#pragma once

#include <QByteArray>

// Writes a receipt's bytes to a non-blocking descriptor that is no terminal: a device file or a
// connection to a network printer.
namespace DescriptorWriter {

// Writes bytes to descriptor, waiting while it takes none. Stops when the descriptor fails,
// takes no byte for Output::kDrainTimeout (however long a device that keeps taking bytes
// needs), or the calling thread is asked to end (QThread::requestInterruption()). Returns how
// many bytes were written. SIGPIPE must be held back (BrokenPipeGuard).
qsizetype write(int descriptor, const QByteArray &bytes);

} // namespace DescriptorWriter
