/*
 * Checks the log filter and the archive's name as plain functions against tables of input and
 * expected output, and the printing system's report against two schedulers: one with known queues
 * and one that stays silent. The last test goes the whole way: it records a failed job in a
 * database, has the bundle written from that working copy, unpacks it with tar and searches the
 * files. That order matters, since the bundle can only tell of rows stored before it is written,
 * and the folder inside the archive is found by the archive's own name.
 */
#include "support/cupsjobs.h"

#include "diagnostics/diagnosticsbundle.h"
#include "diagnostics/logqueryfilter.h"
#include "diagnostics/printingsystemreport.h"
#include "core/workingcopy.h"
#include "output/jobs/jobdatabase.h"
#include "support/threadscheduler.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <cups/cups.h>

// The parts of the technician's diagnostics archive that decide what leaves the till: the logs'
// addresses without their queries, the archive's name, and the printing system asked within a
// bound. (The archive itself is made by the installed package in tst_installedpackage.)
class tst_Diagnostics : public QObject
{
    Q_OBJECT

private slots:
    void logWithoutQueries_data();
    void logWithoutQueries();
    void archiveName_data();
    void archiveName();
    void printingSystemQueues();
    void silentPrintingSystem();
    void printHistoryRowsWithoutContents();
};

void tst_Diagnostics::logWithoutQueries_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<QByteArray>("filtered");

    // The cut leaves the question mark and puts an ellipsis for the rest. The ellipsis is several
    // bytes in UTF-8, so this source's encoding has to agree with the bytes the filter writes.
    QTest::newRow("report request at the end of the line")
            << QByteArray("08:00 Report request: https://shop.example/reports/day?date=1&key=S\n")
            << QByteArray("08:00 Report request: https://shop.example/reports/day?…\n");
    // Without quotes nothing shows where the query ends, and a blank may be part of it, so
    // everything up to the end of the line goes.
    QTest::newRow("a query with spaces, as the page asked for it")
            << QByteArray("Report request: http://127.0.0.1:8470/r?name=a b&key=S")
            << QByteArray("Report request: http://127.0.0.1:8470/r?…");
    QTest::newRow("quoted: the rest of the line stays")
            << QByteArray("Report \"http://h/r?key=S\" not saved: HTTP status 404\n")
            << QByteArray("Report \"http://h/r?…\" not saved: HTTP status 404\n");
    // The backslash keeps the inner quotes from ending the address. The cut runs to the quote
    // after x, and " not saved" stays.
    QTest::newRow("quoted, an escaped quote in the query")
            << QByteArray(R"(Report "http://h/r?k=\"S\" x" not saved)") << QByteArray(R"(Report "http://h/r?…" not saved)");
    // Single quotes enclose an address as double ones do. The apostrophe in the last word follows
    // no open address and changes nothing.
    QTest::newRow("two quoted addresses")
            << QByteArray("Download \"http://a/x?S\" refused: the page of 'http://b/y?S' is not the service's")
            << QByteArray("Download \"http://a/x?…\" refused: the page of 'http://b/y?…' is not the service's");
    // The first address has no query and stays whole. The second is unquoted, so the words after
    // it are lost with its query.
    QTest::newRow("unquoted, a later address's query too")
            << QByteArray("Download http://a/x refused: the page of http://b/y?S is not the service's")
            << QByteArray("Download http://a/x refused: the page of http://b/y?…");
    QTest::newRow("an unclosed quote") << QByteArray("Report \"http://h/r?key=S") << QByteArray("Report \"http://h/r?…");
    // A path without scheme and host counts as an address too. The closing bracket goes with the
    // query, as only a quote or the line's end stops the cut.
    QTest::newRow("a path") << QByteArray("downloadReport(/reports/x?key=S)") << QByteArray("downloadReport(/reports/x?…");
    QTest::newRow("after a colon") << QByteArray("address:http://h/r?key=S") << QByteArray("address:http://h/r?…");
    QTest::newRow("a fragment goes with the query") << QByteArray("page http://h/p?a=S#t=S") << QByteArray("page http://h/p?…");
    // The cut stops before the carriage return, so both kinds of line end survive.
    QTest::newRow("each line apart, ends kept")
            << QByteArray("a http://h/1?S\r\nb \"/2?S\" c\nwhy?\n") << QByteArray("a http://h/1?…\r\nb \"/2?…\" c\nwhy?\n");
    // The slash in "and/or?" stands inside a word and starts no path.
    QTest::newRow("no address: a question mark stays") << QByteArray("receipt not printed: why? and/or?\n")
                                                       << QByteArray("receipt not printed: why? and/or?\n");
    QTest::newRow("an address without a query")
            << QByteArray("starting /home/till/.local/share/halvik-tessaro/tessaro-shell (http://h/x)\n")
            << QByteArray("starting /home/till/.local/share/halvik-tessaro/tessaro-shell (http://h/x)\n");
}

void tst_Diagnostics::logWithoutQueries()
{
    QFETCH(QByteArray, log);
    QFETCH(QByteArray, filtered);
    QCOMPARE(LogQueryFilter::withoutQueries(log), filtered);
}

void tst_Diagnostics::archiveName_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("name");

    QTest::newRow("a host name") << "till-3.shop" << "tessaro-diagnostics-till-3.shop-20260102-030405";
    // Slashes and the blank each become an underscore while dots stay: "../a/b c" turns into
    // ".._a_b_c".
    QTest::newRow("a slash never makes a path") << "../a/b c" << "tessaro-diagnostics-.._a_b_c-20260102-030405";
    QTest::newRow("nothing usable") << ".." << "tessaro-diagnostics-unknown-host-20260102-030405";
}

// Named after the host and the time; whatever the host is called, the name stays one file name.
void tst_Diagnostics::archiveName()
{
    QFETCH(QString, host);
    QFETCH(QString, name);
    // The name carries no ending; date and time are padded with zeros, so 3:04:05 on 2 January
    // 2026 gives 20260102-030405.
    QCOMPARE(DiagnosticsBundle::archiveName(host, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))), name);
}

// The private scheduler's queues, the default marked, each with its state.
void tst_Diagnostics::printingSystemQueues()
{
    TESSARO_REQUIRE_PRIVATE_CUPS();
    const QByteArray text = PrintingSystemReport::text();
    // The line break before a queue's name ties it to the start of a line, so the mention in
    // "Default queue:" cannot pass for the queue's own entry.
    for (const QByteArray &part : {QByteArray("Default queue: OfficeDefault\n"), QByteArray("\nOfficeDefault (default)\n  state: idle"),
                                   QByteArray("\nTessaroRoll\n  state: idle; accepting jobs: yes\n"),
                                   QByteArray("\nTessaroStopped\n  state: stopped; accepting jobs: yes\n  reasons: paused\n")})
        QVERIFY2(text.contains(part), text.constData());
}

// A scheduler that takes the connection and never answers is waited for once, within the bound.
void tst_Diagnostics::silentPrintingSystem()
{
    constexpr std::chrono::milliseconds kTimeout(300);
    ThreadScheduler scheduler(SchedulerSocket::Answer::Never);
    QVERIFY(scheduler.isListening());

    QElapsedTimer clock;
    clock.start();
    const QByteArray text = PrintingSystemReport::text(kTimeout);
    // Ten times the bound, 3 seconds, leaves room for a loaded machine and still fails a wait
    // without a limit.
    QVERIFY2(clock.elapsed() < 10 * kTimeout.count(), qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(text.contains("did not answer within 300 ms"), text.constData());
    // One connection shows that the report gave up after the first silence. A further try would
    // add its own wait.
    QCOMPARE(scheduler.connections(), 1);
}

// The archive tells the print history's rows (what became of each job and why) and never what a
// job printed: receipts carry customers' data. The job database itself stays out.
void tst_Diagnostics::printHistoryRowsWithoutContents()
{
    QTemporaryDir workingCopy;
    QTemporaryDir destination;
    QVERIFY(workingCopy.isValid() && destination.isValid());
    {
        // The inner block closes the database before the bundle is made, so the job is stored and
        // the test no longer holds the file open.
        JobDatabase database(QDir(workingCopy.path()).filePath(QLatin1String(WorkingCopy::kJobDatabaseFile)));
        QVERIFY(database.open());
        PrintJobRecord job;
        job.output = QStringLiteral("kitchen");
        job.content = QByteArrayLiteral("Customer Ana Kovac, card 4111\n");
        const Result<JobDatabase::Added> added = database.add(job);
        QVERIFY2(added.ok(), qPrintable(added.error()));
        // The reason is what the operator's history has to show, so state and reason are both
        // looked for in the rows below.
        QVERIFY(database.update(added.value().job.id, PrintJobRecord::State::Failed, QStringLiteral("odbija vezu")));
    }
    DiagnosticsBundle bundle(workingCopy.path(), QString());
    const Result<> written = bundle.write(destination.path());
    QVERIFY2(written.ok(), qPrintable(written.error()));

    QProcess tar;
    tar.start(QStringLiteral("tar"), {QStringLiteral("-xzf"), bundle.path(), QStringLiteral("-C"), destination.path()});
    QVERIFY(tar.waitForFinished(30000));
    QCOMPARE(tar.exitCode(), 0);
    QString name = QFileInfo(bundle.path()).fileName();
    // Only the known ending is cut. QFileInfo::baseName() would stop at the first dot, which may
    // belong to the host: "till-3.shop" would lose ".shop" and the time.
    name.chop(int(qstrlen(".tar.gz")));
    const QString folder = QDir(destination.path()).filePath(name);
    QFile history(QDir(folder).filePath(QStringLiteral("print-history.txt")));
    QVERIFY2(history.open(QIODevice::ReadOnly), qPrintable(history.fileName()));
    const QByteArray rows = history.readAll();
    QVERIFY2(rows.contains("kitchen") && rows.contains("failed") && rows.contains("odbija vezu"), rows.constData());
    QVERIFY(!rows.contains("Ana Kovac"));
    // Hidden files are listed as well, so that one carrying the receipt's text would not go
    // unnoticed.
    const QStringList archived = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    QVERIFY(archived.contains(QStringLiteral("print-history.txt")));
    for (const QString &entry : archived) {
        // Comparing the start of the name also catches files named after the database with
        // something added.
        QVERIFY2(!entry.startsWith(QLatin1String(WorkingCopy::kJobDatabaseFile)), qPrintable(entry));
        QFile file(QDir(folder).filePath(entry));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(!file.readAll().contains("Ana Kovac"), qPrintable(entry));
    }
}

QTEST_GUILESS_MAIN(tst_Diagnostics)
#include "tst_diagnostics.moc"
