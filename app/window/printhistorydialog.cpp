/*
 * Lists the print jobs and lets the operator print one again, or release or drop a held one.
 * load() asks the queues for the history, and their answer reaches shown(), which keeps the
 * records and fills the table. The id stored in the table's cells links a row to its record:
 * current() looks it up, selected() sets the buttons by that record's state, and the button
 * actions hand its id to the queues. Job changes lead back to load() through a short timer.
 */
#include "printhistorydialog.h"

#include "output/jobs/jobconstants.h"
#include "output/jobs/outputqueues.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// In the order of the header labels and of the cells built in shown(); ColumnCount stays last, as
// it gives their number.
enum Column { TimeColumn, OutputColumn, SummaryColumn, StateColumn, ColumnCount };
} // namespace

PrintHistoryDialog::PrintHistoryDialog(OutputQueues *outputs, QWidget *parent)
    : QDialog(parent)
    , queues(outputs)
{
    setObjectName(QStringLiteral("printHistoryDialog"));
    setWindowTitle(QStringLiteral("Povijest ispisa"));
    table = new QTableWidget(0, ColumnCount, this);
    table->setObjectName(QStringLiteral("historyTable"));
    table->setHorizontalHeaderLabels({QStringLiteral("Vrijeme"), QStringLiteral("Izlaz"), QStringLiteral("Sadržaj"), QStringLiteral("Stanje")});
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->hide();

    againButton = new QPushButton(QStringLiteral("Ispiši ponovno"), this);
    againButton->setObjectName(QStringLiteral("historyPrintAgain"));
    releaseButton = new QPushButton(QStringLiteral("Ispiši zadržani"), this);
    releaseButton->setObjectName(QStringLiteral("historyRelease"));
    dropButton = new QPushButton(QStringLiteral("Odbaci zadržani"), this);
    dropButton->setObjectName(QStringLiteral("historyDrop"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(againButton);
    buttons->addWidget(releaseButton);
    buttons->addWidget(dropButton);
    buttons->addStretch();
    message = new QLabel(this);
    message->setObjectName(QStringLiteral("historyMessage"));
    message->setWordWrap(true);
    auto *close = new QDialogButtonBox(QDialogButtonBox::Close, this);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(table);
    layout->addLayout(buttons);
    layout->addWidget(message);
    layout->addWidget(close);
    resize(820, 560);

    connect(table, &QTableWidget::itemSelectionChanged, this, &PrintHistoryDialog::selected);
    connect(againButton, &QPushButton::clicked, this, &PrintHistoryDialog::printAgain);
    // The job is looked up at the click, so the id is that of the row selected now; with none
    // selected nothing happens.
    connect(releaseButton, &QPushButton::clicked, this, [this] {
        if (const std::optional<PrintJobRecord> job = current())
            queues->release(job->id);
    });
    connect(dropButton, &QPushButton::clicked, this, [this] {
        if (const std::optional<PrintJobRecord> job = current())
            queues->drop(job->id);
    });
    connect(close, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Changes come in bursts (a queue that empties): the list is read again once they settle.
    auto *reload = new QTimer(this);
    reload->setSingleShot(true);
    // Each change starts the 100 ms anew: changes at 0, 60 and 120 ms lead to one load, at 220 ms.
    reload->setInterval(100);
    connect(reload, &QTimer::timeout, this, &PrintHistoryDialog::load);
    // Picks the start() without an argument, which uses the interval set above.
    connect(queues, &OutputQueues::jobChanged, reload, qOverload<>(&QTimer::start));
    queues->seen();
    // Nothing is selected yet, so this turns all three buttons off until the history has come and
    // a row is chosen.
    selected();
    load();
}

void PrintHistoryDialog::load()
{
    // The history comes through a callback, which may run after the dialog is gone; the pointer is
    // null then and the answer is dropped.
    QPointer<PrintHistoryDialog> self(this);
    queues->history([self](const QList<PrintJobRecord> &jobs) {
        if (self)
            self->shown(jobs);
    });
}

// Replaces the records and the rows, and keeps the selection on the same job rather than on the
// same row. With job 41 selected in row 0, a newer job 42 put on top moves 41 to row 1, and row 1
// is selected.
void PrintHistoryDialog::shown(const QList<PrintJobRecord> &loaded)
{
    // Has to come first: current() reads both the table and the records, and both are replaced
    // below. It is a copy, so it outlasts the old list.
    const std::optional<PrintJobRecord> before = current();
    jobs = loaded;
    // Keeps selectRow() from calling selected() while the table is half filled; the call after the
    // loop does it once.
    const QSignalBlocker blocker(table);
    table->setRowCount(int(jobs.size()));
    for (int row = 0; row < jobs.size(); ++row) {
        const PrintJobRecord &job = jobs.at(row);
        QString summary = job.summary;
        if (!job.contentKept)
            summary += QStringLiteral(" (%1)").arg(QString::fromUtf8(Jobs::kNoContentText));
        const QStringList cells = {job.created.toLocalTime().toString(QStringLiteral("dd.MM. HH:mm:ss")), job.output, summary,
                                   PrintJobRecord::stateText(job.state, job.reason)};
        for (int column = 0; column < ColumnCount; ++column) {
            auto *item = new QTableWidgetItem(cells.at(column));
            // In every cell of the row, so that current() can take whichever item of the selection
            // comes first.
            item->setData(Qt::UserRole, job.id);
            if (column == StateColumn && !job.reason.isEmpty())
                item->setToolTip(job.reason);
            table->setItem(row, column, item);
        }
        if (before && before->id == job.id)
            table->selectRow(row);
    }
    // Needed even when the selection has not moved, since the selected job may have changed its
    // state, for instance from held to printed.
    selected();
}

// Finds the selected row's record by its id, not by its row number. Empty when no row is selected
// or the id is not among the records; callers have to check for that.
std::optional<PrintJobRecord> PrintHistoryDialog::current() const
{
    const QList<QTableWidgetItem *> items = table->selectedItems();
    if (items.isEmpty())
        return std::nullopt;
    const qint64 id = items.first()->data(Qt::UserRole).toLongLong();
    for (const PrintJobRecord &job : jobs) {
        if (job.id == id)
            return job;
    }
    return std::nullopt;
}

// Printing again needs kept content and a job that is no longer waiting. A held job can be
// released only if its content is kept, but it can be dropped without it. With no job selected all
// three are off.
void PrintHistoryDialog::selected()
{
    const std::optional<PrintJobRecord> job = current();
    const bool held = job && job->state == PrintJobRecord::State::Held;
    againButton->setEnabled(job && job->contentKept && !PrintJobRecord::isWaiting(job->state));
    releaseButton->setEnabled(held && job->contentKept);
    dropButton->setEnabled(held);
}

// Sends the selected job again and reports the outcome in the message line: the id of the
// submitted job, or the error.
void PrintHistoryDialog::printAgain()
{
    const std::optional<PrintJobRecord> job = current();
    if (!job)
        return;
    QPointer<PrintHistoryDialog> self(this);
    queues->printAgain(job->id, [self](const Result<OutputQueues::Submitted> &submitted) {
        if (!self)
            return;
        self->message->setText(submitted ? QStringLiteral("Poslano ponovno (posao %1).").arg(submitted.value().job.id)
                                         : QStringLiteral("Nije poslano: %1.").arg(submitted.error()));
    });
}
