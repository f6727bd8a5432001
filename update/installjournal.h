#pragma once

#include "targetreplacement.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The record of an update under way, kept in the working directory from before its first change
// until its version is recorded, so that a start after a crash can put everything back.
class InstallJournal final
{
public:
    // A journal for an update that installs into root, the working directory's absolute path.
    explicit InstallJournal(const QString &root);

    // Reads the journal in root; nothing when there is none, it cannot be read, or it names a path
    // outside root (one line in the log says which).
    static std::optional<InstallJournal> load(const QString &root);
    static bool exists(const QString &root);
    // At start, before anything else of the update: rolls back the journal that an interrupted
    // update left in the working directory. A journal that cannot be rolled back stays for the
    // next start (one debug line says so).
    static void recover();

    // Writes the journal over any earlier state of it, in one step, flushed to the disk. Fails with
    // the reason when it cannot.
    Result<> save() const;
    // Every target back to its old file, staged files and created directories gone, this
    // update's probation record gone, the version back to what it was when it is still the one
    // this update recorded; then the journal goes.
    // Fails, keeping the journal, when a step fails, and says which.
    Result<> rollBack() const;
    // Removes the journal once the update is complete (or was never begun).
    Result<> remove() const;

    QString root;
    // The version the update records once all its files are in place.
    double version = 0;
    // The text of the version key before the update; nothing when there was no key.
    std::optional<QString> previousVersion;
    // Absolute paths, outermost first.
    QStringList createdDirectories;
    QList<TargetReplacement> replacements;

private:
    QString path() const;
    QString relative(const QString &absolute) const;
    QString absolute(const QString &relative) const;
};
