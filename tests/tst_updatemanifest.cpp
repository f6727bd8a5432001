/*
 * Feeds answer texts to UpdateManifest::read and compares the outcome with the version that
 * InstalledVersion::read finds in settings.ini, without network or dialog. Each data row gets a
 * fresh TestWorkDir. The row's settings must be on disk before the installed version is read, and
 * the parsed files are flattened into FileRows so that one QCOMPARE covers content and order.
 */
#include "support/testworkdir.h"
#include "update/installedversion.h"
#include "update/updatemanifest.h"

#include <QtTest>

using FileRows = QList<QStringList>; // FilePath, DownloadURL

Q_DECLARE_METATYPE(FileRows)

// Reading the service's answer to an update check and comparing its version with the installed one.
class tst_UpdateManifest : public QObject
{
    Q_OBJECT

private slots:
    void readsAnswer_data();
    void readsAnswer();
};

void tst_UpdateManifest::readsAnswer_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("newer");
    QTest::addColumn<FileRows>("files");

    const FileRows one{{"plugins", "http://h/tool.dll"}};
    const QString files = QString::fromLatin1(R"("files":[{"FilePath":"plugins","DownloadURL":"http://h/tool.dll"}])");

    QTest::newRow("1 offered, none installed") << QByteArray() << "{\"version\":1," + files + "}" << true << one;
    QTest::newRow("equal versions") << QByteArray("[General]\nversion=1.5\n") << "{\"version\":1.5," + files + "}" << false << one;
    // JSON reads 1.10 as the number 1.1, and 1.1 is below 1.9. Versions compare as decimal
    // numbers, not part by part, where 10 would beat 9.
    QTest::newRow("1.10 is lower than 1.9") << QByteArray("[General]\nversion=1.9\n") << "{\"version\":1.10," + files + "}" << false << one;
    QTest::newRow("2 as a string") << QByteArray("[General]\nversion=1\n") << "{\"version\":\"2\"," + files + "}" << true << one;
    // A version left out counts as 0: not newer than nothing installed here, but newer than -1 in
    // the next row.
    QTest::newRow("version missing") << QByteArray() << "{" + files + "}" << false << one;
    QTest::newRow("version missing, installed below 0") << QByteArray("[General]\nversion=-1\n") << "{" + files + "}" << true << one;
    // Text that is no number does not fall back to 0, or it would be newer than the installed -1.
    QTest::newRow("version not a number") << QByteArray("[General]\nversion=-1\n") << "{\"version\":\"two\"," + files + "}" << false << one;
    QTest::newRow("version true") << QByteArray("[General]\nversion=-1\n") << "{\"version\":true," + files + "}" << false << one;
    QTest::newRow("installed version not a number counts as 0") << QByteArray("[General]\nversion=abc\n") << "{\"version\":0.5," + files + "}" << true << one;

    QTest::newRow("files missing") << QByteArray() << R"({"version":2})" << true << FileRows();
    QTest::newRow("files not an array") << QByteArray() << R"({"version":2,"files":{"FilePath":"","DownloadURL":"http://h/a"}})" << true << FileRows();
    // Of the five elements the fourth alone has a usable address. The others have none, an empty
    // one, a plain string instead of an object, and null.
    QTest::newRow("elements without DownloadURL skipped")
            << QByteArray()
            << R"({"version":2,"files":[{"FilePath":"a"},{"FilePath":"b","DownloadURL":""},"http://h/x",{"DownloadURL":"http://h/c"},{"DownloadURL":null}]})"
            << true << FileRows{{"", "http://h/c"}};
    // Numbers become their text: 7 gives "7", 42 gives "42". Reading does not judge whether "42"
    // is an address.
    QTest::newRow("numbers for FilePath and DownloadURL")
            << QByteArray() << R"({"version":2,"files":[{"FilePath":7,"DownloadURL":"http://h/a"},{"FilePath":1.5,"DownloadURL":42}]})"
            << true << FileRows{{"7", "http://h/a"}, {"1.5", "42"}};
    QTest::newRow("answer order kept")
            << QByteArray() << R"({"version":2,"files":[{"DownloadURL":"http://h/z"},{"DownloadURL":"http://h/a"}]})"
            << true << FileRows{{"", "http://h/z"}, {"", "http://h/a"}};
    QTest::newRow("not JSON") << QByteArray() << "<html>Service Unavailable</html>" << false << FileRows();
    QTest::newRow("top level an array") << QByteArray() << R"([{"version":2}])" << false << FileRows();
    QTest::newRow("empty answer") << QByteArray() << "" << false << FileRows();
}

void tst_UpdateManifest::readsAnswer()
{
    QFETCH(QByteArray, settings);
    QFETCH(QString, answer);
    QFETCH(bool, newer);
    QFETCH(FileRows, files);

    TestWorkDir workDir;
    QVERIFY(workDir.isValid());
    // Rows with empty settings leave settings.ini unwritten, and the last comparison then expects
    // it still to read as empty.
    if (!settings.isEmpty())
        workDir.writeSettingsFile(settings);

    const UpdateManifest manifest = UpdateManifest::read(answer);
    QCOMPARE(manifest.isNewerThan(InstalledVersion::read()), newer);
    FileRows read;
    for (const UpdateFile &file : manifest.files)
        read.append({file.filePath, file.downloadUrl});
    QCOMPARE(read, files);
    // Reading writes nothing.
    QCOMPARE(workDir.settingsFile(), settings);
}

QTEST_GUILESS_MAIN(tst_UpdateManifest)
#include "tst_updatemanifest.moc"
