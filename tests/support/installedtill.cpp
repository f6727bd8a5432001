/*
 * Unpacks a Debian package into a temporary root and runs its launcher as a user with a temporary
 * home. The constructor prepares both directories and keeps a failure for error(), so check that
 * before starting anything. startLauncher() runs the long-lived process, and runLauncherAgain() a
 * second one to its end; both take the program from the menu entry and the environment from
 * userEnvironment(). The destructor kills the first one's process group before the temporary
 * directory is removed.
 */
#include "installedtill.h"

#include "core/launcherconstants.h"
#include "update/updateconstants.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <csignal>
#include <unistd.h>

namespace {

constexpr int kToolMs = 120000;
constexpr char kMenuEntry[] = "usr/share/applications/halvik-tessaro.desktop";

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

InstalledTill::InstalledTill(const QString &package, bool xdgDirectories)
    : xdgDirectories(xdgDirectories)
{
    // The order counts: install() unpacks into the root made here.
    if (!dir.isValid() || !QDir(dir.path()).mkpath(QStringLiteral("root")) || !QDir(dir.path()).mkpath(QStringLiteral("home")))
        failure = QStringLiteral("no temporary directory");
    else if (!install(package))
        failure = QStringLiteral("cannot unpack ") + package;
}

InstalledTill::~InstalledTill()
{
    // The negative id addresses the whole process group, which startLauncher() made with
    // setpgid(), so the launcher's children in it die too. Waiting then reaps the launcher.
    if (process.state() != QProcess::NotRunning) {
        ::kill(-pid_t(process.processId()), SIGKILL);
        process.waitForFinished();
    }
}

QString InstalledTill::error() const
{
    return failure;
}

QString InstalledTill::file(const QString &relative) const
{
    return dir.filePath(QStringLiteral("root/") + relative);
}

QString InstalledTill::home() const
{
    return dir.filePath(QStringLiteral("home"));
}

// Has to agree with the XDG_DATA_HOME that userEnvironment() sets, or tests would look where the
// launcher does not write. autostartEntry() is tied to XDG_CONFIG_HOME in the same way.
QString InstalledTill::workingCopy() const
{
    return home() + (xdgDirectories ? QStringLiteral("/data") : QStringLiteral("/.local/share")) + QStringLiteral("/halvik-tessaro");
}

QString InstalledTill::autostartEntry() const
{
    return home() + (xdgDirectories ? QStringLiteral("/config") : QStringLiteral("/.config"))
            + QStringLiteral("/autostart/halvik-tessaro.desktop");
}

bool InstalledTill::install(const QString &package)
{
    return run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), package, dir.filePath(QStringLiteral("root"))});
}

QString InstalledTill::launcherProgram() const
{
    // The menu entry's command, looked up on the PATH the user has: the package's bin first.
    QString command;
    // The text after the five characters of "Exec=" is taken whole as the program name, with no
    // splitting into arguments. If several lines match, the last one wins.
    const QList<QByteArray> lines = readAll(file(QLatin1String(kMenuEntry))).split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("Exec="))
            command = QString::fromUtf8(line.mid(5));
    }
    return QStandardPaths::findExecutable(command, {file(QStringLiteral("usr/bin"))});
}

QProcessEnvironment InstalledTill::userEnvironment(const QString &display) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home());
    // Removed first, so that values from the session running the tests cannot lead the launcher
    // out of the temporary home when xdgDirectories is false.
    environment.remove(QStringLiteral("XDG_DATA_HOME"));
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    if (xdgDirectories) {
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home() + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home() + QStringLiteral("/config"));
    }
    environment.insert(QStringLiteral("PATH"), file(QStringLiteral("usr/bin")) + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Values inherited from the test run would otherwise reach the launcher.
    environment.remove(QLatin1String(Launcher::kLogFileVariable));
    environment.remove(QLatin1String(Update::kLauncherRestartsVariable));
    // Comes last, so a variable set with setLauncherVariable() overrides everything above, the
    // removed ones included.
    environment.insert(extraVariables);
    return environment;
}

bool InstalledTill::startLauncher(const QString &display, const QStringList &arguments)
{
    const QString program = launcherProgram();
    if (program.isEmpty())
        return false;
    process.setProcessEnvironment(userEnvironment(display));
    // Started from the home directory: the program must not work there.
    process.setWorkingDirectory(home());
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Appending keeps the output of earlier starts, so launcherOutput() returns that of all starts
    // so far.
    process.setStandardOutputFile(dir.filePath(QStringLiteral("launcher.out")), QIODevice::Append);
    // Runs in the child before the program is executed. The new group's id equals the child's
    // process id, which lets the destructor reach the group through that id.
    process.setChildProcessModifier([] {
        ::setpgid(0, 0);
        // As a session starts it, whatever this test run was started with (nohup, a background
        // job): a signal ignored on entry could not be caught by the launcher.
        for (const int signal : {SIGHUP, SIGINT, SIGTERM})
            ::signal(signal, SIG_DFL);
    });
    process.start(program, arguments);
    return process.waitForStarted();
}

bool InstalledTill::runLauncherAgain(const QString &display, int *exitCode, QByteArray *output,
                                     const QStringList &arguments, QByteArray *errors)
{
    const QString program = launcherProgram();
    if (program.isEmpty())
        return false;
    QProcess again;
    again.setProcessEnvironment(userEnvironment(display));
    again.setWorkingDirectory(home());
    // With no errors pointer, standard error is merged into *output.
    again.setProcessChannelMode(errors ? QProcess::SeparateChannels : QProcess::MergedChannels);
    again.setChildProcessModifier([] { ::setpgid(0, 0); });
    again.start(program, arguments);
    // On a timeout the whole group is killed, and *exitCode and *output keep what the caller had
    // in them.
    if (!again.waitForFinished(kToolMs)) {
        ::kill(-pid_t(again.processId()), SIGKILL);
        again.waitForFinished();
        return false;
    }
    *exitCode = again.exitCode();
    *output = again.readAllStandardOutput();
    if (errors)
        *errors = again.readAllStandardError();
    // True means that the program ended by itself, whatever its exit code; callers must check
    // *exitCode too.
    return again.exitStatus() == QProcess::NormalExit;
}

QProcess &InstalledTill::launcher()
{
    return process;
}

bool InstalledTill::stopLauncher(int signal)
{
    // Signals the launcher alone, not its group. The state is checked first because the process id
    // is 0 when nothing runs, and kill() with 0 would signal the test's own group.
    return process.state() != QProcess::NotRunning && ::kill(pid_t(process.processId()), signal) == 0;
}

void InstalledTill::setLauncherVariable(const QString &name, const QString &value)
{
    extraVariables.insert(name, value);
}

QByteArray InstalledTill::launcherOutput() const
{
    return readAll(dir.filePath(QStringLiteral("launcher.out")));
}

QByteArray InstalledTill::log() const
{
    return readAll(workingCopy() + QStringLiteral("/tessaro.log"));
}

bool InstalledTill::run(const QString &program, const QStringList &arguments, QByteArray *output)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    const bool finished = tool.waitForFinished(kToolMs);
    // Read before the timeout is handled, so the caller gets the partial output of a command that
    // hung.
    if (output)
        *output = tool.readAll();
    if (!finished) {
        tool.kill();
        tool.waitForFinished();
        return false;
    }
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}
