#pragma once

#include <QByteArray>
#include <QPoint>
#include <QString>

#include <memory>

class InstalledTill;
class LocalService;
class VirtualDisplay;

// What the tests of the installed package share: the names of the package's files, the program's
// windows, and small helpers for the till's files and log.
namespace TillTest {

inline const QString kCheckPath = QStringLiteral("/updates/checkForUpdates");
inline const QString kStartPath = QStringLiteral("/accounts/login");
inline const QString kPackagedProgram = QStringLiteral("usr/lib/halvik-tessaro/tessaro-shell");
inline const QString kProgramName = QStringLiteral("tessaro-shell");
// The windows of the program, by title, and the Updates dialog's button inside its window.
inline const QString kMainWindowTitle = QStringLiteral("^Halvik Tessaro$");
inline const QString kUpdatesTitle = QStringLiteral("^Dialog$");
inline const QPoint kUpdatesButtonCentre(240 + 94 / 2, 130 + 27 / 2);

// The file's content; "<missing>" when it cannot be read.
QByteArray readFile(const QString &path);
bool writeFile(const QString &path, const QByteArray &content, bool executable = false);
QString canonical(const QString &path);
// True when a line of the log holds text, with the time in front of it.
bool hasTimedLine(const QByteArray &log, const QString &text);

// Puts a stand-in for the program into the till's working copy, as a self-update would have
// installed it (its version is above any package's, so the launcher keeps it): a shell script.
bool placeStandIn(const InstalledTill &till, const QByteArray &script);
// The service's start page and an update check that offers nothing new.
void serveUpToDate(LocalService &service);

// Checks that the package the tests install is there, reads its version into *version and opens
// the display its windows show on. Empty when all is ready; otherwise why not.
QString preparePackage(const QString &package, QByteArray *version, std::unique_ptr<VirtualDisplay> *display);
// The operator presses the button of every Updates dialog that shows.
void pressUpdatesButtons(const VirtualDisplay &display);
// Closes the program's main window as its close button does, and waits until the launcher has
// ended by itself with exit code 0. Empty when it has; otherwise what happened instead.
QString closeTill(const VirtualDisplay &display, InstalledTill &till);

} // namespace TillTest
