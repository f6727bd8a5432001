#include "targetreplacement.h"

#include "core/durablefiles.h"

namespace {

// The file's inode number, or 0 when nothing has this name.
quint64 inodeOf(const QString &path)
{
    return DurableFiles::inode(path).valueOr(0);
}

} // namespace

Result<> TargetReplacement::apply() const
{
    const auto failed = [](const QString &what, const Result<> &step) {
        return Failure{what + QStringLiteral(": ") + step.error()};
    };

    if (setAside.isEmpty()) {
        if (Result<> moved = DurableFiles::moveToFreeName(staged, target); !moved)
            return failed(QStringLiteral("cannot move the new file in place"), moved);
        return {};
    }

    bool unsupported = false;
    Result<> swapped = DurableFiles::exchange(staged, target, &unsupported);
    if (swapped) {
        // The staged name now holds the old file.
        if (Result<> moved = DurableFiles::moveToFreeName(staged, setAside); !moved)
            return failed(QStringLiteral("cannot set the old file aside"), moved);
        return {};
    }
    if (!unsupported)
        return failed(QStringLiteral("cannot swap in the new file"), swapped);
    if (Result<> linked = DurableFiles::link(target, setAside); !linked)
        return failed(QStringLiteral("cannot set the old file aside"), linked);
    if (Result<> moved = DurableFiles::moveOver(staged, target); !moved)
        return failed(QStringLiteral("cannot move the new file in place"), moved);
    return {};
}

// Where apply() can have stopped, for a target that existed (O the old file, N the new one):
//   not begun:            target O, staged N
//   swapped:              target N, staged O
//   set aside:            target N, setAside O
//   linked (no swap):     target O, staged N, setAside O
//   replaced (no swap):   target N, setAside O
// and for a new target: staged N; target N and staged N (moved without the flag, half way); target N.
Result<> TargetReplacement::undo() const
{
    const bool targetIsNew = newFile != 0 && inodeOf(target) == newFile;

    if (setAside.isEmpty()) {
        if (targetIsNew) {
            if (Result<> removed = DurableFiles::remove(target); !removed)
                return removed;
        }
        if (!DurableFiles::exists(staged))
            return {};
        return DurableFiles::remove(staged);
    }

    if (DurableFiles::exists(staged)) {
        // Linked: the set-aside name is a second name of the old file, which the target keeps.
        if (DurableFiles::exists(setAside) && inodeOf(setAside) == inodeOf(target)) {
            if (Result<> removed = DurableFiles::remove(setAside); !removed)
                return removed;
        }
        if (targetIsNew)
            return DurableFiles::moveOver(staged, target);
        return DurableFiles::remove(staged);
    }
    if (DurableFiles::exists(setAside))
        return DurableFiles::moveOver(setAside, target);
    return {};
}
