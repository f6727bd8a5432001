/*
 * Runs an update check against local HTTP services and compares its outcome, its failure text and
 * its wish to try again. Each data row names a failure or an answer, which the test sets up before
 * start(); the event loop spun while waiting then carries the requests and replies. A passing
 * failure must lead to a second finished signal with no further call to start(), while a final
 * outcome must stay at one signal and one request. The growing delays are checked as plain
 * numbers, without waiting for them.
 */
#include "support/closedport.h"
#include "support/debuglog.h"
#include "support/shellenvironment.h"

#include "config/configkeys.h"
#include "update/updatecheck.h"

#include <QNetworkAccessManager>
#include <QtTest>

namespace {

// Milliseconds allowed for each awaited signal. It has to outlast the request limit plus the 1 s
// pause before a retry.
constexpr int kTimeout = 30000;

const QString kCheckPath = QStringLiteral("/updates/checkForUpdates");
const QByteArray kNothingNewer = R"({"version":0,"files":[]})";

} // namespace

// The update check on its own, without a window: what it makes of an answer, and which failures
// it tries again by itself.
class tst_UpdateCheck : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a test with its rows by the _data suffix, so the two names must change
    // together.
    void retriesWhatTimeMayMend_data();
    void retriesWhatTimeMayMend();
    void finalOutcomes_data();
    void finalOutcomes();
    void retriesComeLessOften();
};

void tst_UpdateCheck::retriesWhatTimeMayMend_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("text");     // part of the first attempt's failure

    QTest::newRow("connection refused, then the service is up") << "closed port" << "refused";
    QTest::newRow("502") << "502" << "server replied";
    QTest::newRow("503") << "503" << "server replied";
    QTest::newRow("504") << "504" << "server replied";
    // The figure in this text is the limit the test sets in the settings; change both together.
    QTest::newRow("no answer within the limit") << "silence" << "no answer for 0.5 s";
}

void tst_UpdateCheck::retriesWhatTimeMayMend()
{
    QFETCH(QString, failure);
    QFETCH(QString, text);

    ShellEnvironment env;
    QVERIFY(env.isReady());
    // The silent reply is held for 3 s, well beyond this 0.5 s limit, so the first attempt runs
    // out of time.
    env.workDir.setSetting(QString::fromLatin1(Config::kUpdateCheckTimeout), 0.5);
    LocalService late;
    late.route(kCheckPath, ServiceReply::json(kNothingNewer));
    // Supplies a port number that refuses connections until the second service is opened on it.
    ClosedPort held;
    const quint16 port = held.port();
    QVERIFY(port);
    int attempts = 0;
    if (failure == QLatin1String("closed port")) {
        env.workDir.setSetting(QString::fromLatin1(Config::kCheckForNewVersionUrl),
                               QStringLiteral("http://127.0.0.1:%1%2?os=").arg(port).arg(kCheckPath));
    } else {
        // The count lives on the test's stack and is captured by reference, because it must
        // survive from the first request to the retry.
        env.service.route(kCheckPath, [failure, &attempts](const LoggedRequest &) {
            if (++attempts > 1)
                return ServiceReply::json(kNothingNewer);
            if (failure == QLatin1String("silence")) {
                ServiceReply slow = ServiceReply::json(kNothingNewer);
                slow.delay = std::chrono::milliseconds(3000);
                return slow;
            }
            // Only numeric rows get here, so "503" becomes status 503.
            return ServiceReply::html("<p>busy</p>", failure.toInt());
        });
    }

    QNetworkAccessManager network;
    UpdateCheck check(&network, QByteArray());
    // The spy is connected before start(), so that no signal can be missed.
    QSignalSpy finished(&check, &UpdateCheck::finished);
    check.start();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kTimeout);
    QCOMPARE(check.outcome(), UpdateCheck::Outcome::Failed);
    QVERIFY2(check.failure().contains(text), qPrintable(check.failure()));
    QVERIFY(check.willRetry());

    // Opened only after the first failure was seen, and before the 1 s pause ends; otherwise the
    // retry would be refused too.
    if (failure == QLatin1String("closed port"))
        QVERIFY(held.open(late));
    // The next attempt comes 1 s after the failure, by itself.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, kTimeout);
    QCOMPARE(check.outcome(), UpdateCheck::Outcome::UpToDate);
    QVERIFY(!check.willRetry());
    const LocalService &answering = failure == QLatin1String("closed port") ? late : env.service;
    // A refused connection never reaches a service, so the late one sees just the retry; in the
    // other rows one service sees both attempts.
    QCOMPARE(answering.requestsFor(kCheckPath).size(), failure == QLatin1String("closed port") ? 1 : 2);
}

void tst_UpdateCheck::finalOutcomes_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("text");

    // The outcome column is an int, so enum values are cast here and again at the comparison.
    const int failed = int(UpdateCheck::Outcome::Failed);
    QTest::newRow("signature missing") << "unsigned" << failed << "the answer is not signed";
    QTest::newRow("404") << "404" << failed << "Not Found";
    QTest::newRow("redirection") << "redirect" << failed << "302";
    QTest::newRow("malformed answer: nothing newer") << "malformed" << int(UpdateCheck::Outcome::UpToDate) << "";
    QTest::newRow("newer version with a file") << "offer" << int(UpdateCheck::Outcome::UpdateOffered) << "";
    // A version that failed its probation is not installed again; a higher one is.
    QTest::newRow("the version that was put back: up to date") << "rejected" << int(UpdateCheck::Outcome::UpToDate) << "";
    QTest::newRow("above the version that was put back") << "above rejected" << int(UpdateCheck::Outcome::UpdateOffered) << "";
}

// Outcomes that asking again would not change: reported once, never asked again.
void tst_UpdateCheck::finalOutcomes()
{
    QFETCH(QString, kind);
    QFETCH(int, outcome);
    QFETCH(QString, text);

    ShellEnvironment env;
    QVERIFY(env.isReady());
    QByteArray publicKey;
    if (kind == QLatin1String("unsigned")) {
        // Any 32 bytes make a key that the unsigned answer does not match.
        publicKey = QByteArray(32, 'k');
    } else if (kind == QLatin1String("404")) {
        env.service.route(kCheckPath, ServiceReply::html("<p>no</p>", 404));
    } else if (kind == QLatin1String("redirect")) {
        env.service.route(kCheckPath, ServiceReply::redirect("/elsewhere"));
    } else if (kind == QLatin1String("malformed")) {
        env.service.route(kCheckPath, ServiceReply::json("{not json"));
    } else {
        // An offer of version 2, or 2.5 above a rejected 2.
        env.service.route(kCheckPath, ServiceReply::json(QStringLiteral(R"({"version":%1,"files":[{"DownloadURL":"%2/files/a.txt"}]})")
                                                                 .arg(kind == QLatin1String("above rejected") ? 2.5 : 2)
                                                                 .arg(env.service.baseUrl()).toLatin1()));
        // Matches both "rejected" and "above rejected". With 1 installed and 2 rejected, an offer
        // of 2 is newer yet refused, while 2.5 is accepted.
        if (kind.contains(QLatin1String("rejected"))) {
            env.workDir.setSetting(QString::fromLatin1(Config::kVersion), 1);
            env.workDir.setSetting(QString::fromLatin1(Config::kRejectedVersion), 2);
        }
    }
    // Created before the check starts, so that lines logged during it can be found afterwards.
    const DebugLog debugLog;

    QNetworkAccessManager network;
    UpdateCheck check(&network, publicKey);
    QSignalSpy finished(&check, &UpdateCheck::finished);
    check.start();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kTimeout);
    QCOMPARE(int(check.outcome()), outcome);
    QVERIFY2(check.failure().contains(text), qPrintable(check.failure()));
    QVERIFY(!check.willRetry());
    if (outcome == int(UpdateCheck::Outcome::UpdateOffered)) {
        QCOMPARE(check.files().size(), 1);
        QCOMPARE(check.offeredVersion(), kind == QLatin1String("offer") ? 2.0 : 2.5);
    }
    // One debug line says why the rejected version is not installed; nothing is recorded.
    const QString rejectedLine = QStringLiteral("version 2 is on offer, but it was put back after it failed its probation (rejectedVersion");
    // Compares both ways: the line must appear for the rejected version and be absent for every
    // other kind.
    QCOMPARE(debugLog.has({rejectedLine}), kind == QLatin1String("rejected"));
    if (kind.contains(QLatin1String("rejected")))
        QCOMPARE(QSettings(QStringLiteral("settings.ini"), QSettings::IniFormat).value(QStringLiteral("version")).toDouble(), 1.0);
    // A retry would come after 1 s.
    QTest::qWait(2000);
    // The signal count alone would miss a retry still in progress, so the requests are counted as
    // well.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(env.service.requestsFor(kCheckPath).size(), 1);
}

// 1 s, then twice as long each time, never more than 30 s apart.
void tst_UpdateCheck::retriesComeLessOften()
{
    // Five doublings from 1 s would give 32 s for the sixth failure, which the cap cuts to 30; the
    // last two entries show that it stays there.
    QList<qint64> seconds;
    for (int failures = 1; failures <= 8; ++failures)
        seconds.append(std::chrono::duration_cast<std::chrono::seconds>(UpdateCheck::retryDelay(failures)).count());
    QCOMPARE(seconds, (QList<qint64>{1, 2, 4, 8, 16, 30, 30, 30}));
}

// Runs the tests with an event loop but no display, which the network code needs and a window
// would not add to.
QTEST_GUILESS_MAIN(tst_UpdateCheck)
#include "tst_updatecheck.moc"
