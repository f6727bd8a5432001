#pragma once

#include "core/result.h"

#include <QString>
#include <QtGlobal>

// Puts one new file in place of its target so that the target's name always holds either the old
// or the new file, and takes that step back again from whatever point a crash left it at.
class TargetReplacement final
{
public:
    // Moves the staged file to the target. An existing target is swapped with the staged file in
    // one step and then set aside; where the file system cannot swap, the old file first gets its
    // set-aside name as a second name and the new file then replaces it in one step. Paths are
    // absolute. Fails with the reason when a step fails; undo() then puts things back.
    Result<> apply() const;
    // Returns the target to its old file (or to no file, when it had none) and removes the staged
    // file, whichever steps of apply() were done. Each of its own steps is atomic, so it may be
    // interrupted and run again. Fails with the system's reason when a step fails.
    Result<> undo() const;

    // Absolute names.
    QString target;
    QString staged;
    // Empty when there was no target to set aside.
    QString setAside;
    // The inode of the new file, which it keeps whatever name it has; 0 while it is still arriving
    // (undo() then only removes the staged file).
    quint64 newFile = 0;
};
