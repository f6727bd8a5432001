#include "app/page/outageretry.h"
#include "app/page/pagerecovery.h"
#include "core/lograte.h"
#include "update/updatecheck.h"

#include <QtTest>

#include <chrono>
#include <functional>

using namespace std::chrono_literals;

// The three waits that double up to a cap share one rule, each with its own numbers; and the
// rate of log lines that a page can cause.
class tst_RetryDelay : public QObject
{
    Q_OBJECT

private slots:
    void waits_data();
    void waits();
    void oneLinePerSourcePerMinute();
    void sourcesBeyondTheBoundShareOneCount();
};

void tst_RetryDelay::waits_data()
{
    QTest::addColumn<QString>("rule");
    QTest::addColumn<int>("failures");
    QTest::addColumn<qint64>("expectedSeconds");

    // The update check: 1 s, doubling to 30 s.
    QTest::newRow("check after 1") << "check" << 1 << qint64(1);
    QTest::newRow("check after 2") << "check" << 2 << qint64(2);
    QTest::newRow("check after 5") << "check" << 5 << qint64(16);
    QTest::newRow("check after 6: capped") << "check" << 6 << qint64(30);
    QTest::newRow("check after 40") << "check" << 40 << qint64(30);
    // The page's recovery: none for the first three in a row, then 2 s doubling to 60 s.
    QTest::newRow("recovery 1") << "recovery" << 1 << qint64(0);
    QTest::newRow("recovery 3") << "recovery" << 3 << qint64(0);
    QTest::newRow("recovery 4") << "recovery" << 4 << qint64(2);
    QTest::newRow("recovery 5") << "recovery" << 5 << qint64(4);
    QTest::newRow("recovery 8") << "recovery" << 8 << qint64(32);
    QTest::newRow("recovery 9: capped") << "recovery" << 9 << qint64(60);
    QTest::newRow("recovery 100") << "recovery" << 100 << qint64(60);
    // The outage page: 1, 2, 4, then every 5 s.
    QTest::newRow("outage after 1") << "outage" << 1 << qint64(1);
    QTest::newRow("outage after 2") << "outage" << 2 << qint64(2);
    QTest::newRow("outage after 3") << "outage" << 3 << qint64(4);
    QTest::newRow("outage after 4") << "outage" << 4 << qint64(5);
    QTest::newRow("outage after 50") << "outage" << 50 << qint64(5);
}

void tst_RetryDelay::waits()
{
    QFETCH(QString, rule);
    QFETCH(int, failures);
    QFETCH(qint64, expectedSeconds);

    const std::function<std::chrono::milliseconds(int)> delay = rule == QLatin1String("check") ? &UpdateCheck::retryDelay
            : rule == QLatin1String("recovery")                                                 ? &PageRecovery::delayFor
                                                                                                 : &OutageRetry::delayAfter;
    QCOMPARE(delay(failures).count(), expectedSeconds * 1000);
}

void tst_RetryDelay::oneLinePerSourcePerMinute()
{
    LogRate rate;
    QCOMPARE(rate.admitAt(QStringLiteral("http://a.test"), 0), std::optional<int>(0));
    QCOMPARE(rate.admitAt(QStringLiteral("http://a.test"), 1), std::nullopt);
    QCOMPARE(rate.admitAt(QStringLiteral("http://a.test"), 59'999), std::nullopt);
    // Another source has its own minute.
    QCOMPARE(rate.admitAt(QStringLiteral("http://b.test"), 30'000), std::optional<int>(0));
    // A minute after the last line logged: logged, with the two left out meanwhile.
    QCOMPARE(rate.admitAt(QStringLiteral("http://a.test"), 60'000), std::optional<int>(2));
    QCOMPARE(rate.admitAt(QStringLiteral("http://a.test"), 60'001), std::nullopt);
    QCOMPARE(rate.admitAt(QStringLiteral("http://a.test"), 120'000), std::optional<int>(1));
    QCOMPARE(LogRate::withLeftOut(QStringLiteral("line"), 0), QStringLiteral("line"));
    QVERIFY(LogRate::withLeftOut(QStringLiteral("line"), 3).startsWith(QStringLiteral("line (3 more")));
}

void tst_RetryDelay::sourcesBeyondTheBoundShareOneCount()
{
    LogRate rate;
    for (int i = 0; i < LogRate::kMaxSources; ++i)
        QCOMPARE(rate.admitAt(QStringLiteral("s%1").arg(i), 0), std::optional<int>(0));
    // A page that makes up a new origin for every call gets one line a minute for all of them.
    QCOMPARE(rate.admitAt(QStringLiteral("new-1"), 10), std::optional<int>(0));
    QCOMPARE(rate.admitAt(QStringLiteral("new-2"), 20), std::nullopt);
    QCOMPARE(rate.admitAt(QStringLiteral("new-3"), 30), std::nullopt);
    // Once the first ones' minute has passed with nothing left out, they make room again.
    QCOMPARE(rate.admitAt(QStringLiteral("new-4"), 60'000), std::optional<int>(0));
}

QTEST_GUILESS_MAIN(tst_RetryDelay)
#include "tst_retrydelay.moc"
