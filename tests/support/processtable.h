#pragma once

#include <QList>
#include <QString>

// Reads the system's table of running processes (/proc).
namespace ProcessTable {

// The processes whose program is the file at path (a file set aside or replaced since the
// process started no longer counts as path).
QList<qint64> running(const QString &path);
// The working directory of the process; empty when it is gone.
QString workingDirectory(qint64 pid);
// The program file of the process; empty when it is gone.
QString programFile(qint64 pid);
// The process and all its descendants, root first.
QList<qint64> tree(qint64 root);
// The proportional set size of the process and all its descendants, in MiB.
double treePssMiB(qint64 root);

} // namespace ProcessTable
