#include "cupsjobs.h"

#include <QDir>
#include <QFile>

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

QList<CupsJobs::Job> CupsJobs::jobs(const QString &queue)
{
    QList<Job> result;
    cups_job_t *list = nullptr;
    const QByteArray name = queue.toLocal8Bit();
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &list, queue.isEmpty() ? nullptr : name.constData(),
                                   0, CUPS_WHICHJOBS_ALL);
    for (int i = 0; i < count; ++i)
        result.append(Job{list[i].id, QString::fromLocal8Bit(list[i].dest), QString::fromUtf8(list[i].title)});
    cupsFreeJobs(count, list);
    std::sort(result.begin(), result.end(), [](const Job &a, const Job &b) { return a.id < b.id; });
    return result;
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
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
