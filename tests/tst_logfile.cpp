#include "core/launcherconstants.h"
#include "core/logfile.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// One line of the log: the time, a blank, the text.
const QRegularExpression kLogLine(QStringLiteral(R"(^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) (.*)$)"));

QList<QByteArray> linesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The texts of the lines, or "<no time: line>" for a line without its time in front.
QStringList textsOf(const QString &path)
{
    QStringList texts;
    for (const QByteArray &line : linesOf(path)) {
        const QRegularExpressionMatch match = kLogLine.match(QString::fromUtf8(line));
        texts.append(match.hasMatch() ? match.captured(2) : QStringLiteral("<no time: %1>").arg(QString::fromUtf8(line)));
    }
    return texts;
}

qint64 sizeOf(const QString &path)
{
    return QFileInfo(path).size();
}

} // namespace

// The technician's log: the time on every line, the size bound with its two older files, and
// the program's messages reaching it, also from other threads and just before a crash.
class tst_LogFile : public QObject
{
    Q_OBJECT

private slots:
    void timeOnEveryLine_data();
    void timeOnEveryLine();
    void rotatesWithinBound();
    void longMessageCutToBound();
    void linesFromManyThreads();
    void directoryAppearsLater();
    void programMessages_data();
    void programMessages();
};

void tst_LogFile::timeOnEveryLine_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("texts");

    QTest::newRow("one line") << "update target \"tessaro-shell\"" << QStringList{"update target \"tessaro-shell\""};
    QTest::newRow("two lines") << "first\nsecond" << QStringList{"first", "second"};
    QTest::newRow("a newline at the end") << "last\n" << QStringList{"last"};
    QTest::newRow("an empty line inside") << "a\n\nb" << QStringList{"a", "", "b"};
    QTest::newRow("Croatian letters") << QString::fromUtf8("nije upaljeno: čćžšđ") << QStringList{QString::fromUtf8("nije upaljeno: čćžšđ")};
}

void tst_LogFile::timeOnEveryLine()
{
    QFETCH(QString, message);
    QFETCH(QStringList, texts);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tessaro.log"));
    LogFile log(path);
    const QDateTime before = QDateTime::currentDateTime();
    QVERIFY(log.write(QStringLiteral("earlier")));
    QVERIFY(log.write(message));
    const QDateTime after = QDateTime::currentDateTime();

    QCOMPARE(textsOf(path), QStringList{QStringLiteral("earlier")} + texts);
    for (const QByteArray &line : linesOf(path)) {
        const QDateTime time = QDateTime::fromString(kLogLine.match(QString::fromUtf8(line)).captured(1),
                                                     QLatin1String(Launcher::kLogTimeFormat));
        QVERIFY2(time >= before.addMSecs(-1) && time <= after, line.constData());
    }
}

// Many lines: no file grows past the bound, two older files are kept, and every line from the
// oldest kept one to the last is there, in order.
void tst_LogFile::rotatesWithinBound()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tessaro.log"));
    LogFile log(path);
    const QString padding(80, QLatin1Char('x'));
    const int count = int(3.5 * Launcher::kLogMaxBytes / (24 + 7 + padding.size()));
    for (int i = 0; i < count; ++i)
        QVERIFY(log.write(QStringLiteral("%1 %2").arg(i, 6, 10, QLatin1Char('0')).arg(padding)));

    const QString older = path + QStringLiteral(".1");
    const QString oldest = path + QStringLiteral(".2");
    const qint64 lineBytes = 24 + 7 + padding.size() + 1;
    for (const QString &file : {path, older, oldest})
        QVERIFY2(sizeOf(file) <= Launcher::kLogMaxBytes, qPrintable(file));
    // A file was put aside only when the next line no longer fitted.
    QVERIFY(sizeOf(older) > Launcher::kLogMaxBytes - lineBytes);
    QVERIFY(sizeOf(oldest) > Launcher::kLogMaxBytes - lineBytes);
    QVERIFY(!QFile::exists(path + QStringLiteral(".3")));

    const QStringList texts = textsOf(oldest) + textsOf(older) + textsOf(path);
    QVERIFY(!texts.isEmpty());
    int expected = texts.first().left(6).toInt();
    QVERIFY(expected > 0);
    for (const QString &text : texts) {
        QCOMPARE(text, QStringLiteral("%1 %2").arg(expected, 6, 10, QLatin1Char('0')).arg(padding));
        ++expected;
    }
    QCOMPARE(expected, count);
}

// One message larger than the bound is cut to it; the file stays within the bound.
void tst_LogFile::longMessageCutToBound()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tessaro.log"));
    LogFile log(path);
    QVERIFY(log.write(QStringLiteral("before")));
    QVERIFY(log.write(QString(int(Launcher::kLogMaxBytes * 3 / 2), QLatin1Char('y'))));

    QCOMPARE(sizeOf(path), Launcher::kLogMaxBytes);
    QCOMPARE(textsOf(path + QStringLiteral(".1")), QStringList{QStringLiteral("before")});
    QVERIFY(linesOf(path).value(0).endsWith("yyyy"));
    // Cut at its end: the line keeps its time.
    QVERIFY(textsOf(path).value(0).startsWith(QLatin1String("yyyy")));

    QVERIFY(log.write(QStringLiteral("after")));
    QCOMPARE(textsOf(path), QStringList{QStringLiteral("after")});
}

// The web engine's threads write too: every line arrives whole.
void tst_LogFile::linesFromManyThreads()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tessaro.log"));
    LogFile log(path, 64 * Launcher::kLogMaxBytes);
    constexpr int kThreads = 4;
    constexpr int kLines = 2000;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&log, &failures, t] {
            for (int i = 0; i < kLines; ++i)
                failures += log.write(QStringLiteral("thread %1 line %2").arg(t).arg(i)) ? 0 : 1;
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(failures.load(), 0);

    QStringList texts = textsOf(path);
    QCOMPARE(texts.size(), kThreads * kLines);
    // Each thread's lines in the order it wrote them.
    for (int t = 0; t < kThreads; ++t) {
        const QString prefix = QStringLiteral("thread %1 ").arg(t);
        int next = 0;
        for (const QString &text : std::as_const(texts)) {
            if (text.startsWith(prefix))
                QCOMPARE(text, prefix + QStringLiteral("line %1").arg(next++));
        }
        QCOMPARE(next, kLines);
    }
    QStringList expected;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kLines; ++i)
            expected.append(QStringLiteral("thread %1 line %2").arg(t).arg(i));
    }
    texts.sort();
    expected.sort();
    QCOMPARE(texts, expected);
}

// A log that cannot be written yet is tried again with the next message.
void tst_LogFile::directoryAppearsLater()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("copy/tessaro.log"));
    LogFile log(path);
    QVERIFY(!log.write(QStringLiteral("lost")));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("copy")));
    QVERIFY(log.write(QStringLiteral("kept")));
    QCOMPARE(textsOf(path), QStringList{QStringLiteral("kept")});
}

void tst_LogFile::programMessages_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("named");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<bool>("crashed");
    QTest::addColumn<QByteArray>("onStandardError");
    QTest::addColumn<QString>("loggingRules");

    const QStringList lines{"receipt line", "warning: a warning", "from another thread", "its second line"};
    QTest::newRow("debug lines, a warning, another thread") << "lines" << true << lines << false << QByteArray("receipt line") << QString();
    QTest::newRow("a crash right after a line") << "crash" << true << QStringList{"last words"} << true << QByteArray("last words") << QString();
    QTest::newRow("a fatal message") << "fatal" << true << QStringList{"fatal: cannot go on"} << true << QByteArray("cannot go on") << QString();
    QTest::newRow("no log named by the launcher") << "lines" << false << QStringList() << false << QByteArray("receipt line") << QString();
    // A subsystem's lines are on unless the technician turns them off, and the log shows the
    // text alone, without the category's name.
    QTest::newRow("a category's line") << "output" << true << QStringList{"nije upaljeno", "receipt line"} << false
                                       << QByteArray("nije upaljeno") << QString();
    QTest::newRow("a category turned off") << "output" << true << QStringList{"receipt line"} << false << QByteArray("receipt line")
                                           << QStringLiteral("tessaro.output.debug=false");
}

// A real process with the handler installed as main() installs it: its messages reach the log
// (also the last one before a crash) and, as before, standard error.
void tst_LogFile::programMessages()
{
    QFETCH(QString, mode);
    QFETCH(bool, named);
    QFETCH(QStringList, texts);
    QFETCH(bool, crashed);
    QFETCH(QByteArray, onStandardError);
    QFETCH(QString, loggingRules);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tessaro.log"));
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QLatin1String(Launcher::kLogFileVariable));
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    if (!loggingRules.isEmpty())
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), loggingRules);
    if (named)
        environment.insert(QLatin1String(Launcher::kLogFileVariable), path);
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(TESSARO_LOG_PROBE), {mode});
    QVERIFY(probe.waitForFinished(30000));
    QCOMPARE(probe.exitStatus() == QProcess::CrashExit, crashed);
    if (!crashed)
        QCOMPARE(probe.exitCode(), 0);

    QCOMPARE(textsOf(path), texts);
    QCOMPARE(QFile::exists(path), named);
    const QByteArray standardError = probe.readAllStandardError();
    QVERIFY2(standardError.contains(onStandardError), standardError.constData());
}

QTEST_GUILESS_MAIN(tst_LogFile)
#include "tst_logfile.moc"
