#pragma once

#include "core/result.h"
#include "printjobrecord.h"

#include <QList>
#include <QString>
#include <optional>

// The jobs of every output and the print history, in one SQLite database of the working copy:
// WAL with full synchronous commits, so a job that add() has returned is on the disk, and a kill
// or a power cut loses nothing that was added. One connection, used on one thread only.
class JobDatabase final
{
public:
    // path: the database file (Jobs::kDatabaseFile in the working copy).
    explicit JobDatabase(QString path);
    ~JobDatabase();
    JobDatabase(const JobDatabase &) = delete;
    JobDatabase &operator=(const JobDatabase &) = delete;

    // Opens the database, making it when there is none. A database whose compatibleFormat is
    // newer than this program's format (left by a newer program, before a put-back) is set aside
    // under a name of its own, unused, and a new one is made: its jobs are never sent by this
    // program. The text of what was set aside is in setAside() afterwards.
    Result<> open();
    QString setAside() const;

    struct Added
    {
        PrintJobRecord job;     // as stored, with its id (content left out)
        bool existing = false;  // the caller key named a job of the last 24 hours: that one
    };
    // Stores a new job as queued (or in the state it carries), with its created time set now.
    // When job has a caller key that a job added within Jobs::kCallerKeyLifetime carries, that job
    // is given back instead and nothing is stored. Fails, storing nothing, when the output's
    // waiting jobs would pass Jobs::kMaxQueuedJobs or Jobs::kMaxQueuedBytes, or the disk is full.
    Result<Added> add(PrintJobRecord job);
    // A job's new state, reason and (for an installed printer) its print job.
    Result<> update(qint64 id, PrintJobRecord::State state, const QString &reason,
                    int printerJob = -1, const QString &printerQueue = QString());
    std::optional<PrintJobRecord> job(qint64 id, bool withContent);
    // The jobs in one of states, oldest first, without their contents.
    QList<PrintJobRecord> jobsIn(const QList<PrintJobRecord::State> &states);
    // The newest limit jobs, newest first, without their contents.
    QList<PrintJobRecord> history(int limit);
    // Keeps the history to Jobs::kHistoryJobs jobs and their contents to
    // Jobs::kHistoryContentBytes; waiting and held jobs are never touched.
    void prune();
    // Waiting jobs (and their bytes) of output.
    std::pair<int, qint64> waiting(const QString &output);

private:
    Result<> exec(const QString &statement);
    Result<> makeSchema();
    Result<> setAsideIfNewer();
    static QString failureText(const class QSqlError &error);

    QString path;
    QString connection;
    QString setAsideText;
};
