#pragma once

#include <QByteArray>
#include <QList>
#include <QSizeF>
#include <QString>

// What the private CUPS scheduler of the tests (CUPS_SERVER, TESSARO_TEST_CUPS_DIR) received.
// Job history and every job's document are kept, so a test compares against the jobs that were
// there when it began.
class CupsJobs final
{
public:
    struct Job
    {
        int id = 0;
        QString queue;
        QString title;
        int state = 0;      // the job's state (ipp_jstate_t): 3 pending, 4 held, ..., 7 canceled, 9 completed
    };

    // The paper a job asks for itself (its media or media-col attribute), as the scheduler
    // keeps it.
    struct Media
    {
        bool asked = false;     // false: the job takes the queue's default media
        QString text;           // what the job holds, for messages
        QSizeF size;            // mm; empty when the media names no size the tests understand
    };

    // True when the tests run with the private scheduler.
    static bool available();
    // Why not, for QSKIP.
    static const char *unavailableReason();
    // True when the developer has opted out of the private scheduler on purpose
    // (TESSARO_TEST_ALLOW_NO_CUPS=1): its tests are skipped then, not failed.
    static bool missingIsAllowed();

    // Every job of the scheduler, oldest first.
    static QList<Job> jobs();
    // The job of that id as the scheduler has it now (id 0 when there is none).
    static Job job(int jobId);
    // The highest job id so far (0 with no job).
    static int lastJobId();
    // Jobs with an id above afterId, oldest first.
    static QList<Job> jobsAfter(int afterId);
    // The document the job was sent with (the PDF the program printed). A job is listed as soon
    // as it is made and its document follows: this waits (a few seconds at most) until the
    // scheduler has the document whole.
    static QByteArray document(int jobId);
    // The media the job asks for, read back from the scheduler over IPP.
    static Media media(int jobId);
};

// In a test that needs the private CUPS scheduler: fails the test when it is missing (a skip would
// count as passed), or skips it when the developer has opted out (CupsJobs::missingIsAllowed()).
#define TESSARO_REQUIRE_PRIVATE_CUPS()                                                           \
    do {                                                                                         \
        if (!CupsJobs::available()) {                                                            \
            if (CupsJobs::missingIsAllowed())                                                    \
                QSKIP(CupsJobs::unavailableReason());                                            \
            QFAIL(CupsJobs::unavailableReason());                                                \
        }                                                                                        \
    } while (false)
