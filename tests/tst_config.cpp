#include "config/configkeys.h"
#include "support/testworkdir.h"

#include "servicebaseurl.h"

#include <QtTest>

// The readers of settings.ini: defaults for missing, empty and unreadable values, and a file
// that no reader ever writes.
class tst_Config : public QObject
{
    Q_OBJECT

private slots:
    void readers_data();
    void readers();
};

void tst_Config::readers_data()
{
    QTest::addColumn<QByteArray>("file");          // settings.ini content; null = no file
    QTest::addColumn<QString>("startPage");
    QTest::addColumn<QString>("checkPrefix");

    const QString base = QStringLiteral(TESSARO_SERVICE_BASE_URL);
    const QString login = base + QStringLiteral("/accounts/login");
    const QString check = base + QStringLiteral("/updates/checkForUpdates?os=");

    QTest::newRow("no file") << QByteArray() << login << check;
    QTest::newRow("keys absent") << QByteArray("[General]\nversion=1.5\n") << login << check;
    QTest::newRow("keys empty") << QByteArray("[General]\nmainUrl=\ncheckForNewVersionUrl=\n")
                                << login << check;
    QTest::newRow("keys set")
            << QByteArray("[General]\nmainUrl=http://shop.example:81/start?a=1\n"
                          "checkForNewVersionUrl=https://shop.example/check\n")
            << QStringLiteral("http://shop.example:81/start?a=1")
            << QStringLiteral("https://shop.example/check");
    QTest::newRow("malformed url kept as written")
            << QByteArray("[General]\nmainUrl=\"http://[not a host/x\"\n")
            << QStringLiteral("http://[not a host/x") << check;
    QTest::newRow("garbage lines")
            << QByteArray("\x01\x02 not ini at all\n[[[\n=novalue\nmainUrl\n\xff\xfe\n[General\n"
                          "checkForNewVersionUrl\n;comment\n")
            << login << check;
    QTest::newRow("keys in another group")
            << QByteArray("[Other]\nmainUrl=http://elsewhere.example/\n") << login << check;
}

void tst_Config::readers()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, startPage);
    QFETCH(QString, checkPrefix);

    TestWorkDir dir;
    QVERIFY(dir.isValid());
    if (!file.isNull())
        dir.writeSettingsFile(file);

    QCOMPARE(Config::startPageUrl(), startPage);
    QCOMPARE(Config::checkForNewVersionUrlPrefix(), checkPrefix);

    // Readers never write: a missing file stays missing, an existing one byte-identical.
    QCOMPARE(QFileInfo::exists(dir.filePath(QStringLiteral("settings.ini"))), !file.isNull());
    if (!file.isNull())
        QCOMPARE(dir.settingsFile(), file);
}

QTEST_GUILESS_MAIN(tst_Config)
#include "tst_config.moc"
