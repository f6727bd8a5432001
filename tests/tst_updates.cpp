/*
 * Runs the Updates dialog, and the program start that opens it, against a service in the same
 * process and a working directory of the test's own. A test prepares settings and files, routes
 * the check and the downloads to chosen replies, then shows the dialog and reads it through
 * UpdatesView. Results are judged from three sides: the dialog's text and controls, the requests
 * the service logged, and snapshots of the directory taken before and after. Settings, routes and
 * the first snapshot have to be in place before the dialog is shown, or the check would run
 * against half a setup.
 */
#include "support/shellenvironment.h"
#include "support/updatesview.h"

#include "app/window/mainwindow.h"
#include "app/process/startup.h"
#include "config/configkeys.h"
#include "update/updateconstants.h"
#include "update/updates.h"
#include "updatesigner.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProgressBar>
#include <QPushButton>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QtTest>

#include <memory>

namespace {

// An upper bound in milliseconds. The waits return as soon as their condition holds, so a generous
// value costs time when a test fails, not when it passes.
constexpr int kTimeout = 30000;

// The setting for the check address holds this path with "?os=" behind it, and the dialog appends
// a number: the service then logs the query "os=1".
const QString kCheckPath = QStringLiteral("/updates/checkForUpdates");

// Passed to the dialog as its clock, so the names of files set aside can be predicted: 14:03:07
// turns tool.dll into "_old_140307_tool.dll". With the real time the expected directory listings
// could not be written down.
QTime fixedTime()
{
    return QTime(14, 3, 7);
}

// Gives the 64 hex digits that an answer carries in its SHA256 field.
QString sha256(const QByteArray &content)
{
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
}

// Makes the process trust the certificate of an HTTPS service while it lives.
class TrustedService final
{
public:
    // The certificate is learnt from the service itself. A first request ignores TLS errors for
    // its own reply so that the handshake completes, and the certificate seen there joins the
    // process-wide default as a trusted authority. Any address of the service will do, since the
    // content of the reply is not looked at.
    explicit TrustedService(const QUrl &anyAddress)
        : previous(QSslConfiguration::defaultConfiguration())
    {
        QNetworkAccessManager manager;
        QNetworkReply *reply = manager.get(QNetworkRequest(anyAddress));
        // Connected before the event loop runs, so the handler is there when the handshake reports
        // the untrusted certificate.
        QObject::connect(reply, &QNetworkReply::sslErrors, reply, [reply] { reply->ignoreSslErrors(); });
        QSignalSpy finished(reply, &QNetworkReply::finished);
        finished.wait(kTimeout);
        certificate = reply->sslConfiguration().peerCertificate();
        delete reply;
        QSslConfiguration trusting = previous;
        trusting.addCaCertificate(certificate);
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    // The default configuration belongs to the whole process. Without this step later tests, such
    // as the one that expects a self-signed service to be refused, would run with the added trust.
    ~TrustedService() { QSslConfiguration::setDefaultConfiguration(previous); }

    // False when the handshake gave no certificate, for example because the service could not be
    // reached.
    bool isValid() const { return !certificate.isNull(); }

private:
    QSslConfiguration previous;
    QSslCertificate certificate;
};

} // namespace

// The Updates dialog against a local service: check, download, install all or nothing, and the
// main window's start-up run of it.
class tst_Updates : public QObject
{
    Q_OBJECT

private slots:
    void installsWholeUpdate();
    void failedUpdateChangesNothing_data();
    void failedUpdateChangesNothing();
    void linksBelowTheWorkingCopyAreRefused_data();
    void linksBelowTheWorkingCopyAreRefused();
    void unrecordableVersionPutsUpdateBack();
    void attemptRemovesLeftoverStagingFiles_data();
    void attemptRemovesLeftoverStagingFiles();
    void checkFailureWaitsForClose_data();
    void checkFailureWaitsForClose();
    void failedCheckAsksAgain_data();
    void failedCheckAsksAgain();
    void silenceFailsAtItsLimit_data();
    void silenceFailsAtItsLimit();
    void steadyTrickleOutlastsLimits();
    void closesByItselfWhenUpToDate();
    void showsUpToDateText_data();
    void showsUpToDateText();
    void signedAnswers_data();
    void signedAnswers();
    void signingToolAndDemoServiceSignForTheShell();
    void escapeWhileDownloadingWritesNothing();
    void startupChecksBeforeWindowShows_data();
    void startupChecksBeforeWindowShows();
    void startupGoesOnAfterFailedCheck();
};

// Follows one update through its three states: checking, downloading, ready to restart. The
// delayed replies hold each of the first two states long enough to be inspected, and the directory
// is read in between to show that nothing is installed while one file is still on its way.
void tst_Updates::installsWholeUpdate()
{
    ShellEnvironment env;
    QVERIFY(env.isReady());
    env.workDir.setSetting(QString::fromLatin1(Config::kVersion), 1);
    env.workDir.writeFile(QStringLiteral("tool.dll"), "old tool");
    env.workDir.writeFile(QStringLiteral("readme.txt"), "old readme");
    // Left by an update in the same second of an earlier day, or before a crash: the old tool
    // goes to a free name that the start-up cleanup still removes.
    env.workDir.writeFile(QStringLiteral("_old_140307_tool.dll"), "set aside earlier");

    env.service.route(QStringLiteral("/files/tool.dll"), ServiceReply::bytes("application/octet-stream", "new tool"));
    // The delay keeps this file outstanding while the others arrive, which is the moment the
    // downloading checks below need. The 200000 bytes also make a file larger than the few bytes
    // of the others.
    ServiceReply slowLib = ServiceReply::bytes("application/octet-stream", QByteArray(200000, 'L'));
    slowLib.delay = std::chrono::milliseconds(1500);
    env.service.route(QStringLiteral("/files/lib.so"), slowLib);
    env.service.route(QStringLiteral("/files/:colon.txt"), ServiceReply::bytes("text/plain", "colon"));
    // The content depends on the query, so the installed file tells whether "token=abc" was sent
    // along. The target is still named readme.txt: the query is no part of the file name.
    env.service.route(QStringLiteral("/files/readme.txt"), [](const LoggedRequest &request) {
        return ServiceReply::bytes("text/plain", request.query == QLatin1String("token=abc") ? "new readme" : "wrong query");
    });
    const QString base = env.service.baseUrl();
    // The four entries differ on purpose: an empty FilePath with a sum, directories that do not
    // exist yet, no FilePath at all, and names starting with a colon. Three carry no SHA256, which
    // an answer may leave out when the program has no public key.
    ServiceReply answer = ServiceReply::json(QStringLiteral(
            R"({"version":2.5,"files":[{"FilePath":"","DownloadURL":"%1/files/tool.dll","SHA256":"%2"},)"
            R"({"FilePath":"a/b","DownloadURL":"%1/files/lib.so"},)"
            R"({"DownloadURL":"%1/files/readme.txt?token=abc"},)"
            // Names that Qt would take for resources are plain files here.
            R"({"FilePath":":cfg","DownloadURL":"%1/files/:colon.txt"}]})")
                                             .arg(base, sha256("new tool")).toLatin1());
    answer.delay = std::chrono::milliseconds(500);
    env.service.route(kCheckPath, answer);

    // The second argument decides what happens when nothing newer is found: with true the dialog
    // closes by itself, with false it stays and says so. The third replaces the clock.
    Updates dialog(nullptr, false, fixedTime);
    UpdatesView view(dialog);
    QVERIFY(view.isComplete());
    dialog.show();

    // Checking.
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Dialog"));
    QCOMPARE(view.text(), QStringLiteral("Provjera dostupnosti nove verzije"));
    QVERIFY(!view.button->isEnabled());
    QVERIFY(view.bar->isVisible());

    // Downloading: the slow file is still on its way, nothing is installed or recorded yet.
    QTRY_VERIFY_WITH_TIMEOUT(!env.service.requestsFor(QStringLiteral("/files/lib.so")).isEmpty(), kTimeout);
    // The logged request for lib.so proves that the check has been read and the transfers have
    // begun, while its delayed reply keeps them from ending.
    QCOMPARE(view.text(), QString::fromLatin1(Update::kNewVersionText));
    QVERIFY(!view.button->isEnabled());
    QVERIFY(view.bar->isVisible());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Dialog"));
    QCOMPARE(env.workDir.readFile(QStringLiteral("tool.dll")), QByteArray("old tool"));
    // The relative name works because the test directory is the current directory of the process.
    // The old version has to stay recorded until the files are installed, or an interrupted update
    // would count as done.
    QCOMPARE(QSettings(QStringLiteral("settings.ini"), QSettings::IniFormat).value(QStringLiteral("version")).toDouble(), 1.0);

    // Ready to restart.
    QTRY_COMPARE_WITH_TIMEOUT(view.text(), QString::fromLatin1(Update::kCompletedText), kTimeout);
    QVERIFY(view.button->isEnabled());
    QVERIFY(!view.bar->isVisible());
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Dialog"));

    const QList<LoggedRequest> checks = env.service.requestsFor(kCheckPath);
    QCOMPARE(checks.size(), 1);
    QCOMPARE(checks.first().query, QStringLiteral("os=1"));

    QCOMPARE(env.workDir.readFile(QStringLiteral("tool.dll")), QByteArray("new tool"));
    QCOMPARE(env.workDir.readFile(QStringLiteral("_old_140307_tool.dll")), QByteArray("set aside earlier"));
    // The plain name for 14:03:07 is taken by the earlier file, so "-1" goes behind the time.
    // readme.txt has no such clash and gets the name without a number.
    QCOMPARE(env.workDir.readFile(QStringLiteral("_old_140307-1_tool.dll")), QByteArray("old tool"));
    QCOMPARE(env.workDir.readFile(QStringLiteral("a/b/lib.so")), QByteArray(200000, 'L'));
    QCOMPARE(env.workDir.readFile(QStringLiteral("readme.txt")), QByteArray("new readme"));
    QCOMPARE(env.workDir.readFile(QStringLiteral("_old_140307_readme.txt")), QByteArray("old readme"));
    // Built as an absolute path, because QFile takes a name that starts with ":" for a resource
    // and would not look in the directory.
    QFile colon(env.workDir.path() + QStringLiteral("/:cfg/:colon.txt"));
    QVERIFY(colon.open(QIODevice::ReadOnly));
    QCOMPARE(colon.readAll(), QByteArray("colon"));
    // The line breaks on both sides make sure that the whole value is 2.5 and that the key stands
    // on a line of its own.
    QVERIFY(env.workDir.settingsFile().contains("\nversion=2.5\n"));

    // The new version is on probation: its record keeps what the install changed.
    const QStringList expected{":cfg", ":cfg/:colon.txt", "_old_140307-1_tool.dll", "_old_140307_readme.txt", "_old_140307_tool.dll", "a", "a/b", "a/b/lib.so",
                               "readme.txt", "settings.ini", "tool.dll", "update-probation.json"};
    // The keys of a QMap come sorted by character code, and the expected list has to follow that
    // order: ":" before "_", and "_old_140307-1" before "_old_140307_" because "-" sorts before
    // "_".
    QCOMPARE(env.workDir.snapshot().keys(), expected);
}

void tst_Updates::failedUpdateChangesNothing_data()
{
    // Holds the entries of the answer's files array as JSON text, without the brackets. The test
    // body adds those and the version.
    QTest::addColumn<QString>("files");
    QTest::addColumn<bool>("httpsCheck");
    QTest::addColumn<bool>("refusedBeforeTransfer");
    QTest::addColumn<QString>("reason");

    // $BASE is the file service, $ONE the SHA256 sum of "new one", $OTHER that of other content.
    const QString one = QStringLiteral(R"({"FilePath":"","DownloadURL":"$BASE/files/one.txt","SHA256":"$ONE"})");
    const QString two = QStringLiteral(R"({"FilePath":"sub","DownloadURL":"$BASE/files/two.txt"})");
    const QString three = QStringLiteral(R"({"FilePath":"new/dir","DownloadURL":"$BASE/files/three.txt"})");
    const auto list = [](const QStringList &entries) { return entries.join(QLatin1Char(',')); };

    QTest::newRow("one of three transfers 404")
            << list({one, two, R"({"FilePath":"new/dir","DownloadURL":"$BASE/files/gone.txt"})"})
            << false << false << "gone.txt";
    // The service breaks off in the middle of this body, so a partly received file must count as
    // failed although its first bytes arrived.
    QTest::newRow("connection closed mid-body")
            << list({one, R"({"FilePath":"sub","DownloadURL":"$BASE/files/cut.bin"})", three})
            << false << false << "cut.bin";
    // The redirection leads to a file that exists. If it were followed the update would succeed,
    // so a failure that names status 302 shows that it was not.
    QTest::newRow("redirection instead of the file")
            << list({one, R"({"FilePath":"sub","DownloadURL":"$BASE/files/moved.txt"})"})
            << false << false << "302";
    // The bad sum stands between two good entries, so files before and after it in the list are
    // covered by the promise that nothing changes.
    QTest::newRow("SHA256 mismatch")
            << list({two, R"({"FilePath":"","DownloadURL":"$BASE/files/one.txt","SHA256":"$OTHER"})", three})
            << false << false << "SHA256";
    QTest::newRow("FilePath ../x")
            << list({one, R"({"FilePath":"../x","DownloadURL":"$BASE/files/two.txt"})"})
            << false << true << "outside the working directory";
    QTest::newRow("FilePath /tmp/x")
            << list({one, R"({"FilePath":"/tmp/x","DownloadURL":"$BASE/files/two.txt"})"})
            << false << true << "outside the working directory";
    // Starts inside the working directory but climbs out of it: "a/.." cancels out and "../x" is
    // left. A test for a leading ".." alone would let it through.
    QTest::newRow("FilePath a/../../x")
            << list({one, R"({"FilePath":"a/../../x","DownloadURL":"$BASE/files/two.txt"})"})
            << false << true << "outside the working directory";
    // The doubled backslash is JSON's escape, so the path that arrives is C:\tessaro.
    QTest::newRow("FilePath with a drive letter")
            << list({one, R"({"FilePath":"C:\\tessaro","DownloadURL":"$BASE/files/two.txt"})"})
            << false << true << "outside the working directory";
    QTest::newRow("URL ending in /")
            << list({one, R"({"FilePath":"sub","DownloadURL":"$BASE/files/"})"})
            << false << true << "does not end in a file name";
    QTest::newRow("URL ending in /..")
            << list({one, R"({"FilePath":"sub","DownloadURL":"$BASE/files/.."})"})
            << false << true << "does not end in a file name";
    // Decoded, the last part reads "../../x". Split before decoding it looks like a single name,
    // and only its decoded form shows the separators.
    QTest::newRow("URL ending in an encoded path")
            << list({one, R"({"FilePath":"sub","DownloadURL":"$BASE/files/..%2F..%2Fx"})"})
            << false << true << "does not end in a file name";
    QTest::newRow("file: URL")
            << list({one, R"({"FilePath":"sub","DownloadURL":"file:///etc/hostname"})"})
            << false << true << "not an http or https address";
    // The entries are the ordinary good ones and would install under an http check. What makes
    // them unacceptable is that the answer came over https while the files would not.
    QTest::newRow("http file under an https check")
            << list({one, two})
            << true << true << "not an https address";
    // The second and third entry look different but meet at sub/two.txt, once the slash at the end
    // of "sub/" and the query "?again" are left out.
    QTest::newRow("duplicate targets")
            << list({one, two, R"({"FilePath":"sub/","DownloadURL":"$BASE/files/two.txt?again"})"})
            << false << true << "named twice";
    QTest::newRow("SHA256 not 64 hex digits")
            << list({R"({"FilePath":"","DownloadURL":"$BASE/files/one.txt","SHA256":"abc"})"})
            << false << true << "SHA256";
    // Names that the program, its launcher and the web engine keep in the working directory.
    for (const auto &[filePath, name] : std::initializer_list<std::pair<const char *, const char *>>{
                 {"", "settings.ini"}, {".", "update-journal.json"}, {"", "update-probation.json"},
                 {"", "update-probation.json.new"}, {"", "tessaro.log"}, {"", "tessaro.log.2"}, {"", ".package-version"},
                 {"", ".launcher.lock"}, {".webprofile", "Cookies"}, {"a/../.webprofile/Default", "Preferences"}}) {
        // Some rows spell the same place in another way: "." with update-journal.json is the top
        // directory, and "a/../.webprofile/Default" comes down to ".webprofile/Default". The
        // comparison with the reserved names must therefore use the resolved path.
        QTest::newRow(qPrintable(QStringLiteral("reserved: %1/%2").arg(QLatin1String(filePath), QLatin1String(name))))
                << list({one, QStringLiteral(R"({"FilePath":"%1","DownloadURL":"$BASE/files/%2"})").arg(QLatin1String(filePath), QLatin1String(name))})
                << false << true << "an update may not replace it";
    }
}

// One body serves the failures found before any transfer and those that appear during it. In both
// cases the dialog must give the reason, the directory must equal its earlier snapshot, and Close
// must leave the program running. The old one.txt and sub/two.txt are there so that a wrongful
// replacement would show.
void tst_Updates::failedUpdateChangesNothing()
{
    QFETCH(QString, files);
    QFETCH(bool, httpsCheck);
    QFETCH(bool, refusedBeforeTransfer);
    QFETCH(QString, reason);

    ShellEnvironment env;
    QVERIFY(env.isReady());
    env.workDir.setSetting(QString::fromLatin1(Config::kVersion), 1);
    env.workDir.writeFile(QStringLiteral("one.txt"), "old one");
    env.workDir.writeFile(QStringLiteral("sub/two.txt"), "old two");

    env.service.route(QStringLiteral("/files/one.txt"), ServiceReply::bytes("text/plain", "new one"));
    env.service.route(QStringLiteral("/files/two.txt"), ServiceReply::bytes("text/plain", "new two"));
    env.service.route(QStringLiteral("/files/three.txt"), ServiceReply::bytes("text/plain", "new three"));
    ServiceReply gone = ServiceReply::html("Not found", 404);
    gone.delay = std::chrono::milliseconds(700); // the other files are staged by then
    env.service.route(QStringLiteral("/files/gone.txt"), gone);
    env.service.route(QStringLiteral("/files/moved.txt"), ServiceReply::redirect("/files/two.txt"));
    ServiceReply cut = ServiceReply::bytes("application/octet-stream", QByteArray(300000, 'C'));
    cut.cutMidBody = true;
    env.service.route(QStringLiteral("/files/cut.bin"), cut);
    // The address of the service is known at run time only, so the rows carry placeholders that
    // are filled in here. Each row ends up inside a complete answer that offers version 2 over the
    // installed 1.
    const QString answer = QStringLiteral(R"({"version":2,"files":[)")
            + QString(files)
                      .replace(QLatin1String("$BASE"), env.service.baseUrl())
                      .replace(QLatin1String("$ONE"), sha256("new one"))
                      .replace(QLatin1String("$OTHER"), sha256("something else")) + QStringLiteral("]}");

    // The https check runs on a service of its own whose certificate this process trusts.
    LocalService secure;
    // Held until the end of the test, because the dialog's own request needs the trust too. Rows
    // with an http check leave it empty.
    std::unique_ptr<TrustedService> trust;
    if (httpsCheck) {
        QVERIFY(secure.enableTls());
        secure.route(kCheckPath, ServiceReply::json(answer.toLatin1()));
        QVERIFY(secure.start());
        trust = std::make_unique<TrustedService>(secure.url(QStringLiteral("/")));
        QVERIFY(trust->isValid());
        // Only the check moves to the https service. The file addresses in the answer still start
        // with the http address of env.service, which is the mixture the row is about.
        env.workDir.setSetting(QString::fromLatin1(Config::kCheckForNewVersionUrl), secure.baseUrl() + kCheckPath + QStringLiteral("?os="));
    } else {
        env.service.route(kCheckPath, ServiceReply::json(answer.toLatin1()));
    }
    // Taken after the check address has been written. An earlier snapshot would differ in
    // settings.ini and make an untouched directory look changed.
    const QMap<QString, QByteArray> before = env.workDir.snapshot();

    Updates dialog(nullptr, true, fixedTime);
    UpdatesView view(dialog);
    QSignalSpy closed(&dialog, &QDialog::finished);
    QVERIFY2(view.showUntilButtonEnabled(kTimeout), qPrintable(view.text()));
    QVERIFY2(view.text().startsWith(QLatin1String(Update::kDownloadFailedText)), qPrintable(view.text()));
    QVERIFY2(view.text().contains(reason), qPrintable(view.text()));
    QVERIFY(!view.bar->isVisible());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Dialog"));

    // Every target as it was, no staging file or new directory left, version unchanged.
    QCOMPARE(env.workDir.snapshot(), before);
    // one.txt stands first in most of these rows as a perfectly good entry. That it was never
    // requested shows that the whole list is judged before the first transfer, not entry by entry
    // on the way.
    if (refusedBeforeTransfer)
        QVERIFY(env.service.requestsFor(QStringLiteral("/files/one.txt")).isEmpty());

    // The button closes the dialog; the program goes on.
    view.button->click();
    // The directory is compared once more after closing, so that clicking the button cannot set
    // off a late install or a restart unnoticed.
    QCOMPARE(closed.size(), 1);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(env.workDir.snapshot(), before);
}

void tst_Updates::linksBelowTheWorkingCopyAreRefused_data()
{
    QTest::addColumn<QString>("filePath");
    QTest::addColumn<QString>("fileName");
    // Symbolic links made before the check: name in the working copy -> target, where
    // "$ELSEWHERE" is another directory and "$COPY" the working copy itself.
    QTest::addColumn<QStringList>("links");

    QTest::newRow("a directory that is a link to another directory")
            << "linked" << "two.txt" << QStringList{"linked", "$ELSEWHERE"};
    // "self/settings.ini" does not match the reserved name as text, yet it leads to the same file
    // through the link. Comparing names alone would let the update replace the settings.
    QTest::newRow("a link to the working copy itself, past the reserved names")
            << "self" << "settings.ini" << QStringList{"self", "$COPY"};
    QTest::newRow("a file that is a link")
            << "" << "one.txt" << QStringList{"one.txt", "$ELSEWHERE/one.txt"};
    // The directory "real" is an ordinary one and the link sits below it, so each part of the path
    // has to be looked at, not just the first.
    QTest::newRow("a link further down")
            << "real/deep" << "two.txt" << QStringList{"real/deep", "$ELSEWHERE"};
}

// A path through a symbolic link below the working copy is refused before anything is fetched:
// neither the working copy nor the directory the link leads to changes.
void tst_Updates::linksBelowTheWorkingCopyAreRefused()
{
    QFETCH(QString, filePath);
    QFETCH(QString, fileName);
    QFETCH(QStringList, links);

    ShellEnvironment env;
    QVERIFY(env.isReady());
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    // Returns whether the whole content was written, so that a failed preparation ends the test
    // instead of comparing directories that were never filled.
    const auto writeElsewhere = [&elsewhere](const QString &name, const QByteArray &content) {
        QFile file(elsewhere.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    };
    QVERIFY(writeElsewhere(QStringLiteral("one.txt"), "outside one"));
    QVERIFY(writeElsewhere(QStringLiteral("two.txt"), "outside two"));
    QVERIFY(writeElsewhere(QStringLiteral("settings.ini"), "[General]\nversion=1\n"));
    // Lists the other directory without going into subdirectories, since the test puts plain files
    // there. Hidden names are included, so a staging file left behind would show as well.
    const auto snapshotElsewhere = [&elsewhere] {
        QMap<QString, QByteArray> entries;
        QDirIterator walk(elsewhere.path(), QDir::Files | QDir::Hidden | QDir::System);
        while (walk.hasNext()) {
            QFile file(walk.next());
            entries.insert(walk.fileName(), file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
        }
        return entries;
    };

    env.workDir.setSetting(QString::fromLatin1(Config::kVersion), 1);
    env.workDir.writeFile(QStringLiteral("real/kept.txt"), "kept");
    for (qsizetype i = 0; i + 1 < links.size(); i += 2) {
        const QString target = QString(links.at(i + 1))
                                       .replace(QLatin1String("$ELSEWHERE"), elsewhere.path())
                                       .replace(QLatin1String("$COPY"), env.workDir.path());
        QVERIFY(QFile::link(target, env.workDir.filePath(links.at(i))));
    }
    // The service could deliver each of the files. If a link were followed, the word "replaced"
    // would turn up in one of the two snapshots.
    for (const char *name : {"one.txt", "two.txt", "settings.ini"})
        env.service.route(QStringLiteral("/files/") + QLatin1String(name), ServiceReply::bytes("text/plain", "replaced"));
    env.service.route(kCheckPath, ServiceReply::json(QStringLiteral(R"({"version":2,"files":[{"FilePath":"%1","DownloadURL":"%2"}]})")
                                                             .arg(filePath, env.service.baseUrl() + QStringLiteral("/files/") + fileName)
                                                             .toLatin1()));
    const QMap<QString, QByteArray> before = env.workDir.snapshot();
    const QMap<QString, QByteArray> beforeElsewhere = snapshotElsewhere();

    Updates dialog(nullptr, true, fixedTime);
    UpdatesView view(dialog);
    QVERIFY2(view.showUntilButtonEnabled(kTimeout), qPrintable(view.text()));
    QVERIFY2(view.text().startsWith(QLatin1String(Update::kDownloadFailedText)), qPrintable(view.text()));
    QVERIFY2(view.text().contains(QLatin1String("symbolic link")), qPrintable(view.text()));
    QVERIFY(env.service.requestsFor(QStringLiteral("/files/") + fileName).isEmpty());
    QCOMPARE(env.workDir.snapshot(), before);
    QCOMPARE(snapshotElsewhere(), beforeElsewhere);
    QCOMPARE(env.workDir.readFile(QStringLiteral("settings.ini")).contains("version=1"), true);
}

// Here the transfers succeed and the failure comes at the last step, when the new version cannot
// be recorded. Files without a recorded version would be offered again at the next check, so the
// whole update has to be undone, including the directories it made.
void tst_Updates::unrecordableVersionPutsUpdateBack()
{
    ShellEnvironment env;
    QVERIFY(env.isReady());
    env.workDir.setSetting(QString::fromLatin1(Config::kVersion), 1);
    env.workDir.writeFile(QStringLiteral("one.txt"), "old one");
    env.workDir.writeFile(QStringLiteral("sub/two.txt"), "old two");
    env.service.route(QStringLiteral("/files/one.txt"), ServiceReply::bytes("text/plain", "new one"));
    env.service.route(QStringLiteral("/files/three.txt"), ServiceReply::bytes("text/plain", "new three"));
    // Once the check has been read, settings.ini turns into a directory of that name: the file
    // can no longer be written, whatever the rights of the process.
    env.service.route(QStringLiteral("/files/two.txt"), [&env](const LoggedRequest &) {
        QFile::remove(env.workDir.filePath(QStringLiteral("settings.ini")));
        QDir(env.workDir.path()).mkdir(QStringLiteral("settings.ini"));
        return ServiceReply::bytes("text/plain", "new two");
    });
    env.service.route(kCheckPath, ServiceReply::json(QStringLiteral(
            R"({"version":2,"files":[{"DownloadURL":"%1/files/one.txt"},{"FilePath":"sub","DownloadURL":"%1/files/two.txt"},)"
            R"({"FilePath":"new/dir","DownloadURL":"%1/files/three.txt"}]})").arg(env.service.baseUrl()).toLatin1()));
    // The expected state is the one before the update with a single difference: the handler above
    // turns settings.ini into a directory, which a snapshot shows as "<dir>". The insert replaces
    // the entry that held the file's content.
    QMap<QString, QByteArray> expected = env.workDir.snapshot();
    expected.insert(QStringLiteral("settings.ini"), "<dir>");

    Updates dialog(nullptr, true, fixedTime);
    UpdatesView view(dialog);
    QVERIFY2(view.showUntilButtonEnabled(kTimeout), qPrintable(view.text()));
    QVERIFY2(view.text().startsWith(QLatin1String(Update::kDownloadFailedText)), qPrintable(view.text()));
    QVERIFY2(view.text().contains(QLatin1String("settings.ini")), qPrintable(view.text()));
    // The request shows that the failure came after the refusals that precede a transfer, and that
    // the handler that swaps settings.ini has run.
    QCOMPARE(env.service.requestsFor(QStringLiteral("/files/two.txt")).size(), 1);

    // Every file as it was, nothing set aside or staged, no new directory.
    QCOMPARE(env.workDir.snapshot(), expected);
    // The button closes the dialog instead of restarting the program.
    view.button->click();
    QVERIFY(!dialog.isVisible());
}

void tst_Updates::attemptRemovesLeftoverStagingFiles_data()
{
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("installed update") << true;
    QTest::newRow("failed update") << false;
}

// Staging files of an earlier attempt are cleared in the directories that this update writes to,
// whether it succeeds or fails. A file with the same prefix in a directory without a target stays,
// as does a file of another name beside a target.
void tst_Updates::attemptRemovesLeftoverStagingFiles()
{
    QFETCH(bool, succeeds);

    ShellEnvironment env;
    QVERIFY(env.isReady());
    env.workDir.setSetting(QString::fromLatin1(Config::kVersion), 1);
    env.workDir.writeFile(QStringLiteral("one.txt"), "old one");
    env.workDir.writeFile(QStringLiteral("sub/keep.txt"), "not ours");
    env.workDir.writeFile(QStringLiteral("other/_old_download_z"), "no target here");
    // Left by an interrupted update, beside this update's targets.
    env.workDir.writeFile(QStringLiteral("_old_download_one.txt"), "half of it");
    env.workDir.writeFile(QStringLiteral("sub/_old_download_x"), "left behind");
    env.service.route(QStringLiteral("/files/one.txt"), ServiceReply::bytes("text/plain", "new one"));
    // The second file alone decides the outcome: with a 404 the good one.txt must not be installed
    // either.
    ServiceReply two = succeeds ? ServiceReply::bytes("text/plain", "new two") : ServiceReply::html("Not found", 404);
    env.service.route(QStringLiteral("/files/two.txt"), two);
    env.service.route(kCheckPath, ServiceReply::json(QStringLiteral(
            R"({"version":2,"files":[{"DownloadURL":"%1/files/one.txt"},{"FilePath":"sub","DownloadURL":"%1/files/two.txt"}]})")
                                                              .arg(env.service.baseUrl()).toLatin1()));

    Updates dialog(nullptr, true, fixedTime);
    UpdatesView view(dialog);
    QVERIFY2(view.showUntilButtonEnabled(kTimeout), qPrintable(view.text()));
    QCOMPARE(view.text().startsWith(QLatin1String(Update::kCompletedText)), succeeds);

    // After success the two leftovers are gone, in the top directory and in sub, while
    // other/_old_download_z is still there. sub/two.txt is new, so nothing was set aside for it.
    QStringList expected{"_old_140307_one.txt", "one.txt", "other", "other/_old_download_z", "settings.ini",
                         "sub", "sub/keep.txt", "sub/two.txt", "update-probation.json"};
    if (!succeeds)
        expected = QStringList{"one.txt", "other", "other/_old_download_z", "settings.ini", "sub", "sub/keep.txt"};
    QCOMPARE(env.workDir.snapshot().keys(), expected);
    QCOMPARE(env.workDir.readFile(QStringLiteral("one.txt")), succeeds ? QByteArray("new one") : QByteArray("old one"));
}

void tst_Updates::checkFailureWaitsForClose_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("connection refused") << "refused";
    QTest::newRow("self-signed https service") << "self-signed";
    QTest::newRow("redirection") << "redirect";
}

// A check that fails must leave the dialog open even though it was told to close by itself when up
// to date. Otherwise a service that cannot be reached would look the same as one with nothing to
// offer.
void tst_Updates::checkFailureWaitsForClose()
{
    QFETCH(QString, kind);

    ShellEnvironment env;
    QVERIFY(env.isReady());
    LocalService secure;
    QString prefix;
    if (kind == QLatin1String("redirect")) {
        // The place the redirection points to offers version 9 without files. Following it would
        // end in the up-to-date case and close the dialog, so the failure text proves that it was
        // not followed.
        env.service.route(kCheckPath, ServiceReply::redirect("/elsewhere"));
        env.service.route(QStringLiteral("/elsewhere"), ServiceReply::json(R"({"version":9,"files":[]})"));
        prefix = env.service.baseUrl() + kCheckPath + QStringLiteral("?os=");
    } else if (kind == QLatin1String("self-signed")) {
        // No TrustedService here, so the certificate stays unknown to the process and the
        // handshake must fail.
        QVERIFY(secure.enableTls());
        secure.route(kCheckPath, ServiceReply::json(R"({"version":5,"files":[{"DownloadURL":"https://127.0.0.1:1/x"}]})"));
        QVERIFY(secure.start());
        prefix = secure.baseUrl() + kCheckPath + QStringLiteral("?os=");
    } else {
        // The system picks a free port, and the server gives it up when this block ends. The
        // number then belongs to a port where nobody listens, so the connection is refused at
        // once.
        QTcpServer unused;
        QVERIFY(unused.listen(QHostAddress::LocalHost));
        prefix = QStringLiteral("http://127.0.0.1:%1/updates/checkForUpdates?os=").arg(unused.serverPort());
    }
    env.workDir.setSetting(QString::fromLatin1(Config::kCheckForNewVersionUrl), prefix);
    const QByteArray settingsBefore = env.workDir.settingsFile();

    Updates dialog(nullptr, true);
    UpdatesView view(dialog);
    QSignalSpy closed(&dialog, &QDialog::finished);
    QVERIFY2(view.showUntilButtonEnabled(kTimeout), qPrintable(view.text()));
    const QString text = view.text();
    QVERIFY2(text.startsWith(QLatin1String(Update::kCheckFailedText)), qPrintable(text));
    QVERIFY2(text.size() > int(qstrlen(Update::kCheckFailedText)), "the network layer's description follows");
    QVERIFY(!view.bar->isVisible());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Dialog"));
    // Stays open although it closes by itself when up to date.
    QVERIFY(dialog.isVisible());
    QCOMPARE(closed.size(), 0);

    QTest::mouseClick(view.button, Qt::LeftButton);
    QCOMPARE(closed.size(), 1);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(env.workDir.settingsFile(), settingsBefore);
}

void tst_Updates::failedCheckAsksAgain_data()
{
    QTest::addColumn<bool>("newerLater");
    QTest::newRow("then nothing newer: the dialog closes by itself") << false;
    QTest::newRow("then a newer version: the dialog installs it") << true;
}

// A till that starts before its network: the check fails, the dialog says so and waits for
// Close, and meanwhile the check asks again; the answer that comes goes on as a fresh check.
void tst_Updates::failedCheckAsksAgain()
{
    QFETCH(bool, newerLater);

    ShellEnvironment env;
    QVERIFY(env.isReady());
    env.workDir.setSetting(QString::fromLatin1(Config::kVersion), 1);
    env.workDir.writeFile(QStringLiteral("one.txt"), "old one");
    env.service.route(QStringLiteral("/files/one.txt"), ServiceReply::bytes("text/plain", "new one"));
    // Version 1 equals the installed one and leaves nothing to do; version 2 is newer and brings a
    // file. Both come as the second answer, after the failed first check.
    const QByteArray later = newerLater
            ? QStringLiteral(R"({"version":2,"files":[{"DownloadURL":"%1/files/one.txt"}]})").arg(env.service.baseUrl()).toLatin1()
            : QByteArray(R"({"version":1,"files":[]})");
    int checks = 0;
    env.service.route(kCheckPath, [&checks, later](const LoggedRequest &) {
        // The first check gets status 503, later ones the prepared answer. The counter is captured
        // by reference so that the test can read how often the dialog asked.
        return ++checks == 1 ? ServiceReply::html("<p>starting up</p>", 503) : ServiceReply::json(later);
    });

    Updates dialog(nullptr, true, fixedTime);
    UpdatesView view(dialog);
    QSignalSpy closed(&dialog, &QDialog::finished);
    QVERIFY2(view.showUntilButtonEnabled(kTimeout), qPrintable(view.text()));
    QVERIFY2(view.text().startsWith(QLatin1String(Update::kCheckFailedText)), qPrintable(view.text()));
    QCOMPARE(closed.size(), 0);

    // Nobody presses a button: the dialog had its failure text on show and still closes by itself
    // once the second answer says that nothing is newer. The count of 2 shows that the answer came
    // from a repeated check.
    if (!newerLater) {
        QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, kTimeout);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(checks, 2);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(view.text(), QString::fromLatin1(Update::kCompletedText), kTimeout);
    QVERIFY(view.button->isEnabled());
    // No restart has been asked for yet. The dialog waits with its button enabled, just as after
    // an update found at the first attempt.
    QCOMPARE(closed.size(), 0);
    QCOMPARE(env.workDir.readFile(QStringLiteral("one.txt")), QByteArray("new one"));
    QCOMPARE(checks, 2);
}

void tst_Updates::silenceFailsAtItsLimit_data()
{
    QTest::addColumn<bool>("silentCheck");
    QTest::newRow("check: connection taken, no answer") << true;
    QTest::newRow("transfer: headers and half the body, then nothing") << false;
}

void tst_Updates::silenceFailsAtItsLimit()
{
    QFETCH(bool, silentCheck);

    ShellEnvironment env;
    QVERIFY(env.isReady());
    env.workDir.setSetting(QString::fromLatin1(Config::kVersion), 1);
    // The two limits differ, so the number in the message also shows which of them ran out: 1 s
    // for the check, 1.5 s for a transfer.
    env.workDir.setSetting(QString::fromLatin1(Config::kUpdateCheckTimeout), 1);
    env.workDir.setSetting(QString::fromLatin1(Config::kUpdateTransferTimeout), 1.5);
    env.workDir.writeFile(QStringLiteral("one.txt"), "old one");
    env.service.route(QStringLiteral("/files/one.txt"), ServiceReply::bytes("text/plain", "new one"));
    ServiceReply stalled = ServiceReply::bytes("application/octet-stream", QByteArray(300000, 'S'));
    // The reply starts normally and then stops without closing the connection. No network error
    // would ever end it, so the time limit has to.
    stalled.stallMidBody = true;
    env.service.route(QStringLiteral("/files/stalled.bin"), stalled);
    env.service.route(kCheckPath, ServiceReply::json(QStringLiteral(
            R"({"version":2,"files":[{"DownloadURL":"%1/files/one.txt"},{"FilePath":"sub","DownloadURL":"%1/files/stalled.bin"}]})")
                                                              .arg(env.service.baseUrl()).toLatin1()));
    // Takes every connection (the system does, on its behalf) and never says a word.
    QTcpServer silentService;
    // The check address is redirected here for the silent check alone. In the other row the check
    // is answered and the silence begins with stalled.bin.
    if (silentCheck) {
        QVERIFY(silentService.listen(QHostAddress::LocalHost));
        env.workDir.setSetting(QString::fromLatin1(Config::kCheckForNewVersionUrl),
                               QStringLiteral("http://127.0.0.1:%1/updates/checkForUpdates?os=").arg(silentService.serverPort()));
    }
    const QMap<QString, QByteArray> before = env.workDir.snapshot();

    Updates dialog(nullptr, true, fixedTime);
    UpdatesView view(dialog);
    QSignalSpy closed(&dialog, &QDialog::finished);
    // Far sooner than the 15 s and 30 s the limits have when settings.ini leaves them alone.
    QVERIFY2(view.showUntilButtonEnabled(10000), qPrintable(view.text()));
    const QString failed = QLatin1String(silentCheck ? Update::kCheckFailedText : Update::kDownloadFailedText);
    const QString reason = silentCheck ? QStringLiteral("no answer for 1 s") : QStringLiteral("stalled.bin: no data for 1.5 s");
    // Compared as a whole, so the limits must be printed as "1 s" and "1.5 s", and the transfer's
    // message must name the file that fell silent.
    QVERIFY2(view.text() == failed + reason, qPrintable(view.text()));
    QVERIFY(!view.bar->isVisible());
    if (!silentCheck)
        QCOMPARE(env.service.requestsFor(QStringLiteral("/files/stalled.bin")).size(), 1);
    // In the transfer row one.txt could be fetched completely. It must neither be installed nor
    // remain as a staging file.
    QCOMPARE(env.workDir.snapshot(), before);

    view.button->click();
    QCOMPARE(closed.size(), 1);
    QCOMPARE(env.workDir.snapshot(), before);
}

// The limits count time without a byte, not the length of the whole answer: a check answer and
// a file that arrive in pieces, each well inside the limit, take longer than it and still count.
void tst_Updates::steadyTrickleOutlastsLimits()
{
    ShellEnvironment env;
    QVERIFY(env.isReady());
    env.workDir.setSetting(QString::fromLatin1(Config::kVersion), 1);
    // Limits of 2 s: each answer takes 7 pauses of 350 ms, longer than that, while no pause comes
    // near it even on a loaded machine.
    env.workDir.setSetting(QString::fromLatin1(Config::kUpdateCheckTimeout), 2);
    env.workDir.setSetting(QString::fromLatin1(Config::kUpdateTransferTimeout), 2);
    const std::chrono::milliseconds pause(350);
    // The same body is served, hashed for the answer and compared with the installed file, so a
    // piece lost or doubled on the way would be noticed.
    ServiceReply file = ServiceReply::bytes("application/octet-stream", QByteArray(100000, 'T'));
    file.pieceInterval = pause;
    env.service.route(QStringLiteral("/files/slow.bin"), file);
    ServiceReply answer = ServiceReply::json(QStringLiteral(
            R"({"version":2,"files":[{"DownloadURL":"%1/files/slow.bin","SHA256":"%2"}]})")
                                                     .arg(env.service.baseUrl(), sha256(file.body)).toLatin1());
    // The answer to the check comes in pieces as well, so both limits are put to the test in one
    // run.
    answer.pieceInterval = pause;
    env.service.route(kCheckPath, answer);

    Updates dialog(nullptr, true, fixedTime);
    UpdatesView view(dialog);
    QVERIFY(view.isComplete());
    dialog.show();
    // Measures both answers together. The file can be asked for only when the check's answer is
    // complete, so the two times add up instead of overlapping.
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(view.button->isEnabled(), kTimeout);
    QCOMPARE(view.text(), QString::fromLatin1(Update::kCompletedText));
    QCOMPARE(env.workDir.readFile(QStringLiteral("slow.bin")), file.body);
    // Each answer took longer than its limit.
    static_assert((ServiceReply::kBodyPieces - 1) * 350 > 2000);
    // With eight pieces there are seven pauses: 7 × 350 = 2450 ms for each answer, beyond its
    // limit of 2000 ms, and 4900 ms for both. A shorter run would mean that the service did not
    // send in pieces and that the test proved nothing.
    QVERIFY2(clock.elapsed() > 2 * (ServiceReply::kBodyPieces - 1) * pause.count(), qPrintable(QString::number(clock.elapsed())));
}

// Sets no route of its own and rests on the check answer that ShellEnvironment provides. With true
// as second argument the dialog has to end without a click, and settings.ini must keep its bytes.
void tst_Updates::closesByItselfWhenUpToDate()
{
    ShellEnvironment env;
    QVERIFY(env.isReady());
    const QByteArray settingsBefore = env.workDir.settingsFile();

    Updates dialog(nullptr, true);
    QSignalSpy closed(&dialog, &QDialog::finished);
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Dialog"));
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, kTimeout);
    QVERIFY(!dialog.isVisible());
    // Closed on the service's answer, not before asking.
    QCOMPARE(env.service.requestsFor(kCheckPath).size(), 1);
    QCOMPARE(env.workDir.settingsFile(), settingsBefore);
}

void tst_Updates::showsUpToDateText_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<double>("recordedVersion");

    // The offered version equals the installed one, so the listed file must be ignored. The
    // request count in the test body would reveal an attempt to treat the offer as an update.
    QTest::newRow("nothing newer") << QByteArray(R"({"version":1,"files":[{"DownloadURL":"http://127.0.0.1:1/x"}]})") << 1.0;
    // An update without files has nothing to fetch or to restart for, so the dialog reports that
    // all is up to date, yet 3 replaces the installed 1 in settings.ini.
    QTest::newRow("newer version without files is recorded") << QByteArray(R"({"version":3,"files":[]})") << 3.0;
    // An answer that arrives but cannot be read counts as nothing newer, unlike a failed request,
    // which shows the failure text.
    QTest::newRow("malformed answer") << QByteArray("not json") << 1.0;
}

void tst_Updates::showsUpToDateText()
{
    QFETCH(QByteArray, answer);
    QFETCH(double, recordedVersion);

    ShellEnvironment env;
    QVERIFY(env.isReady());
    env.workDir.setSetting(QString::fromLatin1(Config::kVersion), 1);
    env.service.route(kCheckPath, ServiceReply::json(answer));

    Updates dialog(nullptr, false);
    UpdatesView view(dialog);
    QVERIFY2(view.showUntilButtonEnabled(kTimeout), qPrintable(view.text()));
    QCOMPARE(view.text(), QString::fromLatin1(Update::kUpToDateText));
    QVERIFY(dialog.isVisible());
    QVERIFY(!view.bar->isVisible());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Dialog"));
    QCOMPARE(QSettings(QStringLiteral("settings.ini"), QSettings::IniFormat).value(QStringLiteral("version")).toDouble(),
             recordedVersion);
    QCOMPARE(env.service.requests().size(), 1); // the check only

    view.button->click();
    QVERIFY(!dialog.isVisible());
}

void tst_Updates::signedAnswers_data()
{
    QTest::addColumn<QString>("signature");    // how the answer is signed
    QTest::addColumn<bool>("everySum");        // every entry carries SHA256
    QTest::addColumn<QString>("refusal");      // empty: the update is installed

    QTest::newRow("valid signature") << "valid" << true << QString();
    QTest::newRow("no signature header") << "none" << true << QString::fromLatin1(Update::kNotSignedText);
    // A header without content is reported like no header at all, not as a signature that fails to
    // match.
    QTest::newRow("empty signature header") << "empty" << true << QString::fromLatin1(Update::kNotSignedText);
    QTest::newRow("signature not base64") << "not base64" << true << QString::fromLatin1(Update::kSignatureMismatchText);
    QTest::newRow("signature of other bytes") << "other bytes" << true << QString::fromLatin1(Update::kSignatureMismatchText);
    QTest::newRow("signature by another key") << "other key" << true << QString::fromLatin1(Update::kSignatureMismatchText);
    // The signature covers the answer, not the files. A file is tied to it through its sum alone,
    // so an entry without one makes even a correctly signed answer unusable.
    QTest::newRow("valid signature, an entry without SHA256") << "valid" << false << "/files/two.txt: the signed answer gives no SHA256 sum";
}

// A program built with a public key uses only answers signed with its private key.
void tst_Updates::signedAnswers()
{
    QFETCH(QString, signature);
    QFETCH(bool, everySum);
    QFETCH(QString, refusal);

    ShellEnvironment env;
    QVERIFY(env.isReady());
    env.workDir.setSetting(QString::fromLatin1(Config::kVersion), 1);
    env.workDir.writeFile(QStringLiteral("one.txt"), "old one");
    env.workDir.writeFile(QStringLiteral("sub/two.txt"), "old two");
    env.service.route(QStringLiteral("/files/one.txt"), ServiceReply::bytes("text/plain", "new one"));
    env.service.route(QStringLiteral("/files/two.txt"), ServiceReply::bytes("text/plain", "new two"));
    // Either a whole JSON member with its leading comma or nothing, so the entry stays well-formed
    // in both cases. The answer has to be complete before it is signed, because the signature
    // covers these exact bytes.
    const QString twoSum = everySum ? QStringLiteral(R"(,"SHA256":"%1")").arg(sha256("new two")) : QString();
    const QByteArray body = QStringLiteral(R"({"version":2,"files":[{"DownloadURL":"%1/files/one.txt","SHA256":"%2"},)"
                                           R"({"FilePath":"sub","DownloadURL":"%1/files/two.txt"%3}]})")
                                    .arg(env.service.baseUrl(), sha256("new one"), twoSum).toLatin1();

    // A new key pair for each row. The dialog gets the public half through its constructor, so
    // this test does not depend on the key the program was built with.
    const UpdateSigner key = UpdateSigner::generate();
    QVERIFY(key.isValid());
    ServiceReply answer = ServiceReply::json(body);
    // Maps the name in the data row to the header's value. "other bytes" signs the body with one
    // space more, and "other key" signs the right body with a second key pair.
    const QMap<QString, QByteArray> headers{
        {QStringLiteral("valid"), key.signatureHeader(body)},
        {QStringLiteral("empty"), QByteArray()},
        {QStringLiteral("not base64"), "not*base64!" + key.signatureHeader(body)},
        {QStringLiteral("other bytes"), key.signatureHeader(body + ' ')},
        {QStringLiteral("other key"), UpdateSigner::generate().signatureHeader(body)},
    };
    // "none" is no key of the map, so that row sends no header, while "empty" sends one without a
    // value.
    if (headers.contains(signature))
        answer.headers.append({Update::kSignatureHeader, headers.value(signature)});
    env.service.route(kCheckPath, answer);
    const QMap<QString, QByteArray> before = env.workDir.snapshot();

    Updates dialog(nullptr, true, fixedTime, key.publicKey());
    UpdatesView view(dialog);
    QVERIFY2(view.showUntilButtonEnabled(kTimeout), qPrintable(view.text()));

    if (refusal.isEmpty()) {
        QCOMPARE(view.text(), QString::fromLatin1(Update::kCompletedText));
        QCOMPARE(env.workDir.readFile(QStringLiteral("one.txt")), QByteArray("new one"));
        QCOMPARE(env.workDir.readFile(QStringLiteral("sub/two.txt")), QByteArray("new two"));
        return;
    }
    // The reason is compared at the end of the text because the message about a sum names the full
    // address, whose port changes from run to run.
    QVERIFY2(view.text().startsWith(QLatin1String(Update::kCheckFailedText)) && view.text().endsWith(refusal),
             qPrintable(view.text()));
    QVERIFY(!view.bar->isVisible());
    // Refused before any transfer; nothing written, not even the version.
    QCOMPARE(env.service.requests().size(), 1);
    QCOMPARE(env.workDir.snapshot(), before);
    view.button->click();
    QVERIFY(!dialog.isVisible());
}

// The service's developers sign with tools/update-sign; the demo service signs the same way with
// --sign-key. What they sign, the program built with the printed public key accepts.
void tst_Updates::signingToolAndDemoServiceSignForTheShell()
{
    QTemporaryDir tools;
    QVERIFY(tools.isValid());
    // Returns what the tool printed, or nothing if it did not start, did not finish in time or
    // ended with an error. An empty result therefore stands for failure in the checks below.
    const auto runTool = [](const QStringList &arguments) {
        QProcess tool;
        tool.start(QStringLiteral(TESSARO_UPDATE_SIGN), arguments);
        const bool ok = tool.waitForFinished(kTimeout) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
        return ok ? tool.readAllStandardOutput().trimmed() : QByteArray();
    };
    const QString keyFile = tools.filePath(QStringLiteral("update.key"));
    const QByteArray publicKey = runTool({QStringLiteral("generate"), keyFile});
    // A raw Ed25519 public key is 32 bytes long, printed here as base64.
    QCOMPARE(QByteArray::fromBase64(publicKey).size(), 32);
    // The private key is its owner's alone, and never overwritten.
    QCOMPARE(QFile::permissions(keyFile) & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser),
             QFileDevice::Permissions());
    // Generating into an existing file must fail. Reading the public key from the file afterwards
    // shows that the first private key is still in it.
    QVERIFY(runTool({QStringLiteral("generate"), keyFile}).isEmpty());
    QCOMPARE(runTool({QStringLiteral("public-key"), keyFile}), publicKey);

    QDir(tools.path()).mkpath(QStringLiteral("offer/data"));
    QFile program(tools.filePath(QStringLiteral("offer/prog")));
    QVERIFY(program.open(QIODevice::WriteOnly));
    program.write("signed program");
    program.close();
    // Listening once finds a port that is free, and closing it lets the demo service, a separate
    // process, take it over by number.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    QProcess demo;
    demo.start(QStringLiteral(TESSARO_DEMO_SERVICE),
               {QStringLiteral("--port"), QString::number(port), QStringLiteral("--update-dir"), tools.filePath(QStringLiteral("offer")),
                QStringLiteral("--update-version"), QStringLiteral("2"), QStringLiteral("--sign-key"), keyFile});
    // Ends the service on each way out of the test, since a failing check returns early and would
    // leave the process running.
    const auto stopDemo = qScopeGuard([&demo] { demo.kill(); demo.waitForFinished(); });
    // The first output serves as the sign that the service is up; asking earlier could end in a
    // refused connection.
    QVERIFY(demo.waitForStarted() && demo.waitForReadyRead(kTimeout));
    const QString checkPrefix = QStringLiteral("http://127.0.0.1:%1/updates/checkForUpdates?os=").arg(port);

    // The tool signs the answer's bytes exactly as the service did (Ed25519 signatures depend on
    // the key and the bytes alone).
    QNetworkAccessManager manager;
    // Asks as the dialog does, with "1" behind the prefix, but keeps the raw bytes and the header,
    // which the dialog does not hand out.
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(checkPrefix + QLatin1Char('1')))));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), kTimeout);
    QFile answer(tools.filePath(QStringLiteral("answer.json")));
    QVERIFY(answer.open(QIODevice::WriteOnly));
    answer.write(reply->readAll());
    answer.close();
    const QByteArray served = reply->rawHeader(Update::kSignatureHeader);
    QVERIFY(!served.isEmpty());
    // The file must hold the reply byte for byte. A changed space or line end would give another
    // signature even with the same key.
    QCOMPARE(runTool({QStringLiteral("sign"), keyFile, answer.fileName()}), served);

    TestWorkDir workDir;
    QVERIFY(workDir.isValid());
    workDir.setSetting(QString::fromLatin1(Config::kVersion), 1);
    workDir.setSetting(QString::fromLatin1(Config::kCheckForNewVersionUrl), checkPrefix);
    // The tool printed the key as base64 and the dialog takes the raw bytes, hence the decoding.
    Updates dialog(nullptr, true, fixedTime, QByteArray::fromBase64(publicKey));
    UpdatesView view(dialog);
    QVERIFY2(view.showUntilButtonEnabled(kTimeout), qPrintable(view.text()));
    QCOMPARE(view.text(), QString::fromLatin1(Update::kCompletedText));
    QCOMPARE(workDir.readFile(QStringLiteral("prog")), QByteArray("signed program"));
}

// Pressing Escape during a transfer has to withdraw the whole update: staging files go at once,
// and answers that arrive later must not bring anything back. The dialog object is kept alive for
// a while because a late reply could still reach it.
void tst_Updates::escapeWhileDownloadingWritesNothing()
{
    ShellEnvironment env;
    QVERIFY(env.isReady());
    env.workDir.setSetting(QString::fromLatin1(Config::kVersion), 1);
    env.workDir.writeFile(QStringLiteral("one.txt"), "old one");
    const std::chrono::milliseconds slow(1500);
    ServiceReply late = ServiceReply::bytes("text/plain", "new one");
    late.delay = slow;
    env.service.route(QStringLiteral("/files/one.txt"), late);
    env.service.route(QStringLiteral("/files/new.txt"), late);
    // Has the same delay as the files but is requested after Escape. When its answer is there, the
    // time at which the files would have been answered has passed.
    ServiceReply probe = ServiceReply::html("probe");
    probe.delay = slow;
    env.service.route(QStringLiteral("/probe"), probe);
    env.service.route(kCheckPath, ServiceReply::json(QStringLiteral(
            R"({"version":2,"files":[{"DownloadURL":"%1/files/one.txt"},{"FilePath":"fresh","DownloadURL":"%1/files/new.txt"}]})")
                                                              .arg(env.service.baseUrl()).toLatin1()));
    const QMap<QString, QByteArray> before = env.workDir.snapshot();

    {
        Updates dialog(nullptr, true, fixedTime);
        UpdatesView view(dialog);
        QVERIFY(view.isComplete());
        dialog.show();
        // The request for the second file shows that both transfers are under way, with neither
        // answered for 1.5 s.
        QTRY_COMPARE_WITH_TIMEOUT(env.service.requestsFor(QStringLiteral("/files/new.txt")).size(), 1, kTimeout);
        QCOMPARE(view.text(), QString::fromLatin1(Update::kNewVersionText));
        QVERIFY(!view.button->isEnabled());
        // Makes sure that there is a staging file to clean up; without one the comparison after
        // Escape would prove nothing.
        QVERIFY(QFileInfo::exists(QStringLiteral("_old_download_one.txt")));

        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
        // Compared without letting the event loop run in between, so the clean-up has to be part
        // of closing the dialog.
        QCOMPARE(env.workDir.snapshot(), before);

        // The dialog is still there; once the service would have answered, still nothing changed.
        QNetworkAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(env.service.url(QStringLiteral("/probe")))));
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), kTimeout);
        // Delivers whatever is still queued for the dialog before the directory is compared again.
        QCoreApplication::processEvents();
        QCOMPARE(env.workDir.snapshot(), before);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Dialog"));
    }
    // The block above has destroyed the dialog by now, so this comparison covers what its
    // destruction does.
    QCOMPARE(env.workDir.snapshot(), before);
}

void tst_Updates::startupChecksBeforeWindowShows_data()
{
    QTest::addColumn<int>("answerDelayMs");
    QTest::addColumn<bool>("dialogShows");
    QTest::newRow("check answered at once: no dialog at all") << 0 << false;
    QTest::newRow("check answered after 1.5 s: the start page loads behind the dialog") << 1500 << true;
}

// The program's start runs the check while the window is made but hidden, shows its dialog when
// the answer takes a moment, and shows the window once the check has ended by itself.
void tst_Updates::startupChecksBeforeWindowShows()
{
    QFETCH(int, answerDelayMs);
    QFETCH(bool, dialogShows);

    ShellEnvironment env;
    QVERIFY(env.isReady());
    // Version 0 offers nothing new, so the check ends by itself and the start can go on without
    // anyone at the screen.
    ServiceReply answer = ServiceReply::json(R"({"version":0,"files":[]})");
    answer.delay = std::chrono::milliseconds(answerDelayMs);
    env.service.route(kCheckPath, answer);
    // The page reports back when it has loaded. A request for /start would only show that loading
    // began, while the one for /loaded shows that the page ran.
    env.service.route(QStringLiteral("/start"), ServiceReply::html(
            "<!DOCTYPE html><html><body><script>addEventListener('load', function () {"
            " navigator.sendBeacon('/loaded'); });</script></body></html>"));
    env.service.route(QStringLiteral("/loaded"), ServiceReply::html("", 204));
    env.workDir.setSetting(QString::fromLatin1(Config::kMainUrl), env.service.baseUrl() + QStringLiteral("/start"));

    // Looks at the screen while the check runs.
    bool sawDialog = false;
    bool windowShownDuringCheck = false;
    bool startPageLoadedBehindDialog = false;
    QTimer observer;
    // Startup::openWindow() returns after the check has ended, so the test cannot look in between.
    // The timer does it from the event loop that runs meanwhile.
    connect(&observer, &QTimer::timeout, this, [&] {
        // The dialog lives for the whole check, shown or not.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *window = qobject_cast<MainWindow *>(widget);
            // The Updates child marks the time of the check. A visible window without one is the
            // normal state afterwards and must not count.
            if (window && window->isVisible() && !window->findChildren<Updates *>().isEmpty())
                windowShownDuringCheck = true;
        }
        if (!qobject_cast<Updates *>(QApplication::activeModalWidget()))
            return;
        sawDialog = true;
        // Once true it stays true. The requests are looked at while the dialog is on the screen,
        // so a page that loads after the dialog has closed does not count.
        startPageLoadedBehindDialog = startPageLoadedBehindDialog || !env.service.requestsFor(QStringLiteral("/loaded")).isEmpty();
    });
    observer.start(20);

    const std::unique_ptr<MainWindow> window = Startup::openWindow();
    observer.stop();
    QCOMPARE(sawDialog, dialogShows);
    QVERIFY(!windowShownDuringCheck);
    // In the quick row no dialog is seen and the flag stays false. In the slow row the 1.5 s must
    // be enough for the hidden window to load its page.
    QCOMPARE(startPageLoadedBehindDialog, dialogShows);
    QVERIFY(window->isVisible());
    const QList<LoggedRequest> checks = env.service.requestsFor(kCheckPath);
    QCOMPARE(checks.size(), 1);
    QCOMPARE(checks.first().query, QStringLiteral("os=1"));
    // The dialog was destroyed once it had ended.
    QVERIFY(window->findChildren<Updates *>().isEmpty());
    // Exactly one report: showing the window must not load the start page a second time.
    QTRY_COMPARE_WITH_TIMEOUT(env.service.requestsFor(QStringLiteral("/loaded")).size(), 1, kTimeout);
}

void tst_Updates::startupGoesOnAfterFailedCheck()
{
    ShellEnvironment env;
    QVERIFY(env.isReady());
    env.service.route(kCheckPath, ServiceReply::html("down for maintenance", 503));

    // Plays the operator: reads the open dialog and presses "Close" once it can be pressed. Should
    // that never happen, the dialog is closed after a while, so the test fails instead of hanging.
    QString shown;
    QTimer operatorAtDesk;
    QElapsedTimer waiting;
    waiting.start();
    // The start blocks until the dialog ends, so the click has to come from a timer that fires
    // while the dialog is open. Each tick looks for the dialog anew, because it may not be there
    // yet.
    connect(&operatorAtDesk, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<Updates *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        UpdatesView view(*dialog);
        if (waiting.elapsed() > kTimeout)
            dialog->reject();
        if (!view.isComplete() || !view.button->isEnabled())
            return;
        // The text is read before the click, since the dialog closes with it and may be gone
        // afterwards.
        shown = view.text();
        view.button->click();
    });
    operatorAtDesk.start(50);

    const std::unique_ptr<MainWindow> window = Startup::openWindow();
    operatorAtDesk.stop();
    // An empty text means that the button was never pressed, so the run that ends by the time
    // limit fails here.
    QVERIFY2(shown.startsWith(QLatin1String(Update::kCheckFailedText)), qPrintable(shown));
    QVERIFY(window->isVisible());
    QVERIFY(window->findChildren<Updates *>().isEmpty());
}

// The dialogs and the main window are widgets and need the QApplication that this macro creates.
QTEST_MAIN(tst_Updates)
#include "tst_updates.moc"
