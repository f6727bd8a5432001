#include "support/testworkdir.h"

#include "config/configkeys.h"
#include "localservice.h"
#include "update/updateconstants.h"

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
// - the journal's content is flushed before it takes its name, and its directory before the next
//   change relies on it;
// - every directory whose entries changed is flushed before the version is recorded (settings.ini
//   changes), and again before the journal is removed, by when settings.ini is flushed as well.
QStringList unflushed(const QStringList &lines)
{
    const QString journal = QLatin1String(Update::kJournalFile);
    const QString settings = QLatin1String(Config::kSettingsFile);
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
        if (to == journal) {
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
        faults.append(QStringLiteral("the journal is never removed"));
    return faults;
}

// What one start of the program did.
struct Run
{
    bool ended = false;
    bool killed = false;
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
    // (0: none).
    Run start(long killAt, bool noExchange = false)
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
        child.setProcessEnvironment(environment);
        child.setProgram(workDir.filePath(kProgram));
        child.setWorkingDirectory(workDir.path());
        child.setStandardOutputFile(output);
        child.setStandardErrorFile(logs.filePath(QStringLiteral("errors-%1.txt").arg(runs)));
        process = &child;
        child.start();

        Run run;
        // The service answers from this event loop, so the wait spins it.
        run.ended = child.waitForStarted() && QTest::qWaitFor([&] { return child.state() == QProcess::NotRunning; }, kTimeout);
        process = nullptr;
        run.killed = child.exitStatus() == QProcess::CrashExit;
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
            if (name.startsWith(QLatin1String(Update::kStagingPrefix)) || name.startsWith(QLatin1String(Update::kJournalFile)))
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
// cleanup and its check, and installs the update whole. A power cut also loses what was not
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
    QVERIFY(installChanges[false].last().endsWith(QStringLiteral("unlink ") + QLatin1String(Update::kJournalFile)));
    UpdateScene scene;
    QVERIFY(scene.ready);
    QVERIFY(scene.start(lastInstallChange).killed);
    QVERIFY(scene.targetNotOldOrNew().isEmpty());
    const Run recovery = scene.start(0);
    QVERIFY(recovery.ended);
    QCOMPARE(recovery.status, QString::fromLatin1(Update::kCompletedText));
    const qsizetype journalGone = recovery.changes.indexOf(
            QRegularExpression(QStringLiteral("^\\d+ unlink ") + QRegularExpression::escape(QLatin1String(Update::kJournalFile)) + QLatin1Char('$')));
    QVERIFY(journalGone > 0);
    recoveryChanges = recovery.changes.mid(0, journalGone + 1);
    recoverySteps = recovery.steps.mid(0, recovery.steps.indexOf(recoveryChanges.last()) + 1);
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
    QTest::newRow("install, swap") << installSteps[false];
    QTest::newRow("install, no swap") << installSteps[true];
    QTest::newRow("recovery after the version was recorded") << recoverySteps;
}

// A kill keeps what the kernel has not yet written, a power cut does not: each step that a later
// one relies on is flushed to the disk first.
void tst_UpdateCrash::flushedBeforeReliedOn()
{
    QFETCH(QStringList, steps);
    QCOMPARE(unflushed(steps).join(QStringLiteral("; ")), QString());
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

QTEST_GUILESS_MAIN(tst_UpdateCrash)
#include "tst_updatecrash.moc"
