#include "support/shellenvironment.h"
#include "support/updatesview.h"

#include "config/configkeys.h"
#include "update/updateconstants.h"
#include "update/updates.h"
#include "updatesigner.h"

#include <QCryptographicHash>
#include <QtTest>

namespace {

constexpr int kTimeout = 30000;
const QString kCheckPath = QStringLiteral("/updates/checkForUpdates");

} // namespace

// This program is built with UPDATE_PUBLIC_KEY, a key of the test's own: the Updates dialog, made
// as the main window makes it (the build's key by default), uses only answers signed with that
// key, so a till built with a key never installs what an unsigned answer offers.
class tst_UpdateKey : public QObject
{
    Q_OBJECT

private slots:
    void answersNeedTheBuildsKey_data();
    void answersNeedTheBuildsKey();
};

void tst_UpdateKey::answersNeedTheBuildsKey_data()
{
    QTest::addColumn<QString>("signedWith");   // "build", "other" or empty: not signed
    QTest::addColumn<QString>("refusal");      // empty: the update is installed

    QTest::newRow("signed with the build's key: installed") << "build" << QString();
    QTest::newRow("not signed: refused") << QString() << QString::fromLatin1(Update::kNotSignedText);
    QTest::newRow("signed with another key: refused") << "other" << QString::fromLatin1(Update::kSignatureMismatchText);
}

void tst_UpdateKey::answersNeedTheBuildsKey()
{
    QFETCH(QString, signedWith);
    QFETCH(QString, refusal);

    QString error;
    const UpdateSigner buildKey = UpdateSigner::load(QStringLiteral(TESSARO_TEST_UPDATE_KEY), &error);
    QVERIFY2(buildKey.isValid(), qPrintable(error));

    ShellEnvironment env;
    QVERIFY(env.isReady());
    env.workDir.setSetting(QString::fromLatin1(Config::kVersion), 1);
    env.workDir.writeFile(QStringLiteral("one.txt"), "old one");
    env.service.route(QStringLiteral("/files/one.txt"), ServiceReply::bytes("text/plain", "new one"));
    const QByteArray body = QStringLiteral(R"({"version":2,"files":[{"DownloadURL":"%1/files/one.txt","SHA256":"%2"}]})")
                                    .arg(env.service.baseUrl(),
                                         QString::fromLatin1(QCryptographicHash::hash("new one", QCryptographicHash::Sha256).toHex()))
                                    .toLatin1();
    ServiceReply answer = ServiceReply::json(body);
    if (!signedWith.isEmpty()) {
        const UpdateSigner key = signedWith == QLatin1String("build") ? buildKey : UpdateSigner::generate();
        answer.headers.append({Update::kSignatureHeader, key.signatureHeader(body)});
    }
    env.service.route(kCheckPath, answer);
    const QMap<QString, QByteArray> before = env.workDir.snapshot();

    QWidget window;
    Updates dialog(&window, true);
    UpdatesView view(dialog);
    QVERIFY2(view.showUntilButtonEnabled(kTimeout), qPrintable(view.text()));

    if (refusal.isEmpty()) {
        QCOMPARE(view.text(), QString::fromLatin1(Update::kCompletedText));
        QCOMPARE(env.workDir.readFile(QStringLiteral("one.txt")), QByteArray("new one"));
        return;
    }
    QVERIFY2(view.text().startsWith(QLatin1String(Update::kCheckFailedText)) && view.text().endsWith(refusal),
             qPrintable(view.text()));
    // Refused before any transfer: nothing fetched, nothing written.
    QCOMPARE(env.service.requests().size(), 1);
    QCOMPARE(env.workDir.snapshot(), before);
}

QTEST_MAIN(tst_UpdateKey)
#include "tst_updatekey.moc"
