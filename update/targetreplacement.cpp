#include "targetreplacement.h"

#include "durablefiles.h"

bool TargetReplacement::apply(QString *error) const
{
    const auto failed = [&](const QString &what) {
        *error = what + QStringLiteral(": ") + DurableFiles::lastError();
        return false;
    };

    if (setAside.isEmpty()) {
        if (!DurableFiles::moveToFreeName(staged, target))
            return failed(QStringLiteral("cannot move the new file in place"));
        return true;
    }

    bool unsupported = false;
    if (DurableFiles::exchange(staged, target, &unsupported)) {
        // The staged name now holds the old file.
        if (!DurableFiles::moveToFreeName(staged, setAside))
            return failed(QStringLiteral("cannot set the old file aside"));
        return true;
    }
    if (!unsupported)
        return failed(QStringLiteral("cannot swap in the new file"));
    if (!DurableFiles::link(target, setAside))
        return failed(QStringLiteral("cannot set the old file aside"));
    if (!DurableFiles::moveOver(staged, target))
        return failed(QStringLiteral("cannot move the new file in place"));
    return true;
}

// Where apply() can have stopped, for a target that existed (O the old file, N the new one):
//   not begun:            target O, staged N
//   swapped:              target N, staged O
//   set aside:            target N, setAside O
//   linked (no swap):     target O, staged N, setAside O
//   replaced (no swap):   target N, setAside O
// and for a new target: staged N; target N and staged N (moved without the flag, half way); target N.
bool TargetReplacement::undo() const
{
    const bool targetIsNew = newFile != 0 && DurableFiles::inode(target) == newFile;

    if (setAside.isEmpty()) {
        if (targetIsNew && !DurableFiles::remove(target))
            return false;
        return !DurableFiles::exists(staged) || DurableFiles::remove(staged);
    }

    if (DurableFiles::exists(staged)) {
        // Linked: the set-aside name is a second name of the old file, which the target keeps.
        if (DurableFiles::exists(setAside) && DurableFiles::inode(setAside) == DurableFiles::inode(target)
                && !DurableFiles::remove(setAside))
            return false;
        if (targetIsNew)
            return DurableFiles::moveOver(staged, target);
        return DurableFiles::remove(staged);
    }
    if (DurableFiles::exists(setAside))
        return DurableFiles::moveOver(setAside, target);
    return true;
}
