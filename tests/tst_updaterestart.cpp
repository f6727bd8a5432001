#include "support/processtable.h"
#include "support/testworkdir.h"

#include "update/probationrecord.h"
#include "update/updateconstants.h"
#include "config/configkeys.h"
#include "localservice.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

namespace {

constexpr int kTimeout = 60000;
const QString kCheckPath = QStringLiteral("/updates/checkForUpdates");

// The probe presses the button once its page has this title.
const QByteArray kStoringPage = R"(<!DOCTYPE html><html><head><title>storing</title></head><body><script>
(async () => {
  localStorage.setItem('order', 'o-42');
  document.cookie = 'device=till-7; Max-Age=31536000; Path=/';
  const db = await new Promise(resolve => {
    const request = indexedDB.open('pos', 1);
    request.onupgradeneeded = () => request.result.createObjectStore('orders');
    request.onsuccess = () => resolve(request.result);
  });
  await new Promise(resolve => {
    const transaction = db.transaction('orders', 'readwrite');
    transaction.objectStore('orders').put('queued', 'o-42');
    transaction.oncomplete = resolve;
  });
  document.title = 'Probe start';
})();
</script></body></html>)";
// The restarted probe ends once its page has this title.
const QByteArray kReportingPage = R"(<!DOCTYPE html><html><head><title>Probe start</title></head><body><script>
const report = found => fetch('/seen?ls=' + localStorage.getItem('order') + '&idb=' + found)
                            .finally(() => document.title = 'Probe reported');
const open = indexedDB.open('pos', 1);
open.onupgradeneeded = () => open.result.createObjectStore('orders');
open.onsuccess = () => {
  const request = open.result.transaction('orders').objectStore('orders').get('o-42');
  request.onsuccess = () => report(request.result);
  request.onerror = () => report('');
};
</script></body></html>)";

} // namespace

// The whole road in real processes: a started program finds an update, installs it over its own
// executable, restarts into the new file and ends with exit code 12; the new process finds
// nothing newer and goes on, the new version on probation. Under a launcher that restarts it, the
// program only ends with exit code 12, and the launcher starts the new file.
class tst_UpdateRestart : public QObject
{
    Q_OBJECT

private slots:
    void restartsIntoInstalledUpdate_data();
    void restartsIntoInstalledUpdate();
};

void tst_UpdateRestart::restartsIntoInstalledUpdate_data()
{
    QTest::addColumn<bool>("mainWindow");
    QTest::addColumn<bool>("launcherRestarts");
    QTest::newRow("dialog alone") << false << false;
    // The web engine's threads are at work when the process ends.
    QTest::newRow("main window loading its start page") << true << false;
    QTest::newRow("under a launcher that restarts it") << false << true;
}

void tst_UpdateRestart::restartsIntoInstalledUpdate()
{
    QFETCH(bool, mainWindow);
    QFETCH(bool, launcherRestarts);

    TestWorkDir workDir;
    QVERIFY(workDir.isValid());
    const QString program = workDir.filePath(QStringLiteral("tessaro-probe"));
    QVERIFY(QFile::copy(QStringLiteral(TESSARO_RESTART_PROBE), program));

    // The new version of the program: the same code with a few bytes more, which the loader ignores.
    QFile original(program);
    QVERIFY(original.open(QIODevice::ReadOnly));
    const QByteArray oldProgram = original.readAll();
    const QByteArray newProgram = oldProgram + "\nversion 2\n";
    original.close();

    LocalService service;
    int checks = 0;
    service.route(QStringLiteral("/files/tessaro-probe"), ServiceReply::bytes("application/octet-stream", newProgram));
    service.route(QStringLiteral("/files/payload.txt"), ServiceReply::bytes("text/plain", "payload 2"));
    service.route(kCheckPath, [&](const LoggedRequest &) {
        // Offers version 2 to every check; a process that has installed it sees nothing newer.
        // Should the version not be recorded, a third check ends the loop with "no update".
        if (++checks > 2)
            return ServiceReply::json(R"({"version":0,"files":[]})");
        const QString sum = QString::fromLatin1(QCryptographicHash::hash(newProgram, QCryptographicHash::Sha256).toHex());
        return ServiceReply::json(QStringLiteral(
                R"({"version":2,"files":[{"FilePath":"","DownloadURL":"%1/files/tessaro-probe","SHA256":"%2"},)"
                R"({"FilePath":"data","DownloadURL":"%1/files/payload.txt"}]})")
                                          .arg(service.baseUrl(), sum).toLatin1());
    });
    // The first process's start page stores what a till keeps (local storage, IndexedDB, a
    // persistent cookie) just before the button is pressed; the restarted one's reports what it
    // finds.
    service.route(QStringLiteral("/start"), [&service](const LoggedRequest &) {
        ServiceReply startPage = ServiceReply::html(service.requestsFor(QStringLiteral("/start")).size() == 1 ? kStoringPage : kReportingPage);
        startPage.delay = std::chrono::milliseconds(300);
        return startPage;
    });
    service.route(QStringLiteral("/seen"), ServiceReply::html("", 204));
    QVERIFY(service.start());
    workDir.setSetting(QString::fromLatin1(Config::kMainUrl), service.baseUrl() + QStringLiteral("/start"));
    workDir.setSetting(QString::fromLatin1(Config::kCheckForNewVersionUrl), service.baseUrl() + kCheckPath + QStringLiteral("?os="));
    workDir.setSetting(QString::fromLatin1(Config::kVersion), 1);

    QProcess first;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (mainWindow)
        environment.insert(QStringLiteral("TESSARO_PROBE_MAIN_WINDOW"), QStringLiteral("1"));
    else
        environment.remove(QStringLiteral("TESSARO_PROBE_MAIN_WINDOW"));
    environment.remove(QLatin1String(Update::kLauncherRestartsVariable));
    if (launcherRestarts)
        environment.insert(QLatin1String(Update::kLauncherRestartsVariable), QStringLiteral("1"));
    // Files rather than pipes: the restarted process inherits them and outlives the first.
    const auto prepare = [&](QProcess &process) {
        process.setProgram(program);
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(workDir.path());
        process.setStandardOutputFile(workDir.filePath(QStringLiteral("out.txt")), QIODevice::Append);
        process.setStandardErrorFile(workDir.filePath(QStringLiteral("err.txt")), QIODevice::Append);
    };
    prepare(first);
    first.start();
    QVERIFY(first.waitForStarted());
    const QByteArray firstPid = QByteArray::number(first.processId());

    QTRY_VERIFY_WITH_TIMEOUT(first.state() == QProcess::NotRunning, kTimeout);
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QCOMPARE(first.exitCode(), 12);

    QProcess launcherStart;
    QByteArray launcherStartPid;
    if (launcherRestarts) {
        // A detached start would have run the new file before the first process ended: nothing
        // runs it now, the launcher's turn has come.
        QCOMPARE(ProcessTable::running(program), QList<qint64>());
        prepare(launcherStart);
        launcherStart.start();
        QVERIFY(launcherStart.waitForStarted());
        launcherStartPid = QByteArray::number(launcherStart.processId());
    }

    // The restarted process notes its start, then its end and its exit handlers once its check has
    // found nothing new.
    QByteArray secondPid;
    const auto log = [&] { return workDir.readFile(QStringLiteral("probe.log")); };
    const auto secondEnded = [&] {
        const QList<QByteArray> lines = log().split('\n');
        for (const QByteArray &line : lines) {
            if (line.startsWith("started ") && !line.startsWith("started " + firstPid + ' '))
                secondPid = line.split(' ').value(1);
        }
        return !secondPid.isEmpty() && lines.contains("ended " + secondPid) && lines.contains("teardown " + secondPid);
    };
    const auto stopSecond = qScopeGuard([&] {
        if (!secondPid.isEmpty())
            ::kill(pid_t(secondPid.toLongLong()), SIGTERM);
    });
    QTRY_VERIFY2_WITH_TIMEOUT(secondEnded(), log() + workDir.readFile(QStringLiteral("err.txt")), kTimeout);
    if (launcherRestarts) {
        QCOMPARE(secondPid, launcherStartPid);
        QTRY_COMPARE_WITH_TIMEOUT(launcherStart.state(), QProcess::NotRunning, kTimeout);
        QCOMPARE(launcherStart.exitCode(), 0);
    }

    const QList<QByteArray> lines = log().split('\n');
    QCOMPARE(lines.value(0), "started " + firstPid + ' ' + program.toUtf8());
    QCOMPARE(lines.value(1), QByteArray("pressed after: Nova verzija je uspjesno dohvacena. Aplikacija ce se zatvoriti i ponovo pokrenuti!"));
    // The new process runs the installed file, not the one set aside.
    QCOMPARE(lines.value(2), "started " + secondPid + ' ' + program.toUtf8());
    QVERIFY(!lines.contains("ended " + firstPid));
    // The first process ended at once: no exit handler or static destructor ran behind the dialog.
    QVERIFY(!lines.contains("teardown " + firstPid));
    QCOMPARE(checks, 2);
    // Only the main window asks for the start page. What its page stored right before the
    // restart, the restarted program's page finds.
    QCOMPARE(!service.requestsFor(QStringLiteral("/start")).isEmpty(), mainWindow);
    if (mainWindow) {
        QTRY_COMPARE_WITH_TIMEOUT(service.requestsFor(QStringLiteral("/seen")).size(), 1, kTimeout);
        const LoggedRequest seen = service.requestsFor(QStringLiteral("/seen")).first();
        QCOMPARE(seen.query, QStringLiteral("ls=o-42&idb=queued"));
        QCOMPARE(seen.header("Cookie"), QByteArray("device=till-7"));
    }

    QCOMPARE(workDir.readFile(QStringLiteral("tessaro-probe")), newProgram);
    QCOMPARE(workDir.readFile(QStringLiteral("data/payload.txt")), QByteArray("payload 2"));
    QCOMPARE(QSettings(workDir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat).value(QStringLiteral("version")).toDouble(), 2.0);
    // The new version is on probation: the restarted process keeps the set-aside program, which
    // its record names as the previous program.
    const QStringList setAside = QDir(workDir.path()).entryList({QStringLiteral("_old_*")}, QDir::Files);
    QCOMPARE(setAside.size(), 1);
    QCOMPARE(workDir.readFile(setAside.first()), oldProgram);
    const Result<std::optional<ProbationRecord>> loaded = ProbationRecord::load(workDir.path());
    QVERIFY2(loaded, qPrintable(loaded.error()));
    const std::optional<ProbationRecord> &record = loaded.value();
    QVERIFY(record);
    QCOMPARE(record->previousProgram, workDir.filePath(setAside.first()));
}

QTEST_GUILESS_MAIN(tst_UpdateRestart)
#include "tst_updaterestart.moc"
