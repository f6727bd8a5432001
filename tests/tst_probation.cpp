#include "support/baseurlservice.h"
#include "support/installedtill.h"
#include "support/processtable.h"
#include "support/tilltest.h"
#include "support/virtualdisplay.h"

#include "localservice.h"
#include "core/workingcopy.h"
#include "update/probationrecord.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QtTest>

#include <csignal>
#include <memory>

using namespace TillTest;

namespace {

constexpr int kTimeoutMs = 120000;
// A version that fails its starts is put back within this time of its install.
constexpr int kPutBackMs = 60000;
const QString kRecordName = QStringLiteral("update-probation.json");
const QString kProgramFile = QStringLiteral("/files/tessaro-shell");
const QString kPutBackLine = QStringLiteral("=== UPDATE PUT BACK === ");

QByteArray sha256(const QByteArray &content)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
}

// The service offers version 2, whose one file is the program.
void offerProgram(LocalService &service, const QByteArray &program)
{
    service.route(kProgramFile, ServiceReply::bytes("application/octet-stream", program));
    service.route(kCheckPath, ServiceReply::json(QStringLiteral(
            R"({"version":2,"files":[{"FilePath":"","DownloadURL":"%1/files/tessaro-shell","SHA256":"%2"}]})")
                                                         .arg(service.baseUrl(), QString::fromLatin1(sha256(program)))
                                                         .toUtf8()));
}

// The record in the working copy; nothing when there is none.
std::optional<ProbationRecord> recordIn(const QString &copy)
{
    return ProbationRecord::load(copy).valueOr(std::nullopt);
}

// A record of version `version` on probation in the working copy, as an install leaves it.
bool writeRecord(const QString &copy, double version, const QList<ProbationRecord::File> &files, int failedStarts,
                 const QString &previousProgram = {})
{
    ProbationRecord record(copy);
    record.version = version;
    record.previousVersion = QStringLiteral("3");
    record.files = files;
    record.previousProgram = previousProgram;
    record.failedStarts = failedStarts;
    return record.save().ok();
}

// settings.ini of the working copy.
QVariant setting(const QString &copy, const QString &key)
{
    return QSettings(copy + QStringLiteral("/settings.ini"), QSettings::IniFormat).value(key);
}

// The launcher keeps the working copy's program: it already holds this package's.
bool stampWorkingCopy(const InstalledTill &till, const QString &version)
{
    return QDir().mkpath(till.workingCopy()) && writeFile(till.workingCopy() + QStringLiteral("/.package-version"), version.toUtf8() + '\n');
}

} // namespace

// Updates on probation, through the installed package: its launcher runs the real program (or a
// stand-in for a failed version) in a temporary home, on a virtual display, against a local
// service at the program's own address. A version that fails its starts is put back, one that
// runs proves itself, and the package's program is the last line.
class tst_Probation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void failedVersionIsPutBack_data();
    void failedVersionIsPutBack();
    void goodVersionProvesItself();
    void putBackCutShortIsCompleted();
    void lastLineWhenPutBackFails();
    void noDisplayIsNoFailure();
    void endOfSessionIsNoFailure_data();
    void endOfSessionIsNoFailure();
    void exitsOfTheTillAreNoFailure_data();
    void exitsOfTheTillAreNoFailure();
    void packageUpgradeEndsProbation();

private:
    QString package;
    QString packageVersion;
    std::unique_ptr<VirtualDisplay> display;
};

void tst_Probation::initTestCase()
{
    package = QStringLiteral(TESSARO_PACKAGE_FILE);
    QByteArray version;
    const QString notReady = preparePackage(package, &version, &display);
    QVERIFY2(notReady.isEmpty(), qPrintable(notReady));
    packageVersion = QString::fromUtf8(version);
}

void tst_Probation::failedVersionIsPutBack_data()
{
    QTest::addColumn<QByteArray>("program");
    QTest::addColumn<QString>("why");

    QTest::newRow("exits with 3") << QByteArray("#!/bin/sh\nexit 3\n") << "ended with exit code 3";
    QTest::newRow("kills itself with SIGSEGV") << QByteArray("#!/bin/sh\nulimit -c 0\nkill -SEGV $$\n")
                                               << "was killed by signal 11 (SEGV)";
    // TESSARO_WINDOW_LIMIT shortens the launcher's limit to 2 s. The program ends cleanly on the
    // launcher's TERM, as the real one does: that is no close of the window.
    QTest::newRow("shows no window") << QByteArray("#!/bin/sh\ntrap 'kill $waiting; exit 0' TERM\nsleep 600 & waiting=$!\nwait $waiting\n")
                                     << "showed no window within 2 s";
}

// The self-update installs a version whose program cannot start: after three failed starts the
// launcher puts the previous program back, which shows the service's page again, with the
// previous version recorded and the failed one never fetched again.
void tst_Probation::failedVersionIsPutBack()
{
    QFETCH(QByteArray, program);
    QFETCH(QString, why);

    LocalService service;
    START_AT_SERVICE_BASE_URL(service);
    serveUpToDate(service);
    offerProgram(service, program);
    InstalledTill till(package);
    QVERIFY2(till.error().isEmpty(), qPrintable(till.error()));
    till.setLauncherVariable(QStringLiteral("TESSARO_WINDOW_LIMIT"), QStringLiteral("2"));
    const QString copy = till.workingCopy();
    const QString installed = copy + QLatin1Char('/') + kProgramName;

    QVERIFY(till.startLauncher(display->name()));
    QTRY_VERIFY2_WITH_TIMEOUT(!service.requestsFor(kProgramFile).isEmpty(), till.launcherOutput().constData(), kTimeoutMs);
    QTRY_VERIFY2_WITH_TIMEOUT((pressUpdatesButtons(*display), till.log().contains("ended with exit code 12 after an update")),
                              till.launcherOutput().constData(), kTimeoutMs);
    QCOMPARE(readFile(installed), program);

    QTRY_VERIFY2_WITH_TIMEOUT(till.log().contains(kPutBackLine.toUtf8()) && !display->windows(kMainWindowTitle).isEmpty()
                                      && service.requestsFor(kStartPath).size() == 2,
                              till.log().constData(), kPutBackMs);
    QVERIFY2(hasTimedLine(till.log(), kPutBackLine + QStringLiteral("version 2 failed 3 starts in a row (the last: the program (pid "))
                     && till.log().contains(why.toUtf8() + "); the version before it (none recorded) runs again\n"),
             till.log().constData());
    QCOMPARE(readFile(installed), readFile(till.file(kPackagedProgram)));
    const QList<qint64> running = ProcessTable::running(installed);
    QCOMPARE(running.size(), 1);
    QCOMPARE(ProcessTable::workingDirectory(running.first()), canonical(copy));
    QVERIFY(!setting(copy, QStringLiteral("version")).isValid());
    QCOMPARE(setting(copy, QStringLiteral("rejectedVersion")).toDouble(), 2.0);
    QCOMPARE(service.requestsFor(kCheckPath).size(), 2);
    QCOMPARE(service.requestsFor(kProgramFile).size(), 1);
    QCOMPARE(QDir(copy).entryList({QStringLiteral("_old_*"), kRecordName}, QDir::Files), QStringList());

    const QString closed = closeTill(*display, till);
    QVERIFY2(closed.isEmpty(), qPrintable(closed));
}

// A version that runs proves itself: its set-aside program stays while it is on probation, one
// crash on the way counts but puts nothing back, and once its window has shown and it has run for
// the proof time, the record and the set-aside program are gone.
void tst_Probation::goodVersionProvesItself()
{
    LocalService service;
    START_AT_SERVICE_BASE_URL(service);
    serveUpToDate(service);
    InstalledTill till(package);
    QVERIFY2(till.error().isEmpty(), qPrintable(till.error()));
    // The proof time, 60 s on a till.
    till.setLauncherVariable(QStringLiteral("TESSARO_PROBATION_PROOF"), QStringLiteral("10"));
    const QString copy = till.workingCopy();
    const QString installed = copy + QLatin1Char('/') + kProgramName;
    offerProgram(service, readFile(till.file(kPackagedProgram)) + "\nversion 2 from the service\n");

    QVERIFY(till.startLauncher(display->name()));
    QTRY_VERIFY2_WITH_TIMEOUT((pressUpdatesButtons(*display), till.log().contains("ended with exit code 12 after an update")),
                              till.launcherOutput().constData(), kTimeoutMs);
    // The new version's window counts in its record.
    QTRY_VERIFY2_WITH_TIMEOUT(recordIn(copy) && recordIn(copy)->windowsShown == 1, till.log().constData(), kTimeoutMs);
    const QStringList setAside = QDir(copy).entryList({QStringLiteral("_old_*")}, QDir::Files);
    QCOMPARE(setAside.size(), 1);
    QCOMPARE(recordIn(copy)->previousProgram, copy + QLatin1Char('/') + setAside.first());
    QCOMPARE(recordIn(copy)->version, 2.0);

    // One crash before the proof.
    const QList<qint64> first = ProcessTable::running(installed);
    QCOMPARE(first.size(), 1);
    QCOMPARE(::kill(pid_t(first.first()), SIGKILL), 0);
    QTRY_VERIFY2_WITH_TIMEOUT(recordIn(copy) && recordIn(copy)->failedStarts == 1 && recordIn(copy)->windowsShown == 2,
                              till.log().constData(), kTimeoutMs);
    QVERIFY(QFileInfo::exists(copy + QLatin1Char('/') + setAside.first()));

    QTRY_VERIFY2_WITH_TIMEOUT(!QFileInfo::exists(copy + QLatin1Char('/') + kRecordName)
                                      && QDir(copy).entryList({QStringLiteral("_old_*")}, QDir::Files).isEmpty(),
                              till.log().constData(), kTimeoutMs);
    QVERIFY2(hasTimedLine(till.log(), QStringLiteral("update: version 2 has proved itself")), till.log().constData());
    QVERIFY(!till.log().contains(kPutBackLine.toUtf8()));
    QCOMPARE(setting(copy, QStringLiteral("version")).toDouble(), 2.0);
    QVERIFY(!setting(copy, QStringLiteral("rejectedVersion")).isValid());
    QCOMPARE(readFile(installed), readFile(till.file(kPackagedProgram)) + "\nversion 2 from the service\n");

    const QString closed = closeTill(*display, till);
    QVERIFY2(closed.isEmpty(), qPrintable(closed));
}

// The launcher was stopped in the middle of a put-back (the previous program already back in
// place): its next start completes the put-back before it starts the program.
void tst_Probation::putBackCutShortIsCompleted()
{
    LocalService service;
    START_AT_SERVICE_BASE_URL(service);
    serveUpToDate(service);
    InstalledTill till(package);
    QVERIFY2(till.error().isEmpty(), qPrintable(till.error()));
    const QString copy = till.workingCopy();
    const QString installed = copy + QLatin1Char('/') + kProgramName;
    QVERIFY(stampWorkingCopy(till, packageVersion));
    QVERIFY(QFile::copy(till.file(kPackagedProgram), installed));
    QVERIFY(QDir().mkpath(copy + QStringLiteral("/plugins")));
    QVERIFY(writeFile(copy + QStringLiteral("/data.txt"), "version 7's data"));
    QVERIFY(writeFile(copy + QStringLiteral("/_old_101500_data.txt"), "version 3's data"));
    QVERIFY(writeFile(copy + QStringLiteral("/plugins/extra.pak"), "version 7's extra"));
    QSettings(copy + QStringLiteral("/settings.ini"), QSettings::IniFormat).setValue(QStringLiteral("version"), 7);
    QVERIFY(writeRecord(copy, 7,
                        {{copy + QStringLiteral("/data.txt"), copy + QStringLiteral("/_old_101500_data.txt"), sha256("version 7's data")},
                         {copy + QStringLiteral("/plugins/extra.pak"), QString(), sha256("version 7's extra")}},
                        3));
    {
        std::optional<ProbationRecord> record = recordIn(copy);
        QVERIFY(record);
        record->createdDirectories = {copy + QStringLiteral("/plugins")};
        const Result<> saved = record->save();
        QVERIFY2(saved, qPrintable(saved.error()));
    }

    QVERIFY(till.startLauncher(display->name()));
    QTRY_VERIFY2_WITH_TIMEOUT(!display->windows(kMainWindowTitle).isEmpty(), till.launcherOutput().constData(), kTimeoutMs);
    QVERIFY2(hasTimedLine(till.log(), kPutBackLine + QStringLiteral("version 7 failed 3 starts in a row (the last: a put-back that was "
                                                                    "cut short is completed); version 3 runs again")),
             till.log().constData());
    QCOMPARE(readFile(copy + QStringLiteral("/data.txt")), QByteArray("version 3's data"));
    // Besides the program's own job database, which the version that runs again keeps.
    QStringList left = QDir(copy).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    left.removeIf([](const QString &entry) { return entry.startsWith(QLatin1String(WorkingCopy::kJobDatabaseFile)); });
    QCOMPARE(left, (QStringList{"data.txt", "settings.ini", "tessaro-shell", "tessaro.log"}));
    QCOMPARE(setting(copy, QStringLiteral("version")).toString(), QStringLiteral("3"));
    QCOMPARE(setting(copy, QStringLiteral("rejectedVersion")).toDouble(), 7.0);
    // The put-back came before the start.
    QVERIFY(till.log().indexOf(kPutBackLine.toUtf8()) < till.log().indexOf("halvik-tessaro: starting "));

    const QString closed = closeTill(*display, till);
    QVERIFY2(closed.isEmpty(), qPrintable(closed));
}

// A working copy whose program fails and whose put-back fails too (the previous program does not
// start, and settings.ini cannot be written): after the crash brake the launcher runs the
// package's program in the working copy, and says which program runs and why.
void tst_Probation::lastLineWhenPutBackFails()
{
    LocalService service;
    START_AT_SERVICE_BASE_URL(service);
    serveUpToDate(service);
    InstalledTill till(package);
    QVERIFY2(till.error().isEmpty(), qPrintable(till.error()));
    const QString copy = till.workingCopy();
    const QString packaged = till.file(kPackagedProgram);
    QVERIFY(stampWorkingCopy(till, packageVersion));
    // Both note how they were run: started, or in the put-back mode.
    const QByteArray failing = "#!/bin/sh\necho \"${TESSARO_LAUNCHER_MODE:-start}\" >> runs.txt\nexit 3\n";
    QVERIFY(writeFile(copy + QLatin1Char('/') + kProgramName, failing, true));
    QVERIFY(writeFile(copy + QStringLiteral("/_old_101500_tessaro-shell"), failing, true));
    QVERIFY(QDir().mkpath(copy + QStringLiteral("/settings.ini")));
    QVERIFY(writeRecord(copy, 1000, {{copy + QLatin1Char('/') + kProgramName, copy + QStringLiteral("/_old_101500_tessaro-shell"), "x"}}, 0,
                        copy + QStringLiteral("/_old_101500_tessaro-shell")));

    QVERIFY(till.startLauncher(display->name()));
    QTRY_VERIFY2_WITH_TIMEOUT(!display->windows(kMainWindowTitle).isEmpty(), till.launcherOutput().constData(), kTimeoutMs);
    const QList<qint64> running = ProcessTable::running(packaged);
    QCOMPARE(running.size(), 1);
    QCOMPARE(ProcessTable::workingDirectory(running.first()), canonical(copy));
    const QByteArray log = till.log();
    QVERIFY2(hasTimedLine(log, QStringLiteral("the put-back of version 1000 failed (exit code 1)")), log.constData());
    QVERIFY2(hasTimedLine(log, QStringLiteral("ended with exit code 3; it was started again 5 times within 600 s already, so the "
                                              "package's program "))
                     && log.contains(QStringLiteral("/lib/halvik-tessaro/tessaro-shell runs in its place, in %1\n").arg(copy).toUtf8()),
             log.constData());
    QVERIFY(!log.contains(kPutBackLine.toUtf8()));
    // Three failed starts, the put-back by the previous program (then by the package's), the
    // previous program's failed starts up to the brake.
    QCOMPARE(readFile(copy + QStringLiteral("/runs.txt")), QByteArray("start\nstart\nstart\nput-back\nstart\nstart\nstart\n"));

    const QString closed = closeTill(*display, till);
    QVERIFY2(closed.isEmpty(), qPrintable(closed));
}

// A program that cannot open its display (not up yet at autostart) ends with a code of its own,
// which is no failure of the version on probation. The package's program, the last line, cannot
// either, and the crash brake stops it too.
void tst_Probation::noDisplayIsNoFailure()
{
    InstalledTill till(package);
    QVERIFY2(till.error().isEmpty(), qPrintable(till.error()));
    const QString copy = till.workingCopy();
    QVERIFY(stampWorkingCopy(till, packageVersion));
    QVERIFY(QFile::copy(till.file(kPackagedProgram), copy + QLatin1Char('/') + kProgramName));
    QSettings(copy + QStringLiteral("/settings.ini"), QSettings::IniFormat).setValue(QStringLiteral("version"), 7);
    QVERIFY(writeRecord(copy, 7, {}, 0));

    // A display that no server serves.
    QVERIFY(till.startLauncher(QStringLiteral(":4093")));
    QTRY_COMPARE_WITH_TIMEOUT(till.launcher().state(), QProcess::NotRunning, kTimeoutMs);
    QCOMPARE(till.launcher().exitStatus(), QProcess::NormalExit);
    QCOMPARE(till.launcher().exitCode(), 13);
    const QByteArray log = till.log();
    QCOMPARE(log.count("could not open the display (exit code 13)"), 12);
    QVERIFY2(log.contains("so the package's program") && log.trimmed().endsWith("so it is left stopped"), log.constData());
    const auto record = recordIn(copy);
    QVERIFY2(record, "the probation record is gone: a start without a display must not end the probation");
    QCOMPARE(record->failedStarts, 0);
}

void tst_Probation::endOfSessionIsNoFailure_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("toTheProgram");   // the signal reaches the program alone, else the launcher
    QTest::addColumn<QByteArray>("onTerm");   // what the program does on a TERM

    // The program saves its web profile and ends cleanly.
    QTest::newRow("TERM to the launcher at logout, the program ends cleanly")
            << int(SIGTERM) << false << QByteArray("trap 'kill $waiting; exit 0' TERM\n");
    QTest::newRow("TERM to the launcher at logout, the program dies by it") << int(SIGTERM) << false << QByteArray();
    QTest::newRow("TERM to the program first, as at shutdown") << int(SIGTERM) << true << QByteArray();
    QTest::newRow("HUP to the program first") << int(SIGHUP) << true << QByteArray();
    // A program the launcher starts in the background ignores INT, as every job a script starts so
    // does: Ctrl+C in the launcher's terminal reaches it through the launcher.
    QTest::newRow("INT to the launcher, as Ctrl+C in its terminal") << int(SIGINT) << false << QByteArray();
}

// The end of a session is none of the version's doing: whether the launcher passes the signal on
// or it reaches the program first, no failed start is counted.
void tst_Probation::endOfSessionIsNoFailure()
{
    QFETCH(int, signal);
    QFETCH(bool, toTheProgram);
    QFETCH(QByteArray, onTerm);

    InstalledTill till(package);
    QVERIFY2(till.error().isEmpty(), qPrintable(till.error()));
    const QString copy = till.workingCopy();
    // Notes its process id at each start.
    QVERIFY(placeStandIn(till, onTerm + "echo $$ >> starts.txt\nsleep 120 & waiting=$!\nwait $waiting\n"));
    QVERIFY(writeRecord(copy, 1000, {}, 0));
    const auto starts = [&copy] { return readFile(copy + QStringLiteral("/starts.txt")).count('\n'); };

    QVERIFY(till.startLauncher(display->name()));
    QTRY_COMPARE_WITH_TIMEOUT(starts(), 1, kTimeoutMs);
    if (toTheProgram) {
        const pid_t program = readFile(copy + QStringLiteral("/starts.txt")).trimmed().toInt();
        QVERIFY(program > 0);
        QCOMPARE(::kill(program, signal), 0);
        QTRY_COMPARE_WITH_TIMEOUT(starts(), 2, kTimeoutMs);
    }
    QVERIFY(till.stopLauncher(toTheProgram ? SIGTERM : signal));
    QTRY_COMPARE_WITH_TIMEOUT(till.launcher().state(), QProcess::NotRunning, kTimeoutMs);
    QCOMPARE(till.launcher().exitCode(), 0);
    const auto record = recordIn(copy);
    QVERIFY2(record, "the probation record is gone: the end of a session must not end the probation");
    QCOMPARE(record->failedStarts, 0);
    QVERIFY2(!till.log().contains("failed start"), till.log().constData());
}

void tst_Probation::exitsOfTheTillAreNoFailure_data()
{
    QTest::addColumn<int>("exitCode");
    QTest::newRow("exit 0 before the proof: the window was closed") << 0;
    QTest::newRow("exit 12: an update was installed, the program starts again") << 12;
}

// A version on probation that ends with exit code 0 (the operator closed the window) or 12 (it
// installed the next update) has failed no start: the record stays with no failed start counted.
void tst_Probation::exitsOfTheTillAreNoFailure()
{
    QFETCH(int, exitCode);

    InstalledTill till(package);
    QVERIFY2(till.error().isEmpty(), qPrintable(till.error()));
    const QString copy = till.workingCopy();
    // Ends with the code at its first start, and waits for the session's end after that.
    QVERIFY(placeStandIn(till, QByteArray("trap 'kill $waiting; exit 0' TERM\necho $$ >> starts.txt\n"
                                          "[ \"$(wc -l < starts.txt)\" -gt 1 ] || exit ")
                                       + QByteArray::number(exitCode) + "\nsleep 120 & waiting=$!\nwait $waiting\n"));
    QVERIFY(writeRecord(copy, 1000, {}, 0));
    const auto starts = [&copy] { return readFile(copy + QStringLiteral("/starts.txt")).count('\n'); };

    QVERIFY(till.startLauncher(display->name()));
    if (exitCode == 0) {
        // The till was closed: the launcher ends with it.
        QTRY_COMPARE_WITH_TIMEOUT(till.launcher().state(), QProcess::NotRunning, kTimeoutMs);
        QCOMPARE(starts(), 1);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(starts(), 2, kTimeoutMs);
        QVERIFY(till.stopLauncher());
        QTRY_COMPARE_WITH_TIMEOUT(till.launcher().state(), QProcess::NotRunning, kTimeoutMs);
    }
    QCOMPARE(till.launcher().exitCode(), 0);
    const auto record = recordIn(copy);
    QVERIFY2(record, "the probation record is gone: only the program's proof ends it");
    QCOMPARE(record->failedStarts, 0);
    QVERIFY2(!till.log().contains("failed start"), till.log().constData());
}

// A newer package put in the working copy during probation ends it without a put-back.
void tst_Probation::packageUpgradeEndsProbation()
{
    LocalService service;
    START_AT_SERVICE_BASE_URL(service);
    serveUpToDate(service);
    InstalledTill till(package);
    QVERIFY2(till.error().isEmpty(), qPrintable(till.error()));
    const QString copy = till.workingCopy();
    // Version 1 of the service's scale, from an older package, failed two starts so far.
    QVERIFY(stampWorkingCopy(till, QStringLiteral("1.0")));
    QVERIFY(writeFile(copy + QLatin1Char('/') + kProgramName, "#!/bin/sh\nexit 3\n", true));
    QVERIFY(writeFile(copy + QStringLiteral("/_old_101500_tessaro-shell"), "#!/bin/sh\nexit 3\n", true));
    QSettings(copy + QStringLiteral("/settings.ini"), QSettings::IniFormat).setValue(QStringLiteral("version"), 1);
    QVERIFY(writeRecord(copy, 1, {{copy + QLatin1Char('/') + kProgramName, copy + QStringLiteral("/_old_101500_tessaro-shell"), "x"}}, 2,
                        copy + QStringLiteral("/_old_101500_tessaro-shell")));

    QVERIFY(till.startLauncher(display->name()));
    QTRY_VERIFY2_WITH_TIMEOUT(!display->windows(kMainWindowTitle).isEmpty(), till.launcherOutput().constData(), kTimeoutMs);
    QVERIFY2(hasTimedLine(till.log(), QStringLiteral("the probation of version 1 ends without a put-back: the program of package %1 took its place")
                                             .arg(packageVersion)),
             till.log().constData());
    QVERIFY(!QFileInfo::exists(copy + QLatin1Char('/') + kRecordName));
    QCOMPARE(readFile(copy + QLatin1Char('/') + kProgramName), readFile(till.file(kPackagedProgram)));
    // The program's start removed the set-aside file that nothing keeps any more.
    QCOMPARE(QDir(copy).entryList({QStringLiteral("_old_*")}, QDir::Files), QStringList());
    QVERIFY(!till.log().contains(kPutBackLine.toUtf8()));

    const QString closed = closeTill(*display, till);
    QVERIFY2(closed.isEmpty(), qPrintable(closed));
}

QTEST_MAIN(tst_Probation)
#include "tst_probation.moc"
