#pragma once

#include <QByteArray>
#include <QList>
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
    };

    // True when the tests run with the private scheduler.
    static bool available();
    // Why not, for QSKIP.
    static const char *unavailableReason();

    // Every job of the scheduler, oldest first; of one queue only when queue is given.
    static QList<Job> jobs(const QString &queue = QString());
    // The highest job id so far (0 with no job).
    static int lastJobId();
    // Jobs with an id above afterId, oldest first.
    static QList<Job> jobsAfter(int afterId);
    // The document the job was sent with (the PDF the program printed).
    static QByteArray document(int jobId);
};
