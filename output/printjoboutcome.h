#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

// What became of one HTML receipt's print job, as the printing system tells it.
struct PrintJobOutcome
{
    enum class State {
        Completed,  // the printing system has finished the job
        Failed,     // the job was aborted, cancelled or stopped, or never got to the queue
        TimedOut,   // the job had not ended when it was given up
    };

    bool succeeded() const { return state == State::Completed; }

    State state = State::Completed;
    // The queue the receipt went to.
    QString queue;
    // The printer's state reasons when the job ended, as the printing system names them
    // ("media-empty-error", "offline-report", "cover-open-warning", ...).
    QStringList reasons;
    // A few words for a person: the job's or the printer's own message, or what went wrong here.
    QString detail;
};

Q_DECLARE_METATYPE(PrintJobOutcome)
