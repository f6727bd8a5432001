#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

// What became of one HTML receipt's print job, as the printing system tells it.
struct PrintJobOutcome
{
    enum class State {
        Completed,  // the printing system has finished the job
        Failed,     // the job was aborted, cancelled or stopped, its queue is stopped, or it
                    // never got to the queue
        TimedOut,   // the job (or the receipt before it) had not ended when it was given up
    };

    bool succeeded() const { return state == State::Completed; }

    State state = State::Completed;
    // The queue the receipt went to (empty when the printing system offered none).
    QString queue;
    // The printer's state reasons when the job ended, as the printing system names them
    // ("media-empty-error", "offline-report", "cover-open-warning", "paused" for a stopped
    // queue, ...), followed by the job's own ("printer-stopped", "job-canceled-by-user", ...).
    // "none" is left out.
    QStringList reasons;
    // A few words for a person: the printer's own message, or what went wrong here.
    QString detail;
    // The number of the receipt (ReceiptPrinter::print(), printRaw()) this is the end of.
    quint64 receipt = 0;
    // The job's number in the printing system; 0 when no job was made.
    int jobId = 0;
    // The job's last state as the printing system names it ("completed", "aborted", "canceled",
    // "processing-stopped", "pending", "processing", ...); empty when no job was made.
    QString jobState;
};

Q_DECLARE_METATYPE(PrintJobOutcome)
