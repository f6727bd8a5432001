/*
 * Reads back what the test scheduler received, partly through libcups and partly from its spool
 * directory. jobs() fetches and sorts the whole job list, and job(), lastJobId() and jobsAfter()
 * each work on a fresh copy of it. document() polls the scheduler before it reads the spooled
 * file, while media() sends an IPP request of its own. Nothing is cached between calls.
 */
#include "cupsjobs.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTest>

#include <cups/cups.h>

#include <algorithm>
#include <iterator>

// Both are needed: libcups takes the scheduler to talk to from CUPS_SERVER, and document() finds
// the spool below the other directory. A variable set to an empty text counts as missing.
bool CupsJobs::available()
{
    return !qEnvironmentVariableIsEmpty("CUPS_SERVER") && !qEnvironmentVariableIsEmpty("TESSARO_TEST_CUPS_DIR");
}

const char *CupsJobs::unavailableReason()
{
    return "needs the private CUPS scheduler (CUPS_SERVER and TESSARO_TEST_CUPS_DIR), as scripts/test starts it";
}

bool CupsJobs::missingIsAllowed()
{
    return qEnvironmentVariable("TESSARO_TEST_ALLOW_NO_CUPS") == QLatin1String("1");
}

namespace {

constexpr int kDocumentWaitMs = 10000;

// A job made with its document still to come is held by the scheduler until the document ends.
bool isReceivingDocument(int jobId)
{
    cups_job_t *list = nullptr;
    // The null user and the 0 ask for the jobs of all users, and CUPS_WHICHJOBS_ALL includes
    // finished ones. A job that is not listed counts as not receiving, which is why document()
    // also checks that the file exists.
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
    // lastJobId() takes the last element as the highest id, so it depends on this order.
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
    // The id is padded to at least five digits: job 7 gives d00007-001, the first document of that
    // job.
    QFile file(QDir(spool).filePath(QStringLiteral("d%1-001").arg(jobId, 5, 10, QLatin1Char('0'))));
    // Read all the same when the wait runs out: the caller's checks then say what is missing.
    (void)QTest::qWaitFor([&] { return file.exists() && !isReceivingDocument(jobId); }, kDocumentWaitMs);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Asks for the job's two media attributes, describes those present in text, then works out a size.
// The dimensions in media-col come first; the media name is looked up only when they gave none. If
// neither helps, size stays empty although asked may be true.
CupsJobs::Media CupsJobs::media(int jobId)
{
    ipp_t *request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const QByteArray uri = "ipp://localhost/jobs/" + QByteArray::number(jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    static const char *const names[] = {"media", "media-col"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  int(std::size(names)), nullptr, names);
    // cupsDoRequest() frees the request itself; the response is the caller's and is deleted at the
    // end.
    ipp_t *job = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");

    Media result;
    QStringList texts;
    char text[1024];
    for (const char *name : names) {
        if (ipp_attribute_t *attribute = ippFindAttribute(job, name, IPP_TAG_ZERO)) {
            result.asked = true;
            ippAttributeString(attribute, text, sizeof text);
            texts.append(QStringLiteral("%1=%2").arg(QLatin1String(name), QString::fromUtf8(text)));
        }
    }
    result.text = texts.isEmpty() ? QStringLiteral("the job asks for no media") : texts.join(QLatin1Char(' '));
    if (ipp_attribute_t *collection = ippFindAttribute(job, "media-col", IPP_TAG_BEGIN_COLLECTION)) {
        // The libcups lookups accept null and pass it on, so a missing media-size ends in null
        // dimensions instead of a crash.
        ipp_t *size = ippGetCollection(ippFindAttribute(ippGetCollection(collection, 0), "media-size",
                                                        IPP_TAG_BEGIN_COLLECTION), 0);
        ipp_attribute_t *width = ippFindAttribute(size, "x-dimension", IPP_TAG_INTEGER);
        ipp_attribute_t *length = ippFindAttribute(size, "y-dimension", IPP_TAG_INTEGER);
        // IPP gives dimensions in hundredths of a millimetre: 8000 by 4000 becomes 80 by 40 mm.
        if (width && length)
            result.size = QSizeF(ippGetInteger(width, 0) / 100.0, ippGetInteger(length, 0) / 100.0);
    }
    if (ipp_attribute_t *name = ippFindAttribute(job, "media", IPP_TAG_ZERO)) {
        // A name as the job gave it: a PPD name ("Custom.80x40mm") or a PWG one.
        const char *value = ippGetString(name, 0, nullptr);
        // The PWG table is tried first, then the PPD names. The entry found belongs to libcups, so
        // it is not freed here.
        pwg_media_t *known = value ? pwgMediaForPWG(value) : nullptr;
        if (!known && value)
            known = pwgMediaForPPD(value);
        if (known && result.size.isEmpty())
            result.size = QSizeF(known->width / 100.0, known->length / 100.0);
    }
    ippDelete(job);
    return result;
}
