#include "support/baseurlservice.h"
#include "support/installedtill.h"
#include "support/processtable.h"
#include "support/ptypair.h"
#include "support/tilltest.h"
#include "support/virtualdisplay.h"

#include "localservice.h"
#include "diagnostics/diagnosticsbundle.h"
#include "output/outputconstants.h"
#include "output/ports/portconstants.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <memory>
#include <sys/stat.h>

using namespace TillTest;

namespace {

constexpr int kTimeoutMs = 120000;
// The launcher's pause before it starts a program again after a crash.
constexpr qint64 kCrashPauseMs = 1000;
// What the launcher's own work around the pause may add on a loaded machine.
constexpr qint64 kCrashPauseSlackMs = 4000;

// The time a line of the log was written, as the line itself says; -1 for a line without one.
qint64 lineTime(const QByteArray &line)
{
    const QDateTime time = QDateTime::fromString(QString::fromLatin1(line.left(23)), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    return time.isValid() ? time.toMSecsSinceEpoch() : -1;
}

// The launcher's pauses before the starts that follow a crash, from its own lines: from the line
// that notes the crash to the line of the next start.
QList<qint64> crashPausesMs(const QByteArray &log)
{
    QList<qint64> pauses;
    qint64 crashed = -1;
    for (const QByteArray &line : log.split('\n')) {
        if (line.contains("; starting it again (")) {
            crashed = lineTime(line);
        } else if (crashed >= 0 && line.contains("halvik-tessaro: starting ")) {
            pauses.append(lineTime(line) - crashed);
            crashed = -1;
        }
    }
    return pauses;
}

// True when every pause lasts the launcher's pause (each line's time is cut to the millisecond).
bool arePauses(const QList<qint64> &pauses)
{
    return std::all_of(pauses.cbegin(), pauses.cend(), [](qint64 pause) {
        return pause >= kCrashPauseMs - 2 && pause < kCrashPauseMs + kCrashPauseSlackMs;
    });
}

QString describe(const QList<qint64> &pauses)
{
    QStringList texts;
    for (const qint64 pause : pauses)
        texts.append(QString::number(pause) + QStringLiteral(" ms"));
    return texts.join(QStringLiteral(", "));
}

// The package as another version of itself: its control data, its package-version and its
// program (a few bytes more at the end, which the loader ignores) say that version.
bool repack(const QString &package, const QString &version, const QString &output, QString *why)
{
    QTemporaryDir dir;
    const QString tree = dir.filePath(QStringLiteral("tree"));
    QByteArray said;
    if (!InstalledTill::run(QStringLiteral("dpkg-deb"), {QStringLiteral("--raw-extract"), package, tree}, &said)) {
        *why = QString::fromLocal8Bit(said);
        return false;
    }
    QString control = QString::fromUtf8(readFile(tree + QStringLiteral("/DEBIAN/control")));
    control.replace(QRegularExpression(QStringLiteral("(?m)^Version: .*$")), QStringLiteral("Version: ") + version);
    const QString program = tree + QLatin1Char('/') + kPackagedProgram;
    // The checksums would no longer match the program; they are optional.
    QFile::remove(tree + QStringLiteral("/DEBIAN/md5sums"));
    if (!writeFile(tree + QStringLiteral("/DEBIAN/control"), control.toUtf8())
        || !writeFile(tree + QStringLiteral("/usr/lib/halvik-tessaro/package-version"), version.toUtf8() + '\n')
        || !writeFile(program, readFile(program) + "\npackage " + version.toUtf8() + '\n', true)) {
        *why = QStringLiteral("cannot change the unpacked package");
        return false;
    }
    if (!InstalledTill::run(QStringLiteral("dpkg-deb"), {QStringLiteral("--root-owner-group"), QStringLiteral("--build"), tree, output}, &said)) {
        *why = QString::fromLocal8Bit(said);
        return false;
    }
    return true;
}

// The files in the folder of a diagnostics archive, unpacked with tar into unpacked.
QStringList unpackedDiagnostics(const QString &archive, const QTemporaryDir &unpacked, QString *folder)
{
    QByteArray said;
    if (!InstalledTill::run(QStringLiteral("tar"), {QStringLiteral("-xzf"), archive, QStringLiteral("-C"), unpacked.path()}, &said)) {
        qWarning("%s", said.constData());
        return {};
    }
    const QStringList folders = QDir(unpacked.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (folders.size() != 1)
        return folders;
    *folder = unpacked.filePath(folders.first());
    return QDir(*folder).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// The Debian package as a till gets it: unpacked into a root, its launcher started as the menu
// entry starts it, on a real X display, against a local service at the program's own address.
class tst_InstalledPackage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void firstStartMakesWorkingCopy_data();
    void firstStartMakesWorkingCopy();
    void selfUpdateRestartsWorkingCopy();
    void anotherPackageOverWorkingCopy_data();
    void anotherPackageOverWorkingCopy();
    void restartedAfterKill();
    void watchedToItsEnd_data();
    void watchedToItsEnd();
    void crashesOutsideTheWindowCountAfresh();
    void endOfSessionStopsTheProgram_data();
    void endOfSessionStopsTheProgram();
    void oneProgramPerUser();
    void technicianLog();
    void autostartPerUser_data();
    void autostartPerUser();
    void diagnosticsBesideRunningTill();
    void diagnosticsRefused_data();
    void diagnosticsRefused();

private:
    QString package;
    double packageVersion = 0;
    std::unique_ptr<VirtualDisplay> display;
};

void tst_InstalledPackage::initTestCase()
{
    package = QStringLiteral(TESSARO_PACKAGE_FILE);
    QByteArray version;
    const QString notReady = preparePackage(package, &version, &display);
    QVERIFY2(notReady.isEmpty(), qPrintable(notReady));
    bool ok = false;
    packageVersion = version.toDouble(&ok);
    QVERIFY2(ok && packageVersion > 0.1, version.constData());
}

void tst_InstalledPackage::firstStartMakesWorkingCopy_data()
{
    QTest::addColumn<bool>("xdgDirectories");
    QTest::newRow("XDG_DATA_HOME set") << true;
    QTest::newRow("no XDG_DATA_HOME: below the home directory") << false;
}

// The menu entry's command makes the user's working copy and runs the program from it, with it
// as the working directory; closing the window ends the program and the launcher for good.
void tst_InstalledPackage::firstStartMakesWorkingCopy()
{
    QFETCH(bool, xdgDirectories);

    LocalService service;
    START_AT_SERVICE_BASE_URL(service);
    serveUpToDate(service);
    // A version on offer without files is recorded at once: settings.ini appears where the program works.
    service.route(kCheckPath, ServiceReply::json(R"({"version":1,"files":[]})"));
    InstalledTill till(package, xdgDirectories);
    QVERIFY2(till.error().isEmpty(), qPrintable(till.error()));
    const QString copy = till.workingCopy();
    const QString program = copy + QLatin1Char('/') + kProgramName;
    QVERIFY(!QFileInfo::exists(copy));

    QVERIFY(till.startLauncher(display->name()));
    QTRY_VERIFY2_WITH_TIMEOUT(!display->windows(kMainWindowTitle).isEmpty() && !service.requestsFor(kStartPath).isEmpty(),
                              till.launcherOutput().constData(), kTimeoutMs);

    QCOMPARE(service.requestsFor(kCheckPath).size(), 1);
    QCOMPARE(service.requestsFor(kCheckPath).first().query, QStringLiteral("os=1"));
    QCOMPARE(readFile(program), readFile(till.file(kPackagedProgram)));
    const QList<qint64> running = ProcessTable::running(program);
    QCOMPARE(running.size(), 1);
    QCOMPARE(ProcessTable::workingDirectory(running.first()), canonical(copy));
    QCOMPARE(QSettings(copy + QStringLiteral("/settings.ini"), QSettings::IniFormat).value(QStringLiteral("version")).toDouble(), 1.0);
    QVERIFY(!QFileInfo::exists(till.home() + QStringLiteral("/settings.ini")));
    QCOMPARE(QFileInfo(copy).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());

    const QString closed = closeTill(*display, till);
    QVERIFY2(closed.isEmpty(), qPrintable(closed));
    QCOMPARE(ProcessTable::running(program), QList<qint64>());
    QCOMPARE(service.requestsFor(kCheckPath).size(), 1);
    QVERIFY2(hasTimedLine(till.log(), QStringLiteral("halvik-tessaro: the program (pid %1) was closed").arg(running.first())),
             till.log().constData());
}

// The service replaces the program in the working copy; the old process ends with exit code 12
// and the launcher, alone, runs the new file from the working copy.
void tst_InstalledPackage::selfUpdateRestartsWorkingCopy()
{
    LocalService service;
    START_AT_SERVICE_BASE_URL(service);
    serveUpToDate(service);
    InstalledTill till(package);
    QVERIFY2(till.error().isEmpty(), qPrintable(till.error()));
    const QString copy = till.workingCopy();
    const QString program = copy + QLatin1Char('/') + kProgramName;
    const QByteArray updated = readFile(till.file(kPackagedProgram)) + "\nversion 2 from the service\n";
    service.route(QStringLiteral("/files/tessaro-shell"), ServiceReply::bytes("application/octet-stream", updated));
    // Version 2 at every check: once installed, it is no longer newer.
    const QString sum = QString::fromLatin1(QCryptographicHash::hash(updated, QCryptographicHash::Sha256).toHex());
    service.route(kCheckPath, ServiceReply::json(QStringLiteral(
            R"({"version":2,"files":[{"FilePath":"","DownloadURL":"%1/files/tessaro-shell","SHA256":"%2"}]})")
                                                          .arg(service.baseUrl(), sum).toUtf8()));

    QVERIFY(till.startLauncher(display->name()));
    QTRY_VERIFY2_WITH_TIMEOUT(!service.requestsFor(QStringLiteral("/files/tessaro-shell")).isEmpty(),
                              till.launcherOutput().constData(), kTimeoutMs);
    // The operator presses the button once it restarts.
    QTRY_VERIFY2_WITH_TIMEOUT((pressUpdatesButtons(*display), till.log().contains("ended with exit code 12 after an update")),
                              till.launcherOutput().constData(), kTimeoutMs);
    QTRY_VERIFY2_WITH_TIMEOUT(!display->windows(kMainWindowTitle).isEmpty(), till.launcherOutput().constData(), kTimeoutMs);

    QCOMPARE(readFile(program), updated);
    const QList<qint64> running = ProcessTable::running(program);
    QCOMPARE(running.size(), 1);
    QCOMPARE(ProcessTable::workingDirectory(running.first()), canonical(copy));
    QCOMPARE(service.requestsFor(kCheckPath).size(), 2);
    QCOMPARE(QSettings(copy + QStringLiteral("/settings.ini"), QSettings::IniFormat).value(QStringLiteral("version")).toDouble(), 2.0);
    // The new version is on probation: the program set aside by the update is kept for a put-back.
    QCOMPARE(QDir(copy).entryList({QStringLiteral("_old_*")}, QDir::Files).size(), 1);
    QVERIFY(QFileInfo::exists(copy + QStringLiteral("/update-probation.json")));
    // The update's own lines reached the technician's log.
    QVERIFY2(hasTimedLine(till.log(), QStringLiteral("update target \"tessaro-shell\"")), till.log().constData());

    const QString closed = closeTill(*display, till);
    QVERIFY2(closed.isEmpty(), qPrintable(closed));
}

enum class SelfUpdate { None, BetweenPackages, AboveNewerPackage };
enum class OtherPackage { Newer, Older };

void tst_InstalledPackage::anotherPackageOverWorkingCopy_data()
{
    QTest::addColumn<SelfUpdate>("selfUpdate");
    QTest::addColumn<OtherPackage>("otherPackage");
    QTest::addColumn<bool>("refreshed");

    QTest::newRow("newer package") << SelfUpdate::None << OtherPackage::Newer << true;
    QTest::newRow("newer package, newer than the self-update") << SelfUpdate::BetweenPackages << OtherPackage::Newer << true;
    QTest::newRow("newer package, older than the self-update") << SelfUpdate::AboveNewerPackage << OtherPackage::Newer << false;
    QTest::newRow("older package") << SelfUpdate::None << OtherPackage::Older << false;
}

// Another version of the package is installed while the user has a working copy: the launcher
// puts a newer package's program in place, unless the self-update installed a newer one still,
// and never touches the user's files.
void tst_InstalledPackage::anotherPackageOverWorkingCopy()
{
    QFETCH(SelfUpdate, selfUpdate);
    QFETCH(OtherPackage, otherPackage);
    QFETCH(bool, refreshed);

    const double newer = std::floor(packageVersion) + 1;
    const QString otherVersion = QString::number(otherPackage == OtherPackage::Newer ? newer : packageVersion - 0.1);
    QTemporaryDir packages;
    const QString other = packages.filePath(QStringLiteral("other.deb"));
    QString why;
    QVERIFY2(repack(package, otherVersion, other, &why), qPrintable(why));

    LocalService service;
    START_AT_SERVICE_BASE_URL(service);
    serveUpToDate(service);
    InstalledTill till(package);
    QVERIFY2(till.error().isEmpty(), qPrintable(till.error()));
    const QString copy = till.workingCopy();
    const QString program = copy + QLatin1Char('/') + kProgramName;
    QVERIFY(till.startLauncher(display->name()));
    QTRY_VERIFY2_WITH_TIMEOUT(!ProcessTable::running(program).isEmpty() && service.requestsFor(kCheckPath).size() == 1,
                              till.launcherOutput().constData(), kTimeoutMs);
    QVERIFY(till.stopLauncher());
    QTRY_COMPARE_WITH_TIMEOUT(till.launcher().state(), QProcess::NotRunning, kTimeoutMs);
    // The end of the session ends the program with the launcher.
    QCOMPARE(ProcessTable::running(program), QList<qint64>());

    // The operator's files, and what a self-update leaves: its program and its version.
    {
        QSettings settings(copy + QStringLiteral("/settings.ini"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("printerPort"), QStringLiteral("COM2"));
        settings.setValue(QStringLiteral("useSerialPort"), true);
        if (selfUpdate != SelfUpdate::None)
            settings.setValue(QStringLiteral("version"), selfUpdate == SelfUpdate::BetweenPackages ? (packageVersion + newer) / 2 : newer + 1);
    }
    if (selfUpdate != SelfUpdate::None)
        QVERIFY(writeFile(program, readFile(program) + "\ninstalled by the self-update\n", true));
    QVERIFY(writeFile(copy + QStringLiteral("/report.pdf"), "%PDF-1.4 yesterday's report"));
    QVERIFY(writeFile(copy + QStringLiteral("/notes.txt"), "the receipt printer is on COM2"));
    const QStringList userFiles{QStringLiteral("settings.ini"), QStringLiteral("report.pdf"), QStringLiteral("notes.txt")};
    QList<QByteArray> before;
    for (const QString &name : userFiles)
        before.append(readFile(copy + QLatin1Char('/') + name));
    const QByteArray programBefore = readFile(program);

    QVERIFY(till.install(other));
    QVERIFY(till.startLauncher(display->name()));
    QTRY_VERIFY2_WITH_TIMEOUT(!ProcessTable::running(program).isEmpty() && service.requestsFor(kCheckPath).size() == 2,
                              till.launcherOutput().constData(), kTimeoutMs);
    QVERIFY(till.stopLauncher());
    QTRY_COMPARE_WITH_TIMEOUT(till.launcher().state(), QProcess::NotRunning, kTimeoutMs);

    QCOMPARE(readFile(program), refreshed ? readFile(till.file(kPackagedProgram)) : programBefore);
    QVERIFY(readFile(till.file(kPackagedProgram)).endsWith("\npackage " + otherVersion.toUtf8() + '\n'));
    for (int i = 0; i < userFiles.size(); ++i)
        QVERIFY2(readFile(copy + QLatin1Char('/') + userFiles.at(i)) == before.at(i), qPrintable(userFiles.at(i)));
}

// A program killed by a signal is started again; the end of the session stops it for good.
void tst_InstalledPackage::restartedAfterKill()
{
    LocalService service;
    START_AT_SERVICE_BASE_URL(service);
    serveUpToDate(service);
    InstalledTill till(package);
    QVERIFY2(till.error().isEmpty(), qPrintable(till.error()));
    const QString program = till.workingCopy() + QLatin1Char('/') + kProgramName;

    QVERIFY(till.startLauncher(display->name()));
    QTRY_VERIFY2_WITH_TIMEOUT(ProcessTable::running(program).size() == 1 && service.requestsFor(kCheckPath).size() == 1,
                              till.launcherOutput().constData(), kTimeoutMs);
    const qint64 killed = ProcessTable::running(program).first();
    QCOMPARE(::kill(pid_t(killed), SIGKILL), 0);

    QTRY_VERIFY2_WITH_TIMEOUT(service.requestsFor(kCheckPath).size() == 2, till.launcherOutput().constData(), kTimeoutMs);
    const QList<qint64> running = ProcessTable::running(program);
    QCOMPARE(running.size(), 1);
    QVERIFY(running.first() != killed);
    QVERIFY2(hasTimedLine(till.log(), QStringLiteral("the program (pid %1) was killed by signal 9 (KILL); starting it again").arg(killed)),
             till.log().constData());

    QVERIFY(till.stopLauncher());
    QTRY_COMPARE_WITH_TIMEOUT(till.launcher().state(), QProcess::NotRunning, kTimeoutMs);
    QCOMPARE(till.launcher().exitCode(), 0);
    QCOMPARE(ProcessTable::running(program), QList<qint64>());
    QVERIFY(hasTimedLine(till.log(), QStringLiteral("stopped by TERM")));
    QCOMPARE(service.requestsFor(kCheckPath).size(), 2);
}

void tst_InstalledPackage::watchedToItsEnd_data()
{
    QTest::addColumn<QByteArray>("ending");
    QTest::addColumn<int>("starts");
    QTest::addColumn<int>("launcherExitCode");
    QTest::addColumn<QString>("lastLine");
    QTest::addColumn<QString>("alsoLogged");    // a line before the last one, when it matters
    QTest::addColumn<int>("crashRestarts");     // starts after a crash, each after the pause
    QTest::addColumn<bool>("packageProgram");   // after the crash brake the package's program runs

    QTest::newRow("closed") << QByteArray("exit 0") << 1 << 0 << "was closed" << QString() << 0 << false;
    // The package's program, started as the last line, is closed in the test.
    QTest::newRow("crashes at once") << QByteArray("ulimit -c 0; kill -SEGV $$") << 6 << 0 << "was closed"
                                     << "was killed by signal 11 (SEGV); it was started again 5 times within 600 s already, so the package's program "
                                     << 5 << true;
    QTest::newRow("ends with an unexpected exit code") << QByteArray("exit 3") << 6 << 0 << "was closed"
                                                       << "ended with exit code 3; it was started again 5 times within 600 s already, so the package's program "
                                                       << 5 << true;
    // Started again as an update asks, not as after a crash.
    QTest::newRow("restarts after an update, then closed")
            << QByteArray("[ \"$(wc -l < starts.txt)\" -ge 2 ] || exit 12; exit 0") << 2 << 0 << "was closed"
            << "ended with exit code 12 after an update; starting the working copy's program again" << 0 << false;
}

// How the launcher answers each way a program ends, shown with a stand-in for the program: a
// program that a self-update installed (its version is above any package's, so the launcher
// keeps it) and that notes each start. One that keeps crashing makes way for the package's
// program, in the working copy, which serves the till until it is closed.
void tst_InstalledPackage::watchedToItsEnd()
{
    QFETCH(QByteArray, ending);
    QFETCH(int, starts);
    QFETCH(int, launcherExitCode);
    QFETCH(QString, lastLine);
    QFETCH(QString, alsoLogged);
    QFETCH(int, crashRestarts);
    QFETCH(bool, packageProgram);

    LocalService service;
    START_AT_SERVICE_BASE_URL(service);
    serveUpToDate(service);
    InstalledTill till(package);
    QVERIFY2(till.error().isEmpty(), qPrintable(till.error()));
    const QString copy = till.workingCopy();
    QVERIFY(placeStandIn(till, "echo \"$(pwd) $TESSARO_LOG_FILE $TESSARO_LAUNCHER_RESTARTS\" >> starts.txt\n" + ending + '\n'));

    QVERIFY(till.startLauncher(display->name()));
    if (packageProgram) {
        QTRY_VERIFY2_WITH_TIMEOUT(!display->windows(kMainWindowTitle).isEmpty(), till.launcherOutput().constData(), kTimeoutMs);
        const QList<qint64> running = ProcessTable::running(till.file(kPackagedProgram));
        QCOMPARE(running.size(), 1);
        QCOMPARE(ProcessTable::workingDirectory(running.first()), canonical(copy));
        QVERIFY(display->close(display->windows(kMainWindowTitle).first()));
    }
    QTRY_COMPARE_WITH_TIMEOUT(till.launcher().state(), QProcess::NotRunning, kTimeoutMs);
    QCOMPARE(till.launcher().exitStatus(), QProcess::NormalExit);
    QCOMPARE(till.launcher().exitCode(), launcherExitCode);

    const QList<QByteArray> lines = readFile(copy + QStringLiteral("/starts.txt")).trimmed().split('\n');
    QCOMPARE(lines.size(), starts);
    for (const QByteArray &line : lines)
        QCOMPARE(line, (copy + QLatin1Char(' ') + copy + QStringLiteral("/tessaro.log 1")).toUtf8());
    const QList<QByteArray> log = till.log().trimmed().split('\n');
    QVERIFY2(log.last().endsWith(lastLine.toUtf8()), till.log().constData());
    if (!alsoLogged.isEmpty())
        QVERIFY2(hasTimedLine(till.log(), alsoLogged), till.log().constData());
    const QList<qint64> pauses = crashPausesMs(till.log());
    QCOMPARE(pauses.size(), crashRestarts);
    QVERIFY2(arePauses(pauses), qPrintable(describe(pauses)));
}

// Crashes further apart than the crash window are each counted as the first in it: a program that
// crashes now and then is always started again.
void tst_InstalledPackage::crashesOutsideTheWindowCountAfresh()
{
    InstalledTill till(package);
    QVERIFY2(till.error().isEmpty(), qPrintable(till.error()));
    // A window of one second: the pause alone puts the next crash outside it.
    till.setLauncherVariable(QStringLiteral("TESSARO_CRASH_WINDOW"), QStringLiteral("1"));
    const QString copy = till.workingCopy();
    // Crashes one time more than the launcher starts a program again within a window, then is
    // closed.
    QVERIFY(placeStandIn(till, "echo started >> starts.txt\n[ \"$(wc -l < starts.txt)\" -ge 7 ] && exit 0\nexit 3\n"));

    QVERIFY(till.startLauncher(display->name()));
    QTRY_COMPARE_WITH_TIMEOUT(till.launcher().state(), QProcess::NotRunning, kTimeoutMs);
    QCOMPARE(till.launcher().exitStatus(), QProcess::NormalExit);
    QCOMPARE(till.launcher().exitCode(), 0);
    QCOMPARE(readFile(copy + QStringLiteral("/starts.txt")).count('\n'), 7);
    const QByteArray log = till.log();
    QCOMPARE(log.count("ended with exit code 3; starting it again (1 of at most 5 times within 1 s)"), 6);
    QVERIFY2(log.trimmed().endsWith("was closed"), log.constData());
    const QList<qint64> pauses = crashPausesMs(log);
    QCOMPARE(pauses.size(), 6);
    QVERIFY2(arePauses(pauses), qPrintable(describe(pauses)));
}

void tst_InstalledPackage::endOfSessionStopsTheProgram_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("TERM") << int(SIGTERM);
    QTest::newRow("INT") << int(SIGINT);
    QTest::newRow("HUP") << int(SIGHUP);
}

// Whichever of the signals that end a session reaches the launcher, the program it watches is
// told to end (TERM) and is not started again, and the launcher ends normally.
void tst_InstalledPackage::endOfSessionStopsTheProgram()
{
    QFETCH(int, signal);

    InstalledTill till(package);
    QVERIFY2(till.error().isEmpty(), qPrintable(till.error()));
    const QString copy = till.workingCopy();
    // A program that notes each start and the TERM it gets, and runs until it gets one.
    QVERIFY(placeStandIn(till, "trap 'echo TERM >> signals.txt; kill $waiting; exit 0' TERM\n"
                               "echo started >> starts.txt\nsleep 120 & waiting=$!\nwait $waiting\n"));

    QVERIFY(till.startLauncher(display->name()));
    QTRY_COMPARE_WITH_TIMEOUT(readFile(copy + QStringLiteral("/starts.txt")), QByteArray("started\n"), kTimeoutMs);
    QVERIFY(till.stopLauncher(signal));
    QTRY_COMPARE_WITH_TIMEOUT(till.launcher().state(), QProcess::NotRunning, kTimeoutMs);
    QCOMPARE(till.launcher().exitStatus(), QProcess::NormalExit);
    QCOMPARE(till.launcher().exitCode(), 0);
    QCOMPARE(readFile(copy + QStringLiteral("/signals.txt")), QByteArray("TERM\n"));
    QCOMPARE(readFile(copy + QStringLiteral("/starts.txt")), QByteArray("started\n"));
    const QByteArray log = till.log().trimmed();
    QVERIFY2(log.endsWith("stopped by " + QByteArray(QTest::currentDataTag())), log.constData());
}

// A second start while the launcher watches a program (the menu entry while the one started at
// login runs) starts no second program on the same working copy; once the first has ended, a
// start works again.
void tst_InstalledPackage::oneProgramPerUser()
{
    InstalledTill till(package);
    QVERIFY2(till.error().isEmpty(), qPrintable(till.error()));
    const QString copy = till.workingCopy();
    const QString program = copy + QLatin1Char('/') + kProgramName;
    // A program that notes each start and runs until it is told to end.
    QVERIFY(placeStandIn(till, "echo started >> starts.txt\nexec sleep 120\n"));
    const auto starts = [&copy] { return readFile(copy + QStringLiteral("/starts.txt")).count('\n'); };

    QVERIFY(till.startLauncher(display->name()));
    QTRY_COMPARE_WITH_TIMEOUT(starts(), 1, kTimeoutMs);
    int exitCode = -1;
    QByteArray output;
    QVERIFY(till.runLauncherAgain(display->name(), &exitCode, &output));
    QCOMPARE(exitCode, 0);
    QVERIFY2(output.contains("already running"), output.constData());
    QCOMPARE(starts(), 1);
    QCOMPARE(till.launcher().state(), QProcess::Running);

    QVERIFY(till.stopLauncher());
    QTRY_COMPARE_WITH_TIMEOUT(till.launcher().state(), QProcess::NotRunning, kTimeoutMs);
    QVERIFY(writeFile(program, "#!/bin/sh\necho started >> starts.txt\nexit 0\n", true));
    QVERIFY(till.runLauncherAgain(display->name(), &exitCode, &output));
    QCOMPARE(exitCode, 0);
    QCOMPARE(starts(), 2);
}

// The program's debug lines, here those of a receipt, go to tessaro.log with their time.
void tst_InstalledPackage::technicianLog()
{
    PtyPair printer;
    QVERIFY(printer.isOpen());
    LocalService service;
    START_AT_SERVICE_BASE_URL(service);
    serveUpToDate(service);
    service.route(QStringLiteral("/sale"), ServiceReply::html(
            "<!DOCTYPE html><html><body>"
            "<input type=\"hidden\" id=\"PrintInvoiceData\" value=\"Racun 42\">"
            "<input type=\"hidden\" id=\"IsShell\" value=\"false\">"
            "</body></html>"));
    InstalledTill till(package);
    QVERIFY2(till.error().isEmpty(), qPrintable(till.error()));
    const QString copy = till.workingCopy();
    QVERIFY(QDir().mkpath(copy));
    {
        QSettings settings(copy + QStringLiteral("/settings.ini"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("mainUrl"), service.baseUrl() + QStringLiteral("/sale"));
        settings.setValue(QStringLiteral("useSerialPort"), true);
        settings.setValue(QStringLiteral("printerPort"), printer.slavePath());
    }

    QVERIFY(till.startLauncher(display->name()));
    QTRY_COMPARE_WITH_TIMEOUT(printer.received(), QByteArray("Racun 42"), kTimeoutMs);
    // A pseudo-terminal signals no DSR.
    QTRY_VERIFY2_WITH_TIMEOUT(hasTimedLine(till.log(), QLatin1String(Output::kNotSwitchedOn)), till.log().constData(), kTimeoutMs);
    QVERIFY(till.stopLauncher());
    QTRY_COMPARE_WITH_TIMEOUT(till.launcher().state(), QProcess::NotRunning, kTimeoutMs);

    // Every line of the log has its time, the launcher's and the program's alike.
    for (const QByteArray &line : till.log().trimmed().split('\n'))
        QVERIFY2(hasTimedLine(line, QString()), line.constData());
}

void tst_InstalledPackage::autostartPerUser_data()
{
    QTest::addColumn<bool>("xdgDirectories");
    QTest::newRow("XDG_CONFIG_HOME set") << true;
    QTest::newRow("no XDG_CONFIG_HOME: below the home directory") << false;
}

// The package's autostart entry is off; one command switches it on for the user, another off.
void tst_InstalledPackage::autostartPerUser()
{
    QFETCH(bool, xdgDirectories);

    InstalledTill till(package, xdgDirectories);
    QVERIFY2(till.error().isEmpty(), qPrintable(till.error()));
    const QByteArray menuEntry = readFile(till.file(QStringLiteral("usr/share/applications/halvik-tessaro.desktop")));
    const QByteArray packageEntry = readFile(till.file(QStringLiteral("etc/xdg/autostart/halvik-tessaro.desktop")));
    QVERIFY(packageEntry.contains("\nHidden=true\n"));

    QVERIFY(till.startLauncher(display->name(), {QStringLiteral("--enable-autostart")}));
    QTRY_COMPARE_WITH_TIMEOUT(till.launcher().state(), QProcess::NotRunning, kTimeoutMs);
    QCOMPARE(till.launcher().exitCode(), 0);
    QCOMPARE(readFile(till.autostartEntry()), menuEntry);
    QVERIFY(InstalledTill::run(QStringLiteral("desktop-file-validate"), {till.autostartEntry()}));

    QVERIFY(till.startLauncher(display->name(), {QStringLiteral("--disable-autostart")}));
    QTRY_COMPARE_WITH_TIMEOUT(till.launcher().state(), QProcess::NotRunning, kTimeoutMs);
    QCOMPARE(till.launcher().exitCode(), 0);
    QCOMPARE(readFile(till.autostartEntry()), packageEntry);

    // Neither started the program.
    QVERIFY(!QFileInfo::exists(till.workingCopy()));
}

// The diagnostics archive, made while the till runs: everything it promises, for its owner
// alone, without the web profile or a query of the log; the till goes on. Then, with a working
// copy's program that fails, the package's program makes it, in the current directory.
void tst_InstalledPackage::diagnosticsBesideRunningTill()
{
    LocalService service;
    START_AT_SERVICE_BASE_URL(service);
    serveUpToDate(service);
    InstalledTill till(package);
    QVERIFY2(till.error().isEmpty(), qPrintable(till.error()));
    const QString copy = till.workingCopy();
    const QString program = copy + QLatin1Char('/') + kProgramName;
    // What must never leave the till: the web profile, and a report's query in the log.
    const QByteArray profileMarker = "profile-marker-4711";
    const QByteArray reportSecret = "key=report-secret-0815";
    QVERIFY(QDir().mkpath(copy + QStringLiteral("/.webprofile/Default")));
    QVERIFY(writeFile(copy + QStringLiteral("/.webprofile/Default/Cookies"), profileMarker));
    // A log file that is a link into the profile, and a profile copy set aside after it could
    // not be used: neither may carry the profile out.
    QVERIFY(QFile::link(copy + QStringLiteral("/.webprofile/Default/Cookies"), copy + QStringLiteral("/tessaro.log.2")));
    QVERIFY(QDir().mkpath(copy + QStringLiteral("/.webprofile-20260101-080000/Default")));
    QVERIFY(writeFile(copy + QStringLiteral("/.webprofile-20260101-080000/Default/Cookies"), profileMarker));
    const QByteArray reportPath = "/reports/daily";
    QVERIFY(writeFile(copy + QStringLiteral("/tessaro.log.1"),
                      "2026-01-02 08:00:00.000 Report request: " + service.baseUrl().toUtf8() + reportPath
                              + "?date=2026-01-02 14:00&" + reportSecret + "\n"
                              + "2026-01-02 08:00:01.000 Report \"" + service.baseUrl().toUtf8() + reportPath + "?"
                              + reportSecret + "\" not saved: HTTP status 404\n"));
    {
        QSettings settings(copy + QStringLiteral("/settings.ini"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("printerPort"), QStringLiteral("COM2"));
        settings.setValue(QStringLiteral("useSerialPort"), true);
    }

    QVERIFY(till.startLauncher(display->name()));
    QTRY_VERIFY2_WITH_TIMEOUT(ProcessTable::running(program).size() == 1 && !service.requestsFor(kStartPath).isEmpty(),
                              till.launcherOutput().constData(), kTimeoutMs);
    const QList<qint64> running = ProcessTable::running(program);
    // The records of an update under way, as an install and its probation leave them (made now:
    // a start puts an install journal's old files back).
    const QByteArray journal = R"({"version":7,"files":[]})";
    const QByteArray probation = R"({"version":7,"starts":1})";
    QVERIFY(writeFile(copy + QStringLiteral("/update-journal.json"), journal));
    QVERIFY(writeFile(copy + QStringLiteral("/update-probation.json"), probation));

    QTemporaryDir destination;
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
    QVERIFY(till.runLauncherAgain(display->name(), &exitCode, &output, {QStringLiteral("--diagnostics"), destination.path()}, &errors));
    QVERIFY2(exitCode == 0, errors.constData());
    const QString archive = QString::fromLocal8Bit(output.trimmed().split('\n').last());
    QCOMPARE(QDir(destination.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QFileInfo(archive).fileName()});
    QCOMPARE(QFileInfo(archive).canonicalPath(), canonical(destination.path()));
    QVERIFY2(QRegularExpression(QStringLiteral(R"(^tessaro-diagnostics-.+-\d{8}-\d{6}\.tar\.gz$)")).match(QFileInfo(archive).fileName()).hasMatch(),
             qPrintable(archive));
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(archive).constData(), &status), 0);
    QCOMPARE(status.st_mode & 07777, mode_t(0600));

    // The till went on beside it: the same program runs, the launcher's lock was not taken.
    QCOMPARE(ProcessTable::running(program), running);
    QCOMPARE(till.launcher().state(), QProcess::Running);

    QTemporaryDir unpacked;
    QString folder;
    const QStringList files = unpackedDiagnostics(archive, unpacked, &folder);
    QCOMPARE(QFileInfo(folder).fileName() + QStringLiteral(".tar.gz"), QFileInfo(archive).fileName());
    QStringList promised{QStringLiteral("devices.txt"), QStringLiteral("files.txt"), QStringLiteral("print-history.txt"),
                         QStringLiteral("printers.txt"),
                         QStringLiteral("settings.ini"), QStringLiteral("summary.txt"), QStringLiteral("tessaro.log"),
                         QStringLiteral("tessaro.log.1"), QStringLiteral("update-journal.json"), QStringLiteral("update-probation.json")};
    QCOMPARE(files, promised);
    const auto unpackedFile = [&folder](const char *name) { return readFile(folder + QLatin1Char('/') + QLatin1String(name)); };

    const QByteArray summary = unpackedFile("summary.txt");
    for (const QByteArray &line : {"package: " + QByteArray::number(packageVersion), "Made by: " + QFile::encodeName(canonical(program)),
                                   "Qt: " + QByteArray(qVersion()), QByteArray("web engine: "), QByteArray("Chromium "),
                                   QByteArray("Debian"), QByteArray("XDG_SESSION_TYPE=")})
        QVERIFY2(summary.contains(line), summary.constData());
    const QByteArray listing = unpackedFile("files.txt");
    const QByteArray programSum = QCryptographicHash::hash(readFile(program), QCryptographicHash::Sha256).toHex();
    QVERIFY2(QRegularExpression(QStringLiteral(R"((?m)^ *%1  %2 *  tessaro-shell$)")
                                        .arg(QFileInfo(program).size())
                                        .arg(QString::fromLatin1(programSum)))
                     .match(QString::fromUtf8(listing))
                     .hasMatch(),
             listing.constData());
    QVERIFY2(listing.contains("  settings.ini\n") && listing.contains("  tessaro.log.1\n"), listing.constData());
    QVERIFY2(!listing.contains(".webprofile"), listing.constData());
    QCOMPARE(unpackedFile("settings.ini"), readFile(copy + QStringLiteral("/settings.ini")));
    QCOMPARE(unpackedFile("update-journal.json"), journal);
    QCOMPARE(unpackedFile("update-probation.json"), probation);
    const QByteArray oldLog = unpackedFile("tessaro.log.1");
    QVERIFY2(oldLog.contains("Report request: " + service.baseUrl().toUtf8() + reportPath + "?…\n"), oldLog.constData());
    QVERIFY2(oldLog.contains(reportPath + "?…\" not saved: HTTP status 404\n"), oldLog.constData());
    QVERIFY2(unpackedFile("tessaro.log").contains("halvik-tessaro: starting"), unpackedFile("tessaro.log").constData());
    if (qEnvironmentVariableIsSet("CUPS_SERVER")) {
        const QByteArray printers = unpackedFile("printers.txt");
        QVERIFY2(printers.contains("\nOfficeDefault (default)\n") && printers.contains("\nTessaroStopped\n  state: stopped"),
                 printers.constData());
    }
    QVERIFY2(unpackedFile("devices.txt").contains("COM2 (/dev/ttyS1): "), unpackedFile("devices.txt").constData());
    // Nothing of the profile nor the query, in any file.
    for (const QString &name : files) {
        const QByteArray content = readFile(folder + QLatin1Char('/') + name);
        QVERIFY2(!content.contains(profileMarker) && !content.contains("report-secret"), qPrintable(name));
    }

    // A working copy's program that cannot make the archive: the package's program makes it, in
    // the current directory when none is named.
    QVERIFY(writeFile(copy + QStringLiteral("/failing"), "#!/bin/sh\nexit 3\n", true));
    QVERIFY(QFile::remove(program) && QFile::rename(copy + QStringLiteral("/failing"), program));
    QVERIFY(till.runLauncherAgain(display->name(), &exitCode, &output, {QStringLiteral("--diagnostics")}, &errors));
    QVERIFY2(exitCode == 0, errors.constData());
    QVERIFY2(errors.contains("exit code 3"), errors.constData());
    const QString fallback = QString::fromLocal8Bit(output.trimmed().split('\n').last());
    QCOMPARE(QFileInfo(fallback).canonicalPath(), canonical(till.home()));
    QTemporaryDir unpackedAgain;
    QVERIFY(unpackedDiagnostics(fallback, unpackedAgain, &folder).contains(QStringLiteral("summary.txt")));
    const QByteArray fallbackSummary = unpackedFile("summary.txt");
    QVERIFY2(fallbackSummary.contains("Made by: " + QFile::encodeName(canonical(till.file(kPackagedProgram))) + '\n'),
             fallbackSummary.constData());
    QVERIFY2(fallbackSummary.contains("Working copy: " + QFile::encodeName(canonical(copy)) + '\n'), fallbackSummary.constData());

    QVERIFY(till.stopLauncher());
    QTRY_COMPARE_WITH_TIMEOUT(till.launcher().state(), QProcess::NotRunning, kTimeoutMs);
}

enum class Destination { Missing, NotWritable, NameTaken };

void tst_InstalledPackage::diagnosticsRefused_data()
{
    QTest::addColumn<Destination>("destination");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("reason");

    QTest::newRow("missing directory") << Destination::Missing << 1 << "no directory";
    // sysfs takes no new file from anyone, root included.
    QTest::newRow("directory that cannot be written") << Destination::NotWritable << 2 << qt_error_string(EACCES);
    QTest::newRow("name taken") << Destination::NameTaken << 2 << qt_error_string(EEXIST);
}

// A directory the archive cannot go into fails with a reason and writes nothing; the working
// copy's program refused it, so the package's is not tried as well.
void tst_InstalledPackage::diagnosticsRefused()
{
    QFETCH(Destination, destination);
    QFETCH(int, exitCode);
    QFETCH(QString, reason);

    InstalledTill till(package);
    QVERIFY2(till.error().isEmpty(), qPrintable(till.error()));
    const QString copy = till.workingCopy();
    QVERIFY(QDir().mkpath(copy));
    QVERIFY(QFile::copy(till.file(kPackagedProgram), copy + QLatin1Char('/') + kProgramName));
    QVERIFY(QFile::setPermissions(copy + QLatin1Char('/') + kProgramName, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QTemporaryDir dir;
    QString directory = dir.path();
    QStringList taken;
    if (destination == Destination::Missing) {
        directory = dir.filePath(QStringLiteral("missing"));
    } else if (destination == Destination::NotWritable) {
        directory = QStringLiteral("/sys");
    } else {
        // Every name the archive may take within the next minute.
        const QDateTime now = QDateTime::currentDateTime();
        for (int second = 0; second < 60; ++second) {
            taken.append(DiagnosticsBundle::archiveName(QSysInfo::machineHostName(), now.addSecs(second)) + QStringLiteral(".tar.gz"));
            QVERIFY(writeFile(dir.filePath(taken.last()), QByteArray()));
        }
    }

    int exit = -1;
    QByteArray output;
    QByteArray errors;
    QVERIFY(till.runLauncherAgain(display->name(), &exit, &output, {QStringLiteral("--diagnostics"), directory}, &errors));
    QCOMPARE(exit, exitCode);
    QVERIFY2(errors.count(reason.toUtf8()) == 1 && !errors.contains("the package's program makes them"), errors.constData());
    QCOMPARE(output, QByteArray());
    QStringList left = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    std::sort(taken.begin(), taken.end());
    QCOMPARE(left, taken);
    for (const QString &name : taken)
        QCOMPARE(QFileInfo(dir.filePath(name)).size(), 0);
}

QTEST_MAIN(tst_InstalledPackage)
#include "tst_installedpackage.moc"
