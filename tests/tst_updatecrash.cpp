#include "support/testworkdir.h"

#include "core/launcherconstants.h"
#include "config/configkeys.h"
#include "localservice.h"
#include "update/updateconstants.h"
#include "core/workingcopy.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QtTest>

#include <functional>

namespace {

constexpr int kTimeout = 60000;
const QString kCheckPath = QStringLiteral("/updates/checkForUpdates");
const QString kProgram = QStringLiteral("tessaro-probe");

// The three files of the update: two replace files of the installed version, one is new in a
// new directory.
struct Target
{
    QString name;
    QByteArray oldContent;    // null: there is no old file
    QByteArray newContent;
};

const QList<Target> &targets()
{
    static const QList<Target> all{
        {QStringLiteral("prog"), "old program", "new program, a little longer"},
        {QStringLiteral("lib/lib.so"), "old library", "new library"},
        {QStringLiteral("plugins/extra.pak"), QByteArray(), "new extra"},
    };
    return all;
}

// A logged change with the names that differ from run to run (time of day, temporary names)
// made alike.
QString comparable(QString change)
{
    static const QList<std::pair<QRegularExpression, QString>> varying{
        {QRegularExpression(QStringLiteral("_old_\\d{6}")), QStringLiteral("_old_HHmmss")},
        {QRegularExpression(QStringLiteral("settings\\.ini\\.\\w{6}")), QStringLiteral("settings.ini.XXXXXX")},
        {QRegularExpression(QStringLiteral("/proc/self/fd/\\d+")), QStringLiteral("/proc/self/fd/N")},
        {QRegularExpression(QStringLiteral("#\\d+ \\(deleted\\)")), QStringLiteral("#N (deleted)")},
    };
    for (const auto &[pattern, replacement] : varying)
        change.replace(pattern, replacement);
    return change;
}

// One line of the kill library's log: a counted change ("4 exchange a b") or a step between the
// changes ("- fsync a", "- chmod a").
struct Step
{
    bool change = false;
    QString call;
    QStringList names;
};

Step parsed(const QString &line)
{
    const QStringList words = line.split(QLatin1Char(' '));
    Step step;
    step.change = words.value(0) != QLatin1String("-");
    step.call = words.value(1);
    // Only a flushed name can hold a space ("#N (deleted)", a file without a name).
    step.names = step.change ? words.mid(2) : QStringList{words.mid(2).join(QLatin1Char(' '))};
    return step;
}

QString directoryOf(const QString &name)
{
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QStringLiteral(".") : name.left(slash);
}

bool hasPrefix(const QString &name, const char *prefix)
{
    return name.mid(name.lastIndexOf(QLatin1Char('/')) + 1).startsWith(QLatin1String(prefix));
}

// What a power cut could take from under a later step of the run: a power cut keeps only what was
// flushed, where a kill keeps all. One entry for each fault, empty when there is none:
// - a staged file is flushed (after its permissions were last set) before it takes its target's name;
// - a record's content (the journal's, the probation record's) is flushed before it takes its name,
//   and its directory before the next change relies on it;
// - every directory whose entries changed is flushed before the version is recorded (settings.ini
//   changes), and again before the run's last record is removed (the journal after an install, the
//   probation record after a put-back), by when settings.ini is flushed as well.
QStringList unflushed(const QStringList &lines, const QString &lastRecord = QLatin1String(WorkingCopy::kJournalFile))
{
    const QString journal = lastRecord;
    const QStringList records{QLatin1String(WorkingCopy::kJournalFile), QLatin1String(WorkingCopy::kProbationFile)};
    const QString settings = QLatin1String(WorkingCopy::kSettingsFile);
    QSet<QString> flushed;    // names whose file was flushed since its content or permissions were set
    QSet<QString> dirty;      // directories whose entries changed since their last flush
    bool journalNamed = false;
    bool versionRecorded = false;
    bool journalRemoved = false;
    QStringList faults;
    for (const QString &line : lines) {
        const Step step = parsed(line);
        const QString from = step.names.value(0);
        const QString to = step.names.value(1);
        if (!step.change) {
            if (step.call == QLatin1String("chmod")) {
                flushed.remove(from);
            } else {
                flushed.insert(from);
                dirty.remove(from);
            }
            continue;
        }
        const auto fault = [&](const QString &what) { faults.append(what + QStringLiteral(" before ") + line); };
        const auto dirtyDirectories = [&] {
            QStringList names = dirty.values();
            names.sort();
            return names.join(QStringLiteral(", "));
        };
        if (journalNamed && dirty.contains(directoryOf(journal)))
            fault(QStringLiteral("the journal's directory is not flushed"));
        journalNamed = false;
        if (!to.isEmpty() && hasPrefix(from, Update::kStagingPrefix) && !hasPrefix(to, Update::kSetAsidePrefix)
                && !flushed.contains(from))
            fault(from + QStringLiteral(" is not flushed"));
        if (records.contains(to)) {
            if (!flushed.contains(from))
                fault(from + QStringLiteral(" is not flushed"));
            journalNamed = true;
        }
        if (!versionRecorded && to == settings) {
            versionRecorded = true;
            if (!dirty.isEmpty())
                fault(QStringLiteral("not flushed: ") + dirtyDirectories());
        }
        if (step.call == QLatin1String("unlink") && from == journal) {
            journalRemoved = true;
            if (!dirty.isEmpty())
                fault(QStringLiteral("not flushed: ") + dirtyDirectories());
            if (versionRecorded && !flushed.contains(settings))
                fault(settings + QStringLiteral(" is not flushed"));
        }

        // The change itself: the entries of the names' directories, and which name holds a
        // flushed file afterwards.
        for (const QString &name : step.names) {
            if (!name.startsWith(QLatin1Char('/')))
                dirty.insert(directoryOf(name));
        }
        const bool fromFlushed = flushed.contains(from);
        const bool toFlushed = flushed.contains(to);
        if (step.call == QLatin1String("exchange")) {
            flushed.remove(from);
            flushed.remove(to);
            if (toFlushed)
                flushed.insert(from);
            if (fromFlushed)
                flushed.insert(to);
        } else if (!to.isEmpty()) {
            if (!step.call.startsWith(QLatin1String("link")))
                flushed.remove(from);
            flushed.remove(to);
            if (fromFlushed)
                flushed.insert(to);
        } else {
            flushed.remove(from);
        }
    }
    if (!versionRecorded)
        faults.append(QStringLiteral("the version is never recorded"));
    if (!journalRemoved)
        faults.append(journal + QStringLiteral(" is never removed"));
    return faults;
}

// What one start of the program did.
struct Run
{
    bool ended = false;
    bool killed = false;
    int exitCode = -1;
    // The dialog's last status text, on a normal end.
    QString status;
    // The file-system changes it made, as the kill library logged them.
    QStringList changes;
    // The same changes with the flushes between them ("- fsync name"), in the order made.
    QStringList steps;
};

// Files that the settings store leaves when a process dies inside its write: its lock and its
// temporary copy. Neither is a file of the update.
QMap<QString, QByteArray> withoutSettingsStoreLeftovers(QMap<QString, QByteArray> entries)
{
    entries.removeIf([](const auto &entry) { return entry.key().startsWith(QLatin1String("settings.ini.")); });
    return entries;
}

// A working directory that holds the program (so the start-up cleanup walks it) and the old
// files, and a service that offers version 2 made of the new files. It remembers the working
// directory as it was when each check arrived, that is after the start's recovery and cleanup.
class UpdateScene final
{
public:
    UpdateScene()
    {
        ready = workDir.isValid() && logs.isValid()
                && QFile::copy(QStringLiteral(TESSARO_INSTALL_PROBE), workDir.filePath(kProgram));
        for (const Target &target : targets()) {
            if (!target.oldContent.isNull())
                workDir.writeFile(target.name, target.oldContent);
            service.route(QStringLiteral("/files/") + target.name, [this, target](const LoggedRequest &) {
                if (target.oldContent.isNull() && killWhileFetching && process) {
                    killWhileFetching = false;
                    process->kill();
                }
                return ServiceReply::bytes("application/octet-stream", target.newContent);
            });
        }
        service.route(kCheckPath, [this](const LoggedRequest &) {
            atChecks.append(workDir.snapshot());
            QStringList entries;
            for (const Target &target : targets()) {
                const qsizetype slash = target.name.lastIndexOf(QLatin1Char('/'));
                entries.append(QStringLiteral(R"({"FilePath":"%1","DownloadURL":"%2/files/%3","SHA256":"%4"})")
                                       .arg(slash < 0 ? QString() : target.name.left(slash), service.baseUrl(), target.name,
                                            QString::fromLatin1(QCryptographicHash::hash(target.newContent, QCryptographicHash::Sha256).toHex())));
            }
            return ServiceReply::json((QStringLiteral(R"({"version":2,"files":[)") + entries.join(QLatin1Char(','))
                                       + QStringLiteral("]}")).toLatin1());
        });
        ready = ready && service.start();
        workDir.setSetting(QString::fromLatin1(Config::kVersion), 1);
        workDir.setSetting(QString::fromLatin1(Config::kCheckForNewVersionUrl),
                           service.baseUrl() + kCheckPath + QStringLiteral("?os="));
        before = workDir.snapshot();
    }

    // Starts the program and waits for its end. killAt: the change before which it is killed
    // (0: none). workingDirectory: where it starts, when not in its own directory.
    Run start(long killAt, bool noExchange = false, bool putBack = false, const QString &workingDirectory = {})
    {
        const QString log = logs.filePath(QStringLiteral("changes-%1.log").arg(++runs));
        const QString output = logs.filePath(QStringLiteral("output-%1.txt").arg(runs));
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(TESSARO_KILL_LIBRARY));
        environment.insert(QStringLiteral("TESSARO_KILL_AT"), QString::number(killAt));
        environment.insert(QStringLiteral("TESSARO_CHANGE_LOG"), log);
        if (noExchange)
            environment.insert(QStringLiteral("TESSARO_NO_EXCHANGE"), QStringLiteral("1"));
        else
            environment.remove(QStringLiteral("TESSARO_NO_EXCHANGE"));
        // The launcher's put-back of the version on probation, in place of a start.
        environment.remove(QLatin1String(Launcher::kModeVariable));
        if (putBack)
            environment.insert(QLatin1String(Launcher::kModeVariable), QLatin1String(Launcher::kPutBackMode));
        child.setProcessEnvironment(environment);
        child.setProgram(workDir.filePath(kProgram));
        child.setWorkingDirectory(workingDirectory.isEmpty() ? workDir.path() : workingDirectory);
        child.setStandardOutputFile(output);
        child.setStandardErrorFile(logs.filePath(QStringLiteral("errors-%1.txt").arg(runs)));
        process = &child;
        child.start();

        Run run;
        // The service answers from this event loop, so the wait spins it.
        run.ended = child.waitForStarted() && QTest::qWaitFor([&] { return child.state() == QProcess::NotRunning; }, kTimeout);
        process = nullptr;
        run.killed = child.exitStatus() == QProcess::CrashExit;
        run.exitCode = child.exitCode();
        QFile status(output);
        if (status.open(QIODevice::ReadOnly))
            run.status = QString::fromUtf8(status.readAll()).trimmed();
        QFile changes(log);
        if (changes.open(QIODevice::ReadOnly)) {
            for (const QString &line : QString::fromUtf8(changes.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                const QString step = comparable(line);
                run.steps.append(step);
                if (!step.startsWith(QLatin1String("- ")))
                    run.changes.append(step);
            }
        }
        return run;
    }

    // Every target holds its old file (or none, when it had none) or its new file; says which
    // does not.
    QString targetNotOldOrNew() const
    {
        for (const Target &target : targets()) {
            const bool exists = QFileInfo::exists(workDir.filePath(target.name));
            const QByteArray content = workDir.readFile(target.name);
            const bool old = target.oldContent.isNull() ? !exists : exists && content == target.oldContent;
            if (!old && !(exists && content == target.newContent))
                return target.name + QStringLiteral(" holds ") + QString::fromLatin1(exists ? content : "nothing");
        }
        return {};
    }

    // The update is installed whole: every target new, its old file set aside, the version
    // recorded, no journal and no staging file left.
    QString notInstalled() const
    {
        QStringList wrong;
        QStringList setAside;
        const QMap<QString, QByteArray> entries = workDir.snapshot();
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            const QString name = QFileInfo(it.key()).fileName();
            if (name.startsWith(QLatin1String(Update::kStagingPrefix)) || name.startsWith(QLatin1String(WorkingCopy::kJournalFile)))
                wrong.append(it.key() + QStringLiteral(" is left"));
            else if (name.startsWith(QLatin1String(Update::kSetAsidePrefix)))
                setAside.append(QString::fromLatin1(it.value()));
        }
        for (const Target &target : targets()) {
            if (workDir.readFile(target.name) != target.newContent)
                wrong.append(target.name + QStringLiteral(" is not new"));
            if (!target.oldContent.isNull() && !setAside.contains(QString::fromLatin1(target.oldContent)))
                wrong.append(target.name + QStringLiteral(": the old file is not set aside"));
        }
        if (QSettings(workDir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat).value(QStringLiteral("version")).toDouble() != 2.0)
            wrong.append(QStringLiteral("version 2 is not recorded"));
        return wrong.join(QStringLiteral(", "));
    }

    // The update is put back whole: every file, directory and set-aside name as before the
    // update, version 1 recorded and version 2 rejected, no probation record left.
    QString notPutBack() const
    {
        QStringList wrong;
        QMap<QString, QByteArray> now = withoutSettingsStoreLeftovers(workDir.snapshot());
        QMap<QString, QByteArray> was = before;
        now.remove(QStringLiteral("settings.ini"));
        was.remove(QStringLiteral("settings.ini"));
        if (now.keys() != was.keys())
            wrong.append(QStringLiteral("names: ") + now.keys().join(QLatin1Char(' ')));
        else if (now != was)
            wrong.append(QStringLiteral("a file's content differs"));
        const QSettings settings(workDir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        if (settings.value(QLatin1String(Config::kVersion)).toDouble() != 1.0)
            wrong.append(QStringLiteral("version 1 is not recorded"));
        if (settings.value(QLatin1String(Config::kRejectedVersion)).toDouble() != 2.0)
            wrong.append(QStringLiteral("version 2 is not rejected"));
        return wrong.join(QStringLiteral(", "));
    }

    TestWorkDir workDir;
    QTemporaryDir logs;
    LocalService service;
    bool ready = false;
    // When set, the program is killed as it asks for the update's new file.
    bool killWhileFetching = false;
    QMap<QString, QByteArray> before;
    QList<QMap<QString, QByteArray>> atChecks;

private:
    QProcess *process = nullptr;
    int runs = 0;
};

} // namespace

// A crash at any instant of an update, in real processes: the program, killed with SIGKILL just
// before each file-system change of the install (and of the recovery after it), leaves every
// target with its old or its new file; the next start puts the old version back before its
// cleanup and its check, and installs the update whole. The same holds for the put-back of a
// version that failed its probation: the next put-back completes it. A power cut also loses what was not
// flushed, which a kill keeps: the same runs record their flushes, and each comes before the
// step that relies on it.
class tst_UpdateCrash : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void crashAtEveryChange_data();
    void crashAtEveryChange();
    void crashDuringRecovery_data();
    void crashDuringRecovery();
    void flushedBeforeReliedOn_data();
    void flushedBeforeReliedOn();
    void crashDuringPutBack_data();
    void crashDuringPutBack();
    void probationKeptFromAnotherDirectory();

private:
    // The changes of a whole update, in order, where the file system swaps (first) and where it
    // cannot (second).
    QStringList installChanges[2];
    // The changes of a start that rolls back an update killed after its version was recorded.
    QStringList recoveryChanges;
    // The same runs with their flushes.
    QStringList installSteps[2];
    QStringList recoverySteps;
    long lastInstallChange = 0;
    // The changes, and the steps, of the put-back of the installed update.
    QStringList putBackChanges;
    QStringList putBackSteps;
};

void tst_UpdateCrash::initTestCase()
{
    for (const bool noExchange : {false, true}) {
        UpdateScene scene;
        QVERIFY(scene.ready);
        const Run run = scene.start(0, noExchange);
        QVERIFY(run.ended);
        QCOMPARE(run.status, QString::fromLatin1(Update::kCompletedText));
        QCOMPARE(scene.notInstalled(), QString());
        installChanges[noExchange] = run.changes;
        installSteps[noExchange] = run.steps;
    }
    // Where a swap works, the install swaps; where it does not, it links.
    QVERIFY(installChanges[false].filter(QStringLiteral(" exchange ")).size() == 2);
    QVERIFY(installChanges[true].filter(QStringLiteral(" exchange ")).isEmpty());
    QVERIFY(!installChanges[true].filter(QStringLiteral(" link ")).isEmpty());

    // The last change of the update removes the journal: killed there, the update is complete
    // but for that.
    lastInstallChange = installChanges[false].size();
    QVERIFY(installChanges[false].last().endsWith(QStringLiteral("unlink ") + QLatin1String(WorkingCopy::kJournalFile)));
    UpdateScene scene;
    QVERIFY(scene.ready);
    QVERIFY(scene.start(lastInstallChange).killed);
    QVERIFY(scene.targetNotOldOrNew().isEmpty());
    const Run recovery = scene.start(0);
    QVERIFY(recovery.ended);
    QCOMPARE(recovery.status, QString::fromLatin1(Update::kCompletedText));
    const qsizetype journalGone = recovery.changes.indexOf(
            QRegularExpression(QStringLiteral("^\\d+ unlink ") + QRegularExpression::escape(QLatin1String(WorkingCopy::kJournalFile)) + QLatin1Char('$')));
    QVERIFY(journalGone > 0);
    recoveryChanges = recovery.changes.mid(0, journalGone + 1);
    recoverySteps = recovery.steps.mid(0, recovery.steps.indexOf(recoveryChanges.last()) + 1);

    // The installed update is on probation; put back, every file is as before.
    UpdateScene probation;
    QVERIFY(probation.ready);
    QCOMPARE(probation.start(0).status, QString::fromLatin1(Update::kCompletedText));
    QVERIFY(QFileInfo::exists(probation.workDir.filePath(QLatin1String(WorkingCopy::kProbationFile))));
    const Run putBack = probation.start(0, false, true);
    QVERIFY(putBack.ended);
    QCOMPARE(putBack.exitCode, 0);
    QCOMPARE(probation.notPutBack(), QString());
    putBackChanges = putBack.changes;
    putBackSteps = putBack.steps;
    QVERIFY(putBackChanges.last().endsWith(QStringLiteral("unlink ") + QLatin1String(WorkingCopy::kProbationFile)));
}

void tst_UpdateCrash::crashAtEveryChange_data()
{
    QTest::addColumn<bool>("noExchange");
    QTest::addColumn<long>("killAt");     // -1: while fetching the files

    QTest::newRow("killed while fetching the files") << false << -1L;
    for (const bool noExchange : {false, true}) {
        const QStringList &changes = installChanges[noExchange];
        for (qsizetype i = 0; i < changes.size(); ++i) {
            const QString name = QStringLiteral("%1, before %2").arg(noExchange ? QStringLiteral("no swap") : QStringLiteral("swap"), changes.at(i));
            QTest::newRow(qPrintable(name)) << noExchange << long(i + 1);
        }
    }
}

void tst_UpdateCrash::crashAtEveryChange()
{
    QFETCH(bool, noExchange);
    QFETCH(long, killAt);

    UpdateScene scene;
    QVERIFY(scene.ready);
    scene.killWhileFetching = killAt < 0;
    const Run crashed = scene.start(qMax(0L, killAt), noExchange);
    QVERIFY(crashed.ended);
    QVERIFY(crashed.killed);
    if (killAt > 0)
        QCOMPARE(crashed.changes, installChanges[noExchange].mid(0, killAt - 1));
    QCOMPARE(scene.targetNotOldOrNew(), QString());

    // The next start finds the old version when it checks: every target, the version, the
    // set-aside and staging names and the directories as they were before the update.
    const Run next = scene.start(0, noExchange);
    QVERIFY(next.ended);
    QVERIFY(!next.killed);
    QCOMPARE(scene.atChecks.size(), 2);
    QCOMPARE(withoutSettingsStoreLeftovers(scene.atChecks.last()).keys(), scene.before.keys());
    QCOMPARE(withoutSettingsStoreLeftovers(scene.atChecks.last()), scene.before);
    // ... and installs the update it is offered again.
    QCOMPARE(next.status, QString::fromLatin1(Update::kCompletedText));
    QCOMPARE(scene.notInstalled(), QString());
}

void tst_UpdateCrash::flushedBeforeReliedOn_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("lastRecord");
    QTest::newRow("install, swap") << installSteps[false] << QString::fromLatin1(WorkingCopy::kJournalFile);
    QTest::newRow("install, no swap") << installSteps[true] << QString::fromLatin1(WorkingCopy::kJournalFile);
    QTest::newRow("recovery after the version was recorded") << recoverySteps << QString::fromLatin1(WorkingCopy::kJournalFile);
    QTest::newRow("put-back of the version on probation") << putBackSteps << QString::fromLatin1(WorkingCopy::kProbationFile);
}

// A kill keeps what the kernel has not yet written, a power cut does not: each step that a later
// one relies on is flushed to the disk first.
void tst_UpdateCrash::flushedBeforeReliedOn()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, lastRecord);
    QCOMPARE(unflushed(steps, lastRecord).join(QStringLiteral("; ")), QString());
}

void tst_UpdateCrash::crashDuringRecovery_data()
{
    QTest::addColumn<long>("killAt");
    for (qsizetype i = 0; i < recoveryChanges.size(); ++i)
        QTest::newRow(qPrintable(QStringLiteral("recovery killed before ") + recoveryChanges.at(i))) << long(i + 1);
}

void tst_UpdateCrash::crashDuringRecovery()
{
    QFETCH(long, killAt);

    UpdateScene scene;
    QVERIFY(scene.ready);
    QVERIFY(scene.start(lastInstallChange).killed);
    const Run recovering = scene.start(killAt);
    QVERIFY(recovering.ended);
    QVERIFY(recovering.killed);
    QCOMPARE(recovering.changes, recoveryChanges.mid(0, killAt - 1));
    QCOMPARE(scene.targetNotOldOrNew(), QString());

    const Run next = scene.start(0);
    QVERIFY(next.ended);
    QCOMPARE(scene.atChecks.size(), 2);
    QCOMPARE(withoutSettingsStoreLeftovers(scene.atChecks.last()).keys(), scene.before.keys());
    QCOMPARE(withoutSettingsStoreLeftovers(scene.atChecks.last()), scene.before);
    QCOMPARE(next.status, QString::fromLatin1(Update::kCompletedText));
    QCOMPARE(scene.notInstalled(), QString());
}

void tst_UpdateCrash::crashDuringPutBack_data()
{
    QTest::addColumn<long>("killAt");
    for (qsizetype i = 0; i < putBackChanges.size(); ++i)
        QTest::newRow(qPrintable(QStringLiteral("put-back killed before ") + putBackChanges.at(i))) << long(i + 1);
}

// The launcher's put-back of a version that failed its probation, killed before each of its
// changes: every target holds one of its two files, and the next put-back completes it.
void tst_UpdateCrash::crashDuringPutBack()
{
    QFETCH(long, killAt);

    UpdateScene scene;
    QVERIFY(scene.ready);
    QCOMPARE(scene.start(0).status, QString::fromLatin1(Update::kCompletedText));
    const Run killed = scene.start(killAt, false, true);
    QVERIFY(killed.ended);
    QVERIFY(killed.killed);
    QCOMPARE(killed.changes, putBackChanges.mid(0, killAt - 1));
    QCOMPARE(scene.targetNotOldOrNew(), QString());

    const Run next = scene.start(0, false, true);
    QVERIFY(next.ended);
    QVERIFY(!next.killed);
    QCOMPARE(next.exitCode, 0);
    QCOMPARE(scene.notPutBack(), QString());
}

// The files set aside by a version on probation stay however the program is started: from
// another working directory, whose record names none of them, the start-up cleanup of the
// program's own directory still keeps those that directory's record names.
void tst_UpdateCrash::probationKeptFromAnotherDirectory()
{
    UpdateScene scene;
    QVERIFY(scene.ready);
    QCOMPARE(scene.start(0).status, QString::fromLatin1(Update::kCompletedText));
    const QStringList setAside = QDir(scene.workDir.path()).entryList({QStringLiteral("_old_*")}, QDir::Files);
    QVERIFY(!setAside.isEmpty());

    // Elsewhere the installed version is up to date, so the check there changes nothing.
    TestWorkDir elsewhere;
    elsewhere.setSetting(QString::fromLatin1(Config::kVersion), 2);
    elsewhere.setSetting(QString::fromLatin1(Config::kCheckForNewVersionUrl),
                         scene.service.baseUrl() + kCheckPath + QStringLiteral("?os="));
    const Run run = scene.start(0, false, false, elsewhere.path());
    QVERIFY(run.ended);
    QVERIFY(!run.killed);
    QCOMPARE(QDir(scene.workDir.path()).entryList({QStringLiteral("_old_*")}, QDir::Files), setAside);
}

QTEST_GUILESS_MAIN(tst_UpdateCrash)
#include "tst_updatecrash.moc"
