#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <utility>

class QDir;

// Writes the technician's diagnostics archive of a working copy: versions, system and session,
// the working copy's files with their sums, settings.ini, the logs without the queries of their
// addresses, the install journal and probation record, the printing system's queues and the
// receipt printer devices, the print history's rows. Nothing of the web profile goes in, and
// nothing a job printed.
class DiagnosticsBundle final
{
public:
    // workingCopy: the directory whose files are bundled; packageDirectory: where the package
    // keeps its program and package-version (may be empty when unknown).
    DiagnosticsBundle(const QString &workingCopy, const QString &packageDirectory);

    // A line of the versions, e.g. the web engine's, which this class cannot ask for itself.
    void addVersion(const QString &label, const QString &version);

    // Writes the archive into directory as a new file, readable by its owner only from its
    // creation on, named after the host and the current time (Diagnostics::kArchivePrefix). A
    // name that is taken, or a directory that is missing or cannot be written, leaves everything
    // as it was. Fails, saying why, on any failure, leaving no archive behind.
    Result<> write(const QString &directory);

    // The archive's path once write() has chosen it.
    QString path() const;
    // True when write() failed because the archive could not be made in the directory at all
    // (missing, not writable, the name taken): the same attempt fails again.
    bool destinationRefused() const;

    // The name without the suffix: the prefix, host (anything but letters, digits, ".", "-"
    // and "_" as "_") and time.
    static QString archiveName(const QString &host, const QDateTime &time);

private:
    QByteArray summary(const QDateTime &time) const;
    QByteArray devices() const;
    QByteArray printHistory() const;
    Result<> gather(const QDir &folder, const QDateTime &time);
    Result<> pack(const QString &stagingDirectory, const QString &name, int archive);

    QString workingCopy;
    QString packageDirectory;
    QList<std::pair<QString, QString>> extraVersions;
    QString archivePath;
    bool refused = false;
};
