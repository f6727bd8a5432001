#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The record of an installed version on probation, kept in the working directory from its install
// until the version has proved itself or has been put back: what the install changed, so that the
// previous version can be put back, and the counts the launcher and the program keep in it.
//
// Its format only grows: members are added, never renamed or given another meaning, and a new
// member is optional. "format" is the format it was written in, "compatibleFormat" the oldest
// format whose readers may use it by the members they know. It is written indented, one member
// of the top level a line, as the launcher reads and changes "failedStarts" with line tools.
class ProbationRecord final
{
public:
    // One target of the install.
    struct File
    {
        // Absolute names; setAside is empty for a file the update added.
        QString target;
        QString setAside;
        // The SHA-256 of the file the update installed, lower-case hex.
        QByteArray sha256;
    };

    // A new record for an install into root, the working directory's absolute path.
    explicit ProbationRecord(const QString &root);

    static bool exists(const QString &root);
    // Reads the record in root; nothing when there is none. Fails, saying why, when it cannot be
    // used: it is no record, it names a path outside root, or its format is newer and says that
    // the members this program knows do not suffice (tooNew set).
    static Result<std::optional<ProbationRecord>> load(const QString &root, bool *tooNew = nullptr);
    // The set-aside files that the start-up cleanup leaves alone for the record in root (none
    // when there is no record). A record that was being written when the process ended never
    // took effect and goes, as does one that is no record at all (one debug line). Nothing when
    // the record has a newer format that this program cannot use: then its programs may need
    // every set-aside file (one debug line).
    static std::optional<QStringList> keptFiles(const QString &root);

    // Writes the record over any earlier one in one step, flushed to the disk. Members of a newer
    // format that were read with it are kept as they were. Fails with the reason when it cannot.
    Result<> save() const;
    Result<> remove() const;

    // The version has proved itself: the record goes, then the set-aside files.
    Result<> end() const;
    // Puts the previous version back, each step atomic, so that it can be cut short at any point
    // and run again: every target that still holds the file the update installed (or none) gets
    // its set-aside file back, a target changed since stays as it is; the files the update added
    // go; the version returns to the previous one while it is still this one, and this version is
    // remembered as rejected, both in one write of settings.ini; the directories the update made
    // go when they are empty; the record goes last. Fails, keeping the record, when a step fails,
    // and says which.
    Result<> putBack() const;

    // Absolute names of the set-aside files.
    QStringList setAsideFiles() const;

    QString root;
    // The version on probation.
    double version = 0;
    // The text of the version key before the install; nothing when there was no key.
    std::optional<QString> previousVersion;
    // The set-aside name (absolute) of the program that the install replaced, which the launcher
    // puts back first; empty when the install did not replace the running program.
    QString previousProgram;
    QList<File> files;
    // Absolute paths, outermost first.
    QStringList createdDirectories;
    // Failed starts in a row, counted by the launcher.
    int failedStarts = 0;
    // Starts that showed a window, counted by the program: the launcher tells by it whether a
    // start showed one.
    int windowsShown = 0;

private:
    QString path() const;
    QString relative(const QString &absolute) const;

    // The record as it was read, members of a newer format included.
    QJsonObject stored;
};
