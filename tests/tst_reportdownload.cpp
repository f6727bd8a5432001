/*
 * Drives a MainWindow against local HTTP servers and checks how a document becomes report.pdf and
 * reaches the desktop's opener. Downloads start in two ways: the page calls
 * JSConnector.downloadReport, or the view navigates to something it cannot display. The tests with
 * a window in this process set up the environment, the replies and the RecordingOpener first, then
 * load a page, trigger the download and wait for the opener or a debug line. Where a download must
 * come to nothing, an earlier report.pdf usually lies ready and has to survive unchanged. The last
 * test starts the program itself with a stub in place of xdg-open.
 */
#include "app/window/mainwindow.h"
#include "config/configkeys.h"
#include "demosite.h"
#include "support/baseurlservice.h"
#include "support/debuglog.h"
#include "support/pagescript.h"
#include "support/recordingopener.h"
#include "support/shellenvironment.h"
#include "support/shellwindow.h"
#include "support/stubxdgopen.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QtTest>

#include <optional>

#include <signal.h>
#include <unistd.h>

namespace {

// Upper limit for one wait, not a delay: the waits end as soon as their condition holds, so a
// large value costs time only when a test fails.
constexpr int kTimeoutMs = 30000;

// Fills up head to size bytes with a fixed pattern, so equal arguments give equal bodies and a
// comparison notices lost, moved or converted bytes. The term i / 251 keeps the pattern from
// repeating every 256 bytes: i = 0 gives 0, while i = 256 gives 3328 + 1 = 3329, which is 1 after
// the mask. A head that already has size bytes or more comes back unchanged.
QByteArray binaryBody(const QByteArray &head, int size)
{
    QByteArray body = head;
    for (int i = 0; body.size() < size; ++i)
        body.append(char((i * 13 + i / 251) & 0xff));
    return body;
}

// Loads url in the view and waits until it has loaded; the start page cut short by it does not count.
bool load(QWebEngineView *view, const QUrl &url)
{
    // The spy has to exist before setUrl, or a quick loadFinished could be missed.
    QSignalSpy finished(view, &QWebEngineView::loadFinished);
    view->setUrl(url);
    return QTest::qWaitFor([&] {
        while (!finished.isEmpty()) {
            // Each signal is taken out once and judged: a failed load, or one that ended at
            // another address, is dropped and the wait goes on. A page that redirects elsewhere
            // therefore makes load return false after the timeout.
            if (finished.takeFirst().at(0).toBool() && view->url() == url)
                return true;
        }
        return false;
    }, kTimeoutMs);
}

// Runs a script in the page's own world, as the page's scripts run, and returns its result.
QVariant evaluate(QWebEngineView *view, const QString &script)
{
    bool answered = false;
    const QVariant result = evaluateInPage(view->page(), script, kTimeoutMs, &answered);
    // A script that gave no answer in time yields a text that no test expects, so a comparison
    // fails with a readable value. Callers that ignore the result do not notice the difference.
    return answered ? result : QVariant(QStringLiteral("<no result>"));
}

// Links in the path of the work directory are resolved, so both sides of a comparison have one
// spelling. canonicalFilePath is empty for a file that does not exist, so this is of use only once
// report.pdf is there.
QString reportPath(const TestWorkDir &workDir)
{
    return QFileInfo(workDir.filePath(QStringLiteral("report.pdf"))).canonicalFilePath();
}

} // namespace

// The report road from the page (or the view) to report.pdf and the desktop's opener.
class tst_ReportDownload : public QObject
{
    Q_OBJECT

private slots:
    void reportRequestedByPage();
    void twoReportsAtOnce();
    void reportUnderWayAtShutDownDropped();
    // Qt Test calls a slot ending in _data first, then runs the slot of the same name once for
    // each row.
    void reportAddresses_data();
    void reportAddresses();
    void failedReports_data();
    void failedReports();
    void unsupportedContent_data();
    void unsupportedContent();
    void failedUnsupportedContent();
    void downloadsOfOtherViewsLeftAlone();
    void downloadsOfForeignPagesRefused();
    void demoReports();
    void realProgramOpensReport();
};

// Page → report request on the service, without the page's cookies → report.pdf → opener.
void tst_ReportDownload::reportRequestedByPage()
{
    ShellEnvironment env;
    QVERIFY(env.isReady());
    LocalService service;
    START_AT_SERVICE_BASE_URL(service);
    ServiceReply shop = ServiceReply::html("<!DOCTYPE html><html><body>shop</body></html>");
    // Path=/ makes the cookie apply to /reports/daily as well, so a request made with the page's
    // cookies would carry it. Without HttpOnly the page's script can read it, which the check
    // below relies on.
    shop.headers.append({"Set-Cookie", QByteArray("shop_session=s3cr3t; Path=/")});
    service.route(QStringLiteral("/shop"), shop);
    const QByteArray body = binaryBody("%PDF-1.4\n", 200 * 1024);
    service.route(QStringLiteral("/reports/daily"), ServiceReply::bytes("application/pdf", body));
    // An older report lies in place, so the test also covers replacing an existing file.
    env.workDir.writeFile(QStringLiteral("report.pdf"), "previous report");
    RecordingOpener opener;

    // Locals are destroyed in reverse order, so the window goes before the opener, the service and
    // the environment declared above it.
    MainWindow window;
    QWebEngineView *view = ShellWindow::webView(window);
    QVERIFY(view);
    QVERIFY(load(view, service.url(QStringLiteral("/shop"))));
    // Makes sure that the cookie is really set; otherwise the empty Cookie header at the end would
    // prove nothing.
    QCOMPARE(evaluate(view, QStringLiteral("document.cookie")).toString(), QStringLiteral("shop_session=s3cr3t"));

    const QString address = Config::serviceBaseUrl() + QStringLiteral("/reports/daily?date=2026-12-16");
    // Must come before the call that logs the line. It is a check too: Qt Test fails the test when
    // no matching message has arrived by its end. The address is escaped because the dot and the
    // question mark have a meaning in a pattern, and the closing $ allows nothing after the
    // address.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QRegularExpression::escape(address) + QLatin1Char('$')));
    evaluate(view, QStringLiteral("JSConnector.downloadReport('/reports/daily?date=2026-12-16')"));

    QTRY_COMPARE_WITH_TIMEOUT(opener.opened.size(), 1, kTimeoutMs);
    QCOMPARE(opener.opened.first().url, QUrl::fromLocalFile(reportPath(env.workDir)));
    QCOMPARE(opener.opened.first().content, body);
    QCOMPARE(env.workDir.readFile(QStringLiteral("report.pdf")), body);
    // report.pdf must be the only entry, so a temporary file left behind by the download fails
    // here.
    QCOMPARE(env.workDir.entriesBesidesOwn(), QStringList{QStringLiteral("report.pdf")});

    const QList<LoggedRequest> requests = service.requestsFor(QStringLiteral("/reports/daily"));
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().method, QByteArray("GET"));
    QCOMPARE(requests.first().query, QStringLiteral("date=2026-12-16"));
    QCOMPARE(requests.first().header("Cookie"), QByteArray());
}

// A report still under way when the window shuts down is dropped: its answer, arriving after,
// neither replaces report.pdf nor opens anything.
void tst_ReportDownload::reportUnderWayAtShutDownDropped()
{
    ShellEnvironment env;
    QVERIFY(env.isReady());
    LocalService service;
    START_AT_SERVICE_BASE_URL(service);
    service.route(QStringLiteral("/shop"), ServiceReply::html("<!DOCTYPE html><html><body>shop</body></html>"));
    ServiceReply late = ServiceReply::bytes("application/pdf", "%PDF-1.4 late report");
    // Leaves time to shut the window down between the arrival of the request and its answer.
    late.delay = std::chrono::milliseconds(500);
    service.route(QStringLiteral("/reports/late"), late);
    env.workDir.writeFile(QStringLiteral("report.pdf"), "previous report");
    RecordingOpener opener;
    const DebugLog log;

    MainWindow window;
    QWebEngineView *view = ShellWindow::webView(window);
    QVERIFY(view);
    QVERIFY(load(view, service.url(QStringLiteral("/shop"))));
    evaluate(view, QStringLiteral("JSConnector.downloadReport('/reports/late')"));
    // Waits until the service has the request. Shutting down earlier might only stop a report that
    // had never been asked for, which is another case.
    QTRY_COMPARE_WITH_TIMEOUT(service.requestsFor(QStringLiteral("/reports/late")).size(), 1, kTimeoutMs);
    window.shutDown();

    // The same report asked for once more, after: by the time it has come, the window's answer
    // has been sent too.
    QNetworkAccessManager network;
    QNetworkReply *after = network.get(QNetworkRequest(service.url(QStringLiteral("/reports/late"))));
    QTRY_VERIFY_WITH_TIMEOUT(after->isFinished(), kTimeoutMs);
    QCOMPARE(after->readAll(), QByteArray("%PDF-1.4 late report"));
    // Lets events that are already queued run, so that the checks below would see a late reaction
    // of the window.
    QCoreApplication::processEvents();
    QCOMPARE(opener.opened.size(), 0);
    QCOMPARE(env.workDir.readFile(QStringLiteral("report.pdf")), QByteArray("previous report"));
    // Dropping is silent: unlike a failed report, this one leaves no "not saved" line. The whole
    // log is printed when the check fails.
    QVERIFY2(!log.lines().join(u'\n').contains(QStringLiteral("/reports/late not saved")), qPrintable(log.lines().join(u'\n')));
}

// Each report is handed over when it finishes; the one that finishes last stays.
void tst_ReportDownload::twoReportsAtOnce()
{
    ShellEnvironment env;
    QVERIFY(env.isReady());
    LocalService service;
    START_AT_SERVICE_BASE_URL(service);
    ServiceReply slow = ServiceReply::bytes("application/pdf", "the slow report");
    // Asked for first but answered three seconds late, so the reports finish in the reverse of the
    // order in which they were requested.
    slow.delay = std::chrono::milliseconds(3000);
    service.route(QStringLiteral("/reports/slow"), slow);
    service.route(QStringLiteral("/reports/fast"), ServiceReply::bytes("application/pdf", "the fast report"));
    RecordingOpener opener;

    MainWindow window;
    QWebEngineView *view = ShellWindow::webView(window);
    QVERIFY(load(view, env.service.url(QStringLiteral("/blank"))));
    // Both calls stand in one script, so the second report is asked for while the first is still
    // under way.
    evaluate(view, QStringLiteral("JSConnector.downloadReport('/reports/slow');"
                                  "JSConnector.downloadReport('/reports/fast');"));

    QTRY_COMPARE_WITH_TIMEOUT(opener.opened.size(), 2, kTimeoutMs);
    // Both reports use the same path, so the file alone could not show the first one any more; the
    // opener's record holds the content as it was at each call.
    QCOMPARE(opener.opened.at(0).content, QByteArray("the fast report"));
    QCOMPARE(opener.opened.at(1).content, QByteArray("the slow report"));
    QCOMPARE(env.workDir.readFile(QStringLiteral("report.pdf")), QByteArray("the slow report"));
    QCOMPARE(service.requestsFor(QStringLiteral("/reports/slow")).size(), 1);
    QCOMPARE(service.requestsFor(QStringLiteral("/reports/fast")).size(), 1);
}

void tst_ReportDownload::reportAddresses_data()
{
    QTest::addColumn<QString>("text");          // %1: port of a second server on this machine
    QTest::addColumn<QString>("requested");     // path and query on the service; empty: refused

    QTest::newRow("path") << "/x" << "/x";
    QTest::newRow("path and query") << "/x?y=1" << "/x?y=1";
    // The expected path is not empty, so this row counts as accepted: a request without a path
    // reaches the server as "/".
    QTest::newRow("empty text requests the base") << "" << "/";
    QTest::newRow("user info, other server") << "@127.0.0.1:%1/x" << "";
    QTest::newRow("user info, other host") << "@other.example/x" << "";
    QTest::newRow("dot, other host") << ".other.example/x" << "";
    QTest::newRow("second port") << ":8443/x" << "";
}

// Texts that keep the request on the service are requested; any other is refused before a
// request is made, and nothing is written or opened.
void tst_ReportDownload::reportAddresses()
{
    QFETCH(QString, text);
    QFETCH(QString, requested);

    ShellEnvironment env;
    QVERIFY(env.isReady());
    LocalService service;
    START_AT_SERVICE_BASE_URL(service);
    // Stands in for every path in the table, so a request that should have been refused would also
    // be answered and show up in the counts below.
    service.route(QStringLiteral("*"), ServiceReply::bytes("application/pdf", "report"));
    ServiceReply sentinel = ServiceReply::bytes("application/pdf", "sentinel");
    // Time for a request that should not have been made to reach the other server first.
    sentinel.delay = std::chrono::milliseconds(1000);
    service.route(QStringLiteral("/sentinel"), sentinel);
    LocalService other;
    QVERIFY(other.start());
    // QString::arg prints a warning when there is no placeholder, so only the row that has one is
    // filled in.
    if (text.contains(QLatin1String("%1")))
        text = text.arg(other.port());
    env.workDir.writeFile(QStringLiteral("report.pdf"), "previous report");
    RecordingOpener opener;
    DebugLog debug;

    MainWindow window;
    QWebEngineView *view = ShellWindow::webView(window);
    QVERIFY(load(view, env.service.url(QStringLiteral("/blank"))));
    const QString address = Config::serviceBaseUrl() + text;

    // Accepted texts: exactly one request, with the expected path and query, and its body in
    // report.pdf.
    if (!requested.isEmpty()) {
        evaluate(view, QStringLiteral("JSConnector.downloadReport('%1')").arg(text));
        QTRY_COMPARE_WITH_TIMEOUT(opener.opened.size(), 1, kTimeoutMs);
        QCOMPARE(service.requests().size(), 1);
        QCOMPARE(service.requests().first().pathAndQuery(), requested);
        QCOMPARE(env.workDir.readFile(QStringLiteral("report.pdf")), QByteArray("report"));
        QVERIFY(debug.has({address}));
        return;
    }

    // Something that must not happen gives no signal to wait for, so a second, permitted report
    // marks the end. The refused text comes first in the script and the sentinel is answered after
    // a second; once it is opened, a wrong request would have been recorded.
    evaluate(view, QStringLiteral("JSConnector.downloadReport('%1'); JSConnector.downloadReport('/sentinel');").arg(text));
    QTRY_COMPARE_WITH_TIMEOUT(opener.opened.size(), 1, kTimeoutMs);
    QCOMPARE(opener.opened.first().content, QByteArray("sentinel"));
    // The sentinel itself is the one request allowed here.
    QCOMPARE(service.requests().size(), 1);
    QCOMPARE(service.requests().first().path, QStringLiteral("/sentinel"));
    QCOMPARE(other.requests().size(), 0);
    QVERIFY(debug.has({QStringLiteral("refused"), address}));
}

// The ways in which a request fails: an error status, no connection, a certificate that is not
// accepted, and a body that ends early. The switch in failedReports turns each into a server
// set-up.
enum class Failure { NotFound, ServerError, ConnectionRefused, SelfSignedCertificate, CutOff };

void tst_ReportDownload::failedReports_data()
{
    QTest::addColumn<Failure>("failure");

    QTest::newRow("HTTP 404") << Failure::NotFound;
    QTest::newRow("HTTP 500") << Failure::ServerError;
    QTest::newRow("connection refused") << Failure::ConnectionRefused;
    QTest::newRow("self-signed certificate") << Failure::SelfSignedCertificate;
    QTest::newRow("body cut off") << Failure::CutOff;
}

// A report request that fails leaves report.pdf as it was and opens nothing.
void tst_ReportDownload::failedReports()
{
    QFETCH(Failure, failure);

    ShellEnvironment env;
    QVERIFY(env.isReady());
    // Held by pointer so that one case can destroy the server after its address has become the
    // base URL.
    auto service = std::make_unique<LocalService>();
    START_AT_SERVICE_BASE_URL(*service);
    LocalService tlsService;
    const QByteArray body = binaryBody("%PDF-1.4\n", 64 * 1024);
    switch (failure) {
    case Failure::NotFound:
        service->route(QStringLiteral("/reports/x"), ServiceReply::html("<p>No such report</p>", 404));
        break;
    case Failure::ServerError:
        service->route(QStringLiteral("/reports/x"), ServiceReply::html("<p>Something broke</p>", 500));
        break;
    case Failure::ConnectionRefused:
        service.reset();        // nothing listens at the base URL any more
        break;
    case Failure::SelfSignedCertificate:
        QVERIFY(tlsService.enableTls());
        QVERIFY(tlsService.start());
        tlsService.route(QStringLiteral("/reports/x"), ServiceReply::bytes("application/pdf", body));
        // The base URL stays on the plain server, which sends the request on to the TLS server;
        // the certificate matters only after this redirect.
        service->route(QStringLiteral("/reports/x"),
                       ServiceReply::redirect(tlsService.url(QStringLiteral("/reports/x")).toEncoded()));
        break;
    case Failure::CutOff: {
        ServiceReply cut = ServiceReply::bytes("application/pdf", body);
        cut.cutMidBody = true;
        service->route(QStringLiteral("/reports/x"), cut);
        break;
    }
    }
    env.workDir.writeFile(QStringLiteral("report.pdf"), "previous report");
    RecordingOpener opener;
    DebugLog debug;

    MainWindow window;
    QWebEngineView *view = ShellWindow::webView(window);
    QVERIFY(load(view, env.service.url(QStringLiteral("/blank"))));
    evaluate(view, QStringLiteral("JSConnector.downloadReport('/reports/x')"));

    const QString address = Config::serviceBaseUrl() + QStringLiteral("/reports/x");
    // An opened file ends the wait as well, so a report accepted by mistake fails on the next line
    // at once instead of after the full timeout.
    QTRY_VERIFY_WITH_TIMEOUT(debug.has({address, QStringLiteral("not saved")}) || !opener.opened.isEmpty(), kTimeoutMs);
    QVERIFY(opener.opened.isEmpty());
    QCOMPARE(env.workDir.readFile(QStringLiteral("report.pdf")), QByteArray("previous report"));
    QCOMPARE(env.workDir.entriesBesidesOwn(), QStringList{QStringLiteral("report.pdf")});
    // An HTTP request is sent only after the TLS handshake, so an empty list shows that the
    // connection ended at the certificate.
    if (failure == Failure::SelfSignedCertificate)
        QVERIFY(tlsService.requests().isEmpty());
}

void tst_ReportDownload::unsupportedContent_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("disposition");
    QTest::addColumn<QByteArray>("body");

    // An empty disposition means that the header is left out, so here the content type alone
    // decides that the view hands the document over.
    QTest::newRow("PDF") << QByteArray("application/pdf") << QByteArray()
                         << binaryBody("%PDF-1.4\n", 150 * 1024);
    // The server suggests the name export.zip, but the file must still be saved as report.pdf.
    QTest::newRow("zip attachment") << QByteArray("application/zip")
                                    << QByteArray("attachment; filename=\"export.zip\"")
                                    << binaryBody("PK\x03\x04", 90 * 1024);
}

// What the view cannot display becomes report.pdf, byte for byte whatever its type, and is opened.
void tst_ReportDownload::unsupportedContent()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, disposition);
    QFETCH(QByteArray, body);

    ShellEnvironment env;
    QVERIFY(env.isReady());
    ServiceReply document = ServiceReply::bytes(contentType, body);
    if (!disposition.isEmpty())
        document.headers.append({"Content-Disposition", disposition});
    env.service.route(QStringLiteral("/documents/latest"), document);
    env.workDir.writeFile(QStringLiteral("report.pdf"), "previous report");
    RecordingOpener opener;

    MainWindow window;
    QWebEngineView *view = ShellWindow::webView(window);
    QVERIFY(load(view, env.service.url(QStringLiteral("/blank"))));
    // load() would not do here: a navigation that turns into a download shows no new page, so
    // waiting for it to finish loading would run into the timeout.
    view->setUrl(env.service.url(QStringLiteral("/documents/latest")));

    QTRY_COMPARE_WITH_TIMEOUT(opener.opened.size(), 1, kTimeoutMs);
    QCOMPARE(opener.opened.first().url, QUrl::fromLocalFile(reportPath(env.workDir)));
    QCOMPARE(opener.opened.first().content, body);
    QCOMPARE(env.workDir.readFile(QStringLiteral("report.pdf")), body);
    QCOMPARE(env.workDir.entriesBesidesOwn(), QStringList{QStringLiteral("report.pdf")});
}

// A handed-over download that breaks off leaves report.pdf as it was and opens nothing.
void tst_ReportDownload::failedUnsupportedContent()
{
    ShellEnvironment env;
    QVERIFY(env.isReady());
    const QString path = QStringLiteral("/documents/broken");
    ServiceReply cut = ServiceReply::bytes("application/pdf", binaryBody("%PDF-1.4\n", 256 * 1024));
    // The download begins and then fails, so a part of the body may already have been received
    // when it ends.
    cut.cutMidBody = true;
    env.service.route(path, cut);
    env.workDir.writeFile(QStringLiteral("report.pdf"), "previous report");
    RecordingOpener opener;
    DebugLog debug;

    MainWindow window;
    QWebEngineView *view = ShellWindow::webView(window);
    QVERIFY(load(view, env.service.url(QStringLiteral("/blank"))));
    view->setUrl(env.service.url(path));

    // Here the debug line names the address that the view was sent to. As in failedReports, an
    // opened file ends the wait too.
    QTRY_VERIFY_WITH_TIMEOUT(debug.has({env.service.url(path).toString(), QStringLiteral("not saved")})
                             || !opener.opened.isEmpty(), kTimeoutMs);
    QVERIFY(opener.opened.isEmpty());
    QCOMPARE(env.workDir.readFile(QStringLiteral("report.pdf")), QByteArray("previous report"));
    // A partly written download left in the directory would show up in this list.
    QCOMPARE(env.workDir.entriesBesidesOwn(), QStringList{QStringLiteral("report.pdf")});
}

// Another page on the window's profile may ask for downloads too; a window takes only its own
// page's.
void tst_ReportDownload::downloadsOfOtherViewsLeftAlone()
{
    ShellEnvironment env;
    QVERIFY(env.isReady());
    env.service.route(QStringLiteral("/documents/other"), ServiceReply::bytes("application/pdf", "other view's PDF"));
    RecordingOpener opener;

    MainWindow window;
    QVERIFY(load(ShellWindow::webView(window), env.service.url(QStringLiteral("/blank"))));
    // Goes before the window, which ends the profile.
    QWebEnginePage otherPage(ShellWindow::webView(window)->page()->profile());
    QWebEngineView otherView;
    // setPage does not hand over ownership. The page is declared before the view, so the view is
    // destroyed first and never shows a page that is gone.
    otherView.setPage(&otherPage);
    // With the built-in viewer on, the PDF would be displayed in the view and no download would be
    // requested.
    otherView.settings()->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    // Empty until the signal has come, which tells "not asked yet" from any real state.
    std::optional<QWebEngineDownloadRequest::DownloadState> stateSeen;
    // Connected after the window: by the time this runs, the window has decided.
    connect(otherView.page()->profile(), &QWebEngineProfile::downloadRequested, this,
            [&stateSeen](QWebEngineDownloadRequest *download) { stateSeen = download->state(); });

    otherView.setUrl(env.service.url(QStringLiteral("/documents/other")));
    QTRY_VERIFY_WITH_TIMEOUT(stateSeen.has_value(), kTimeoutMs);
    // The slot writes to a local variable, while the connection's context, the test object,
    // outlives this function; the connection must be cut before the variable goes.
    disconnect(otherView.page()->profile(), &QWebEngineProfile::downloadRequested, this, nullptr);
    // DownloadRequested is the state before anyone has accepted or cancelled, so the window did
    // neither. The state is read inside the slot because a download that nobody accepts does not
    // stay in it.
    QCOMPARE(*stateSeen, QWebEngineDownloadRequest::DownloadRequested);
    QVERIFY(opener.opened.isEmpty());
    // No earlier report was written in this test, so the file must not exist at all.
    QVERIFY(!QFile::exists(env.workDir.filePath(QStringLiteral("report.pdf"))));
}

// A page that is not the service's cannot make the till save a file and open it.
void tst_ReportDownload::downloadsOfForeignPagesRefused()
{
    ShellEnvironment env;
    QVERIFY(env.isReady());
    env.workDir.writeFile(QStringLiteral("report.pdf"), "previous report");
    // This server is neither the environment's own nor the one at the base URL, which makes its
    // pages foreign. It serves the page and the document alike, so coming from the same server as
    // the page is not enough for a download to be taken.
    LocalService foreign;
    foreign.route(QStringLiteral("/blank"), ServiceReply::html("<!DOCTYPE html><html><body>elsewhere</body></html>"));
    foreign.route(QStringLiteral("/documents/latest"), ServiceReply::bytes("application/pdf", binaryBody("%PDF-1.4\n", 4096)));
    QVERIFY(foreign.start());
    RecordingOpener opener;
    DebugLog debug;

    MainWindow window;
    QWebEngineView *view = ShellWindow::webView(window);
    QVERIFY(load(view, foreign.url(QStringLiteral("/blank"))));
    view->setUrl(foreign.url(QStringLiteral("/documents/latest")));

    // The refusal is logged with the address, so the test can wait for that line and needs no
    // sentinel request as in reportAddresses.
    QTRY_VERIFY_WITH_TIMEOUT(debug.has({foreign.url(QStringLiteral("/documents/latest")).toString(), QStringLiteral("refused")}),
                             kTimeoutMs);
    QVERIFY(opener.opened.isEmpty());
    QCOMPARE(env.workDir.readFile(QStringLiteral("report.pdf")), QByteArray("previous report"));
    QCOMPARE(env.workDir.entriesBesidesOwn(), QStringList{QStringLiteral("report.pdf")});
}

// The demo service's reports page: its button and its PDF link both end in a real PDF report
// that is opened.
void tst_ReportDownload::demoReports()
{
    ShellEnvironment env;
    QVERIFY(env.isReady());
    LocalService service;
    START_AT_SERVICE_BASE_URL(service);
    DemoSite::install(service);
    RecordingOpener opener;

    MainWindow window;
    QWebEngineView *view = ShellWindow::webView(window);
    QVERIFY(load(view, service.url(QStringLiteral("/accounts/login"))));
    // submit() starts a navigation of the page's own, so the test waits for the path it leads to
    // instead of using load().
    evaluate(view, QStringLiteral("document.getElementById('username').value = 'demo'; document.forms[0].submit();"));
    QTRY_COMPARE_WITH_TIMEOUT(view->url().path(), QStringLiteral("/home"), kTimeoutMs);
    QVERIFY(load(view, service.url(QStringLiteral("/reports"))));

    // Setting a value from a script fires no change event, so it is sent by hand; a handler on the
    // page would otherwise not learn of the new date.
    evaluate(view, QStringLiteral("document.getElementById('date').value = '2026-12-16';"
                                  "document.getElementById('date').dispatchEvent(new Event('change'));"
                                  "document.getElementById('download').click();"));
    QTRY_COMPARE_WITH_TIMEOUT(opener.opened.size(), 1, kTimeoutMs);
    QVERIFY(env.workDir.readFile(QStringLiteral("report.pdf")).startsWith("%PDF-"));
    QCOMPARE(service.requestsFor(QStringLiteral("/reports/daily")).last().query, QStringLiteral("date=2026-12-16"));

    QProcess pdfinfo;
    // An outside tool reads the file, so the test needs pdfinfo on the PATH; if it cannot be
    // started, waitForFinished returns false and the test fails there.
    pdfinfo.start(QStringLiteral("pdfinfo"), {reportPath(env.workDir)});
    QVERIFY(pdfinfo.waitForFinished(kTimeoutMs));
    const QByteArray info = pdfinfo.readAllStandardOutput();
    QCOMPARE(pdfinfo.exitCode(), 0);
    // The line end in the pattern matters: without it, a count of 30 pages would pass for 3.
    QVERIFY2(QRegularExpression(QStringLiteral("Pages:\\s+3\\n")).match(QString::fromUtf8(info)).hasMatch(), info.constData());

    // The link to the same report goes through the view, which hands it over.
    evaluate(view, QStringLiteral("document.getElementById('open').click();"));
    // The opener's list still holds the report from the button, so the link's report is the second
    // entry.
    QTRY_COMPARE_WITH_TIMEOUT(opener.opened.size(), 2, kTimeoutMs);
    QVERIFY(opener.opened.last().content.startsWith("%PDF-"));
    QCOMPARE(opener.opened.last().content, env.workDir.readFile(QStringLiteral("report.pdf")));
    QCOMPARE(service.requestsFor(QStringLiteral("/reports/daily")).size(), 2);
    QCOMPARE(service.requestsFor(QStringLiteral("/reports/daily")).last().query, QStringLiteral("date=2026-12-16"));
}

// The real program on a real X display hands report.pdf to the desktop's opener (xdg-open) by
// its absolute path.
void tst_ReportDownload::realProgramOpensReport()
{
    ShellEnvironment env;
    QVERIFY(env.isReady());
    const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    QVERIFY2(!xvfbRun.isEmpty(), "xvfb-run is missing (package xvfb)");
    LocalService service;
    START_AT_SERVICE_BASE_URL(service);
    const QByteArray body = binaryBody("%PDF-1.4\n", 40 * 1024);
    service.route(QStringLiteral("/reports/daily"), ServiceReply::bytes("application/pdf", body));
    // Nothing can run scripts in the page of a separate process, so the page asks for the report
    // itself while it loads. JSConnector has to be there before this inline script runs.
    env.service.route(QStringLiteral("/start"), ServiceReply::html(
            "<!DOCTYPE html><html><body><script>"
            "JSConnector.downloadReport('/reports/daily?date=2026-12-16');"
            "</script></body></html>"));
    // Must be set before the program starts, since it runs in this work directory and is to open
    // this page.
    env.workDir.setSetting(QString::fromLatin1(Config::kMainUrl), env.service.baseUrl() + QStringLiteral("/start"));
    StubXdgOpen xdgOpen;
    QVERIFY(xdgOpen.isValid());

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The stub's directory comes first, so a search for xdg-open finds it before the system's own.
    // The rest of the PATH stays, as xvfb-run needs its tools.
    environment.insert(QStringLiteral("PATH"), xdgOpen.directory() + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    // Replaces whatever platform the test run itself uses, such as offscreen, so that the program
    // really uses the X display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(env.workDir.path());
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    // Its own process group, so that xvfb-run, its X server and the program end together.
    program.setChildProcessModifier([] { ::setpgid(0, 0); });
    // With -a, xvfb-run picks a free display number, so a server that is already running does not
    // get in the way.
    program.start(xvfbRun, {QStringLiteral("-a"), QStringLiteral(TESSARO_SHELL_PROGRAM)});
    QVERIFY(program.waitForStarted(kTimeoutMs));
    // setpgid(0, 0) makes the child the leader of a group numbered like its own process ID, so
    // this number names the whole group; the minus sign in the kill below addresses it.
    const qint64 group = program.processId();

    // The result is only stored here and checked after the processes have ended, because a failing
    // check returns at once and would leave them running. The limit is longer than usual, as an X
    // server and the whole program have to start first.
    const bool opened = QTest::qWaitFor([&xdgOpen] { return !xdgOpen.arguments().isEmpty(); }, 60000);
    ::kill(-pid_t(group), SIGTERM);
    // waitForFinished returns false for a process that has already ended, so the state is asked
    // first.
    QVERIFY(program.state() == QProcess::NotRunning || program.waitForFinished(kTimeoutMs));

    QVERIFY2(opened, "the program did not call xdg-open");
    const QStringList arguments = xdgOpen.arguments();
    QCOMPARE(arguments.size(), 1);
    // The argument is a URL in encoded form. A bare path would have no file scheme and fail the
    // isLocalFile check.
    const QUrl url = QUrl::fromEncoded(arguments.first().toUtf8());
    QVERIFY(url.isLocalFile());
    QCOMPARE(QFileInfo(url.toLocalFile()).canonicalFilePath(), reportPath(env.workDir));
    QCOMPARE(env.workDir.readFile(QStringLiteral("report.pdf")), body);
    QCOMPARE(service.requestsFor(QStringLiteral("/reports/daily")).size(), 1);
}

// Windows and web views need a QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(tst_ReportDownload)
#include "tst_reportdownload.moc"
