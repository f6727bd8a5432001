#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>

// A till for one test: the Debian package unpacked into a root as dpkg would install it, and a
// user whose home lies in a temporary directory. It runs the package's launcher as the menu entry
// does, in a process group of its own, so that whatever the launcher started goes with the till.
class InstalledTill final
{
public:
    // With xdgDirectories false the user has no XDG_DATA_HOME or XDG_CONFIG_HOME, so the
    // launcher takes the directories below the home.
    explicit InstalledTill(const QString &package, bool xdgDirectories = true);
    ~InstalledTill();
    InstalledTill(const InstalledTill &) = delete;
    InstalledTill &operator=(const InstalledTill &) = delete;

    // Empty when the till is ready; otherwise what went wrong.
    QString error() const;
    // A path below the root, e.g. "usr/lib/halvik-tessaro/tessaro-shell".
    QString file(const QString &relative) const;
    QString home() const;
    // Where the launcher keeps the user's working copy, and the user's autostart entry.
    QString workingCopy() const;
    QString autostartEntry() const;

    // Unpacks another package over the root, as an upgrade or a downgrade puts its files in place.
    bool install(const QString &package);

    // Starts the command of the menu entry, with this user's environment on the X display; with
    // arguments, the launcher that command names, with them.
    bool startLauncher(const QString &display, const QStringList &arguments = {});
    // Runs the menu entry's command once more (with arguments, the launcher that command names,
    // with them), beside the launcher started above, from the home directory, to its end (false
    // when it has not ended within a while); its exit code and output come back, its standard
    // error apart in *errors when that is given.
    bool runLauncherAgain(const QString &display, int *exitCode, QByteArray *output,
                          const QStringList &arguments = {}, QByteArray *errors = nullptr);
    QProcess &launcher();
    // Sends the launcher a signal: TERM, as the end of the session does, unless another is given.
    bool stopLauncher(int signal = SIGTERM);
    // Sets a variable in the environment of the launchers started from now on.
    void setLauncherVariable(const QString &name, const QString &value);
    // What the launcher and the programs it started wrote to standard output and error.
    QByteArray launcherOutput() const;
    // The working copy's tessaro.log.
    QByteArray log() const;

    // Runs a short command to its end; true when it succeeded. Its output goes to *output.
    static bool run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr);

private:
    // The menu entry's command as the user's PATH finds it; empty when it is missing.
    QString launcherProgram() const;
    QProcessEnvironment userEnvironment(const QString &display) const;

    QTemporaryDir dir;
    QString failure;
    QProcessEnvironment extraVariables;
    bool xdgDirectories;
    QProcess process;
};
