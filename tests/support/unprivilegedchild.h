#pragma once

#include <QByteArray>

#include <functional>

// Runs work in a child process that has given up root for an unprivileged user's ids (nobody),
// as a till's user runs the program: what the permissions of files deny root is not denied.
class UnprivilegedChild final
{
public:
    struct Outcome
    {
        // False when no child could take the user's ids here (a system without that user, a user
        // namespace that maps no other id).
        bool idsTaken = false;
        // The child ran work to its end; what work returned.
        bool finished = false;
        QByteArray answer;
    };

    static Outcome run(const std::function<QByteArray()> &work);
};
