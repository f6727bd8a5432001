#pragma once

#include "core/result.h"
#include "core/workerthread.h"
#include "jobdatabase.h"

#include <QObject>
#include <functional>

class JobStoreWorker;

// The job database for the thread that owns this object: every exchange runs on the database's
// own thread, one after the other in the order asked, and its answer comes back to the owner's
// thread through the callback given. An answer never comes once the store has finished.
class JobStore final : public QObject
{
    Q_OBJECT

public:
    explicit JobStore(QString path, QObject *parent = nullptr);
    // Finishes unless finish() has run.
    ~JobStore() override;

    // Runs work with the database on its thread, then done with its result on this one. The
    // first call starts the thread and opens the database (see JobDatabase::open()); whether that
    // worked is opened()'s answer.
    template <typename T>
    void run(std::function<T(JobDatabase &)> work, std::function<void(T)> done)
    {
        post([this, work = std::move(work), done = std::move(done)](JobDatabase &database) {
            T result = work(database);
            if (done)
                answer([done, result = std::move(result)] { done(result); });
        });
    }
    // The same for work without an answer.
    void run(std::function<void(JobDatabase &)> work) { post(std::move(work)); }

    // The database could be opened: jobs can be stored. Known once the first exchange has ended.
    bool isOpen() const;
    // The owner's shut-down: the exchanges asked for are carried out (within a bound), then the
    // thread ends. Nothing is asked or answered after. Only the first call does anything.
    void finish();

signals:
    // After the first exchange: whether the database was opened, and why not.
    void opened(const Result<> &result, const QString &setAside);

private:
    void post(std::function<void(JobDatabase &)> work);
    void answer(std::function<void()> callback);

    QString path;
    WorkerThread thread;
    JobStoreWorker *worker = nullptr;
    bool open = false;
};
