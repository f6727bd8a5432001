#include "jobstore.h"

#include "jobslog.h"

#include <QMetaObject>
#include <QThread>
#include <chrono>

// Lives on the database's thread and holds its one connection.
class JobStoreWorker final : public QObject
{
public:
    explicit JobStoreWorker(const QString &path) : database(path) {}
    JobDatabase database;
};

namespace {
// How long the shut-down waits for the database's last exchanges: commits take milliseconds,
// a disk that hangs is not waited for past this.
constexpr std::chrono::seconds kFinishGrace{10};
} // namespace

JobStore::JobStore(QString path, QObject *parent)
    : QObject(parent)
    , path(std::move(path))
    , thread(this, QStringLiteral("job database"))
{
    qRegisterMetaType<Result<>>();
}

JobStore::~JobStore()
{
    finish();
}

bool JobStore::isOpen() const
{
    return open;
}

void JobStore::post(std::function<void(JobDatabase &)> work)
{
    if (thread.isFinished())
        return;
    if (!worker) {
        worker = new JobStoreWorker(path);
        thread.start(worker);
        QMetaObject::invokeMethod(worker, [this, target = worker] {
            const Result<> result = target->database.open();
            const QString setAside = target->database.setAside();
            answer([this, result, setAside] {
                open = result.ok();
                emit opened(result, setAside);
            });
        }, Qt::QueuedConnection);
    }
    QMetaObject::invokeMethod(worker, [target = worker, work = std::move(work)] {
        work(target->database);
    }, Qt::QueuedConnection);
}

// Answers are posted to this object: once it is gone, or finished, they are dropped.
void JobStore::answer(std::function<void()> callback)
{
    QMetaObject::invokeMethod(this, [this, callback = std::move(callback)] {
        if (!thread.isFinished())
            callback();
    }, Qt::QueuedConnection);
}

void JobStore::finish()
{
    if (thread.isFinished())
        return;
    thread.finish(worker, [target = worker] {
        if (target)
            target->thread()->quit();
    }, kFinishGrace);
    worker = nullptr;
}
