#pragma once

#include <QString>

// Makes the web profile's directory ready for one program's life: holds it with a lock, sets it
// aside when it cannot be used, and counts the starts that have not yet loaded a page with it.
class WebProfileDirectory final
{
public:
    enum class State {
        // Held by this program, ready for the web engine.
        Ready,
        // Another running program holds it: it is left alone.
        HeldElsewhere,
        // Neither it nor a fresh one can be had (the working directory cannot be written).
        Unavailable,
    };

    // path: the profile's directory, absolute. Readies it at once (see state()): a directory
    // that is not a readable and writable directory, or one with which the program ended
    // abnormally twice in a row before its first page load, is set aside beside it under its
    // name, a dash and the time, and a fresh one made; at most WorkingCopy::kKeptSetAsideProfiles such
    // copies are kept. One debug line tells of a profile set aside, held elsewhere or unavailable.
    explicit WebProfileDirectory(const QString &path);
    // A clean end (see close()).
    ~WebProfileDirectory();
    WebProfileDirectory(const WebProfileDirectory &) = delete;
    WebProfileDirectory &operator=(const WebProfileDirectory &) = delete;

    State state() const;
    QString path() const;
    // Where the unusable profile was put at the start; empty when none was set aside.
    QString setAsidePath() const;

    // The first page load with the profile: the starts are counted afresh.
    void pageLoaded();
    // The program ends cleanly: the starts are counted afresh and the lock is released. Call once
    // the web engine is done with the directory (see filesOpen()).
    void close();
    // True while this process has a file below the directory open (its own lock aside): the web
    // engine closes them once it has written what they hold.
    bool filesOpen() const;

    // True for the name of a profile directory (dirName, the last part of path) and for the
    // names its set-aside copies take: the entries of the working directory that are the web
    // profile's.
    static bool isProfileEntry(const QString &dirName, const QString &name);

private:
    bool lock();
    void unlock();
    int startsWithoutPageLoad() const;
    void writeStarts(int starts) const;
    bool setAside(const QString &reason);
    void removeOldSetAside() const;

    QString directory;
    QString setAsideTo;
    State current = State::Unavailable;
    int lockFd = -1;
};
