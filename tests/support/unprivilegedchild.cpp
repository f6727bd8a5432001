/*
 * Forks, lets the child drop its ids and run work, and brings the result back through a pipe. The
 * child leaves through _exit(), so the exit handlers inherited from the parent do not run in it.
 * The parent reads to the end of the pipe, then collects the child and derives the outcome from
 * its exit status.
 */
#include "unprivilegedchild.h"

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr char kUnprivilegedUser[] = "nobody";
constexpr int kNoIds = 11;

} // namespace

UnprivilegedChild::Outcome UnprivilegedChild::run(const std::function<QByteArray()> &work)
{
    const passwd *user = ::getpwnam(kUnprivilegedUser);
    int channel[2];
    if (!user || ::pipe(channel) != 0)
        return {};
    const uid_t uid = user->pw_uid;
    const gid_t gid = user->pw_gid;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        // The order matters: once setuid() has given up root, the process may no longer change its
        // groups.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(kNoIds);
        const QByteArray answer = work();
        qsizetype sent = 0;
        // write() may take only part of the data, so the rest is sent in further rounds.
        while (sent < answer.size()) {
            const ssize_t count = ::write(channel[1], answer.constData() + sent, size_t(answer.size() - sent));
            if (count <= 0)
                ::_exit(1);
            sent += count;
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    QByteArray answer;
    char buffer[4096];
    ssize_t count = 0;
    // Reading comes before waitpid(): a child whose answer overfills the pipe blocks until someone
    // reads. The end shows only when all write ends are closed, the parent's own included.
    while (child > 0 && (count = ::read(channel[0], buffer, sizeof buffer)) != 0) {
        if (count > 0)
            answer.append(buffer, count);
        else if (errno != EINTR)
            break;
    }
    ::close(channel[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return {};
    Outcome outcome;
    // Exit code 11 gives idsTaken false; exit code 1 or a signal gives idsTaken true and finished
    // false.
    outcome.idsTaken = !WIFEXITED(status) || WEXITSTATUS(status) != kNoIds;
    outcome.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    outcome.answer = answer;
    return outcome;
}
