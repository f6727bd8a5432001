#include "output/jobs/jobconstants.h"
#include "output/jobs/outputqueues.h"
#include "output/jobs/printjobrecord.h"
#include "output/ports/receiptports.h"
#include "output/printing/receiptprinter.h"
#include "output/printing/receiptqueue.h"
#include "support/closedport.h"
#include "support/networkprinter.h"
#include "support/ptypair.h"
#include "support/testworkdir.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kTimeout = 30000;
const QString kDatabase = QString::fromLatin1(Jobs::kDatabaseFile);

using State = PrintJobRecord::State;

// The receipt output's port and the receipt printer, as the window owns them, with the outputs'
// queues on top; the queues end first.
struct Till
{
    explicit Till(const QString &database = kDatabase)
        : queues(database, &receiptPorts, &printer, [] { return std::shared_ptr<ReceiptQueue>(); })
    {
        QObject::connect(&queues, &OutputQueues::jobChanged, &queues, [this](const PrintJobRecord &job) {
            changes.append({job.id, job.state});
        });
    }

    ReceiptPorts receiptPorts;
    ReceiptPrinter printer;
    OutputQueues queues;
    // Every change told, in order.
    QList<std::pair<qint64, State>> changes;

    // The first index in changes where job reached state (-1: never).
    qsizetype changed(qint64 id, State state) const
    {
        for (qsizetype i = 0; i < changes.size(); ++i) {
            if (changes.at(i).first == id && changes.at(i).second == state)
                return i;
        }
        return -1;
    }
};

PrintJobRecord rawJob(const QString &output, const QByteArray &bytes, const QString &key = QString())
{
    PrintJobRecord job;
    job.output = output;
    job.kind = PrintJobRecord::Kind::Raw;
    job.content = bytes;
    job.callerKey = key;
    return job;
}

Result<OutputQueues::Submitted> submit(OutputQueues &queues, const PrintJobRecord &job)
{
    auto answer = std::make_shared<std::optional<Result<OutputQueues::Submitted>>>();
    queues.submit(job, [answer](const Result<OutputQueues::Submitted> &result) { *answer = result; });
    // No answer in time reads as none below.
    (void)QTest::qWaitFor([&] { return answer->has_value(); }, kTimeout);
    return answer->value_or(Failure{QStringLiteral("(no answer)")});
}

// Stores the job and gives its id (0 when it was not stored, with a warning).
qint64 submitted(OutputQueues &queues, const PrintJobRecord &job)
{
    const Result<OutputQueues::Submitted> result = submit(queues, job);
    if (!result) {
        qWarning("job not stored: %s", qUtf8Printable(result.error()));
        return 0;
    }
    return result.value().job.id;
}

std::optional<PrintJobRecord> jobNow(OutputQueues &queues, qint64 id)
{
    auto answer = std::make_shared<std::optional<std::optional<PrintJobRecord>>>();
    queues.job(id, [answer](const std::optional<PrintJobRecord> &job) { *answer = job; });
    // No answer in time reads as none below.
    (void)QTest::qWaitFor([&] { return answer->has_value(); }, kTimeout);
    return answer->value_or(std::nullopt);
}

// A run of the program (ended when this returns) that queued content on output, whose printer
// refused it: the job is left waiting, with the reason. Its id; 0 when it was not left so.
qint64 leftWaiting(const QString &output, const QByteArray &content)
{
    Till earlier;
    earlier.queues.start();
    const qint64 id = submitted(earlier.queues, rawJob(output, content));
    if (id <= 0)
        return 0;
    std::optional<PrintJobRecord> job;
    const bool waiting = QTest::qWaitFor([&] {
        return (job = jobNow(earlier.queues, id)) && job->state == PrintJobRecord::State::Queued && !job->reason.isEmpty();
    }, kTimeout);
    return waiting ? id : 0;
}

QList<PrintJobRecord> historyNow(OutputQueues &queues)
{
    auto answer = std::make_shared<std::optional<QList<PrintJobRecord>>>();
    queues.history([answer](const QList<PrintJobRecord> &jobs) { *answer = jobs; });
    // No answer in time reads as none below.
    (void)QTest::qWaitFor([&] { return answer->has_value(); }, kTimeout);
    return answer->value_or(QList<PrintJobRecord>());
}

QString stateOf(OutputQueues &queues, qint64 id)
{
    const std::optional<PrintJobRecord> job = jobNow(queues, id);
    return job ? PrintJobRecord::stateName(job->state) : QStringLiteral("(none)");
}

// Waits until the job is in state; its state name in the end.
QString waitForState(OutputQueues &queues, qint64 id, State state, int timeout = kTimeout)
{
    QString now;
    // The state reached by then is returned either way.
    (void)QTest::qWaitFor([&] {
        now = stateOf(queues, id);
        return now == PrintJobRecord::stateName(state);
    }, timeout);
    return now;
}

void setOutput(const TestWorkDir &dir, const QString &name, const QVariantMap &keys)
{
    for (auto it = keys.begin(); it != keys.end(); ++it)
        dir.setSetting(QStringLiteral("outputs/%1/%2").arg(name, it.key()), it.value());
}

// A connection of the test's own to the job database, for what only time or another program
// leaves there.
class DatabaseFile final
{
public:
    explicit DatabaseFile(const QString &path)
        : name(QStringLiteral("test-%1").arg(++count))
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        database.setDatabaseName(path);
        opened = database.open();
    }
    ~DatabaseFile()
    {
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
    bool exec(const QString &statement, const QVariantList &values = {}) const
    {
        QSqlQuery query(QSqlDatabase::database(name, false));
        query.prepare(statement);
        for (const QVariant &value : values)
            query.addBindValue(value);
        if (!opened || !query.exec()) {
            qWarning("%s: %s", qUtf8Printable(statement), qUtf8Printable(query.lastError().text()));
            return false;
        }
        return true;
    }
    QVariant value(const QString &statement) const
    {
        QSqlQuery query(QSqlDatabase::database(name, false));
        return opened && query.exec(statement) && query.next() ? query.value(0) : QVariant();
    }
    // Makes the job older by minutes, as if it had been stored that long ago.
    bool age(qint64 id, qint64 minutes) const
    {
        return exec(QStringLiteral("UPDATE jobs SET created = ? WHERE id = ?"),
                    {QDateTime::currentMSecsSinceEpoch() - minutes * 60 * 1000, id});
    }

private:
    static inline int count = 0;
    QString name;
    bool opened = false;
};

// A FIFO as a printer that can be switched on: while no one reads it, it cannot be opened (as a
// device that is not there); once switched on, the test reads what arrives.
class FifoPrinter final
{
public:
    explicit FifoPrinter(const QString &path)
        : location(path)
    {
        made = ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    }
    ~FifoPrinter()
    {
        if (reader >= 0)
            ::close(reader);
        ::unlink(QFile::encodeName(location).constData());
    }
    bool isMade() const { return made; }
    QString path() const { return location; }
    bool switchOn()
    {
        reader = ::open(QFile::encodeName(location).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        return reader >= 0;
    }
    // Reads what has arrived; nothing when doRead is false (the printer takes nothing).
    QByteArray received()
    {
        char buffer[65536];
        for (;;) {
            const ssize_t count = reader >= 0 ? ::read(reader, buffer, sizeof buffer) : -1;
            if (count > 0)
                data.append(buffer, count);
            else if (!(count < 0 && errno == EINTR))
                break;
        }
        return data;
    }

private:
    QString location;
    int reader = -1;
    bool made = false;
    QByteArray data;
};

} // namespace

Q_DECLARE_METATYPE(NetworkPrinter::Behaviour)

// The outputs' queues with real printers: pseudo-terminals, FIFOs and loopback TCP printers, the
// job database in the working directory.
class tst_OutputQueues : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void jobsLeaveInOrder();
    void deadOutputHoldsUpNoOther_data();
    void deadOutputHoldsUpNoOther();
    void whenUnavailable_data();
    void whenUnavailable();
    void oldJobIsHeld_data();
    void oldJobIsHeld();
    void callerKeyNamesOneJob();
    void refusedJobStoresNothing_data();
    void refusedJobStoresNothing();
    void largestJobIsTaken();
    void fullQueueRefusesTheNext();
    void newerDatabaseSetAside();
    void fullDiskRefusesOnlyTheNewJob();

    void drawerPulseReachesThePrinter_data();
    void drawerPulseReachesThePrinter();
    void drawerPulseBehindAStalledJobIsDropped();
    void drawerAnswer_data();
    void drawerAnswer();

private:
    std::unique_ptr<TestWorkDir> dir;
};

void tst_OutputQueues::init()
{
    dir.reset();
    dir = std::make_unique<TestWorkDir>();
    QVERIFY(dir->isValid());
}

// Jobs handed over at once leave one at a time in the order they came, each in one connection.
void tst_OutputQueues::jobsLeaveInOrder()
{
    NetworkPrinter printer;
    QVERIFY(printer.isListening());
    setOutput(*dir, QStringLiteral("kitchen"), {{QStringLiteral("address"), printer.address()}});
    Till till;
    till.queues.start();

    QList<QByteArray> sent;
    QList<qint64> ids;
    for (int i = 1; i <= 6; ++i) {
        // Every other one large enough to take the printer a while.
        sent.append(i % 2 ? QByteArray(512 * 1024, char('a' + i)) : QByteArray("order ") + QByteArray::number(i) + '\n');
        ids.append(submitted(till.queues, rawJob(QStringLiteral("kitchen"), sent.last())));
        QVERIFY(ids.last() > 0);
    }
    QCOMPARE(waitForState(till.queues, ids.last(), State::Printed), QStringLiteral("printed"));
    for (qint64 id : std::as_const(ids))
        QCOMPARE(stateOf(till.queues, id), QStringLiteral("printed"));
    QTRY_VERIFY_WITH_TIMEOUT(printer.allClosed() && printer.connections().size() == sent.size(), kTimeout);
    QCOMPARE(printer.connections(), sent);
    // Each job was being sent before it was printed, and the next one only after.
    for (qsizetype i = 1; i < ids.size(); ++i)
        QVERIFY2(till.changed(ids.at(i - 1), State::Printed) < till.changed(ids.at(i), State::Printing),
                 qPrintable(QStringLiteral("job %1 began before job %2 ended").arg(ids.at(i)).arg(ids.at(i - 1))));
}

void tst_OutputQueues::deadOutputHoldsUpNoOther_data()
{
    QTest::addColumn<NetworkPrinter::Behaviour>("behaviour");
    QTest::newRow("printer that never reads") << NetworkPrinter::Behaviour::NeverReads;
    QTest::newRow("printer that never answers") << NetworkPrinter::Behaviour::NeverAnswers;
}

// A job stuck on one output's printer leaves another output's jobs to go out meanwhile.
void tst_OutputQueues::deadOutputHoldsUpNoOther()
{
    QFETCH(NetworkPrinter::Behaviour, behaviour);
    NetworkPrinter dead(behaviour);
    NetworkPrinter live;
    QVERIFY(dead.isListening() && live.isListening());
    setOutput(*dir, QStringLiteral("bar"), {{QStringLiteral("address"), dead.address()}});
    setOutput(*dir, QStringLiteral("kitchen"), {{QStringLiteral("address"), live.address()}});
    Till till;
    till.queues.start();

    const qint64 stuck = submitted(till.queues, rawJob(QStringLiteral("bar"), QByteArray(4 * 1024 * 1024, 'b')));
    QVERIFY(stuck > 0);
    QCOMPARE(waitForState(till.queues, stuck, State::Printing), QStringLiteral("printing"));
    const qint64 first = submitted(till.queues, rawJob(QStringLiteral("kitchen"), "kitchen 1\n"));
    const qint64 second = submitted(till.queues, rawJob(QStringLiteral("kitchen"), "kitchen 2\n"));
    QCOMPARE(waitForState(till.queues, second, State::Printed), QStringLiteral("printed"));
    QCOMPARE(stateOf(till.queues, first), QStringLiteral("printed"));
    QCOMPARE(live.connections(), (QList<QByteArray>{"kitchen 1\n", "kitchen 2\n"}));
    // The stuck job had not ended by then: nothing about it was told after it began.
    const qsizetype began = till.changed(stuck, State::Printing);
    const qsizetype printed = till.changed(second, State::Printed);
    for (qsizetype i = began + 1; i < printed; ++i)
        QVERIFY2(till.changes.at(i).first != stuck, "the stuck job ended before the other output's jobs were out");
}

void tst_OutputQueues::whenUnavailable_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("whenUnavailable");   // empty: not set
    QTest::addColumn<bool>("kept");

    QTest::newRow("named output, keep") << "kitchen" << "keep" << true;
    QTest::newRow("named output, fail") << "kitchen" << "fail" << false;
    QTest::newRow("named output keeps by default") << "kitchen" << "" << true;
    QTest::newRow("receipt output fails by default") << "receipt" << "" << false;
    QTest::newRow("receipt output, keep") << "receipt" << "keep" << true;
}

// A printer that is not there: a kept job waits and goes out once the printer is there, before
// the jobs after it; a failed job is failed at once and never sent.
void tst_OutputQueues::whenUnavailable()
{
    QFETCH(QString, output);
    QFETCH(QString, whenUnavailable);
    QFETCH(bool, kept);

    FifoPrinter printer(dir->filePath(QStringLiteral("printer.fifo")));
    QVERIFY(printer.isMade());
    if (output == QLatin1String("receipt")) {
        dir->setSetting(QStringLiteral("useSerialPort"), true);
        dir->setSetting(QStringLiteral("printerPort"), printer.path());
    } else {
        setOutput(*dir, output, {{QStringLiteral("address"), printer.path()}});
    }
    if (!whenUnavailable.isEmpty())
        setOutput(*dir, output, {{QStringLiteral("whenUnavailable"), whenUnavailable}});
    Till till;
    // The window chooses the receipt output's port.
    till.receiptPorts.choose(printer.path(), false);
    till.queues.start();

    const qint64 first = submitted(till.queues, rawJob(output, "first\n"));
    QVERIFY(first > 0);
    std::optional<PrintJobRecord> job;
    QTRY_VERIFY_WITH_TIMEOUT((job = jobNow(till.queues, first)) && !job->reason.isEmpty(), kTimeout);
    QCOMPARE(PrintJobRecord::stateName(job->state), kept ? QStringLiteral("queued") : QStringLiteral("failed"));
    QVERIFY2(job->reason.contains(printer.path()), qPrintable(job->reason));

    QVERIFY(printer.switchOn());
    const qint64 second = submitted(till.queues, rawJob(output, "second\n"));
    QCOMPARE(waitForState(till.queues, second, State::Printed), QStringLiteral("printed"));
    QTRY_COMPARE_WITH_TIMEOUT(printer.received(), kept ? QByteArray("first\nsecond\n") : QByteArray("second\n"), kTimeout);
    QCOMPARE(stateOf(till.queues, first), kept ? QStringLiteral("printed") : QStringLiteral("failed"));
}

void tst_OutputQueues::oldJobIsHeld_data()
{
    QTest::addColumn<QString>("maxAgeMinutes");     // empty: not set
    QTest::addColumn<int>("ageMinutes");
    QTest::addColumn<bool>("held");

    QTest::newRow("16 min old, default limit") << "" << 16 << true;
    QTest::newRow("14 min old, default limit") << "" << 14 << false;
    QTest::newRow("20 min old, limit 30") << "30" << 20 << false;
    QTest::newRow("6 min old, limit 5") << "5" << 6 << true;
}

// A job left queued by an earlier run that is older than its output's limit when its turn comes is
// held for the operator, not sent; the jobs after it still go.
void tst_OutputQueues::oldJobIsHeld()
{
    QFETCH(QString, maxAgeMinutes);
    QFETCH(int, ageMinutes);
    QFETCH(bool, held);

    ClosedPort off;
    QVERIFY(off.port() != 0);
    setOutput(*dir, QStringLiteral("kitchen"), {{QStringLiteral("address"), QStringLiteral("tcp://127.0.0.1:%1").arg(off.port())}});
    if (!maxAgeMinutes.isEmpty())
        setOutput(*dir, QStringLiteral("kitchen"), {{QStringLiteral("maxAgeMinutes"), maxAgeMinutes}});
    // Refused and kept: queued again, with the reason.
    const qint64 old = leftWaiting(QStringLiteral("kitchen"), "old order\n");
    QVERIFY(old > 0);
    QVERIFY(DatabaseFile(dir->filePath(kDatabase)).age(old, ageMinutes));

    NetworkPrinter printer;
    QVERIFY(printer.isListening());
    setOutput(*dir, QStringLiteral("kitchen"), {{QStringLiteral("address"), printer.address()}});
    Till till;
    till.queues.start();
    const qint64 fresh = submitted(till.queues, rawJob(QStringLiteral("kitchen"), "new order\n"));
    QCOMPARE(waitForState(till.queues, fresh, State::Printed), QStringLiteral("printed"));
    const std::optional<PrintJobRecord> job = jobNow(till.queues, old);
    QVERIFY(job);
    if (held) {
        QCOMPARE(PrintJobRecord::stateName(job->state), QStringLiteral("held"));
        QVERIFY2(job->reason.contains(maxAgeMinutes.isEmpty() ? QStringLiteral("15") : maxAgeMinutes), qPrintable(job->reason));
        QCOMPARE(printer.connections(), QList<QByteArray>{"new order\n"});
        QCOMPARE(till.queues.attention(), 1);
    } else {
        QCOMPARE(PrintJobRecord::stateName(job->state), QStringLiteral("printed"));
        QCOMPARE(printer.connections(), (QList<QByteArray>{"old order\n", "new order\n"}));
    }
}

// A caller key names one job for 24 hours: handing the job over again gives that job back and
// prints nothing more.
void tst_OutputQueues::callerKeyNamesOneJob()
{
    NetworkPrinter printer;
    QVERIFY(printer.isListening());
    setOutput(*dir, QStringLiteral("kitchen"), {{QStringLiteral("address"), printer.address()}});
    Till till;
    till.queues.start();

    const Result<OutputQueues::Submitted> first = submit(till.queues, rawJob(QStringLiteral("kitchen"), "sale 1\n", QStringLiteral("sale-1")));
    QVERIFY2(first, qPrintable(first.error()));
    QVERIFY(!first.value().existing);
    QCOMPARE(waitForState(till.queues, first.value().job.id, State::Printed), QStringLiteral("printed"));

    const Result<OutputQueues::Submitted> again = submit(till.queues, rawJob(QStringLiteral("kitchen"), "sale 1 again\n", QStringLiteral("sale-1")));
    QVERIFY2(again, qPrintable(again.error()));
    QVERIFY(again.value().existing);
    QCOMPARE(again.value().job.id, first.value().job.id);
    QCOMPARE(PrintJobRecord::stateName(again.value().job.state), QStringLiteral("printed"));

    const Result<OutputQueues::Submitted> other = submit(till.queues, rawJob(QStringLiteral("kitchen"), "sale 2\n", QStringLiteral("sale-2")));
    QVERIFY2(other, qPrintable(other.error()));
    QVERIFY(!other.value().existing);
    QVERIFY(other.value().job.id != first.value().job.id);
    QCOMPARE(waitForState(till.queues, other.value().job.id, State::Printed), QStringLiteral("printed"));

    // A day later the key is free again.
    QVERIFY(DatabaseFile(dir->filePath(kDatabase)).age(first.value().job.id, 24 * 60 + 1));
    const Result<OutputQueues::Submitted> later = submit(till.queues, rawJob(QStringLiteral("kitchen"), "sale 1 next day\n", QStringLiteral("sale-1")));
    QVERIFY2(later, qPrintable(later.error()));
    QVERIFY(!later.value().existing);
    QCOMPARE(waitForState(till.queues, later.value().job.id, State::Printed), QStringLiteral("printed"));
    QCOMPARE(printer.connections(), (QList<QByteArray>{"sale 1\n", "sale 2\n", "sale 1 next day\n"}));
}

void tst_OutputQueues::refusedJobStoresNothing_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("reason");

    QTest::newRow("unknown output") << "bar" << QByteArray("x") << "" << "izlaz bar ne postoji";
    QTest::newRow("larger than 32 MiB") << "kitchen" << QByteArray(Jobs::kMaxJobBytes + 1, 'x') << "" << "32 MiB";
    QTest::newRow("empty") << "kitchen" << QByteArray() << "" << "prazan";
    QTest::newRow("key of 129 characters") << "kitchen" << QByteArray("x") << QString(129, QLatin1Char('k')) << "128";
}

void tst_OutputQueues::refusedJobStoresNothing()
{
    QFETCH(QString, output);
    QFETCH(QByteArray, content);
    QFETCH(QString, key);
    QFETCH(QString, reason);

    NetworkPrinter printer;
    QVERIFY(printer.isListening());
    setOutput(*dir, QStringLiteral("kitchen"), {{QStringLiteral("address"), printer.address()}});
    Till till;
    till.queues.start();

    const Result<OutputQueues::Submitted> result = submit(till.queues, rawJob(output, content, key));
    QVERIFY(!result);
    QVERIFY2(result.error().contains(reason), qPrintable(result.error()));
    QCOMPARE(historyNow(till.queues).size(), 0);
    // The output still prints, and only what it was given.
    QCOMPARE(waitForState(till.queues, submitted(till.queues, rawJob(QStringLiteral("kitchen"), "next\n")), State::Printed),
             QStringLiteral("printed"));
    QCOMPARE(printer.connections(), QList<QByteArray>{"next\n"});
}

// The largest job there may be is stored whole.
void tst_OutputQueues::largestJobIsTaken()
{
    ClosedPort off;
    QVERIFY(off.port() != 0);
    setOutput(*dir, QStringLiteral("kitchen"), {{QStringLiteral("address"), QStringLiteral("tcp://127.0.0.1:%1").arg(off.port())}});
    Till till;
    till.queues.start();
    QByteArray largest(Jobs::kMaxJobBytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < largest.size(); ++i)
        largest[i] = char(i * 7 % 251);
    const qint64 id = submitted(till.queues, rawJob(QStringLiteral("kitchen"), largest));
    QVERIFY(id > 0);
    const std::optional<PrintJobRecord> job = jobNow(till.queues, id);
    QVERIFY(job);
    QCOMPARE(job->size, Jobs::kMaxJobBytes);
    till.queues.finish();
    DatabaseFile file(dir->filePath(kDatabase));
    QVERIFY(file.value(QStringLiteral("SELECT content FROM jobs WHERE id = %1").arg(id)).toByteArray() == largest);
}

// An output takes 1000 waiting jobs; the next is refused, and other outputs still take theirs.
void tst_OutputQueues::fullQueueRefusesTheNext()
{
    ClosedPort off;
    QVERIFY(off.port() != 0);
    setOutput(*dir, QStringLiteral("kitchen"), {{QStringLiteral("address"), QStringLiteral("tcp://127.0.0.1:%1").arg(off.port())}});
    setOutput(*dir, QStringLiteral("bar"), {{QStringLiteral("address"), QStringLiteral("tcp://127.0.0.1:%1").arg(off.port())}});
    QVERIFY(leftWaiting(QStringLiteral("kitchen"), "order\n") > 0);
    // 998 more of the same left waiting by that run.
    QVERIFY(DatabaseFile(dir->filePath(kDatabase)).exec(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 998) "
            "INSERT INTO jobs (output, kind, size, summary, callerKey, created, updated, state, reason, source, content) "
            "SELECT output, kind, size, summary, NULL, created, updated, state, reason, source, content FROM jobs, n")));

    Till till;
    till.queues.start();
    QVERIFY(submitted(till.queues, rawJob(QStringLiteral("kitchen"), "order 1000\n")) > 0);
    const Result<OutputQueues::Submitted> refused = submit(till.queues, rawJob(QStringLiteral("kitchen"), "order 1001\n"));
    QVERIFY(!refused);
    QVERIFY2(refused.error().contains(QStringLiteral("1000")), qPrintable(refused.error()));
    QVERIFY(submitted(till.queues, rawJob(QStringLiteral("bar"), "drink\n")) > 0);
    DatabaseFile file(dir->filePath(kDatabase));
    QCOMPARE(file.value(QStringLiteral("SELECT COUNT(*) FROM jobs WHERE output = 'kitchen'")).toInt(), 1000);
    QCOMPARE(file.value(QStringLiteral("SELECT COUNT(*) FROM jobs WHERE content = CAST('order 1001' || char(10) AS BLOB)")).toInt(), 0);
}

// A database that a newer program left, in a format this one does not know, is set aside whole
// and none of its jobs is sent; a new one takes the jobs from then on.
void tst_OutputQueues::newerDatabaseSetAside()
{
    ClosedPort off;
    QVERIFY(off.port() != 0);
    setOutput(*dir, QStringLiteral("kitchen"), {{QStringLiteral("address"), QStringLiteral("tcp://127.0.0.1:%1").arg(off.port())}});
    QVERIFY(leftWaiting(QStringLiteral("kitchen"), "left by a newer program\n") > 0);
    QVERIFY(DatabaseFile(dir->filePath(kDatabase)).exec(QStringLiteral("UPDATE meta SET value = '2' WHERE key = 'compatibleFormat'")));

    NetworkPrinter printer;
    QVERIFY(printer.isListening());
    setOutput(*dir, QStringLiteral("kitchen"), {{QStringLiteral("address"), printer.address()}});
    Till till;
    till.queues.start();
    const qint64 fresh = submitted(till.queues, rawJob(QStringLiteral("kitchen"), "new order\n"));
    QCOMPARE(waitForState(till.queues, fresh, State::Printed), QStringLiteral("printed"));
    QCOMPARE(printer.connections(), QList<QByteArray>{"new order\n"});
    QCOMPARE(historyNow(till.queues).size(), 1);

    const QStringList aside = QDir(dir->path()).entryList({kDatabase + QLatin1String(Jobs::kSetAsideInfix) + QLatin1Char('*')}, QDir::Files);
    QVERIFY2(!aside.isEmpty(), qPrintable(QDir(dir->path()).entryList().join(QLatin1Char(' '))));
    const QString main = *std::find_if(aside.begin(), aside.end(), [](const QString &name) {
        return !name.endsWith(QLatin1String("-wal")) && !name.endsWith(QLatin1String("-shm"));
    });
    DatabaseFile setAside(dir->filePath(main));
    QCOMPARE(setAside.value(QStringLiteral("SELECT content FROM jobs WHERE state = 'queued'")).toByteArray(),
             QByteArray("left by a newer program\n"));
}

// A disk that is full refuses a new job with its reason; the jobs already queued lose nothing and
// go out once there is room again.
void tst_OutputQueues::fullDiskRefusesOnlyTheNewJob()
{
    if (::geteuid() != 0)
        QSKIP("a small file system cannot be mounted here: only root mounts one");
    const QString disk = dir->filePath(QStringLiteral("small-disk"));
    QVERIFY(QDir().mkpath(disk));
    if (::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m,mode=0700") != 0)
        QSKIP(qPrintable(QStringLiteral("a small file system cannot be mounted here: %1").arg(qt_error_string(errno))));
    const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(disk).constData(), MNT_DETACH); });

    ClosedPort off;
    QVERIFY(off.port() != 0);
    setOutput(*dir, QStringLiteral("kitchen"), {{QStringLiteral("address"), QStringLiteral("tcp://127.0.0.1:%1").arg(off.port())}});
    Till till(QDir(disk).filePath(kDatabase));
    till.queues.start();
    QList<QByteArray> queued;
    QList<qint64> ids;
    for (char c : {'a', 'b', 'c'}) {
        queued.append(QByteArray(64 * 1024, c));
        ids.append(submitted(till.queues, rawJob(QStringLiteral("kitchen"), queued.last())));
        QVERIFY(ids.last() > 0);
    }

    // Every byte left taken.
    QFile filler(QDir(disk).filePath(QStringLiteral("filler")));
    QVERIFY(filler.open(QIODevice::WriteOnly));
    for (qint64 block : {qint64(64 * 1024), qint64(1)}) {
        const QByteArray zeros(block, '\0');
        while (filler.write(zeros) == block && filler.flush()) {
        }
        filler.unsetError();
    }
    filler.close();

    const Result<OutputQueues::Submitted> refused = submit(till.queues, rawJob(QStringLiteral("kitchen"), QByteArray(256 * 1024, 'd')));
    QVERIFY(!refused);
    QVERIFY2(refused.error().contains(QStringLiteral("disk je pun")), qPrintable(refused.error()));

    QVERIFY(QFile::remove(filler.fileName()));
    NetworkPrinter printer;
    QVERIFY(printer.isListening());
    setOutput(*dir, QStringLiteral("kitchen"), {{QStringLiteral("address"), printer.address()}});
    till.queues.reload();
    QCOMPARE(waitForState(till.queues, ids.last(), State::Printed), QStringLiteral("printed"));
    QTRY_COMPARE_WITH_TIMEOUT(printer.connections().size(), queued.size(), kTimeout);
    QCOMPARE(printer.connections(), queued);
    const QList<PrintJobRecord> history = historyNow(till.queues);
    QCOMPARE(history.size(), queued.size());
    for (const PrintJobRecord &job : history)
        QCOMPARE(PrintJobRecord::stateName(job.state), QStringLiteral("printed"));
}

void tst_OutputQueues::drawerPulseReachesThePrinter_data()
{
    QTest::addColumn<QString>("pulse");     // empty: not set
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("common pulse") << "" << QByteArray("\x1b\x70\x00\x19\xfa", 5);
    QTest::newRow("pin 5, own times") << "1B 70 01 32 64" << QByteArray("\x1b\x70\x01\x32\x64", 5);
}

// The pulse is sent as it is, and nothing else: no status question before it.
void tst_OutputQueues::drawerPulseReachesThePrinter()
{
    QFETCH(QString, pulse);
    QFETCH(QByteArray, bytes);
    PtyPair printer;
    QVERIFY(printer.isOpen());
    setOutput(*dir, QStringLiteral("drawer"), {{QStringLiteral("address"), printer.slavePath()}, {QStringLiteral("escpos"), true}});
    if (!pulse.isEmpty())
        setOutput(*dir, QStringLiteral("drawer"), {{QStringLiteral("drawerPulse"), pulse}});
    Till till;
    till.queues.start();

    auto opened = std::make_shared<std::optional<Result<>>>();
    till.queues.openDrawer(QStringLiteral("drawer"), [opened](const Result<> &result) { *opened = result; });
    QTRY_VERIFY_WITH_TIMEOUT(opened->has_value(), kTimeout);
    QVERIFY2(opened->value(), qPrintable(opened->value().error()));
    QTRY_COMPARE_WITH_TIMEOUT(printer.received(), bytes, kTimeout);
}

// A pulse that cannot go out in its time because the printer is busy fails, and is never sent
// after: a drawer opening later by itself is worse than one that did not open.
void tst_OutputQueues::drawerPulseBehindAStalledJobIsDropped()
{
    FifoPrinter printer(dir->filePath(QStringLiteral("printer.fifo")));
    QVERIFY(printer.isMade());
    QVERIFY(printer.switchOn());     // open, but nothing is read until the pulse has failed
    setOutput(*dir, QStringLiteral("drawer"), {{QStringLiteral("address"), printer.path()}});
    Till till;
    till.queues.start();

    const QByteArray job(1024 * 1024, 'j');
    const qint64 id = submitted(till.queues, rawJob(QStringLiteral("drawer"), job));
    QCOMPARE(waitForState(till.queues, id, State::Printing), QStringLiteral("printing"));
    auto opened = std::make_shared<std::optional<Result<>>>();
    auto jobStillGoing = std::make_shared<bool>(false);
    till.queues.openDrawer(QStringLiteral("drawer"), [&till, opened, jobStillGoing](const Result<> &result) {
        *opened = result;
        const QList<OutputQueues::OutputState> outputs = till.queues.outputs();
        *jobStillGoing = std::any_of(outputs.begin(), outputs.end(), [](const OutputQueues::OutputState &output) {
            return output.definition.name == QLatin1String("drawer") && output.queued == 1;
        });
    });
    QTRY_VERIFY_WITH_TIMEOUT(opened->has_value(), kTimeout);
    QVERIFY(!opened->value());
    QVERIFY2(!opened->value().error().isEmpty(), "no reason given");
    // The caller learns it at the pulse's deadline, not once the printer is done with the job.
    QVERIFY2(*jobStillGoing, "the pulse's failure was told only after the job before it had ended");

    // The printer takes everything now; the pulse is not among it.
    QTRY_VERIFY_WITH_TIMEOUT(stateOf(till.queues, id) != QLatin1String("printing"), kTimeout);
    const QByteArray pulse("\x1b\x70\x00\x19\xfa", 5);
    const auto idle = [&till] {
        const QList<OutputQueues::OutputState> outputs = till.queues.outputs();
        return std::all_of(outputs.begin(), outputs.end(), [](const OutputQueues::OutputState &output) { return output.queued == 0; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(idle(), kTimeout);
    const QByteArray received = printer.received();
    QVERIFY(!received.isEmpty());
    QVERIFY(!received.contains(pulse));
    QVERIFY(job.startsWith(received));
}

void tst_OutputQueues::drawerAnswer_data()
{
    QTest::addColumn<QString>("link");          // pty, tcp or printer
    QTest::addColumn<bool>("escpos");
    QTest::addColumn<QString>("level");         // empty: not set
    QTest::addColumn<int>("answer");            // DLE EOT 1's answer; -1: none
    QTest::addColumn<QString>("expected");

    // 0x12 is an answer's fixed bits; 0x04 is the drawer connector's pin high.
    QTest::newRow("high, pin high: open") << "pty" << true << "high" << 0x16 << "open";
    QTest::newRow("high, pin low: closed") << "pty" << true << "high" << 0x12 << "closed";
    QTest::newRow("low, pin high: closed") << "pty" << true << "low" << 0x16 << "closed";
    QTest::newRow("low, pin low: open") << "pty" << true << "low" << 0x12 << "open";
    QTest::newRow("level not set reads high") << "pty" << true << "" << 0x16 << "open";
    QTest::newRow("network printer, pin low: closed") << "tcp" << true << "high" << 0x12 << "closed";
    QTest::newRow("silent printer: unknown") << "pty" << true << "high" << -1 << "unknown";
    QTest::newRow("not ESC/POS: unknown, not asked") << "pty" << false << "high" << 0x16 << "unknown";
    QTest::newRow("installed printer: unknown") << "printer" << true << "high" << 0x16 << "unknown";
}

void tst_OutputQueues::drawerAnswer()
{
    QFETCH(QString, link);
    QFETCH(bool, escpos);
    QFETCH(QString, level);
    QFETCH(int, answer);
    QFETCH(QString, expected);

    PtyPair pty;
    NetworkPrinter network;
    QVERIFY(pty.isOpen() && network.isListening());
    QHash<int, QByteArray> answers;
    if (answer >= 0)
        answers.insert(1, QByteArray(1, char(answer)));
    pty.answerStatusRequests(answers);
    network.answerStatusRequests(answers);
    const QString address = link == QLatin1String("pty") ? pty.slavePath()
            : link == QLatin1String("tcp")               ? network.address()
                                                         : QStringLiteral("printer:receipt-80");
    setOutput(*dir, QStringLiteral("drawer"), {{QStringLiteral("address"), address}, {QStringLiteral("escpos"), escpos}});
    if (!level.isEmpty())
        setOutput(*dir, QStringLiteral("drawer"), {{QStringLiteral("drawerOpenLevel"), level}});
    Till till;
    till.queues.start();

    auto told = std::make_shared<std::optional<QString>>();
    till.queues.askDrawer(QStringLiteral("drawer"), [told](const QString &state) { *told = state; });
    QTRY_VERIFY_WITH_TIMEOUT(told->has_value(), kTimeout);
    QCOMPARE(told->value(), expected);
    if (!escpos)
        QCOMPARE(pty.received(), QByteArray());
    else if (link == QLatin1String("pty"))
        QVERIFY2(pty.received().contains(QByteArray("\x10\x04\x01", 3)), pty.received().toHex(' ').constData());
}

QTEST_MAIN(tst_OutputQueues)
#include "tst_outputqueues.moc"
