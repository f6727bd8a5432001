#pragma once

#include <QString>

#include <sys/types.h>

// The lock file (LCK..name, in the system's lock directory) that QSerialPort and other serial
// programs keep while they hold a serial line.
namespace PortLockFile {

// The process that holds devicePath (a path under /dev) through its lock file, when that
// process is still running; 0 when no running process does. Reads both forms in use: the
// process id as text on the first line (QSerialPort, lockdev, uucp) and as a binary number.
pid_t holder(const QString &devicePath);

} // namespace PortLockFile
