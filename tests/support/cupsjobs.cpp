#include "cupsjobs.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cups/cups.h>

#include <algorithm>

bool CupsJobs::available()
{
    return !qEnvironmentVariableIsEmpty("CUPS_SERVER") && !qEnvironmentVariableIsEmpty("TESSARO_TEST_CUPS_DIR");
}

const char *CupsJobs::unavailableReason()
{
    return "needs the private CUPS scheduler (CUPS_SERVER and TESSARO_TEST_CUPS_DIR), as scripts/test starts it";
}

namespace {

constexpr int kDocumentWaitMs = 10000;

// A job made with its document still to come is held by the scheduler until the document ends.
bool isReceivingDocument(int jobId)
{
    cups_job_t *list = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &list, nullptr, 0, CUPS_WHICHJOBS_ALL);
    bool receiving = false;
    for (int i = 0; i < count; ++i) {
        if (list[i].id == jobId)
            receiving = list[i].state == IPP_JSTATE_HELD;
    }
    cupsFreeJobs(count, list);
    return receiving;
}

} // namespace

QList<CupsJobs::Job> CupsJobs::jobs()
{
    QList<Job> result;
    cups_job_t *list = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &list, nullptr, 0, CUPS_WHICHJOBS_ALL);
    for (int i = 0; i < count; ++i)
        result.append(Job{list[i].id, QString::fromLocal8Bit(list[i].dest), QString::fromUtf8(list[i].title), list[i].state});
    cupsFreeJobs(count, list);
    std::sort(result.begin(), result.end(), [](const Job &a, const Job &b) { return a.id < b.id; });
    return result;
}

CupsJobs::Job CupsJobs::job(int jobId)
{
    for (const Job &job : jobs()) {
        if (job.id == jobId)
            return job;
    }
    return {};
}

int CupsJobs::lastJobId()
{
    const QList<Job> all = jobs();
    return all.isEmpty() ? 0 : all.last().id;
}

QList<CupsJobs::Job> CupsJobs::jobsAfter(int afterId)
{
    QList<Job> result;
    for (const Job &job : jobs()) {
        if (job.id > afterId)
            result.append(job);
    }
    return result;
}

QByteArray CupsJobs::document(int jobId)
{
    const QString spool = QDir(qEnvironmentVariable("TESSARO_TEST_CUPS_DIR")).filePath(QStringLiteral("spool"));
    QFile file(QDir(spool).filePath(QStringLiteral("d%1-001").arg(jobId, 5, 10, QLatin1Char('0'))));
    // Read all the same when the wait runs out: the caller's checks then say what is missing.
    (void)QTest::qWaitFor([&] { return file.exists() && !isReceivingDocument(jobId); }, kDocumentWaitMs);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
