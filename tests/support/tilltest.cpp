/*
 * Prepares a till's files, works its windows on a virtual display and judges a run by how the
 * launcher ends. preparePackage() makes the display, so it comes before the helpers that look for
 * windows. It and closeTill() return the reason for a failure as text, and an empty string means
 * success.
 */
#include "tilltest.h"

#include "installedtill.h"
#include "localservice.h"
#include "virtualdisplay.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>

namespace TillTest {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeFile(const QString &path, const QByteArray &content, bool executable)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    // Closing flushes the content and gives up the write handle; Linux refuses to execute a file
    // that is still open for writing.
    file.close();
    return !executable || file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

QString canonical(const QString &path)
{
    // Resolves symbolic links; a path that does not exist gives an empty string.
    return QFileInfo(path).canonicalFilePath();
}

bool hasTimedLine(const QByteArray &log, const QString &text)
{
    // MultilineOption lets ^ match at the start of each line, and the dot does not cross a line
    // break, so time and text must share a line. Escaping makes text match literally, dots and
    // brackets included.
    const QRegularExpression line(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} .*)")
                                          + QRegularExpression::escape(text),
                                  QRegularExpression::MultilineOption);
    return line.match(QString::fromUtf8(log)).hasMatch();
}

bool placeStandIn(const InstalledTill &till, const QByteArray &script)
{
    const QString copy = till.workingCopy();
    if (!QDir().mkpath(copy) || !writeFile(copy + QLatin1Char('/') + kProgramName, "#!/bin/sh\n" + script, true))
        return false;
    QSettings settings(copy + QStringLiteral("/settings.ini"), QSettings::IniFormat);
    settings.setValue(QStringLiteral("version"), 1000);
    // Writes the file now, so that status() can report a failed write.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

void serveUpToDate(LocalService &service)
{
    service.route(kStartPath, ServiceReply::html("<!DOCTYPE html><html><head><title>Prijava</title></head><body>Prijava</body></html>"));
    service.route(kCheckPath, ServiceReply::json(R"({"version":0,"files":[]})"));
}

QString preparePackage(const QString &package, QByteArray *version, std::unique_ptr<VirtualDisplay> *display)
{
    if (!QFile::exists(package))
        return package + QStringLiteral(" is missing: scripts/check-package makes it");
    // The display is made only after this succeeds, so on an earlier return *display is left as it
    // was.
    if (!InstalledTill::run(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), package, QStringLiteral("Version")}, version))
        return QStringLiteral("dpkg-deb cannot read the version of ") + package;
    *version = version->trimmed();
    *display = std::make_unique<VirtualDisplay>();
    return (*display)->error();
}

void pressUpdatesButtons(const VirtualDisplay &display)
{
    // The point counts from the window's corner: 240 + 47 = 287 across and 130 + 13 = 143 down, as
    // 27 / 2 drops the half. With no such window nothing is pressed.
    for (const QString &window : display.windows(kUpdatesTitle))
        display.click(window, kUpdatesButtonCentre.x(), kUpdatesButtonCentre.y());
}

QString closeTill(const VirtualDisplay &display, InstalledTill &till)
{
    const QStringList windows = display.windows(kMainWindowTitle);
    if (windows.isEmpty())
        return QStringLiteral("no main window shows");
    if (!display.close(windows.first()))
        return QStringLiteral("the main window could not be closed");
    // Time for a loaded machine: the program takes its page and profile apart as it ends.
    constexpr int kEndMs = 120000;
    QProcess &launcher = till.launcher();
    // qWaitFor() keeps processing events while it waits, which QProcess needs to notice that the
    // launcher has ended.
    if (!QTest::qWaitFor([&launcher] { return launcher.state() == QProcess::NotRunning; }, kEndMs))
        return QStringLiteral("the launcher still runs %1 s after the window was closed; its log:\n")
                       .arg(kEndMs / 1000)
                + QString::fromLocal8Bit(till.log());
    // The exit code means something only after a normal exit, so the exit status is tested first.
    if (launcher.exitStatus() != QProcess::NormalExit || launcher.exitCode() != 0)
        return QStringLiteral("the launcher ended with exit code %1 (%2); its log:\n")
                       .arg(launcher.exitCode())
                       .arg(launcher.exitStatus() == QProcess::NormalExit ? QStringLiteral("by itself") : QStringLiteral("by a signal"))
                + QString::fromLocal8Bit(till.log());
    return {};
}

} // namespace TillTest
