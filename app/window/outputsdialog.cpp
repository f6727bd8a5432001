/*
 * Shows the till's outputs in a table with an edit form below it, and carries out what the
 * operator does with them. Data runs in a circle: refresh() fills the table from the queues, a
 * selected row is read into the form by selected(), and save() writes the form back through
 * OutputDefinitions, after which the queues are reloaded and the table is filled again. The text
 * of the name field ties these steps together, because it tells which output is saved, removed or
 * test-printed and which row is selected after a refresh. Outcomes end in tell(), which writes the
 * line under the buttons.
 */
#include "outputsdialog.h"

#include "output/jobs/jobconstants.h"
#include "output/jobs/outputdefinition.h"
#include "output/jobs/outputqueues.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
// The header labels and the cells built in refresh() follow this order; ColumnCount has to stay
// last, since its value (4) is the number of columns.
enum Column { NameColumn, AddressColumn, WhenColumn, StateColumn, ColumnCount };

// A problem hides the counts. Without one the counts above zero are joined: 2 queued, 0 held and 1
// failed give "u redu: 2, neuspjelo: 1", and an output with nothing to report reads "spreman".
QString stateText(const OutputQueues::OutputState &state)
{
    if (!state.problem.isEmpty())
        return QStringLiteral("ne prima: %1").arg(state.problem);
    QStringList parts;
    if (state.queued)
        parts.append(QStringLiteral("u redu: %1").arg(state.queued));
    if (state.held)
        parts.append(QStringLiteral("zadržano: %1").arg(state.held));
    if (state.failed)
        parts.append(QStringLiteral("neuspjelo: %1").arg(state.failed));
    return parts.isEmpty() ? QStringLiteral("spreman") : parts.join(QStringLiteral(", "));
}
} // namespace

OutputsDialog::OutputsDialog(OutputQueues *outputs, QWidget *parent)
    : QDialog(parent)
    , queues(outputs)
{
    setObjectName(QStringLiteral("outputsDialog"));
    setWindowTitle(QStringLiteral("Izlazi"));
    table = new QTableWidget(0, ColumnCount, this);
    table->setObjectName(QStringLiteral("outputsTable"));
    table->setHorizontalHeaderLabels({QStringLiteral("Naziv"), QStringLiteral("Adresa"), QStringLiteral("Kad pisač ne prima"),
                                      QStringLiteral("Stanje")});
    // Whole rows, one at a time: the form holds a single definition, and selected() needs just one
    // cell of the row to find its name.
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    // Cells are for reading; changes go through the form, where save() checks them.
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->hide();

    name = new QLineEdit(this);
    name->setObjectName(QStringLiteral("outputName"));
    name->setMaxLength(OutputDefinitions::kMaxNameLength);
    address = new QLineEdit(this);
    address->setObjectName(QStringLiteral("outputAddress"));
    address->setPlaceholderText(QStringLiteral("/dev/ttyUSB1, tcp://192.168.1.50:9100, printer:Kuhinja"));
    whenUnavailable = new QComboBox(this);
    whenUnavailable->setObjectName(QStringLiteral("outputWhenUnavailable"));
    // The data ("keep", "fail") is what save() reads, while selected() picks the entries by
    // position: 0 must stay keep and 1 fail.
    whenUnavailable->addItem(QStringLiteral("čekaj pisač (keep)"), QStringLiteral("keep"));
    whenUnavailable->addItem(QStringLiteral("odmah javi neuspjeh (fail)"), QStringLiteral("fail"));
    maxAge = new QSpinBox(this);
    maxAge->setObjectName(QStringLiteral("outputMaxAge"));
    // In minutes, from one minute to a week (7 * 24 * 60 = 10080).
    maxAge->setRange(1, 7 * 24 * 60);
    maxAge->setSuffix(QStringLiteral(" min"));
    maxAge->setValue(OutputDefinitions::kDefaultMaxAgeMinutes);
    escpos = new QCheckBox(QStringLiteral("pisač govori ESC/POS (stanje ladice)"), this);
    escpos->setObjectName(QStringLiteral("outputEscpos"));
    drawerPulse = new QLineEdit(QString::fromLatin1(OutputDefinitions::kDefaultDrawerPulse), this);
    drawerPulse->setObjectName(QStringLiteral("outputDrawerPulse"));
    drawerOpenLevel = new QComboBox(this);
    drawerOpenLevel->setObjectName(QStringLiteral("outputDrawerOpenLevel"));
    // As with the choice above, save() goes by the data and selected() by the position: high at 0,
    // low at 1.
    drawerOpenLevel->addItem(QStringLiteral("visoka razina = otvorena"), QStringLiteral("high"));
    drawerOpenLevel->addItem(QStringLiteral("niska razina = otvorena"), QStringLiteral("low"));

    // Made without a parent, as is the button row; the dialog's layout takes both over in
    // addLayout().
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Naziv"), name);
    form->addRow(QStringLiteral("Adresa"), address);
    form->addRow(QStringLiteral("Kad pisač ne prima"), whenUnavailable);
    form->addRow(QStringLiteral("Najveća starost posla"), maxAge);
    form->addRow(QString(), escpos);
    form->addRow(QStringLiteral("Impuls ladice (hex)"), drawerPulse);
    form->addRow(QStringLiteral("Ladica otvorena kad je"), drawerOpenLevel);

    saveButton = new QPushButton(QStringLiteral("Spremi"), this);
    saveButton->setObjectName(QStringLiteral("outputSave"));
    removeButton = new QPushButton(QStringLiteral("Ukloni"), this);
    removeButton->setObjectName(QStringLiteral("outputRemove"));
    testButton = new QPushButton(QStringLiteral("Probni ispis"), this);
    testButton->setObjectName(QStringLiteral("outputTestPrint"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(saveButton);
    buttons->addWidget(removeButton);
    buttons->addWidget(testButton);
    buttons->addStretch();
    auto *close = new QDialogButtonBox(QDialogButtonBox::Close, this);

    message = new QLabel(this);
    message->setObjectName(QStringLiteral("outputMessage"));
    message->setWordWrap(true);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(table);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addWidget(message);
    layout->addWidget(close);
    resize(760, 520);

    connect(table, &QTableWidget::itemSelectionChanged, this, &OutputsDialog::selected);
    connect(saveButton, &QPushButton::clicked, this, &OutputsDialog::save);
    connect(removeButton, &QPushButton::clicked, this, &OutputsDialog::removeOutput);
    connect(testButton, &QPushButton::clicked, this, &OutputsDialog::testPrint);
    // The Close button has the reject role, so a click on it arrives as rejected().
    connect(close, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The state column counts jobs, so the table is filled again at each job change. This can
    // happen while the operator is typing, and refresh() therefore leaves the form alone.
    connect(queues, &OutputQueues::jobChanged, this, &OutputsDialog::refresh);
    // The name field is still empty here, so the first filling looks for no output to select.
    refresh();
}

// Fills the table from the queues and selects the row whose name equals the text of the name
// field. The form itself is not touched, so edits not yet saved outlast a refresh caused by a job
// change.
void OutputsDialog::refresh()
{
    const QString current = name->text();
    const QList<OutputQueues::OutputState> states = queues->outputs();
    // Without this, selectRow() below would set off selected(), which would overwrite the form
    // with the stored definition and lose what the operator has typed.
    const QSignalBlocker blocker(table);
    // Surplus rows go together with their items; added rows are empty until the loop fills them.
    table->setRowCount(int(states.size()));
    for (int row = 0; row < states.size(); ++row) {
        const OutputQueues::OutputState &state = states.at(row);
        const bool keep = state.definition.whenUnavailable == OutputDefinition::WhenUnavailable::Keep;
        // One text per Column value, in that order: the loop below reads cells.at(column) up to
        // ColumnCount.
        const QStringList cells = {state.definition.name, state.definition.address, keep ? QStringLiteral("čekaj") : QStringLiteral("javi neuspjeh"),
                                   stateText(state)};
        // The table owns the items, and setItem() deletes the one that was in the cell before.
        for (int column = 0; column < ColumnCount; ++column)
            table->setItem(row, column, new QTableWidgetItem(cells.at(column)));
        if (state.definition.name == current)
            table->selectRow(row);
    }
}

// Copies the selected output into the form. The table has only texts for four columns, so the full
// definition is looked up by name; with no selection, or no definition of that name, the form
// stays as it is.
void OutputsDialog::selected()
{
    const QList<QTableWidgetItem *> items = table->selectedItems();
    if (items.isEmpty())
        return;
    const std::optional<OutputDefinition> output = OutputDefinitions::find(table->item(items.first()->row(), NameColumn)->text());
    if (!output)
        return;
    name->setText(output->name);
    address->setText(output->address);
    // The receipt output's name is fixed and its address is the Settings dialog's.
    name->setReadOnly(output->isReceipt());
    address->setReadOnly(output->isReceipt());
    // 0 and 1 are the positions in which the constructor added the entries.
    whenUnavailable->setCurrentIndex(output->whenUnavailable == OutputDefinition::WhenUnavailable::Keep ? 0 : 1);
    maxAge->setValue(output->maxAgeMinutes);
    escpos->setChecked(output->escpos);
    // The bytes become text here, and save() turns the text back with parsePulse().
    drawerPulse->setText(OutputDefinitions::pulseText(output->drawerPulse));
    drawerOpenLevel->setCurrentIndex(output->drawerOpenHigh ? 0 : 1);
    // The button follows the selected output: off for the receipt output, on again when another
    // one is selected.
    removeButton->setEnabled(!output->isReceipt());
}

// Builds a definition from the form alone and stores it. The name selected earlier is not passed
// along, only the one now in the field. A failure at either check leaves the method with its
// message, before the queues are reloaded, and the form keeps its entries for another try.
void OutputsDialog::save()
{
    OutputDefinition output;
    output.name = name->text().trimmed();
    output.address = address->text().trimmed();
    output.whenUnavailable = whenUnavailable->currentData().toString() == QLatin1String("keep")
            ? OutputDefinition::WhenUnavailable::Keep : OutputDefinition::WhenUnavailable::Fail;
    output.maxAgeMinutes = maxAge->value();
    output.escpos = escpos->isChecked();
    // Text that does not parse and text that gives no bytes are both refused, before anything is
    // written.
    const std::optional<QByteArray> pulse = OutputDefinitions::parsePulse(drawerPulse->text());
    if (!pulse || pulse->isEmpty())
        return tell(QStringLiteral("Impuls ladice mora biti heksadecimalni bajtovi, npr. %1.").arg(QLatin1String(OutputDefinitions::kDefaultDrawerPulse)), true);
    output.drawerPulse = *pulse;
    output.drawerOpenHigh = drawerOpenLevel->currentData().toString() == QLatin1String("high");
    if (const Result<> saved = OutputDefinitions::save(output); !saved)
        return tell(QStringLiteral("Nije spremljeno: %1.").arg(saved.error()), true);
    // refresh() shows what the queues report, so they have to read the definitions again first; in
    // the other order the table would still show the earlier ones.
    queues->reload();
    refresh();
    tell(QStringLiteral("Izlaz %1 spremljen.").arg(output.name), false);
}

// Removes the output named in the form, whichever row is selected. The form is cleared only after
// the removal has succeeded.
void OutputsDialog::removeOutput()
{
    // Kept as a copy, because the field is cleared before the closing message names the output.
    const QString output = name->text().trimmed();
    if (const Result<> removed = OutputDefinitions::remove(output); !removed)
        return tell(QStringLiteral("Nije uklonjeno: %1.").arg(removed.error()), true);
    queues->reload();
    // Cleared ahead of refresh(), which would otherwise look for the removed name.
    name->clear();
    address->clear();
    refresh();
    tell(QStringLiteral("Izlaz %1 uklonjen.").arg(output), false);
}

// Passes the queues just a name: edits in the form that have not been saved play no part in the
// test print.
void OutputsDialog::testPrint()
{
    const QString output = name->text().trimmed();
    // The answer comes through a callback, and the dialog may be gone by then; the pointer turns
    // null when that happens. The name is captured by value for the same reason, as this call may
    // have returned.
    QPointer<OutputsDialog> self(this);
    queues->testPrint(output, [self, output](const Result<OutputQueues::Submitted> &submitted) {
        if (!self)
            return;
        if (!submitted)
            return self->tell(QStringLiteral("Probni ispis nije poslan: %1.").arg(submitted.error()), true);
        self->tell(QStringLiteral("Probni ispis poslan na %1 (posao %2).").arg(output).arg(submitted.value().job.id), false);
    });
}

void OutputsDialog::tell(const QString &text, bool failed)
{
    message->setText(text);
    // An empty style sheet takes away the red that an earlier failure left.
    message->setStyleSheet(failed ? QStringLiteral("color: #b00020;") : QString());
}
