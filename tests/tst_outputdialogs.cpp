/*
 * Drives the window as an operator would: each test starts a Shell, opens a dialog through its
 * status bar button, finds the fields by object name and clicks. What comes of it is read from
 * three places: the dialog's own table and message, the settings in the working directory, and the
 * bytes a loopback NetworkPrinter received. Printing and table updates happen while the event loop
 * runs, so results are awaited with QTRY macros instead of being read straight after a click.
 * Printer connections are counted through a whole test, so each step builds on the count the one
 * before it left.
 */
#include "app/window/mainwindow.h"
#include "app/window/outputsdialog.h"
#include "app/window/printhistorydialog.h"
#include "app/window/receiptindicator.h"
#include "core/workingcopy.h"
#include "output/jobs/outputqueues.h"
#include "support/networkprinter.h"
#include "support/receiptshell.h"
#include "support/statusbarcontrols.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStatusBar>
#include <QTableWidget>
#include <QToolButton>
#include <QtTest>

// The operator's two dialogs in the real window: "Izlazi" adds an output and test-prints on it,
// "Povijest ispisa" lists what became of the jobs and prints one again or a held one now.
class tst_OutputDialogs : public QObject
{
    Q_OBJECT

private slots:
    void addOutputAndTestPrint();
    void historyPrintsAgainAndReleasesHeld();

private:
    template <typename Dialog>
    Dialog *openDialog(MainWindow &window, const QString &button);
    static int rowOf(QTableWidget *table, int column, const QString &text);
};

// Finds the dialog by its class among the window's children, which keep ownership of it. A missing
// button gives null, as does a dialog that never appears, and the caller has to check for that.
template <typename Dialog>
Dialog *tst_OutputDialogs::openDialog(MainWindow &window, const QString &button)
{
    auto *opener = window.statusBar()->findChild<QToolButton *>(button);
    if (!opener)
        return nullptr;
    opener->click();
    Dialog *dialog = nullptr;
    // The lambda stores its find in dialog on each pass while the event loop runs. The wait's own
    // result is dropped, so a dialog that exists but is still hidden after 5 s is returned too.
    QTest::qWaitFor([&] { return (dialog = window.findChild<Dialog *>()) && dialog->isVisible(); }, 5000);
    return dialog;
}

// The first row whose cell contains text, or -1. It matches substrings, so "Stol 4" would also
// find "Stol 42". Cells never filled have no item and are passed over.
int tst_OutputDialogs::rowOf(QTableWidget *table, int column, const QString &text)
{
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->item(row, column) && table->item(row, column)->text().contains(text))
            return row;
    }
    return -1;
}

void tst_OutputDialogs::addOutputAndTestPrint()
{
    Shell shell;
    NetworkPrinter kitchen;
    QVERIFY(kitchen.isListening());
    QVERIFY(shell.start());

    auto *dialog = openDialog<OutputsDialog>(*shell.window, QStringLiteral("btnOutputs"));
    QVERIFY(dialog);
    auto *table = dialog->findChild<QTableWidget *>(QStringLiteral("outputsTable"));
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("receipt"));

    // A name that is not one is refused and nothing is written.
    dialog->findChild<QLineEdit *>(QStringLiteral("outputName"))->setText(QStringLiteral("kuhinja 1"));
    // The address is a usable one, which leaves the name as the only cause for refusal.
    dialog->findChild<QLineEdit *>(QStringLiteral("outputAddress"))->setText(kitchen.address());
    dialog->findChild<QPushButton *>(QStringLiteral("outputSave"))->click();
    QVERIFY(dialog->findChild<QLabel *>(QStringLiteral("outputMessage"))->text().startsWith(QStringLiteral("Nije spremljeno")));
    // Searching for the bare word catches the name even if its space was escaped in the file.
    QVERIFY(!shell.environment.workDir.settingsFile().contains("kuhinja"));

    // Only the name is replaced; the address typed before the refusal must still be in its field
    // for this save.
    dialog->findChild<QLineEdit *>(QStringLiteral("outputName"))->setText(QStringLiteral("kuhinja"));
    dialog->findChild<QPushButton *>(QStringLiteral("outputSave"))->click();
    QCOMPARE(QSettings(shell.environment.workDir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat)
                     .value(QStringLiteral("outputs/kuhinja/address")).toString(),
             kitchen.address());
    QVERIFY(rowOf(table, 0, QStringLiteral("kuhinja")) >= 0);

    dialog->findChild<QPushButton *>(QStringLiteral("outputTestPrint"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(kitchen.connections().size(), 1, 10000);
    // A connection counts before all its bytes are in, so the content is compared only once it has
    // closed.
    QTRY_VERIFY_WITH_TIMEOUT(kitchen.allClosed(), 10000);
    QVERIFY(kitchen.connections().constFirst().contains("Probni ispis\nIzlaz: kuhinja\n"));

    // The receipt output cannot be removed.
    dialog->findChild<QLineEdit *>(QStringLiteral("outputName"))->setText(QStringLiteral("receipt"));
    dialog->findChild<QPushButton *>(QStringLiteral("outputRemove"))->click();
    QVERIFY(dialog->findChild<QLabel *>(QStringLiteral("outputMessage"))->text().startsWith(QStringLiteral("Nije uklonjeno")));
    dialog->close();
}

void tst_OutputDialogs::historyPrintsAgainAndReleasesHeld()
{
    Shell shell;
    NetworkPrinter kitchen;
    QVERIFY(kitchen.isListening());
    // Set before the window starts, so the output is there without going through the outputs
    // dialog.
    shell.environment.workDir.setSetting(QStringLiteral("outputs/kuhinja/address"), kitchen.address());
    QVERIFY(shell.start());

    // A job a page printed, and one held for its age.
    OutputQueues *queues = shell.window->findChild<OutputQueues *>();
    QVERIFY(queues);
    PrintJobRecord job;
    job.output = QStringLiteral("kuhinja");
    job.content = QByteArrayLiteral("Stol 4\n2x juha\n");
    bool stored = false;
    queues->submit(job, [&stored](const Result<OutputQueues::Submitted> &submitted) { stored = submitted.ok(); });
    QTRY_VERIFY(stored);
    QTRY_COMPARE_WITH_TIMEOUT(kitchen.connections().size(), 1, 10000);
    {
        // A held job as an earlier run leaves one: written straight into the database.
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("held"));
        database.setDatabaseName(shell.environment.workDir.filePath(QLatin1String(WorkingCopy::kJobDatabaseFile)));
        QVERIFY(database.open());
        QSqlQuery insert(database);
        // The queues take no part in this insert, so it is done before the dialog opens. The size
        // of 10 matches the ten bytes of the blob, which the third connection must deliver.
        QVERIFY(insert.exec(QStringLiteral(
                "INSERT INTO jobs (output, kind, size, summary, created, updated, state, reason, source, content)"
                " VALUES ('kuhinja', 'text', 10, 'Stol 9', 0, 0, 'held', 'stariji od 15 min', 'page', X'53746F6C20390A0A0A0A')")));
        database.close();
    }
    // Qt wants no QSqlDatabase or QSqlQuery left on a connection being removed, hence the block
    // that ends both first.
    QSqlDatabase::removeDatabase(QStringLiteral("held"));

    auto *dialog = openDialog<PrintHistoryDialog>(*shell.window, QStringLiteral("btnPrintHistory"));
    QVERIFY(dialog);
    auto *table = dialog->findChild<QTableWidget *>(QStringLiteral("historyTable"));
    // Rows may come after the dialog shows. Until this one is there, rowOf gives -1 and the table
    // has no item to read.
    QTRY_VERIFY(rowOf(table, 2, QStringLiteral("Stol 9")) >= 0);
    // The printer sees the connection before the job is recorded as printed, so this state is
    // waited for as well.
    QTRY_VERIFY(table->item(rowOf(table, 2, QStringLiteral("Stol 4")), 3)->text() == QStringLiteral("ispisano"));
    QCOMPARE(table->item(rowOf(table, 2, QStringLiteral("Stol 9")), 3)->text(), QStringLiteral("zadržano"));

    // The selected row's state decides the buttons: a printed job can be printed again but not
    // released.
    table->selectRow(rowOf(table, 2, QStringLiteral("Stol 4")));
    auto *again = dialog->findChild<QPushButton *>(QStringLiteral("historyPrintAgain"));
    QVERIFY(again->isEnabled());
    QVERIFY(!dialog->findChild<QPushButton *>(QStringLiteral("historyRelease"))->isEnabled());
    again->click();
    QTRY_COMPARE_WITH_TIMEOUT(kitchen.connections().size(), 2, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(kitchen.allClosed(), 10000);
    QCOMPARE(kitchen.connections().at(1), job.content);

    // Printing again adds a job and may shift the rows, so the held one is looked up afresh.
    QTRY_VERIFY(rowOf(table, 2, QStringLiteral("Stol 9")) >= 0);
    table->selectRow(rowOf(table, 2, QStringLiteral("Stol 9")));
    auto *release = dialog->findChild<QPushButton *>(QStringLiteral("historyRelease"));
    QVERIFY(release->isEnabled());
    release->click();
    QTRY_COMPARE_WITH_TIMEOUT(kitchen.connections().size(), 3, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(kitchen.allClosed(), 10000);
    QCOMPARE(kitchen.connections().at(2), QByteArray("Stol 9\n\n\n\n"));
    // The held row now names the job that printed it; nothing is held any more.
    const auto heldRowNamesTheNewJob = [table] {
        for (int row = 0; row < table->rowCount(); ++row) {
            // Releasing leaves the held row and adds a job with the same summary. rowOf would stop
            // at the first of them, so every row is tried for both texts.
            if (table->item(row, 2)->text() == QStringLiteral("Stol 9")
                    && table->item(row, 3)->text().startsWith(QStringLiteral("nije ispisano: ispisan kao novi posao")))
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(heldRowNamesTheNewJob(), 5000);
    // The held job was what asked for attention; releasing it must bring the count back to 0.
    QTRY_COMPARE(queues->attention(), 0);
    dialog->close();
}

QTEST_MAIN(tst_OutputDialogs)
#include "tst_outputdialogs.moc"
