#include "jobdatabase.h"

#include "jobconstants.h"
#include "jobslog.h"

#include <QAtomicInteger>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {
QAtomicInteger<quint64> connections;

// SQLite's own code for a full disk (SQLITE_FULL).
constexpr char kDiskFull[] = "13";

constexpr char kColumns[] = "id, output, kind, size, summary, callerKey, created, updated, state, reason, "
                            "source, printerJob, printerQueue, content IS NOT NULL";

// A null QString binds as SQL NULL; the text columns hold empty text instead.
QString notNull(const QString &text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

PrintJobRecord fromRow(const QSqlQuery &query, bool withContent)
{
    PrintJobRecord job;
    job.id = query.value(0).toLongLong();
    job.output = query.value(1).toString();
    job.kind = PrintJobRecord::kindFromName(query.value(2).toString()).value_or(PrintJobRecord::Kind::Raw);
    job.size = query.value(3).toLongLong();
    job.summary = query.value(4).toString();
    job.callerKey = query.value(5).toString();
    job.created = QDateTime::fromMSecsSinceEpoch(query.value(6).toLongLong(), Qt::UTC);
    job.updated = QDateTime::fromMSecsSinceEpoch(query.value(7).toLongLong(), Qt::UTC);
    job.state = PrintJobRecord::stateFromName(query.value(8).toString()).value_or(PrintJobRecord::State::Held);
    job.reason = query.value(9).toString();
    job.source = PrintJobRecord::sourceFromName(query.value(10).toString());
    job.printerJob = query.value(11).toInt();
    job.printerQueue = query.value(12).toString();
    job.contentKept = query.value(13).toBool();
    if (withContent)
        job.content = query.value(14).toByteArray();
    return job;
}

QString stateList(const QList<PrintJobRecord::State> &states)
{
    QStringList names;
    for (PrintJobRecord::State state : states)
        names.append(QLatin1Char('\'') + PrintJobRecord::stateName(state) + QLatin1Char('\''));
    return names.join(QLatin1Char(','));
}
} // namespace

JobDatabase::JobDatabase(QString path)
    : path(std::move(path))
    , connection(QStringLiteral("tessaro-jobs-%1").arg(++connections))
{
}

JobDatabase::~JobDatabase()
{
    {
        QSqlDatabase database = QSqlDatabase::database(connection, false);
        if (database.isOpen())
            database.close();
    }
    QSqlDatabase::removeDatabase(connection);
}

QString JobDatabase::failureText(const QSqlError &error)
{
    if (error.nativeErrorCode() == QLatin1String(kDiskFull))
        return QStringLiteral("disk je pun");
    return QStringLiteral("baza poslova: %1").arg(error.text());
}

Result<> JobDatabase::exec(const QString &statement)
{
    QSqlQuery query(QSqlDatabase::database(connection, false));
    if (!query.exec(statement))
        return Failure{failureText(query.lastError())};
    return {};
}

Result<> JobDatabase::open()
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        return Failure{QStringLiteral("the SQLite driver of Qt's SQL module is not installed")};
    if (Result<> checked = setAsideIfNewer(); !checked)
        return checked;
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    database.setDatabaseName(path);
    if (!database.open())
        return Failure{failureText(database.lastError())};
    for (const char *pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", "PRAGMA foreign_keys=ON"}) {
        if (Result<> done = exec(QString::fromLatin1(pragma)); !done)
            return done;
    }
    if (Result<> done = exec(QStringLiteral("PRAGMA journal_size_limit=%1").arg(Jobs::kWalLimitBytes)); !done)
        return done;
    return makeSchema();
}

QString JobDatabase::setAside() const
{
    return setAsideText;
}

// Reads the format of a database that is there, on a connection of its own that is closed again
// before the file is renamed.
Result<> JobDatabase::setAsideIfNewer()
{
    if (!QFileInfo::exists(path))
        return {};
    int compatible = 0;
    {
        const QString probe = connection + QStringLiteral("-probe");
        {
            QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), probe);
            database.setDatabaseName(path);
            if (database.open()) {
                QSqlQuery query(database);
                if (query.exec(QStringLiteral("SELECT value FROM meta WHERE key='compatibleFormat'")) && query.next())
                    compatible = query.value(0).toInt();
                query.finish();
                database.close();
            }
        }
        QSqlDatabase::removeDatabase(probe);
    }
    if (compatible <= Jobs::kFormat)
        return {};
    const QString aside = path + QLatin1String(Jobs::kSetAsideInfix)
            + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
        const QString from = path + QLatin1String(suffix);
        if (QFileInfo::exists(from) && !QFile::rename(from, aside + QLatin1String(suffix)))
            return Failure{QStringLiteral("the job database of a newer format could not be set aside as %1").arg(aside)};
    }
    setAsideText = QStringLiteral("the job database is of a newer format (compatible with %1 and later, this program has %2): "
                                  "set aside as %3, its jobs are not sent")
                           .arg(compatible).arg(Jobs::kFormat).arg(QFileInfo(aside).fileName());
    return {};
}

Result<> JobDatabase::makeSchema()
{
    const QStringList statements = {
        QStringLiteral("CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS jobs ("
                       " id INTEGER PRIMARY KEY AUTOINCREMENT, output TEXT NOT NULL, kind TEXT NOT NULL,"
                       " size INTEGER NOT NULL, summary TEXT NOT NULL, callerKey TEXT,"
                       " created INTEGER NOT NULL, updated INTEGER NOT NULL, state TEXT NOT NULL,"
                       " reason TEXT NOT NULL DEFAULT '', source TEXT NOT NULL,"
                       " printerJob INTEGER NOT NULL DEFAULT 0, printerQueue TEXT NOT NULL DEFAULT '',"
                       " content BLOB)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS jobs_by_state ON jobs (state, output, id)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS jobs_by_key ON jobs (callerKey, created)"),
        QStringLiteral("INSERT OR IGNORE INTO meta (key, value) VALUES ('format', '%1')").arg(Jobs::kFormat),
        QStringLiteral("INSERT OR IGNORE INTO meta (key, value) VALUES ('compatibleFormat', '%1')").arg(Jobs::kCompatibleFormat),
    };
    for (const QString &statement : statements) {
        if (Result<> done = exec(statement); !done)
            return done;
    }
    return {};
}

std::pair<int, qint64> JobDatabase::waiting(const QString &output)
{
    QSqlQuery query(QSqlDatabase::database(connection, false));
    query.prepare(QStringLiteral("SELECT COUNT(*), COALESCE(SUM(size), 0) FROM jobs WHERE output = ? AND state IN (%1)")
                          .arg(stateList({PrintJobRecord::State::Queued, PrintJobRecord::State::Printing})));
    query.addBindValue(output);
    if (!query.exec() || !query.next())
        return {0, 0};
    return {query.value(0).toInt(), query.value(1).toLongLong()};
}

Result<JobDatabase::Added> JobDatabase::add(PrintJobRecord job)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QSqlDatabase database = QSqlDatabase::database(connection, false);
    if (!job.callerKey.isEmpty()) {
        QSqlQuery query(database);
        query.prepare(QStringLiteral("SELECT %1 FROM jobs WHERE callerKey = ? AND created >= ? ORDER BY id DESC LIMIT 1")
                              .arg(QLatin1String(kColumns)));
        query.addBindValue(job.callerKey);
        query.addBindValue(now - std::chrono::duration_cast<std::chrono::milliseconds>(Jobs::kCallerKeyLifetime).count());
        if (!query.exec())
            return Failure{failureText(query.lastError())};
        if (query.next())
            return Added{fromRow(query, false), true};
    }
    const auto [count, bytes] = waiting(job.output);
    if (count >= Jobs::kMaxQueuedJobs)
        return Failure{QStringLiteral("red izlaza %1 je pun (%2 poslova)").arg(job.output).arg(Jobs::kMaxQueuedJobs)};
    if (bytes + job.content.size() > Jobs::kMaxQueuedBytes)
        return Failure{QStringLiteral("red izlaza %1 je pun (%2 MiB)").arg(job.output).arg(Jobs::kMaxQueuedBytes / (1024 * 1024))};

    job.size = job.content.size();
    if (job.summary.isEmpty())
        job.summary = PrintJobRecord::summaryOf(job.kind, job.content);
    job.created = job.updated = QDateTime::fromMSecsSinceEpoch(now, Qt::UTC);
    QSqlQuery insert(database);
    insert.prepare(QStringLiteral("INSERT INTO jobs (output, kind, size, summary, callerKey, created, updated, state, reason, source, content)"
                                  " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    insert.addBindValue(job.output);
    insert.addBindValue(PrintJobRecord::kindName(job.kind));
    insert.addBindValue(job.size);
    insert.addBindValue(notNull(job.summary));
    insert.addBindValue(job.callerKey.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(job.callerKey));
    insert.addBindValue(now);
    insert.addBindValue(now);
    insert.addBindValue(PrintJobRecord::stateName(job.state));
    insert.addBindValue(notNull(job.reason));
    insert.addBindValue(PrintJobRecord::sourceName(job.source));
    insert.addBindValue(job.content);
    if (!insert.exec())
        return Failure{failureText(insert.lastError())};
    job.id = insert.lastInsertId().toLongLong();
    job.content.clear();
    return Added{job, false};
}

Result<> JobDatabase::update(qint64 id, PrintJobRecord::State state, const QString &reason, int printerJob,
                             const QString &printerQueue)
{
    QSqlQuery query(QSqlDatabase::database(connection, false));
    if (printerJob >= 0) {
        query.prepare(QStringLiteral("UPDATE jobs SET state = ?, reason = ?, updated = ?, printerJob = ?, printerQueue = ? WHERE id = ?"));
        query.addBindValue(PrintJobRecord::stateName(state));
        query.addBindValue(notNull(reason));
        query.addBindValue(QDateTime::currentMSecsSinceEpoch());
        query.addBindValue(printerJob);
        query.addBindValue(notNull(printerQueue));
    } else {
        query.prepare(QStringLiteral("UPDATE jobs SET state = ?, reason = ?, updated = ? WHERE id = ?"));
        query.addBindValue(PrintJobRecord::stateName(state));
        query.addBindValue(notNull(reason));
        query.addBindValue(QDateTime::currentMSecsSinceEpoch());
    }
    query.addBindValue(id);
    if (!query.exec())
        return Failure{failureText(query.lastError())};
    return {};
}

std::optional<PrintJobRecord> JobDatabase::job(qint64 id, bool withContent)
{
    QSqlQuery query(QSqlDatabase::database(connection, false));
    query.prepare(QStringLiteral("SELECT %1%2 FROM jobs WHERE id = ?")
                          .arg(QLatin1String(kColumns), withContent ? QStringLiteral(", content") : QString()));
    query.addBindValue(id);
    if (!query.exec() || !query.next())
        return std::nullopt;
    return fromRow(query, withContent);
}

QList<PrintJobRecord> JobDatabase::jobsIn(const QList<PrintJobRecord::State> &states)
{
    QList<PrintJobRecord> jobs;
    QSqlQuery query(QSqlDatabase::database(connection, false));
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT %1 FROM jobs WHERE state IN (%2) ORDER BY id").arg(QLatin1String(kColumns), stateList(states))))
        return jobs;
    while (query.next())
        jobs.append(fromRow(query, false));
    return jobs;
}

QList<PrintJobRecord> JobDatabase::history(int limit)
{
    QList<PrintJobRecord> jobs;
    QSqlQuery query(QSqlDatabase::database(connection, false));
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT %1 FROM jobs ORDER BY id DESC LIMIT %2").arg(QLatin1String(kColumns)).arg(limit)))
        return jobs;
    while (query.next())
        jobs.append(fromRow(query, false));
    return jobs;
}

void JobDatabase::prune()
{
    const QString kept = stateList({PrintJobRecord::State::Queued, PrintJobRecord::State::Printing, PrintJobRecord::State::Held});
    QSqlDatabase database = QSqlDatabase::database(connection, false);
    QSqlQuery query(database);
    if (!query.exec(QStringLiteral("DELETE FROM jobs WHERE state NOT IN (%1) AND id NOT IN (SELECT id FROM jobs ORDER BY id DESC LIMIT %2)")
                            .arg(kept).arg(Jobs::kHistoryJobs)))
        qCWarning(lcJobs, "print history not trimmed: %s", qUtf8Printable(failureText(query.lastError())));
    // The newest contents are kept up to the limit; older rows stay, without what they printed.
    QSqlQuery sizes(database);
    sizes.setForwardOnly(true);
    if (!sizes.exec(QStringLiteral("SELECT id, size FROM jobs WHERE content IS NOT NULL AND state NOT IN (%1) ORDER BY id DESC").arg(kept)))
        return;
    qint64 total = 0;
    qint64 firstDropped = 0;
    while (sizes.next()) {
        total += sizes.value(1).toLongLong();
        if (total > Jobs::kHistoryContentBytes) {
            firstDropped = sizes.value(0).toLongLong();
            break;
        }
    }
    sizes.finish();
    if (firstDropped == 0)
        return;
    QSqlQuery drop(database);
    drop.prepare(QStringLiteral("UPDATE jobs SET content = NULL WHERE id <= ? AND content IS NOT NULL AND state NOT IN (%1)").arg(kept));
    drop.addBindValue(firstDropped);
    if (!drop.exec())
        qCWarning(lcJobs, "print history contents not trimmed: %s", qUtf8Printable(failureText(drop.lastError())));
}
