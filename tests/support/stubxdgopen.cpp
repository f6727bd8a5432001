/*
 * Writes a shell script that appends each argument as one line to a log beside it, which
 * arguments() splits into lines again.
 */
#include "stubxdgopen.h"

#include <QFile>

namespace {

constexpr char kLogName[] = "opened.log";

} // namespace

StubXdgOpen::StubXdgOpen()
{
    if (!dir.isValid())
        return;
    QFile script(dir.filePath(QStringLiteral("xdg-open")));
    if (!script.open(QIODevice::WriteOnly))
        return;
    const QByteArray log = dir.filePath(QString::fromLatin1(kLogName)).toLocal8Bit();
    // printf with %s writes an argument unchanged even if it holds percent signs or backslashes.
    // The log path stands in single quotes, so it must not contain one.
    script.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log + "'; done\n");
    // Closing flushes the buffered script, so the error check below also covers a write that fails
    // late.
    script.close();
    written = script.error() == QFileDevice::NoError
            && script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

bool StubXdgOpen::isValid() const
{
    return written;
}

QString StubXdgOpen::directory() const
{
    return dir.path();
}

QStringList StubXdgOpen::arguments() const
{
    QFile log(dir.filePath(QString::fromLatin1(kLogName)));
    // The log appears with the first recorded argument, so before that the list is empty.
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
