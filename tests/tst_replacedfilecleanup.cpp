/*
 * Runs ReplacedFileCleanup::run on directory trees built for the purpose and checks which files
 * are still there afterwards. The table-driven test plants one file per row beside a neighbour and
 * compares its existence with the row's verdict. The other two tests use symbolic links: once as a
 * way out of the tree, once as a second spelling of the root in the list of files to keep. Each
 * test makes its own temporary directories, so the tests share no state and may run in any order.
 */
#include "update/replacedfilecleanup.h"

#include <QtTest>

// Removal of set-aside files below the program's directory at start-up.
class tst_ReplacedFileCleanup : public QObject
{
    Q_OBJECT

private slots:
    void removesSetAsideFiles_data();
    void removesSetAsideFiles();
    void doesNotFollowLinksOutOfTheTree();
    void leavesKeptFilesAlone();
};

// The path is relative to the root, and kept is what QFileInfo::exists must say after the run. The
// last component of the path decides: in _old_data/keep.txt only the directory carries the prefix,
// so the file stays, while a/b/c/d/_old_x goes although it lies four levels down.
void tst_ReplacedFileCleanup::removesSetAsideFiles_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("kept");

    QTest::newRow("_old_ file in a subdirectory removed") << "plugins/_old_140307_tool.dll" << false;
    QTest::newRow("_old_ file at the top removed") << "_old_090000_tessaro-shell" << false;
    QTest::newRow("deep _old_ file removed") << "a/b/c/d/_old_x" << false;
    QTest::newRow("_old_ file no update made removed") << "_old_notes.txt" << false;
    QTest::newRow("staging file of an interrupted update removed") << "lib/_old_download_tool.dll" << false;
    QTest::newRow("prefix not at the start: tool_old_.dll kept") << "plugins/tool_old_.dll" << true;
    QTest::newRow("prefix inside the name: x_old_y.txt kept") << "x_old_y.txt" << true;
    QTest::newRow("other case: _OLD_notes.txt kept") << "_OLD_notes.txt" << true;
    QTest::newRow("_old_ file in directory _old_data removed") << "_old_data/_old_1.txt" << false;
    QTest::newRow("other file in directory _old_data kept") << "_old_data/keep.txt" << true;
    // The file name alone would have this one removed; it stays only because of the hidden
    // directory above it.
    QTest::newRow("hidden directory not entered") << ".cache/_old_x" << true;
}

void tst_ReplacedFileCleanup::removesSetAsideFiles()
{
    QFETCH(QString, path);
    QFETCH(bool, kept);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString file = root.filePath(path);
    // Opening a file for writing does not create missing directories, so a/b/c/d has to exist
    // first.
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write("content");
    out.close();
    // A neighbour that must always stay.
    QFile neighbour(root.filePath(QStringLiteral("settings.ini")));
    QVERIFY(neighbour.open(QIODevice::WriteOnly));
    neighbour.close();

    ReplacedFileCleanup::run(root.path());

    QCOMPARE(QFileInfo::exists(file), kept);
    QVERIFY(QFileInfo(QFileInfo(file).absolutePath()).isDir()); // directories are never removed
    QVERIFY(QFileInfo::exists(neighbour.fileName()));
}

void tst_ReplacedFileCleanup::doesNotFollowLinksOutOfTheTree()
{
    QTemporaryDir root;
    QTemporaryDir outside;
    QVERIFY(root.isValid() && outside.isValid());
    // The name carries the prefix on purpose: entering either link below would remove the file.
    const QString outsideFile = outside.filePath(QStringLiteral("_old_120000_shared.dll"));
    QFile out(outsideFile);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.close();
    QVERIFY(QFile::link(outside.path(), root.filePath(QStringLiteral("shared"))));
    // A link named like a set-aside file that points to a directory is no file either.
    QVERIFY(QFile::link(outside.path(), root.filePath(QStringLiteral("_old_linked"))));

    ReplacedFileCleanup::run(root.path());

    QVERIFY(QFileInfo::exists(outsideFile));
    // isSymLink asks about the link itself, not its target, so this shows that the link was left
    // in place.
    QVERIFY(QFileInfo(root.filePath(QStringLiteral("shared"))).isSymLink());
    QVERIFY(QFileInfo(root.filePath(QStringLiteral("_old_linked"))).isSymLink());
}

// The files that a version on probation keeps stay, however the path to them is written: the
// program's directory named directly, the kept files through a link to it.
void tst_ReplacedFileCleanup::leavesKeptFilesAlone()
{
    QTemporaryDir root;
    QTemporaryDir other;
    QVERIFY(root.isValid() && other.isValid());
    // The kept paths are spelled through this link, so copy/lib/_old_101500_lib.so and the file
    // below root are one file under two names. Comparing the paths as plain text would miss that
    // and remove the file.
    const QString linked = other.filePath(QStringLiteral("copy"));
    QVERIFY(QFile::link(root.path(), linked));
    for (const QString &name : {QStringLiteral("_old_101500_tessaro-shell"), QStringLiteral("lib/_old_101500_lib.so"),
                                QStringLiteral("_old_090000_tessaro-shell")}) {
        QVERIFY(QDir().mkpath(QFileInfo(root.filePath(name)).absolutePath()));
        QFile file(root.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    // The last entry names a file that does not exist; it must not keep the others from being
    // honoured.
    ReplacedFileCleanup::run(root.path(), {linked + QStringLiteral("/_old_101500_tessaro-shell"),
                                           linked + QStringLiteral("/lib/_old_101500_lib.so"),
                                           linked + QStringLiteral("/_old_never_there")});

    QVERIFY(QFileInfo::exists(root.filePath(QStringLiteral("_old_101500_tessaro-shell"))));
    QVERIFY(QFileInfo::exists(root.filePath(QStringLiteral("lib/_old_101500_lib.so"))));
    // Set aside by an update whose probation is over.
    QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("_old_090000_tessaro-shell"))));
}

QTEST_GUILESS_MAIN(tst_ReplacedFileCleanup)
#include "tst_replacedfilecleanup.moc"
