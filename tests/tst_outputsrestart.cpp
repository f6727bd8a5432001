#include "config/configkeys.h"
#include "output/jobs/jobconstants.h"
#include "support/networkprinter.h"

#include "localservice.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <map>
#include <optional>

#include <signal.h>
#include <unistd.h>

namespace {

constexpr int kTimeoutMs = 60000;
constexpr int kJobs = 4;
// Each job far larger than what a printer that never reads takes into its buffers: the one being
// sent stalls there.
constexpr int kJobBytes = 2 * 1024 * 1024;

QByteArray jobContent(int number)
{
    return QByteArray(kJobBytes, char('a' + number));
}

// Prints the jobs one after the other on "kitchen" (each call resolves once its job is stored),
// then tells the ids with a request to /stored.
const QByteArray kPrintPage = R"(<!DOCTYPE html><html><body><script>
(async () => {
  const ids = [];
  for (let i = 1; i <= %JOBS%; ++i)
    ids.push((await TessaroDevices.print('kitchen', { text: String.fromCharCode(97 + i).repeat(%BYTES%) })).id);
  fetch('/stored?ids=' + ids.join(','));
})().catch(error => fetch('/failed?error=' + encodeURIComponent(error)));
</script></body></html>)";

// Follows the jobs named in its query through TessaroDevices.job() until none waits any more,
// then tells their states with a request to /states.
const QByteArray kFollowPage = R"(<!DOCTYPE html><html><body><script>
const ids = new URLSearchParams(location.search).get('ids').split(',').map(Number);
async function follow() {
  const states = [];
  for (const id of ids)
    states.push(id + ':' + (await TessaroDevices.job(id)).state);
  if (states.some(state => /:(queued|printing)$/.test(state)))
    return setTimeout(follow, 200);
  fetch('/states?list=' + encodeURIComponent(states.join(',')));
}
follow().catch(error => fetch('/failed?error=' + encodeURIComponent(error)));
</script></body></html>)";

// The jobs' states in the job database, by id, read as another program would, without writing.
std::map<qint64, QString> storedStates(const QString &path)
{
    std::map<qint64, QString> states;
    static int count = 0;
    const QString name = QStringLiteral("reader-%1").arg(++count);
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        database.setDatabaseName(path);
        database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (QFile::exists(path) && database.open()) {
            QSqlQuery query(database);
            if (query.exec(QStringLiteral("SELECT id, state FROM jobs WHERE output = 'kitchen'"))) {
                while (query.next())
                    states[query.value(0).toLongLong()] = query.value(1).toString();
            }
            query.finish();
            database.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return states;
}

QString describe(const std::map<qint64, QString> &states)
{
    QStringList text;
    for (const auto &[id, state] : states)
        text.append(QStringLiteral("%1:%2").arg(id).arg(state));
    return text.join(QLatin1Char(','));
}

} // namespace

// The real program killed while it sends a job, and started again in the same working directory.
class tst_OutputsRestart : public QObject
{
    Q_OBJECT

private slots:
    void killedMidQueue();

private:
    bool start(const QUrl &page);
    void killAll();

    QTemporaryDir root;
    QString workDir;
    QProcess program;
};

bool tst_OutputsRestart::start(const QUrl &page)
{
    QSettings settings(QDir(workDir).filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    settings.setValue(QLatin1String(Config::kMainUrl), page.toString());
    settings.sync();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *variable : {"TESSARO_LAUNCHER_MODE", "TESSARO_LAUNCHER_RESTARTS", "TESSARO_LOG_FILE"})
        environment.remove(QLatin1String(variable));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProgram(QStringLiteral(TESSARO_SHELL_PROGRAM));
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(workDir);
    program.setStandardOutputFile(QProcess::nullDevice());
    program.setStandardErrorFile(QDir(root.path()).filePath(QStringLiteral("stderr.txt")), QIODevice::Append);
    // Its own process group, so that a kill ends everything it started, as a power cut does.
    program.setChildProcessModifier([] { ::setpgid(0, 0); });
    program.start();
    return program.waitForStarted(kTimeoutMs);
}

void tst_OutputsRestart::killAll()
{
    if (program.state() == QProcess::NotRunning)
        return;
    ::kill(-pid_t(program.processId()), SIGKILL);
    program.waitForFinished(kTimeoutMs);
}

// Killed with SIGKILL while one job is being sent and others wait: at the next start the one
// being sent is maybe printed and never sent again, and the others come out in order, once each.
void tst_OutputsRestart::killedMidQueue()
{
    QVERIFY(root.isValid());
    workDir = QDir(root.path()).filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(workDir));
    const auto cleanup = qScopeGuard([this] { killAll(); });

    LocalService service;
    QVERIFY(service.start());
    service.route(QStringLiteral("/print"), ServiceReply::html(QByteArray(kPrintPage)
            .replace("%JOBS%", QByteArray::number(kJobs)).replace("%BYTES%", QByteArray::number(kJobBytes))));
    service.route(QStringLiteral("/follow"), ServiceReply::html(kFollowPage));
    for (const char *beacon : {"/stored", "/states", "/failed"})
        service.route(QLatin1String(beacon), ServiceReply::html("", 204));
    service.route(QStringLiteral("/updates/checkForUpdates"), ServiceReply::json(R"({"version":0,"files":[]})"));
    const auto request = [&service](const QString &path) -> std::optional<LoggedRequest> {
        const QList<LoggedRequest> requests = service.requestsFor(path);
        return requests.isEmpty() ? std::nullopt : std::optional(requests.last());
    };
    const auto failure = [&] {
        QFile errors(QDir(root.path()).filePath(QStringLiteral("stderr.txt")));
        QByteArray text = errors.open(QIODevice::ReadOnly) ? errors.readAll().right(4000) : QByteArray();
        if (const std::optional<LoggedRequest> failed = request(QStringLiteral("/failed")))
            text += "\npage failed: " + failed->query.toUtf8();
        return text;
    };

    NetworkPrinter stalled(NetworkPrinter::Behaviour::NeverReads);
    QVERIFY(stalled.isListening());
    {
        QSettings settings(QDir(workDir).filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        settings.setValue(QLatin1String(Config::kCheckForNewVersionUrl), service.url(QStringLiteral("/updates/checkForUpdates?os=")).toString());
        // The receipt output is left without a port: only "kitchen" prints here.
        settings.setValue(QLatin1String(Config::kUseSerialPort), true);
        settings.setValue(QLatin1String(Config::kPrinterPort), QString());
        settings.setValue(QStringLiteral("outputs/kitchen/address"), stalled.address());
    }
    QVERIFY(start(service.url(QStringLiteral("/print"))));
    QVERIFY2(QTest::qWaitFor([&] { return request(QStringLiteral("/stored")) || request(QStringLiteral("/failed"))
                                          || program.state() == QProcess::NotRunning; }, kTimeoutMs)
                     && request(QStringLiteral("/stored")),
             failure().constData());
    const QString ids = QUrlQuery(request(QStringLiteral("/stored"))->query).queryItemValue(QStringLiteral("ids"));
    QCOMPARE(ids.split(QLatin1Char(',')).size(), kJobs);

    // Killed once a job is being sent and the others wait behind it.
    const QString database = QDir(workDir).filePath(QString::fromLatin1(Jobs::kDatabaseFile));
    const auto sendingWithOthersWaiting = [&] {
        const std::map<qint64, QString> states = storedStates(database);
        const auto count = [&states](const QString &name) {
            return std::count_if(states.begin(), states.end(), [&name](const auto &job) { return job.second == name; });
        };
        return count(QStringLiteral("printing")) == 1 && count(QStringLiteral("queued")) >= 2;
    };
    QVERIFY2(QTest::qWaitFor(sendingWithOthersWaiting, kTimeoutMs), qPrintable(describe(storedStates(database))));
    ::kill(-pid_t(program.processId()), SIGKILL);
    QVERIFY(program.waitForFinished(kTimeoutMs));

    // What the kill left: the job under way, and those that wait behind it, in order.
    const std::map<qint64, QString> left = storedStates(database);
    QCOMPARE(qsizetype(left.size()), qsizetype(kJobs));
    qint64 interrupted = 0;
    QList<qint64> waiting;
    for (const auto &[id, state] : left) {
        if (state == QLatin1String("printing"))
            interrupted = id;
        else if (state == QLatin1String("queued"))
            waiting.append(id);
    }
    QVERIFY2(interrupted > 0 && waiting.size() >= 2, qPrintable(describe(left)));
    QVERIFY2(waiting.first() > interrupted, qPrintable(describe(left)));

    // The printer mended, the program started again.
    NetworkPrinter printer;
    QVERIFY(printer.isListening());
    {
        QSettings settings(QDir(workDir).filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("outputs/kitchen/address"), printer.address());
    }
    QUrl follow = service.url(QStringLiteral("/follow"));
    follow.setQuery(QStringLiteral("ids=") + ids);
    QVERIFY(start(follow));
    QVERIFY2(QTest::qWaitFor([&] { return request(QStringLiteral("/states")) || request(QStringLiteral("/failed"))
                                          || program.state() == QProcess::NotRunning; }, kTimeoutMs)
                     && request(QStringLiteral("/states")),
             failure().constData());

    QStringList expectedStates;
    for (const auto &[id, state] : left) {
        const QString now = id == interrupted ? QStringLiteral("maybe-printed")
                : waiting.contains(id)        ? QStringLiteral("printed")
                                              : state;
        expectedStates.append(QStringLiteral("%1:%2").arg(id).arg(now));
    }
    QCOMPARE(QUrlQuery(request(QStringLiteral("/states"))->query).queryItemValue(QStringLiteral("list"), QUrl::FullyDecoded),
             expectedStates.join(QLatin1Char(',')));

    // The waiting jobs, in order, once each; the interrupted one not again.
    QList<QByteArray> expected;
    const QStringList order = ids.split(QLatin1Char(','));
    for (qint64 id : std::as_const(waiting))
        expected.append(jobContent(int(order.indexOf(QString::number(id))) + 1));
    QTRY_VERIFY_WITH_TIMEOUT(printer.allClosed() && printer.connections().size() >= expected.size(), kTimeoutMs);
    const QList<QByteArray> received = printer.connections();
    QCOMPARE(received.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i)
        QVERIFY2(received.at(i) == expected.at(i), qPrintable(QStringLiteral("connection %1 is not job %2 whole").arg(i).arg(waiting.at(i))));
}

QTEST_GUILESS_MAIN(tst_OutputsRestart)
#include "tst_outputsrestart.moc"
