#include "support/debuglog.h"
#include "support/testworkdir.h"

#include "config/configkeys.h"
#include "update/installjournal.h"
#include "update/probationrecord.h"
#include "update/updateconstants.h"
#include "core/workingcopy.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QtTest>

#include <cerrno>
#include <cstring>

namespace {

const QString kRecord = QString::fromLatin1(WorkingCopy::kProbationFile);

QByteArray sha256(const QByteArray &content)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
}

QJsonObject readRecord(const TestWorkDir &workDir)
{
    return QJsonDocument::fromJson(workDir.readFile(kRecord)).object();
}

} // namespace

// The record of a version on probation: which records a program may use, and the put-back of
// the version it describes, against real files in a temporary working directory. (The put-back
// cut short at every step, and the whole road through the launcher, are tested with real
// processes in tst_updatecrash and tst_probation.)
class tst_ProbationRecord : public QObject
{
    Q_OBJECT

private slots:
    void whichRecordsAreUsed_data();
    void whichRecordsAreUsed();
    void putBackLeavesWhatChangedSince();
    void provedVersionLeavesNothing();
    void failedPutBackSaysWhy();
    void hostileJournalTouchesNothingOutside_data();
    void hostileJournalTouchesNothingOutside();
};

void tst_ProbationRecord::whichRecordsAreUsed_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("refusal");       // empty: the record is used
    QTest::addColumn<bool>("keepsEverything");  // the start-up cleanup leaves every set-aside file alone
    QTest::addColumn<bool>("removed");          // the start-up removes the record

    const QByteArray files = R"("files":[{"target":"tessaro-shell","setAside":"_old_101500_tessaro-shell","sha256":"ab"}])";
    QTest::newRow("this program's format") << QByteArray(R"({"format":1,"compatibleFormat":1,"version":5,)" + files + "}")
                                           << "" << false << false;
    QTest::newRow("newer format whose members this program knows suffice")
            << QByteArray(R"({"format":4,"compatibleFormat":1,"version":5,"signedBy":"service",)" + files + "}") << "" << false << false;
    QTest::newRow("newer format that needs a newer program")
            << QByteArray(R"({"format":4,"compatibleFormat":3,"version":5,)" + files + "}")
            << "format 4 needs a program that knows format 3 or newer, this one knows format 1" << true << false;
    QTest::newRow("newer format that says nothing of its readers")
            << QByteArray(R"({"format":2,"version":5,)" + files + "}") << "format 2 needs a program that knows format 2" << true << false;
    QTest::newRow("no record") << QByteArray("{\"format\":1,\"vers") << "not a record" << false << true;
    QTest::newRow("no version") << QByteArray(R"({"format":1,)" + files + "}") << "no version" << false << true;
    QTest::newRow("a target outside the working directory")
            << QByteArray(R"({"format":1,"version":5,"files":[{"target":"../../.bashrc","setAside":"","sha256":""}]})")
            << "outside the working directory" << false << true;
    QTest::newRow("a set-aside name outside the working directory")
            << QByteArray(R"({"format":1,"version":5,"files":[{"target":"a","setAside":"/etc/passwd","sha256":""}]})")
            << "outside the working directory" << false << true;
    QTest::newRow("a directory outside the working directory")
            << QByteArray(R"({"format":1,"version":5,"files":[],"createdDirectories":["x/../.."]})")
            << "outside the working directory" << false << true;
}

// A record of a newer format is used by the members this program knows when the record says
// they suffice, and its other members survive a write of this program; otherwise it is refused
// with the reason, and the cleanup keeps every set-aside file for the newer program. A record
// that is none at all, or names a path outside the working directory, is never acted on.
void tst_ProbationRecord::whichRecordsAreUsed()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, refusal);
    QFETCH(bool, keepsEverything);
    QFETCH(bool, removed);

    TestWorkDir workDir;
    QVERIFY(workDir.isValid());
    const QString root = QDir::currentPath();
    workDir.writeFile(kRecord, record);
    // Cut short while the record was being written: never in effect.
    workDir.writeFile(kRecord + QLatin1String(WorkingCopy::kPendingSuffix), "{\"format\":1,");

    const Result<std::optional<ProbationRecord>> read = ProbationRecord::load(root);
    QCOMPARE(read.ok(), refusal.isEmpty());
    QVERIFY2(read.error().contains(refusal), qPrintable(read.error()));
    std::optional<ProbationRecord> loaded = read.valueOr(std::nullopt);
    QCOMPARE(loaded.has_value(), refusal.isEmpty());

    const DebugLog debugLog;
    const std::optional<QStringList> kept = ProbationRecord::keptFiles(root);
    QCOMPARE(!kept.has_value(), keepsEverything);
    QVERIFY(!QFileInfo::exists(workDir.filePath(kRecord + QLatin1String(WorkingCopy::kPendingSuffix))));
    QCOMPARE(QFileInfo::exists(workDir.filePath(kRecord)), !removed);
    if (!refusal.isEmpty())
        QVERIFY2(debugLog.has({refusal}), qPrintable(debugLog.lines().join(QLatin1Char('\n'))));
    if (!loaded)
        return;
    QCOMPARE(*kept, QStringList{root + QStringLiteral("/_old_101500_tessaro-shell")});

    ++loaded->windowsShown;
    const Result<> saved = loaded->save();
    QVERIFY2(saved, qPrintable(saved.error()));
    QJsonObject written = readRecord(workDir);
    QJsonObject expected = QJsonDocument::fromJson(record).object();
    QCOMPARE(written.value(QStringLiteral("windowsShown")).toInt(), 1);
    for (const QString &member : expected.keys())
        QCOMPARE(written.value(member), expected.value(member));
    // One member of the top level a line, as the launcher reads and changes it.
    QVERIFY2(workDir.readFile(kRecord).contains("\n    \"failedStarts\": 0,\n"), workDir.readFile(kRecord).constData());
}

// Targets that still hold the update's file get their previous file back; one changed since
// stays as it is. Added files go, and so do the directories the update made, unless something
// else is in them. The version returns only while it is still the failed one.
void tst_ProbationRecord::putBackLeavesWhatChangedSince()
{
    TestWorkDir workDir;
    QVERIFY(workDir.isValid());
    const QString root = QDir::currentPath();
    workDir.setSetting(QString::fromLatin1(Config::kVersion), 3);
    workDir.writeFile(QStringLiteral("tool.so"), "new tool");
    workDir.writeFile(QStringLiteral("_old_101500_tool.so"), "old tool");
    workDir.writeFile(QStringLiteral("notes.txt"), "changed by hand since the install");
    workDir.writeFile(QStringLiteral("_old_101500_notes.txt"), "old notes");
    workDir.writeFile(QStringLiteral("plugins/extra.pak"), "new extra");
    workDir.writeFile(QStringLiteral("data/new/table.bin"), "new table");
    workDir.writeFile(QStringLiteral("data/new/mine.txt"), "not the update's");

    ProbationRecord record(root);
    record.version = 5;
    record.previousVersion = QStringLiteral("4");
    record.files = {{root + QStringLiteral("/tool.so"), root + QStringLiteral("/_old_101500_tool.so"), sha256("new tool")},
                    {root + QStringLiteral("/notes.txt"), root + QStringLiteral("/_old_101500_notes.txt"), sha256("new notes")},
                    {root + QStringLiteral("/plugins/extra.pak"), QString(), sha256("new extra")},
                    {root + QStringLiteral("/data/new/table.bin"), QString(), sha256("new table")}};
    record.createdDirectories = {root + QStringLiteral("/plugins"), root + QStringLiteral("/data"), root + QStringLiteral("/data/new")};
    const Result<> saved = record.save();
    QVERIFY2(saved, qPrintable(saved.error()));

    const Result<std::optional<ProbationRecord>> loaded = ProbationRecord::load(root);
    QVERIFY2(loaded && loaded.value(), qPrintable(loaded.error()));
    const Result<> putBack = loaded.value()->putBack();
    QVERIFY2(putBack, qPrintable(putBack.error()));

    QCOMPARE(workDir.readFile(QStringLiteral("tool.so")), QByteArray("old tool"));
    QCOMPARE(workDir.readFile(QStringLiteral("notes.txt")), QByteArray("changed by hand since the install"));
    QStringList left = workDir.snapshot().keys();
    left.removeAll(QStringLiteral("settings.ini"));
    QCOMPARE(left, (QStringList{"_old_101500_notes.txt", "data", "data/new", "data/new/mine.txt", "notes.txt", "tool.so"}));
    const QSettings settings(workDir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    // Someone recorded version 3 since: it stays.
    QCOMPARE(settings.value(QLatin1String(Config::kVersion)).toString(), QStringLiteral("3"));
    QCOMPARE(settings.value(QLatin1String(Config::kRejectedVersion)).toDouble(), 5.0);
}

// Once the version has proved itself, the record and the files it kept are gone.
void tst_ProbationRecord::provedVersionLeavesNothing()
{
    TestWorkDir workDir;
    QVERIFY(workDir.isValid());
    const QString root = QDir::currentPath();
    workDir.writeFile(QStringLiteral("lib/tool.so"), "new tool");
    workDir.writeFile(QStringLiteral("lib/_old_101500_tool.so"), "old tool");
    ProbationRecord record(root);
    record.version = 5;
    record.files = {{root + QStringLiteral("/lib/tool.so"), root + QStringLiteral("/lib/_old_101500_tool.so"), sha256("new tool")}};
    const Result<> saved = record.save();
    QVERIFY2(saved, qPrintable(saved.error()));

    const Result<> ended = record.end();
    QVERIFY2(ended, qPrintable(ended.error()));
    QCOMPARE(workDir.snapshot().keys(), (QStringList{"lib", "lib/tool.so"}));
}

// A step of the put-back that the file system refuses: the failure names the file and the
// system's reason, and the record stays for the next try.
void tst_ProbationRecord::failedPutBackSaysWhy()
{
    TestWorkDir workDir;
    QVERIFY(workDir.isValid());
    const QString root = QDir::currentPath();
    workDir.writeFile(QStringLiteral("lib/tool.so"), "new tool");
    // A directory under the set-aside name cannot take the place of the file.
    QVERIFY(QDir(root).mkpath(QStringLiteral("lib/_old_101500_tool.so")));
    ProbationRecord record(root);
    record.version = 5;
    record.files = {{root + QStringLiteral("/lib/tool.so"), root + QStringLiteral("/lib/_old_101500_tool.so"), sha256("new tool")}};
    const Result<> saved = record.save();
    QVERIFY2(saved, qPrintable(saved.error()));

    const Result<> putBack = record.putBack();
    QVERIFY(!putBack);
    QCOMPARE(putBack.error(), QStringLiteral("lib/tool.so: ") + QString::fromLocal8Bit(std::strerror(ENOTDIR)));
    QCOMPARE(workDir.readFile(QStringLiteral("lib/tool.so")), QByteArray("new tool"));
    QVERIFY(QFileInfo::exists(workDir.filePath(kRecord)));
}

void tst_ProbationRecord::hostileJournalTouchesNothingOutside_data()
{
    // $OUT: a directory outside the working directory, reached with "../" from it.
    QTest::addColumn<QByteArray>("files");
    QTest::addColumn<QByteArray>("directories");

    QTest::newRow("a target outside the working directory")
            << QByteArray(R"([{"target":"$OUT/victim.txt","staged":"_old_download_x","setAside":"_old_101500_x","newFile":"0"}])")
            << QByteArray("[]");
    QTest::newRow("a staged file outside the working directory")
            << QByteArray(R"([{"target":"x","staged":"$OUT/victim.txt","setAside":"","newFile":"0"}])") << QByteArray("[]");
    QTest::newRow("a set-aside name outside the working directory")
            << QByteArray(R"([{"target":"x","staged":"_old_download_x","setAside":"$OUT/victim.txt","newFile":"0"}])")
            << QByteArray("[]");
    QTest::newRow("a directory outside the working directory")
            << QByteArray("[]") << QByteArray(R"(["$OUT/empty"])");
}

// The start's recovery never acts on an install journal that names a path outside the working
// directory (written by hand, or by something hostile): it is removed, and nothing outside nor
// inside changes.
void tst_ProbationRecord::hostileJournalTouchesNothingOutside()
{
    QFETCH(QByteArray, files);
    QFETCH(QByteArray, directories);

    TestWorkDir workDir;
    QVERIFY(workDir.isValid());
    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    QVERIFY(QDir(outside.path()).mkdir(QStringLiteral("empty")));
    {
        QFile victim(outside.filePath(QStringLiteral("victim.txt")));
        QVERIFY(victim.open(QIODevice::WriteOnly));
        QVERIFY(victim.write("someone else's") > 0);
    }
    const auto snapshotOutside = [&outside] {
        QMap<QString, QByteArray> entries;
        QDirIterator walk(outside.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        while (walk.hasNext()) {
            const QFileInfo entry = walk.nextFileInfo();
            QFile file(entry.filePath());
            entries.insert(entry.fileName(), entry.isDir() ? QByteArray("<dir>")
                                                           : (file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray()));
        }
        return entries;
    };
    const QString root = QDir::currentPath();
    const QByteArray out = QDir(root).relativeFilePath(outside.path()).toUtf8();
    QVERIFY2(out.startsWith("../"), out.constData());
    workDir.setSetting(QString::fromLatin1(Config::kVersion), 2);
    workDir.writeFile(QStringLiteral("x"), "new x");
    workDir.writeFile(QStringLiteral("_old_download_x"), "staged x");
    workDir.writeFile(QStringLiteral("_old_101500_x"), "old x");
    QByteArray journal = QByteArray(R"({"version":2,"previousVersion":"1","createdDirectories":)") + directories
            + R"(,"files":)" + files + "}";
    workDir.writeFile(QString::fromLatin1(WorkingCopy::kJournalFile), journal.replace("$OUT", out));
    QMap<QString, QByteArray> before = workDir.snapshot();
    before.remove(QString::fromLatin1(WorkingCopy::kJournalFile));
    const QMap<QString, QByteArray> beforeOutside = snapshotOutside();

    const DebugLog debugLog;
    InstallJournal::recover();

    QVERIFY2(debugLog.has({QStringLiteral("outside the working directory")}), qPrintable(debugLog.lines().join(QLatin1Char('\n'))));
    QCOMPARE(snapshotOutside(), beforeOutside);
    QCOMPARE(workDir.snapshot(), before);
}

QTEST_GUILESS_MAIN(tst_ProbationRecord)
#include "tst_probationrecord.moc"
