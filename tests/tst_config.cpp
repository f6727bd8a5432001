/*
 * Checks the readers of the settings and the origin rule against tables of cases. Qt Test runs
 * each test function once per row added by the function of the same name with _data, and QFETCH
 * takes the row's columns by name and type. The readers get no path, so a test sets up a
 * TestWorkDir, with settings.ini in it, before it calls them, and keeps that object until the row
 * ends. After the reads the file is compared byte for byte with what was written. The origin test
 * needs no directory, as it hands over its addresses itself.
 */
#include "config/configkeys.h"
#include "config/serviceorigin.h"
#include "support/testworkdir.h"

#include "servicebaseurl.h"

#include <QtTest>

// The readers of settings.ini: defaults for missing, empty and unreadable values, and a file
// that no reader ever writes. The rule that tells the service's pages from others.
class tst_Config : public QObject
{
    Q_OBJECT

private slots:
    void readers_data();
    void readers();
    void origin_data();
    void origin();
    void updateLimits_data();
    void updateLimits();
    void pageLimits_data();
    void pageLimits();
};

void tst_Config::readers_data()
{
    QTest::addColumn<QByteArray>("file");          // settings.ini content; null = no file
    QTest::addColumn<QString>("startPage");
    QTest::addColumn<QString>("checkPrefix");

    // The macro has to be a string literal, since QStringLiteral builds its data at compile time.
    // Both expected defaults are derived from it.
    const QString base = QStringLiteral(TESSARO_SERVICE_BASE_URL);
    const QString login = base + QStringLiteral("/accounts/login");
    const QString check = base + QStringLiteral("/updates/checkForUpdates?os=");

    QTest::newRow("no file") << QByteArray() << login << check;
    QTest::newRow("keys absent") << QByteArray("[General]\nversion=1.5\n") << login << check;
    // A key with nothing after the equals sign counts as missing: the defaults are expected, not
    // empty strings.
    QTest::newRow("keys empty") << QByteArray("[General]\nmainUrl=\ncheckForNewVersionUrl=\n")
                                << login << check;
    QTest::newRow("keys set")
            << QByteArray("[General]\nmainUrl=http://shop.example:81/start?a=1\n"
                          "checkForNewVersionUrl=https://shop.example/check\n")
            << QStringLiteral("http://shop.example:81/start?a=1")
            << QStringLiteral("https://shop.example/check");
    // The quotes are ini syntax and do not come back; the text between them does, though its open
    // bracket makes no valid host. The other key is absent and falls back on its own.
    QTest::newRow("malformed url kept as written")
            << QByteArray("[General]\nmainUrl=\"http://[not a host/x\"\n")
            << QStringLiteral("http://[not a host/x") << check;
    // Both key names occur here without an equals sign, so neither has a value to read.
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
    // Null and empty differ here: QByteArray() leaves the directory without the file, while
    // QByteArray("") would write an empty one.
    if (!file.isNull())
        dir.writeSettingsFile(file);

    QCOMPARE(Config::startPageUrl(), startPage);
    QCOMPARE(Config::checkForNewVersionUrlPrefix(), checkPrefix);

    // Readers never write: a missing file stays missing, an existing one byte-identical.
    QCOMPARE(QFileInfo::exists(dir.filePath(QStringLiteral("settings.ini"))), !file.isNull());
    if (!file.isNull())
        QCOMPARE(dir.settingsFile(), file);
}

void tst_Config::origin_data()
{
    QTest::addColumn<QString>("service");       // the service's addresses, separated by blanks
    QTest::addColumn<QString>("document");
    QTest::addColumn<bool>("accepted");

    const QString local = QStringLiteral("http://127.0.0.1:8470/accounts/login");
    QTest::newRow("same origin") << local << "http://127.0.0.1:8470" << true;
    QTest::newRow("other port") << local << "http://127.0.0.1:8471" << false;
    QTest::newRow("other scheme") << local << "https://127.0.0.1:8470" << false;
    // Hosts are compared as names; that both usually lead to the same machine does not count.
    QTest::newRow("other host name for the same address") << local << "http://localhost:8470" << false;
    QTest::newRow("opaque origin") << local << "null" << false;
    QTest::newRow("no origin") << local << "" << false;
    const QString named = QStringLiteral("https://Tessaro.Example/accounts/login");
    // The address has capitals and no port, the origin neither: host case is ignored, and a
    // missing port equals 443 for https, as the next row spells out.
    QTest::newRow("host case and default port") << named << "https://tessaro.example" << true;
    QTest::newRow("explicit default port") << named << "https://tessaro.example:443" << true;
    QTest::newRow("plain http of the same host") << named << "http://tessaro.example" << false;
    QTest::newRow("sub-domain") << named << "https://shop.tessaro.example" << false;
    QTest::newRow("no service address") << "" << "http://127.0.0.1:8470" << false;
    const QString both = QStringLiteral("https://shop.example/start http://127.0.0.1:8470");
    QTest::newRow("start page's origin of two") << both << "https://shop.example" << true;
    QTest::newRow("base URL's origin of two") << both << "http://127.0.0.1:8470" << true;
    // The scheme fits the first address, host and port fit the second. An origin has to match one
    // address as a whole.
    QTest::newRow("neither of two") << both << "https://127.0.0.1:8470" << false;
}

void tst_Config::origin()
{
    QFETCH(QString, service);
    QFETCH(QString, document);
    QFETCH(bool, accepted);
    QList<QUrl> addresses;
    // Splitting an empty string gives one empty part, so the row without a service address passes
    // a list with one empty QUrl, not an empty list.
    for (const QString &address : service.split(QLatin1Char(' ')))
        addresses.append(QUrl(address));
    QCOMPARE(ServiceOrigin(addresses).accepts(document), accepted);
}

void tst_Config::updateLimits_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<qint64>("checkMs");
    QTest::addColumn<qint64>("transferMs");

    QTest::newRow("keys absent: 15 s and 30 s") << QByteArray("[General]\nversion=1\n") << qint64(15000) << qint64(30000);
    // The file holds seconds, the columns milliseconds: 0.5 becomes 500 and 120 becomes 120000.
    QTest::newRow("decimal seconds")
            << QByteArray("[General]\nupdateCheckTimeout=0.5\nupdateTransferTimeout=120\n") << qint64(500) << qint64(120000);
    QTest::newRow("zero and negative give the defaults")
            << QByteArray("[General]\nupdateCheckTimeout=0\nupdateTransferTimeout=-4\n") << qint64(15000) << qint64(30000);
    QTest::newRow("no number gives the defaults")
            << QByteArray("[General]\nupdateCheckTimeout=soon\nupdateTransferTimeout=\n") << qint64(15000) << qint64(30000);
    // 1e12 seconds are cut to 86400 seconds, which is 86400000 ms. Infinity is not cut to a day
    // but gives the default of 30000 ms.
    QTest::newRow("more than a day counts as a day")
            << QByteArray("[General]\nupdateCheckTimeout=1e12\nupdateTransferTimeout=inf\n") << qint64(86400000) << qint64(30000);
}

void tst_Config::updateLimits()
{
    QFETCH(QByteArray, file);
    QFETCH(qint64, checkMs);
    QFETCH(qint64, transferMs);

    TestWorkDir dir;
    QVERIFY(dir.isValid());
    dir.writeSettingsFile(file);

    // QCOMPARE wants the same type on both sides, and the count's type depends on the duration
    // returned, hence the cast.
    QCOMPARE(qint64(Config::updateCheckTimeout().count()), checkMs);
    QCOMPARE(qint64(Config::updateTransferTimeout().count()), transferMs);
    // Values that were replaced or capped are not corrected in the file either.
    QCOMPARE(dir.settingsFile(), file);
}

void tst_Config::pageLimits_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<qint64>("hungMs");
    QTest::addColumn<qint64>("memoryMiB");

    QTest::newRow("keys absent: 15 s and 1024 MiB") << QByteArray("[General]\nversion=1\n") << qint64(15000) << qint64(1024);
    QTest::newRow("keys set") << QByteArray("[General]\nhungPageTimeout=1.5\nrendererMemoryLimitMiB=512\n") << qint64(1500) << qint64(512);
    QTest::newRow("no positive number gives the defaults")
            << QByteArray("[General]\nhungPageTimeout=0\nrendererMemoryLimitMiB=-5\n") << qint64(15000) << qint64(1024);
    // The leading 1 of "1.5G" is not taken as a number; the whole value has to be one. The timeout
    // is absent and gives its own default.
    QTest::newRow("no whole number of MiB gives the default")
            << QByteArray("[General]\nrendererMemoryLimitMiB=1.5G\n") << qint64(15000) << qint64(1024);
}

void tst_Config::pageLimits()
{
    QFETCH(QByteArray, file);
    QFETCH(qint64, hungMs);
    QFETCH(qint64, memoryMiB);

    TestWorkDir dir;
    QVERIFY(dir.isValid());
    dir.writeSettingsFile(file);

    QCOMPARE(qint64(Config::hungPageTimeout().count()), hungMs);
    QCOMPARE(Config::rendererMemoryLimitMiB(), memoryMiB);
    QCOMPARE(dir.settingsFile(), file);
}

QTEST_GUILESS_MAIN(tst_Config)
#include "tst_config.moc"
