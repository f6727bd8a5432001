#pragma once

#include <QList>
#include <QString>

// Reads the system's table of running processes (/proc).
class ProcessTable final
{
public:
    // The processes whose program is the file at path (a file set aside or replaced since the
    // process started no longer counts as path).
    static QList<qint64> running(const QString &path);
    // The working directory of the process; empty when it is gone.
    static QString workingDirectory(qint64 pid);
    // The program file of the process; empty when it is gone.
    static QString programFile(qint64 pid);
    // The process and all its descendants, root first.
    static QList<qint64> tree(qint64 root);
    // The proportional set size of the process and all its descendants, in MiB.
    static double treePssMiB(qint64 root);
};
