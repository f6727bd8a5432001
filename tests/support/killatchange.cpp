// Loaded into a child process with LD_PRELOAD by the crash tests: counts the changes the process
// makes to names inside its working directory (renames, links, removals, new and removed
// directories) and kills the process with SIGKILL just before the change numbered
// TESSARO_KILL_AT (from 1; 0 or unset: never). Every change it lets through is appended to the file
// named by TESSARO_CHANGE_LOG as one line: its number, the call, and the names relative to the
// working directory. Flushes of files and directories inside the working directory that succeed
// (fsync, fdatasync), and changes of a file's permissions (chmod), go to the same log, in order
// with the changes, as "- call name" ("." for the working directory itself), so a test can tell
// what was on the disk before each change; they are not counted, as a kill before one of them
// leaves the names as a kill before the next change does. With TESSARO_NO_EXCHANGE set, renameat2 refuses RENAME_EXCHANGE and
// RENAME_NOREPLACE with EINVAL, as a file system without them does.

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex counting;
long changes = 0;

const std::string &workingDirectory()
{
    static const std::string directory = [] {
        char buffer[PATH_MAX];
        return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
    }();
    return directory;
}

// The absolute path of what the descriptor has open (empty when it cannot be told).
std::string openedPath(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char buffer[PATH_MAX];
    const ssize_t length = readlink(link, buffer, sizeof buffer - 1);
    return std::string(buffer, length > 0 ? size_t(length) : 0);
}

// The name as an absolute path, for a call relative to dirfd.
std::string absolute(int dirfd, const char *path)
{
    if (path[0] == '/')
        return path;
    if (dirfd == AT_FDCWD) {
        char buffer[PATH_MAX];
        return std::string(getcwd(buffer, sizeof buffer) ? buffer : "") + '/' + path;
    }
    return openedPath(dirfd) + '/' + path;
}

// The name relative to the working directory, or empty when it lies outside.
std::string inside(int dirfd, const char *path)
{
    if (!path)
        return {};
    const std::string full = absolute(dirfd, path);
    const std::string &root = workingDirectory();
    if (root.empty() || full.compare(0, root.size() + 1, root + '/') != 0)
        return {};
    return full.substr(root.size() + 1);
}

long killAt()
{
    const char *value = std::getenv("TESSARO_KILL_AT");
    return value ? std::strtol(value, nullptr, 10) : 0;
}

// Appends one line to the log, if there is one. Called with counting held, so lines keep the
// order of the calls.
void record(std::string line)
{
    const char *logName = std::getenv("TESSARO_CHANGE_LOG");
    if (!logName)
        return;
    const int log = open(logName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (log < 0)
        return;
    line += '\n';
    (void)!write(log, line.data(), line.size());
    close(log);
}

// Counts one change, if it touches the working directory; dies before the chosen one.
void change(const char *call, int dirfd1, const char *path1, int dirfd2 = AT_FDCWD, const char *path2 = nullptr)
{
    const std::string first = inside(dirfd1, path1);
    const std::string second = inside(dirfd2, path2);
    if (first.empty() && second.empty())
        return;
    const std::lock_guard<std::mutex> lock(counting);
    const long number = ++changes;
    if (number == killAt()) {
        kill(getpid(), SIGKILL);
        for (;;)
            pause();
    }
    std::string line = std::to_string(number) + ' ' + call + ' ' + (first.empty() ? std::string(path1) : first);
    if (path2)
        line += ' ' + (second.empty() ? std::string(path2) : second);
    record(line);
}

// Logs a step that is not counted (a flush, new permissions) on the file or directory the path
// names, if it lies in the working directory.
void note(const char *call, int dirfd, const char *path)
{
    const std::string full = absolute(dirfd, path);
    const std::string name = full == workingDirectory() ? std::string(".") : inside(AT_FDCWD, full.c_str());
    if (name.empty())
        return;
    const std::lock_guard<std::mutex> lock(counting);
    record(std::string("- ") + call + ' ' + name);
}

// The same for the open file or directory fd.
void note(const char *call, int fd)
{
    const std::string path = openedPath(fd);
    if (!path.empty())
        note(call, AT_FDCWD, path.c_str());
}

template<typename Function>
Function real(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int rename(const char *from, const char *to)
{
    change("rename", AT_FDCWD, from, AT_FDCWD, to);
    return real<int (*)(const char *, const char *)>("rename")(from, to);
}

int renameat(int fromDir, const char *from, int toDir, const char *to)
{
    change("renameat", fromDir, from, toDir, to);
    return real<int (*)(int, const char *, int, const char *)>("renameat")(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned int flags)
{
    if (std::getenv("TESSARO_NO_EXCHANGE") && (flags & (RENAME_EXCHANGE | RENAME_NOREPLACE))) {
        errno = EINVAL;
        return -1;
    }
    change(flags & RENAME_EXCHANGE ? "exchange" : flags & RENAME_NOREPLACE ? "rename-noreplace" : "renameat2",
           fromDir, from, toDir, to);
    return real<int (*)(int, const char *, int, const char *, unsigned int)>("renameat2")(fromDir, from, toDir, to, flags);
}

int link(const char *existing, const char *name)
{
    change("link", AT_FDCWD, existing, AT_FDCWD, name);
    return real<int (*)(const char *, const char *)>("link")(existing, name);
}

int linkat(int existingDir, const char *existing, int nameDir, const char *name, int flags)
{
    change("link", existingDir, existing, nameDir, name);
    return real<int (*)(int, const char *, int, const char *, int)>("linkat")(existingDir, existing, nameDir, name, flags);
}

int unlink(const char *path)
{
    change("unlink", AT_FDCWD, path);
    return real<int (*)(const char *)>("unlink")(path);
}

int unlinkat(int dir, const char *path, int flags)
{
    change(flags & AT_REMOVEDIR ? "rmdir" : "unlink", dir, path);
    return real<int (*)(int, const char *, int)>("unlinkat")(dir, path, flags);
}

int mkdir(const char *path, mode_t mode)
{
    change("mkdir", AT_FDCWD, path);
    return real<int (*)(const char *, mode_t)>("mkdir")(path, mode);
}

int mkdirat(int dir, const char *path, mode_t mode)
{
    change("mkdir", dir, path);
    return real<int (*)(int, const char *, mode_t)>("mkdirat")(dir, path, mode);
}

int rmdir(const char *path)
{
    change("rmdir", AT_FDCWD, path);
    return real<int (*)(const char *)>("rmdir")(path);
}

int fsync(int fd)
{
    const int result = real<int (*)(int)>("fsync")(fd);
    if (result == 0)
        note("fsync", fd);
    return result;
}

int fdatasync(int fd)
{
    const int result = real<int (*)(int)>("fdatasync")(fd);
    if (result == 0)
        note("fdatasync", fd);
    return result;
}

int chmod(const char *path, mode_t mode)
{
    const int result = real<int (*)(const char *, mode_t)>("chmod")(path, mode);
    if (result == 0)
        note("chmod", AT_FDCWD, path);
    return result;
}

int fchmod(int fd, mode_t mode)
{
    const int result = real<int (*)(int, mode_t)>("fchmod")(fd, mode);
    if (result == 0)
        note("chmod", fd);
    return result;
}

int fchmodat(int dir, const char *path, mode_t mode, int flags)
{
    const int result = real<int (*)(int, const char *, mode_t, int)>("fchmodat")(dir, path, mode, flags);
    if (result == 0)
        note("chmod", dir, path);
    return result;
}

} // extern "C"
