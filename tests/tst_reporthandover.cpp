/*
 * Checks ReportHandOver in three respects: which request addresses it accepts, which redirect
 * targets it counts as on the service, and what a hand-over does to the working directory and the
 * desktop. The address and redirect tests are tables that need only a base address. The hand-over
 * tests put an older report.pdf in a temporary working directory, create a RecordingOpener before
 * the call, and afterwards compare the file, the directory listing and the recorded openings. The
 * failure test also tightens directory permissions or a process-wide limit, and puts them back
 * before its final checks.
 */
#include "app/reports/reporthandover.h"
#include "support/recordingopener.h"
#include "support/unprivilegedchild.h"
#include "support/testworkdir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// 7 * 256 is a multiple of 256, so a full block of 256 bytes holds every byte value once and
// starts one higher than the block before: byte 0 is 0, byte 256 is (1792 + 1) & 0xff = 1. Zero
// bytes and line ends are thus in the data, and a lost or swapped neighbouring block shows up. The
// pattern repeats after 64 KiB.
QByteArray binaryBody(int size)
{
    QByteArray body;
    body.reserve(size);
    for (int i = 0; i < size; ++i)
        body.append(char((i * 7 + i / 256) & 0xff));
    return body;
}

QStringList entriesOf(const QString &path)
{
    // Hidden and System bring in dot files and broken links, so a leftover temporary file cannot
    // escape the listing.
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QString canonical(const QString &path)
{
    // Resolves symbolic links, so two spellings of one file compare equal. A path that does not
    // exist gives an empty string.
    return QFileInfo(path).canonicalFilePath();
}

// What a hand-over did, as a number: bits, or the code after.
constexpr int kHandedOver = 1;
constexpr int kOpened = 2;
// Lies above 3, the largest sum of the two bits, but shares bit 2 with kOpened (10 is binary
// 1010), so it must be compared as a whole before any bit is tested.
constexpr int kPermissionsDoNotBind = 10;

constexpr char kUnprivilegedUser[] = "nobody";

// Gives the files to the user (and the user's group).
bool giveTo(const char *userName, const QStringList &paths)
{
    // A null result means that this system has no such user; the caller then fails its test
    // instead of going on as root.
    const passwd *user = getpwnam(userName);
    if (!user)
        return false;
    for (const QString &path : paths) {
        if (chown(QFile::encodeName(path).constData(), user->pw_uid, user->pw_gid) != 0)
            return false;
    }
    return true;
}

} // namespace

// Qt Test runs the private slots in order of declaration; a slot ending in _data fills the table
// for the slot named without that ending, which then runs once per row.
class tst_ReportHandOver : public QObject
{
    Q_OBJECT

private slots:
    void requestUrl_data();
    void requestUrl();
    void redirectTargets_data();
    void redirectTargets();
    void handOverFile();
    void unwritableReport_data();
    void unwritableReport();
};

void tst_ReportHandOver::requestUrl_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QUrl>("expected");     // invalid: refused

    const QString local = QStringLiteral("http://127.0.0.1:8470");
    QTest::newRow("path") << local << "/x" << QUrl(local + "/x");
    QTest::newRow("path and query") << local << "/x?y=1" << QUrl(local + "/x?y=1");
    QTest::newRow("report with a date") << local << "/reports/daily?date=2026-12-16"
                                        << QUrl(local + "/reports/daily?date=2026-12-16");
    QTest::newRow("empty text is the base itself") << local << "" << QUrl(local);
    QTest::newRow("query only") << local << "?y=1" << QUrl(local + "?y=1");
    QTest::newRow("double slash is still a path") << local << "//other.example/x"
                                                  << QUrl(local + "//other.example/x");
    QTest::newRow("user info moves the host") << local << "@other.example/x" << QUrl();
    QTest::newRow("user info on the same host") << local << "@127.0.0.1:8470/x" << QUrl();
    // The text runs on from the port here, giving "8470.other.example", which is no port number.
    QTest::newRow("dot extends the host") << local << ".other.example/x" << QUrl();
    QTest::newRow("second port") << local << ":8443/x" << QUrl();
    QTest::newRow("no leading slash") << local << "x" << QUrl();
    QTest::newRow("backslash") << local << "\\\\other.example/x" << QUrl();

    // This base has no port, so appended text can form a well-formed address of another host:
    // ".other.example/x" makes the host service.example.other.example. Parsing alone does not
    // refuse these rows; the host has to be compared with the base's.
    const QString named = QStringLiteral("https://service.example");
    QTest::newRow("named host, dot") << named << ".other.example/x" << QUrl();
    QTest::newRow("named host, no slash") << named << "x.example/x" << QUrl();
    QTest::newRow("named host, other port") << named << ":8443/x" << QUrl();
    // 443 is the https default, so the origin is unchanged. The expected address keeps ":443"
    // because QUrl treats a written port and an absent one as different.
    QTest::newRow("named host, its own port") << named << ":443/x" << QUrl(named + ":443/x");
    QTest::newRow("named host, path") << named << "/x" << QUrl(named + "/x");
}

void tst_ReportHandOver::requestUrl()
{
    QFETCH(QString, base);
    QFETCH(QString, text);
    QFETCH(QUrl, expected);

    const ReportHandOver handOver(base);
    const QString address = handOver.address(text);
    QCOMPARE(address, base + text);
    const QUrl url = handOver.requestUrl(address);
    // Validity is compared first, since an invalid QUrl stands for a refusal and has no address
    // worth comparing.
    QCOMPARE(url.isValid(), expected.isValid());
    if (expected.isValid())
        QCOMPARE(url, expected);
}

void tst_ReportHandOver::redirectTargets_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QUrl>("target");       // absolute, as Qt hands a redirect over
    QTest::addColumn<bool>("followed");

    const QString named = QStringLiteral("https://service.example");
    QTest::newRow("its default port written out") << named << QUrl("https://service.example:443/r") << true;
    QTest::newRow("its default port left out") << named << QUrl("https://service.example/r?d=1") << true;
    QTest::newRow("host in capitals") << named << QUrl("https://SERVICE.example/r") << true;
    QTest::newRow("other port") << named << QUrl("https://service.example:8443/r") << false;
    QTest::newRow("other scheme") << named << QUrl("http://service.example/r") << false;
    // The port equals the base's effective port, 443, so only the scheme can rule this target out.
    QTest::newRow("other scheme on its port") << named << QUrl("http://service.example:443/r") << false;
    QTest::newRow("other host") << named << QUrl("https://other.example/r") << false;
    QTest::newRow("sub-domain") << named << QUrl("https://a.service.example/r") << false;
    QTest::newRow("user name") << named << QUrl("https://user@service.example/r") << false;

    const QString local = QStringLiteral("http://127.0.0.1:8470");
    QTest::newRow("local, same port") << local << QUrl("http://127.0.0.1:8470/r") << true;
    // Without a port, http means 80, which is not the base's 8470.
    QTest::newRow("local, default port") << local << QUrl("http://127.0.0.1/r") << false;
    // Names are not resolved: localhost is another host even where it leads to the same machine.
    QTest::newRow("local, by name") << local << QUrl("http://localhost:8470/r") << false;
    QTest::newRow("local, other address") << local << QUrl("http://127.0.0.2:8470/r") << false;

    QTest::newRow("base on the default port, written out") << QStringLiteral("http://127.0.0.1")
                                                           << QUrl("http://127.0.0.1:80/r") << true;
}

// Each hop of a report's redirects must stay on the service's origin; a default port counts the
// same written out or left out.
void tst_ReportHandOver::redirectTargets()
{
    QFETCH(QString, base);
    QFETCH(QUrl, target);
    QFETCH(bool, followed);

    QCOMPARE(ReportHandOver(base).onService(target), followed);
}

// A download's file becomes report.pdf byte for byte, the download's file goes, and the desktop
// is given report.pdf by its absolute path.
void tst_ReportHandOver::handOverFile()
{
    TestWorkDir workDir;
    QVERIFY(workDir.isValid());
    // An older report makes the test cover replacement, not just creation.
    workDir.writeFile(QStringLiteral("report.pdf"), "previous report");
    QTemporaryDir downloads;
    QVERIFY(downloads.isValid());
    const QByteArray body = binaryBody(300 * 1024);
    const QString downloaded = downloads.filePath(QStringLiteral("download-1"));
    QFile file(downloaded);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(body), qint64(body.size()));
    // Closing flushes QFile's buffer; the hand-over reads the file by its path and could otherwise
    // find it short.
    file.close();
    RecordingOpener opener;

    const ReportHandOver handOver(QStringLiteral("http://127.0.0.1:8470"));
    QVERIFY(handOver.handOverFile(downloaded));

    QCOMPARE(workDir.readFile(QStringLiteral("report.pdf")), body);
    QVERIFY(!QFile::exists(downloaded));
    QCOMPARE(entriesOf(workDir.path()), QStringList{QStringLiteral("report.pdf")});
    QCOMPARE(opener.opened.size(), 1);
    const QUrl opened = opener.opened.first().url;
    QVERIFY(opened.isLocalFile());
    QVERIFY(QDir::isAbsolutePath(opened.toLocalFile()));
    // Canonical forms are compared because a temporary directory may be reached through a symbolic
    // link.
    QCOMPARE(canonical(opened.toLocalFile()), canonical(workDir.filePath(QStringLiteral("report.pdf"))));
    QCOMPARE(opener.opened.first().content, body);
}

void tst_ReportHandOver::unwritableReport_data()
{
    QTest::addColumn<bool>("readOnlyDirectory");
    QTest::addColumn<bool>("fileSizeLimit");

    QTest::newRow("read-only working directory") << true << false;
    QTest::newRow("write fails half-way (file size limit)") << false << true;
}

// When report.pdf cannot be written whole, the previous report stays as it was, no partial file
// is left behind and the desktop is not asked to open anything.
void tst_ReportHandOver::unwritableReport()
{
    QFETCH(bool, readOnlyDirectory);
    QFETCH(bool, fileSizeLimit);

    TestWorkDir workDir;
    QVERIFY(workDir.isValid());
    const QByteArray previous = "previous report";
    workDir.writeFile(QStringLiteral("report.pdf"), previous);
    QTemporaryDir downloads;
    QVERIFY(downloads.isValid());
    const QString downloaded = downloads.filePath(QStringLiteral("download-1"));
    QFile file(downloaded);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(binaryBody(256 * 1024));
    file.close();
    RecordingOpener opener;
    const ReportHandOver handOver(QStringLiteral("http://127.0.0.1:8470"));

    // Starts as true so that a row which runs neither branch fails at the final check.
    bool handedOver = true;
    bool openedInChild = false;
    if (readOnlyDirectory) {
        const QFileDevice::Permissions writable = QFile::permissions(workDir.path());
        // Directory permissions do not bind root: then an unprivileged user that owns the working
        // directory, as a till's user owns theirs, does the hand-over in a child process.
        const bool asRoot = geteuid() == 0;
        if (asRoot) {
            // Ownership covers both directories and both files: the child must be bound by the
            // owner's permission bits on the working directory, and be able to reach the download.
            QVERIFY(giveTo(kUnprivilegedUser, {workDir.path(), workDir.filePath(QStringLiteral("report.pdf")),
                                               downloads.path(), downloaded}));
        }
        QVERIFY(QFile::setPermissions(workDir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        // Runs either in this process or in the child, so its whole result is packed into one int:
        // 0 for nothing done, 3 for handed over and opened.
        const auto handOverHere = [&]() -> int {
            // Creating a file in the read-only directory must fail; if it succeeds, the
            // permissions have no effect and the test would prove nothing.
            QFile probe(workDir.filePath(QStringLiteral("probe")));
            if (probe.open(QIODevice::WriteOnly)) {
                probe.remove();
                return kPermissionsDoNotBind;
            }
            const qsizetype openedBefore = opener.opened.size();
            return (handOver.handOverFile(downloaded) ? kHandedOver : 0)
                    | (opener.opened.size() > openedBefore ? kOpened : 0);
        };
        int outcome = 0;
        if (asRoot) {
            const UnprivilegedChild::Outcome child = UnprivilegedChild::run([&] { return QByteArray::number(handOverHere()); });
            // Restored before the macros below, which return from the function on a skip or
            // failure and would leave the directory read-only.
            QFile::setPermissions(workDir.path(), writable);
            if (!child.idsTaken)
                QSKIP("this system lets no process take an unprivileged user id (user namespace without it?)");
            // Checked before the answer is read, since an empty answer converts to 0 and would
            // look like a proper refusal.
            QVERIFY(child.finished);
            outcome = child.answer.toInt();
        } else {
            outcome = handOverHere();
            QFile::setPermissions(workDir.path(), writable);
        }
        if (outcome == kPermissionsDoNotBind)
            QSKIP("directory permissions do not bind this user (a capability that overrides them?)");
        handedOver = outcome & kHandedOver;
        // Openings in the child are recorded in its own memory and never reach this process's
        // opener, so they are carried over as a bit.
        openedInChild = asRoot && (outcome & kOpened);
    }
    if (fileSizeLimit) {
        // The write fails after the first 4 KiB, as on a full disk.
        rlimit old {};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit limited = old;
        // Only the soft limit is lowered; the hard limit stays, so the old value can be set again
        // without privileges.
        limited.rlim_cur = 4096;
        // SIGXFSZ ends the process by default. Ignored before the limit takes hold, it lets the
        // write fail with an error that the hand-over can report.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        handedOver = handOver.handOverFile(downloaded);
        // The limit binds the whole process, test log included, so it goes before any check can
        // write or return. The signal handler follows, once the limit can no longer raise the
        // signal.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previousHandler);
    }

    QVERIFY(!handedOver);
    QCOMPARE(workDir.readFile(QStringLiteral("report.pdf")), previous);
    QCOMPARE(entriesOf(workDir.path()), QStringList{QStringLiteral("report.pdf")});
    QVERIFY(opener.opened.isEmpty());
    QVERIFY(!openedInChild);
}

// Runs with a QCoreApplication, so no display is needed. The .moc include below supplies the
// meta-object code for a Q_OBJECT class defined in a source file.
QTEST_GUILESS_MAIN(tst_ReportHandOver)
#include "tst_reporthandover.moc"
