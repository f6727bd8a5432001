#include "printingsystemworker.h"

#include "cupsconnection.h"
#include "printinglog.h"
#include "printjob.h"

#include <QDebug>
#include <QStringList>
#include <QThread>

#include <cups/cups.h>

#include <utility>

PrintingSystemWorker::PrintingSystemWorker(const QByteArray &server, int port, int encryption,
                                           std::chrono::milliseconds exchangeTimeout)
    : server(server)
    , port(port)
    , encryption(encryption)
    , connection(std::make_unique<CupsConnection>(exchangeTimeout))
{
}

PrintingSystemWorker::~PrintingSystemWorker() = default;

void PrintingSystemWorker::begin()
{
    // The client library keeps its choice of scheduler per thread: this one asks the same
    // scheduler as the thread that hands the work over.
    cupsSetServer(server.isEmpty() ? nullptr : server.constData());
    ippSetPort(port);
    cupsSetEncryption(static_cast<http_encryption_t>(encryption));
}

void PrintingSystemWorker::setExchangeTimeout(std::chrono::milliseconds timeout)
{
    connection->setTimeout(timeout);
}

void PrintingSystemWorker::findQueue(quint64 request, const QString &wantedName)
{
    // Whoever asked is going away and waits for no answer.
    if (isEnding())
        return;
    const PrintQueue queue = PrintQueue::find(*connection, wantedName);
    emit queueFound(request, queue, !queue.isValid() && connection->isSilent() ? connection->failure() : QString());
}

void PrintingSystemWorker::listPrinters()
{
    if (isEnding())
        return;
    const QStringList names = PrintQueue::installedNames(*connection);
    emit printersListed(names, connection->isSilent() ? connection->failure() : QString());
}

void PrintingSystemWorker::print(quint64 receipt, const QString &destination, const QByteArray &pdf,
                                 const QString &title, const QString &mediaOption,
                                 std::chrono::milliseconds followTimeout, const QByteArray &format)
{
    // Closing waits for what was handed over; a scheduler that has just left an exchange
    // unanswered would hold the close up once more for every receipt still queued.
    if (isEnding() && connection->isSilent()) {
        qCWarning(lcPrinting, "receipt not printed on %s: %s while the window closed", qPrintable(destination),
               qPrintable(connection->failure()));
        return;
    }

    auto *job = new PrintJob(*connection, this);
    job->setFollowTimeout(followTimeout);
    following.append(job);
    receiptOf.insert(job, receipt);
    connect(job, &PrintJob::finished, this, [this, job, receipt](const PrintJobOutcome &ended) {
        PrintJobOutcome outcome = ended;
        outcome.receipt = receipt;
        following.removeOne(job);
        receiptOf.remove(job);
        job->deleteLater();
        // A withdrawn job made way for the receipt's reprint, which tells its own end.
        if (!job->isWithdrawn())
            emit jobEnded(outcome);
    });
    connect(job, &PrintJob::made, this, [this, receipt, destination](int jobId) {
        emit jobMade(receipt, jobId, destination);
    });
    job->submit(destination, pdf, title, mediaOption, format);
}

void PrintingSystemWorker::lookUpJob(quint64 request, const QString &queue, int jobId)
{
    emit jobLookedUp(request, isEnding() ? QString() : PrintJob::stateOf(*connection, queue, jobId));
}

void PrintingSystemWorker::withdraw(quint64 receipt)
{
    if (isEnding())
        return;
    const QList<PrintJob *> jobs = following;
    for (PrintJob *job : jobs) {
        if (receiptOf.value(job) == receipt)
            job->withdraw();
    }
}

void PrintingSystemWorker::stop()
{
    if (!following.isEmpty()) {
        QStringList jobs;
        for (const PrintJob *job : std::as_const(following))
            jobs.append(QStringLiteral("%1 on %2").arg(job->jobId()).arg(job->queue()));
        qCWarning(lcPrinting, "receipt job(s) %s no longer followed: the window closed", qPrintable(jobs.join(QStringLiteral(", "))));
    }
    qDeleteAll(std::exchange(following, {}));
    receiptOf.clear();
    connection.reset();
    thread()->quit();
}

bool PrintingSystemWorker::isEnding() const
{
    return thread()->isInterruptionRequested();
}
