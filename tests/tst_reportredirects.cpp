#include "config/configkeys.h"
#include "support/baseurlservice.h"
#include "support/debuglog.h"
#include "support/receiptshell.h"
#include "support/recordingopener.h"

#include <QSignalSpy>
#include <QWebEngineView>
#include <QtTest>

namespace {

constexpr int kTimeoutMs = 30000;

// Another host by the origin rule that still answers on this machine: all of 127.0.0.0/8 is
// loopback.
const QHostAddress kOtherHost(QStringLiteral("127.0.0.2"));

// location with %1 replaced by the other server's port and %2 by the service's.
QByteArray locationFor(QString location, quint16 otherPort, quint16 servicePort = 0)
{
    return location.replace(QLatin1String("%1"), QString::number(otherPort))
            .replace(QLatin1String("%2"), QString::number(servicePort)).toUtf8();
}

// The debug lines that hold text.
QStringList linesWith(const DebugLog &debug, const QString &text)
{
    return debug.lines().filter(text);
}

} // namespace

// Reports come from the service alone, however the service or the view is redirected.
class tst_ReportRedirects : public QObject
{
    Q_OBJECT

private slots:
    void reportRedirects_data();
    void reportRedirects();
    void downloadRedirects_data();
    void downloadRedirects();
    void downloadMadeByServicePage();
};

void tst_ReportRedirects::reportRedirects_data()
{
    // In Location: %1 the other server's port, %2 the service's.
    QTest::addColumn<QString>("location");
    QTest::addColumn<bool>("otherServerOnOtherHost");   // 127.0.0.2 on the service's port
    QTest::addColumn<bool>("saved");

    QTest::newRow("to another port") << "http://127.0.0.1:%1/stolen.pdf" << false << false;
    QTest::newRow("to another host, same port") << "http://127.0.0.2:%2/stolen.pdf" << true << false;
    // The same server under another name: another host all the same.
    QTest::newRow("to localhost") << "http://localhost:%2/stolen.pdf" << false << false;
    QTest::newRow("to another scheme") << "https://127.0.0.1:%2/stolen.pdf" << false << false;
    QTest::newRow("within the service, then away") << "/reports/hop-away" << false << false;
    QTest::newRow("a loop, past the limit") << "/reports/away" << false << false;
    QTest::newRow("within the service, relative") << "/reports/final" << false << true;
    QTest::newRow("within the service, absolute") << "http://127.0.0.1:%2/reports/final" << false << true;
    QTest::newRow("within the service, two hops") << "/reports/hop" << false << true;
    // The service here is not on a default port: its port written out or left out is a case of
    // tst_ReportHandOver's redirect targets.
}

// A report request redirected anywhere but the service fails like any failed request: nothing
// is asked of the other address, nothing saved or opened, one debug line without the query.
// Redirects within the service are followed.
void tst_ReportRedirects::reportRedirects()
{
    QFETCH(QString, location);
    QFETCH(bool, otherServerOnOtherHost);
    QFETCH(bool, saved);

    Shell shell;
    QVERIFY(shell.environment.isReady());
    LocalService service;
    START_AT_SERVICE_BASE_URL(service);
    LocalService other;
    if (otherServerOnOtherHost)
        QVERIFY2(other.start(service.port(), kOtherHost), "nothing can listen on 127.0.0.2");
    else
        QVERIFY(other.start());
    other.route(QStringLiteral("*"), ServiceReply::bytes("application/pdf", "%PDF- someone else's"));
    service.route(QStringLiteral("/reports/away"),
                  ServiceReply::redirect(locationFor(location, other.port(), service.port())));
    service.route(QStringLiteral("/reports/hop"), ServiceReply::redirect("/reports/final"));
    service.route(QStringLiteral("/reports/hop-away"),
                  ServiceReply::redirect(other.url(QStringLiteral("/stolen.pdf")).toEncoded()));
    service.route(QStringLiteral("/reports/final"), ServiceReply::bytes("application/pdf", "%PDF- the report"));
    service.route(QStringLiteral("/stolen.pdf"), ServiceReply::bytes("application/pdf", "%PDF- not by this road"));
    shell.environment.workDir.writeFile(QStringLiteral("report.pdf"), "previous report");
    RecordingOpener opener;
    DebugLog debug;

    QVERIFY(shell.start());
    evaluate(shell.view, QStringLiteral("JSConnector.downloadReport('/reports/away?token=s3cr3t')"));

    const QString address = Config::serviceBaseUrl() + QStringLiteral("/reports/away");
    if (saved) {
        QTRY_COMPARE_WITH_TIMEOUT(opener.opened.size(), 1, kTimeoutMs);
        QCOMPARE(opener.opened.first().content, QByteArray("%PDF- the report"));
        QCOMPARE(shell.environment.workDir.readFile(QStringLiteral("report.pdf")), QByteArray("%PDF- the report"));
        QCOMPARE(service.requestsFor(QStringLiteral("/reports/final")).size(), 1);
        QCOMPARE(other.requests().size(), 0);
        QVERIFY(linesWith(debug, QStringLiteral("not saved")).isEmpty());
        return;
    }

    QTRY_VERIFY_WITH_TIMEOUT(!linesWith(debug, QStringLiteral("not saved")).isEmpty() || !opener.opened.isEmpty(),
                             kTimeoutMs);
    const QStringList failures = linesWith(debug, QStringLiteral("not saved"));
    QCOMPARE(failures.size(), 1);
    QVERIFY2(failures.first().contains(address), qPrintable(failures.first()));
    QVERIFY2(!failures.first().contains(QLatin1String("s3cr3t")), qPrintable(failures.first()));
    QVERIFY(opener.opened.isEmpty());
    QCOMPARE(shell.environment.workDir.readFile(QStringLiteral("report.pdf")), QByteArray("previous report"));
    QCOMPARE(shell.environment.workDir.entriesBesidesOwn(), QStringList{QStringLiteral("report.pdf")});
    QCOMPARE(other.requests().size(), 0);
    QCOMPARE(service.requestsFor(QStringLiteral("/stolen.pdf")).size(), 0);
    if (QTest::currentDataTag() == QLatin1String("a loop, past the limit")) {
        // Qt's limit: 50 redirects after the first request.
        QCOMPARE(service.requestsFor(QStringLiteral("/reports/away")).size(), 51);
    }
}

void tst_ReportRedirects::downloadRedirects_data()
{
    QTest::addColumn<QString>("location");          // %1: the other server's port
    QTest::addColumn<bool>("otherServerOnOtherHost");
    QTest::addColumn<bool>("saved");

    QTest::newRow("to another port") << "http://127.0.0.1:%1/stolen.pdf" << false << false;
    QTest::newRow("to another host") << "http://127.0.0.2:%1/stolen.pdf" << true << false;
    QTest::newRow("within the service") << "/documents/final" << false << true;
}

// Content the view cannot display is taken over only when it comes from the service: the engine
// has followed the redirects (and asked the other server) before the download is known, so the
// rule is on its final address.
void tst_ReportRedirects::downloadRedirects()
{
    QFETCH(QString, location);
    QFETCH(bool, otherServerOnOtherHost);
    QFETCH(bool, saved);

    Shell shell;
    QVERIFY(shell.environment.isReady());
    LocalService &service = shell.environment.service;
    LocalService other;
    QVERIFY(otherServerOnOtherHost ? other.start(0, kOtherHost) : other.start());
    other.route(QStringLiteral("/stolen.pdf"), ServiceReply::bytes("application/pdf", "%PDF- someone else's"));
    other.route(QStringLiteral("/signin"), ServiceReply::html("<!DOCTYPE html><html><body>sign in</body></html>"));
    service.route(QStringLiteral("/documents/away"), ServiceReply::redirect(locationFor(location, other.port())));
    service.route(QStringLiteral("/documents/final"), ServiceReply::bytes("application/pdf", "%PDF- the document"));
    shell.environment.workDir.writeFile(QStringLiteral("report.pdf"), "previous report");
    RecordingOpener opener;
    DebugLog debug;

    QVERIFY(shell.start());
    shell.view->setUrl(service.url(QStringLiteral("/documents/away?token=s3cr3t")));

    if (saved) {
        QTRY_COMPARE_WITH_TIMEOUT(opener.opened.size(), 1, kTimeoutMs);
        QCOMPARE(shell.environment.workDir.readFile(QStringLiteral("report.pdf")), QByteArray("%PDF- the document"));
        QCOMPARE(shell.environment.workDir.entriesBesidesOwn(), QStringList{QStringLiteral("report.pdf")});
        return;
    }

    QTRY_VERIFY_WITH_TIMEOUT(!linesWith(debug, QStringLiteral("Download refused")).isEmpty()
                             || !opener.opened.isEmpty(), kTimeoutMs);
    const QStringList refusals = linesWith(debug, QStringLiteral("Download refused"));
    QCOMPARE(refusals.size(), 1);
    QVERIFY2(refusals.first().contains(QString::fromUtf8(locationFor(location, other.port()))), qPrintable(refusals.first()));
    QVERIFY2(!refusals.first().contains(QLatin1String("s3cr3t")), qPrintable(refusals.first()));
    // The engine, not the shell, asked the other server.
    QCOMPARE(other.requestsFor(QStringLiteral("/stolen.pdf")).size(), 1);
    QVERIFY(opener.opened.isEmpty());
    QCOMPARE(shell.environment.workDir.readFile(QStringLiteral("report.pdf")), QByteArray("previous report"));
    QCOMPARE(shell.environment.workDir.entriesBesidesOwn(), QStringList{QStringLiteral("report.pdf")});

    // Pages of that host (a sign-in, a payment) still open in the view.
    QSignalSpy finished(shell.view, &QWebEngineView::loadFinished);
    const QUrl signIn = QUrl(QString::fromUtf8(locationFor(location, other.port()))).resolved(QUrl(QStringLiteral("/signin")));
    shell.view->setUrl(signIn);
    QTRY_VERIFY_WITH_TIMEOUT(shell.view->url() == signIn && finished.contains(QVariantList{true}), kTimeoutMs);
}

// A download that a service page's script makes (a blob: address) counts as the page's own.
void tst_ReportRedirects::downloadMadeByServicePage()
{
    Shell shell;
    QVERIFY(shell.environment.isReady());
    RecordingOpener opener;
    DebugLog debug;
    QVERIFY(shell.start());

    evaluate(shell.view, QStringLiteral(
            "const a = document.createElement('a');"
            "a.href = URL.createObjectURL(new Blob(['%PDF- made here'], {type: 'application/pdf'}));"
            "a.download = 'made.pdf'; document.body.appendChild(a); a.click();"));

    QTRY_COMPARE_WITH_TIMEOUT(opener.opened.size(), 1, kTimeoutMs);
    QCOMPARE(shell.environment.workDir.readFile(QStringLiteral("report.pdf")), QByteArray("%PDF- made here"));
    QVERIFY(linesWith(debug, QStringLiteral("refused")).isEmpty());
}

QTEST_MAIN(tst_ReportRedirects)
#include "tst_reportredirects.moc"
