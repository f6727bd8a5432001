#include "app/appconstants.h"
#include "core/webprofiledirectory.h"
#include "config/configkeys.h"
#include "diagnostics/workingcopyfiles.h"
#include "localservice.h"
#include "update/replacedfilecleanup.h"
#include "update/updateconstants.h"
#include "core/workingcopy.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <sys/stat.h>

#include <memory>
#include <optional>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

namespace {

constexpr int kTimeoutMs = 60000;
const QString kProfile = QString::fromLatin1(WorkingCopy::kWebProfileDirectory);

// A service page that stores an order in every place a page keeps things (local storage,
// IndexedDB, a service worker and its cache storage), loads a script that the browser may cache,
// and says so with a request to /stored. Its answer sets a persistent and a session cookie. Every
// request names the case, as %CASE% and the page's query do.
const QByteArray kStorePage = R"(<!DOCTYPE html><html><head><title>store</title>
<script src="/static.js?case=%CASE%"></script></head><body><script>
function openOrders() {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open('pos', 1);
    request.onupgradeneeded = () => request.result.createObjectStore('orders');
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}
(async () => {
  localStorage.setItem('order', 'o-42');
  const db = await openOrders();
  await new Promise((resolve, reject) => {
    const transaction = db.transaction('orders', 'readwrite');
    transaction.objectStore('orders').put('queued', 'o-42');
    transaction.oncomplete = resolve;
    transaction.onerror = () => reject(transaction.error);
  });
  await (await caches.open('static')).put('/offline', new Response('offline-page'));
  await navigator.serviceWorker.register('/sw.js');
  await navigator.serviceWorker.ready;
  fetch('/stored' + location.search);
})().catch(error => fetch('/failed' + location.search + '&error=' + encodeURIComponent(error)));
</script></body></html>)";

// Reads back what the store page left and reports it with a request to /seen.
const QByteArray kReadPage = R"(<!DOCTYPE html><html><head><title>read</title>
<script src="/static.js?case=%CASE%"></script></head><body><script>
(async () => {
  const seen = new URLSearchParams(location.search);
  seen.set('ls', localStorage.getItem('order') || '');
  const db = await new Promise((resolve, reject) => {
    const request = indexedDB.open('pos', 1);
    request.onupgradeneeded = () => request.result.createObjectStore('orders');
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
  seen.set('idb', await new Promise(resolve => {
    const request = db.transaction('orders').objectStore('orders').get('o-42');
    request.onsuccess = () => resolve(request.result || '');
    request.onerror = () => resolve('');
  }));
  const cached = await caches.match('/offline');
  seen.set('cache', cached ? await cached.text() : '');
  seen.set('workers', String((await navigator.serviceWorker.getRegistrations()).length));
  fetch('/seen?' + seen.toString());
})().catch(error => fetch('/failed' + location.search + '&error=' + encodeURIComponent(error)));
</script></body></html>)";

// The address of a page of the service for one case.
QUrl caseUrl(const LocalService &service, const QString &path, const QString &name)
{
    QUrl url = service.url(path);
    url.setQuery(QStringLiteral("case=") + name);
    return url;
}

QStringList copiesSetAside(const QString &workDir)
{
    return QDir(workDir).entryList({kProfile + QStringLiteral("-*")},
                                   QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The local service of a test: the pages above, the update check (nothing newer) and a start page
// that never arrives.
void serve(LocalService &service)
{
    const auto page = [](QByteArray body, const LoggedRequest &request) {
        return ServiceReply::html(body.replace("%CASE%", QUrlQuery(request.query).queryItemValue(QStringLiteral("case"), QUrl::FullyEncoded).toUtf8()));
    };
    service.route(QStringLiteral("/store"), [page](const LoggedRequest &request) {
        ServiceReply store = page(kStorePage, request);
        store.headers.append({QByteArray("Set-Cookie"), QByteArray("device=till-7; Max-Age=31536000; Path=/")});
        store.headers.append({QByteArray("Set-Cookie"), QByteArray("session=s-1; Path=/")});
        return store;
    });
    service.route(QStringLiteral("/read"), [page](const LoggedRequest &request) { return page(kReadPage, request); });
    ServiceReply script = ServiceReply::bytes("text/javascript", "window.staticLoaded = true;");
    script.headers.append({QByteArray("Cache-Control"), QByteArray("public, max-age=86400")});
    service.route(QStringLiteral("/static.js"), script);
    service.route(QStringLiteral("/sw.js"), ServiceReply::bytes("text/javascript", "self.addEventListener('install', () => self.skipWaiting());"));
    for (const char *beacon : {"/stored", "/seen", "/failed"})
        service.route(QLatin1String(beacon), ServiceReply::html("", 204));
    service.route(QStringLiteral("/updates/checkForUpdates"), ServiceReply::json(R"({"version":0,"files":[]})"));
    ServiceReply stalled = ServiceReply::html("<!DOCTYPE html><html><body>late</body></html>");
    stalled.delay = std::chrono::milliseconds(5 * kTimeoutMs);
    service.route(QStringLiteral("/stalled"), stalled);
}

// The real program run as a till runs it, in a working directory that outlives each run (its own,
// or another till's), against the test's service. Its debug lines go to a file of its own.
class Till final
{
public:
    Till(const QString &name, LocalService &service, const QString &sharedWorkDir = {})
        : name(name)
        , service(service)
        , workDir(sharedWorkDir.isEmpty() ? QDir(root.path()).filePath(QStringLiteral("work")) : sharedWorkDir)
    {
        QDir().mkpath(workDir);
    }

    ~Till()
    {
        if (process.state() != QProcess::NotRunning) {
            ::kill(-pid_t(process.processId()), SIGKILL);
            process.waitForFinished(kTimeoutMs);
        }
    }

    QString directory() const { return workDir; }
    QString profile() const { return QDir(workDir).filePath(kProfile); }
    QString rootPath() const { return root.path(); }

    // Starts the program with the case's page of the service at path as its start page.
    // userName: a user whose ids the program takes (the working directory must be that user's).
    bool start(const QString &path, const QByteArray &userName = {})
    {
        QSettings settings(QDir(workDir).filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        settings.setValue(QLatin1String(Config::kMainUrl), caseUrl(service, path, name).toString());
        settings.setValue(QLatin1String(Config::kCheckForNewVersionUrl), service.url(QStringLiteral("/updates/checkForUpdates?os=")).toString());
        settings.sync();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *variable : {"TESSARO_LAUNCHER_MODE", "TESSARO_LAUNCHER_RESTARTS", "TESSARO_LOG_FILE"})
            environment.remove(QLatin1String(variable));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QString program = QStringLiteral(TESSARO_SHELL_PROGRAM);
        uid_t uid = 0;
        gid_t gid = 0;
        if (!userName.isEmpty()) {
            const passwd *user = getpwnam(userName.constData());
            if (!user)
                return false;
            uid = user->pw_uid;
            gid = user->pw_gid;
            // Everything the program needs of its own, the user's: a home, and the program itself
            // where that user may run it.
            const QString home = QDir(root.path()).filePath(QStringLiteral("home"));
            QDir().mkpath(home);
            environment.insert(QStringLiteral("HOME"), home);
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
            const QString copy = QDir(root.path()).filePath(QStringLiteral("tessaro-shell"));
            if (!QFile::exists(copy) && !QFile::copy(program, copy))
                return false;
            program = copy;
            for (const QString &path : {root.path(), home, copy, workDir, QDir(workDir).filePath(QStringLiteral("settings.ini"))}) {
                if (::chown(QFile::encodeName(path).constData(), uid, gid) != 0)
                    return false;
            }
        }
        process.setProgram(program);
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(workDir);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(errorFile(), QIODevice::Append);
        // Its own process group, so that it ends with everything it started; then the user's ids.
        process.setChildProcessModifier([uid, gid] {
            ::setpgid(0, 0);
            if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
                ::_exit(kCannotTakeIds);
        });
        requestsBeforeStart = service.requests().size();
        process.start();
        return process.waitForStarted(kTimeoutMs);
    }

    // Sends a signal to the program; SIGKILL ends its whole process group, as a power cut would.
    void signal(int number)
    {
        const pid_t pid = pid_t(process.processId());
        if (pid > 0)
            ::kill(number == SIGKILL ? -pid : pid, number);
    }

    bool waitForEnd()
    {
        return QTest::qWaitFor([this] { return process.state() == QProcess::NotRunning; }, kTimeoutMs);
    }

    // Ended by itself with exit code 0, not by the signal.
    bool endedNormally() const
    {
        return process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit
                && process.exitCode() == 0;
    }
    int exitCode() const { return process.exitCode(); }

    // The request of this case to the path since the latest start, once it has come.
    std::optional<LoggedRequest> request(const QString &path) const
    {
        const QList<LoggedRequest> requests = service.requests();
        for (qsizetype i = requestsBeforeStart; i < requests.size(); ++i) {
            if (requests.at(i).path == path && QUrlQuery(requests.at(i).query).queryItemValue(QStringLiteral("case")) == name)
                return requests.at(i);
        }
        return std::nullopt;
    }
    // The requests of this case to the path in all its runs.
    int requestCount(const QString &path) const
    {
        int count = 0;
        for (const LoggedRequest &request : service.requestsFor(path))
            count += QUrlQuery(request.query).queryItemValue(QStringLiteral("case")) == name;
        return count;
    }

    // Waits for the case's request to path while the program runs.
    bool waitForRequest(const QString &path)
    {
        return QTest::qWaitFor([&] { return request(path).has_value() || request(QStringLiteral("/failed")).has_value()
                                            || process.state() == QProcess::NotRunning; },
                               kTimeoutMs)
                && request(path).has_value();
    }

    // What the program wrote to its standard error, and its page reported as failed.
    QByteArray output() const
    {
        QFile file(errorFile());
        QByteArray text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        if (const std::optional<LoggedRequest> failed = request(QStringLiteral("/failed")))
            text += "\npage failed: " + failed->query.toUtf8();
        return text;
    }

    static constexpr int kCannotTakeIds = 77;

private:
    QString errorFile() const { return QDir(root.path()).filePath(QStringLiteral("stderr.txt")); }

    QString name;
    LocalService &service;
    QTemporaryDir root;
    QString workDir;
    QProcess process;
    qsizetype requestsBeforeStart = 0;
};

} // namespace

// What the service's pages keep lives in a profile in the working directory: the real program, as
// its own process, stores and is ended in every way a till ends, and started again in the same
// working directory.
class tst_WebProfile : public QObject
{
    Q_OBJECT

private slots:
    void survivesEveryEnd();
    void unusableProfileSetAside_data();
    void unusableProfileSetAside();
    void endsBeforeFirstPageLoad();
    void setAsideCopies();
    void privateToItsUser_data();
    void privateToItsUser();
};

// Local storage and cookies reach the disk some seconds after a page wrote them, IndexedDB at
// once. A SIGKILL 40 s after storing (a power cut) finds everything there, as does a stop by TERM,
// HUP or INT 2 s after (the program ends normally and saves the profile); a SIGKILL 2 s after
// finds IndexedDB. Session cookies never survive the program. The long case runs while the short
// ones do.
void tst_WebProfile::survivesEveryEnd()
{
    LocalService service;
    serve(service);
    QVERIFY(service.start());

    struct Case
    {
        QString name;
        int signal;
        std::unique_ptr<Till> till;
        QDeadlineTimer endAt{QDeadlineTimer::Forever};
        bool ended = false;
        bool endedNormally = false;
    };
    std::vector<Case> cases;
    for (const auto &[name, signal] : std::initializer_list<std::pair<const char *, int>>{
                 {"sigkill-40s-after", SIGKILL}, {"term-2s-after", SIGTERM}, {"hup-2s-after", SIGHUP},
                 {"int-2s-after", SIGINT}, {"sigkill-2s-after", SIGKILL}}) {
        cases.push_back({QLatin1String(name), signal, std::make_unique<Till>(QLatin1String(name), service)});
    }
    const auto endAndRestart = [](Case &c) {
        c.till->signal(c.signal);
        c.ended = c.till->waitForEnd();
        c.endedNormally = c.till->endedNormally();
        return c.ended && c.till->start(QStringLiteral("/read"));
    };

    Case &longCase = cases.front();
    QVERIFY(longCase.till->start(QStringLiteral("/store")));
    QVERIFY2(longCase.till->waitForRequest(QStringLiteral("/stored")), longCase.till->output());
    longCase.endAt = QDeadlineTimer(std::chrono::seconds(40));

    // Meanwhile each short case is ended 2 s after its page has stored, and started again to read.
    for (auto c = cases.begin() + 1; c != cases.end(); ++c)
        QVERIFY(c->till->start(QStringLiteral("/store")));
    QVERIFY(QTest::qWaitFor([&] {
        bool allRead = true;
        for (auto c = cases.begin() + 1; c != cases.end(); ++c) {
            if (c->endAt.isForever() && c->till->request(QStringLiteral("/stored")))
                c->endAt = QDeadlineTimer(std::chrono::seconds(2));
            if (!c->ended && c->endAt.hasExpired() && !endAndRestart(*c))
                return true;
            allRead = allRead && (c->till->request(QStringLiteral("/seen")) || c->till->request(QStringLiteral("/failed")));
        }
        return allRead;
    }, 3 * kTimeoutMs));

    QVERIFY(QTest::qWaitFor([&] { return longCase.endAt.hasExpired(); }, kTimeoutMs));
    QVERIFY(endAndRestart(longCase));
    QVERIFY2(longCase.till->waitForRequest(QStringLiteral("/seen")), longCase.till->output());

    for (Case &c : cases) {
        const QByteArray what = c.name.toUtf8() + ": ";
        QVERIFY2(c.ended, what + "did not end");
        QVERIFY2(c.till->request(QStringLiteral("/seen")), what + c.till->output());
        // Asked to stop, the program ends by itself, normally.
        QCOMPARE(c.endedNormally, c.signal != SIGKILL);
        const QUrlQuery found(c.till->request(QStringLiteral("/seen"))->query);
        const QByteArray cookies = c.till->request(QStringLiteral("/read"))->header("Cookie");
        c.till->signal(SIGTERM);
        QVERIFY(c.till->waitForEnd());
        QVERIFY2(c.till->endedNormally(), what + QByteArray::number(c.till->exitCode()));
        // Every clean end took the page apart before its profile.
        QVERIFY2(!c.till->output().contains("Release of profile requested"), what + c.till->output());

        QCOMPARE(found.queryItemValue(QStringLiteral("idb")), QStringLiteral("queued"));
        QVERIFY2(!cookies.contains("session="), what + cookies);
        if (c.name == QLatin1String("sigkill-2s-after"))
            continue;
        QCOMPARE(found.queryItemValue(QStringLiteral("ls")), QStringLiteral("o-42"));
        QVERIFY2(cookies.contains("device=till-7"), what + cookies);
        QCOMPARE(found.queryItemValue(QStringLiteral("cache")), QStringLiteral("offline-page"));
        QCOMPARE(found.queryItemValue(QStringLiteral("workers")), QStringLiteral("1"));
        // The script both pages load came from the disk cache the second time.
        if (c.signal != SIGKILL)
            QCOMPARE(c.till->requestCount(QStringLiteral("/static.js")), 1);
    }
}

void tst_WebProfile::unusableProfileSetAside_data()
{
    QTest::addColumn<bool>("file");
    QTest::newRow("replaced by a file") << true;
    QTest::newRow("unreadable directory") << false;
}

// A profile directory that cannot be used never stops the till: it is set aside under a hidden
// name with the time, the program starts with a fresh one, its page works and keeps what it
// stores, and one debug line says so.
void tst_WebProfile::unusableProfileSetAside()
{
    QFETCH(bool, file);

    LocalService service;
    serve(service);
    QVERIFY(service.start());
    Till till(QStringLiteral("unusable"), service);
    QByteArray user;
    const QString marker = file ? till.profile() : QDir(till.profile()).filePath(QStringLiteral("marker"));
    QDir().mkpath(QFileInfo(marker).absolutePath());
    QFile markerFile(marker);
    QVERIFY(markerFile.open(QIODevice::WriteOnly));
    markerFile.write("left by a till");
    markerFile.close();
    if (!file) {
        // Directory permissions do not bind root: then an unprivileged user that owns the working
        // copy, as a till's user owns theirs, runs the program.
        if (::geteuid() == 0) {
            user = "nobody";
            const passwd *nobody = getpwnam(user.constData());
            QVERIFY(nobody);
            QVERIFY(::chown(QFile::encodeName(till.profile()).constData(), nobody->pw_uid, nobody->pw_gid) == 0);
        }
        QVERIFY(QFile::setPermissions(till.profile(), QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }

    QVERIFY(till.start(QStringLiteral("/store"), user));
    const bool stored = till.waitForRequest(QStringLiteral("/stored"));
    till.signal(SIGTERM);
    QVERIFY(till.waitForEnd());
    if (till.exitCode() == Till::kCannotTakeIds)
        QSKIP("this system lets no process take an unprivileged user id (user namespace without it?)");
    QVERIFY2(stored, till.output());
    QVERIFY2(till.endedNormally(), till.output());

    const QStringList copies = copiesSetAside(till.directory());
    QCOMPARE(copies.size(), 1);
    const QString copy = QDir(till.directory()).filePath(copies.first());
    QVERIFY2(QRegularExpression(QRegularExpression::escape(kProfile) + QStringLiteral("-\\d{8}-\\d{6}$")).match(copies.first()).hasMatch(),
             qPrintable(copies.first()));
    if (!file)
        QVERIFY(QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QFile kept(file ? copy : QDir(copy).filePath(QStringLiteral("marker")));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("left by a till"));
    QVERIFY(QFileInfo(till.profile()).isDir());
    QVERIFY(QFileInfo::exists(QDir(till.profile()).filePath(QStringLiteral("Local Storage"))));
    const QByteArray output = till.output();
    QCOMPARE(output.count("set aside"), 1);
    QVERIFY2(output.contains("not a readable and writable directory"), output);

    // It ran as that user: the test cleans up as itself.
    if (!file)
        QFile::setPermissions(till.profile(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Two abnormal ends in a row before the first page load set the profile aside at the next start;
// one does not, and a profile that another running program holds is never set aside, however it
// stands: the second program's pages then keep nothing, and it works all the same.
void tst_WebProfile::endsBeforeFirstPageLoad()
{
    LocalService service;
    serve(service);
    QVERIFY(service.start());
    Till till(QStringLiteral("crashes"), service);

    // The first start ends abnormally while its start page is on its way.
    QVERIFY(till.start(QStringLiteral("/stalled")));
    QVERIFY2(till.waitForRequest(QStringLiteral("/stalled")), till.output());
    till.signal(SIGKILL);
    QVERIFY(till.waitForEnd());

    // The second keeps the profile and waits for its start page as well.
    QVERIFY(till.start(QStringLiteral("/stalled")));
    QVERIFY2(till.waitForRequest(QStringLiteral("/stalled")), till.output());
    QCOMPARE(copiesSetAside(till.directory()), QStringList());

    // Meanwhile another program starts in the same working directory.
    Till other(QStringLiteral("held"), service, till.directory());
    QVERIFY(other.start(QStringLiteral("/store")));
    QVERIFY2(other.waitForRequest(QStringLiteral("/stored")), other.output());
    other.signal(SIGTERM);
    QVERIFY(other.waitForEnd());
    QVERIFY(other.endedNormally());
    QVERIFY2(other.output().contains("held by another running program"), other.output());
    QCOMPARE(copiesSetAside(till.directory()), QStringList());

    // The second ends abnormally too: the next start sets the profile aside and works.
    till.signal(SIGKILL);
    QVERIFY(till.waitForEnd());
    QVERIFY(till.start(QStringLiteral("/store")));
    QVERIFY2(till.waitForRequest(QStringLiteral("/stored")), till.output());
    till.signal(SIGTERM);
    QVERIFY(till.waitForEnd());
    QVERIFY(till.endedNormally());
    QCOMPARE(copiesSetAside(till.directory()).size(), 1);
    QCOMPARE(till.output().count("set aside"), 1);
    QVERIFY2(till.output().contains("ended twice in a row before its first page load"), till.output());

    // With its first page load, the fresh profile counts its starts afresh: abnormal ends after
    // it do not count.
    for (int start = 0; start < 3; ++start) {
        QVERIFY(till.start(QStringLiteral("/store")));
        QVERIFY2(till.waitForRequest(QStringLiteral("/stored")), till.output());
        till.signal(SIGKILL);
        QVERIFY(till.waitForEnd());
    }
    QCOMPARE(copiesSetAside(till.directory()).size(), 1);
}

// Copies set aside are hidden and never "_old_…", so neither the start-up cleanup nor the
// diagnostics archive touch them; the newest two are kept.
void tst_WebProfile::setAsideCopies()
{
    QTemporaryDir workDir;
    QVERIFY(workDir.isValid());
    const QString profile = QDir(workDir.path()).filePath(kProfile);
    QStringList names;
    for (int round = 1; round <= 3; ++round) {
        QFile notADirectory(profile);
        QVERIFY(notADirectory.open(QIODevice::WriteOnly));
        notADirectory.write(QByteArray::number(round));
        notADirectory.close();
        WebProfileDirectory directory(profile);
        QCOMPARE(directory.state(), WebProfileDirectory::State::Ready);
        QVERIFY(QFileInfo(profile).isDir());
        names.append(QFileInfo(directory.setAsidePath()).fileName());
        QVERIFY(!directory.setAsidePath().isEmpty());
        directory.close();
        QVERIFY(QDir(profile).removeRecursively());
    }
    QCOMPARE(copiesSetAside(workDir.path()), names.mid(1));
    for (const QString &name : names) {
        QVERIFY(name.startsWith(QLatin1Char('.')));
    }
    QFile newest(QDir(workDir.path()).filePath(names.last()));
    QVERIFY(newest.open(QIODevice::ReadOnly));
    QCOMPARE(newest.readAll(), QByteArray("3"));

    ReplacedFileCleanup::run(workDir.path());
    QCOMPARE(copiesSetAside(workDir.path()), names.mid(1));
    QVERIFY(!WorkingCopyFiles::listing(workDir.path()).contains(kProfile.toUtf8()));
}

void tst_WebProfile::privateToItsUser_data()
{
    QTest::addColumn<bool>("there");
    QTest::newRow("made anew") << false;
    QTest::newRow("there already, open to everyone") << true;
}

// What the pages keep (cookies, their storage) is readable by the till's user alone.
void tst_WebProfile::privateToItsUser()
{
    QFETCH(bool, there);
    QTemporaryDir workDir;
    QVERIFY(workDir.isValid());
    const QString profile = QDir(workDir.path()).filePath(kProfile);
    if (there) {
        QVERIFY(QDir().mkpath(profile));
        QVERIFY(QFile::setPermissions(profile, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                       | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                                       | QFileDevice::ExeOther));
    }
    WebProfileDirectory directory(profile);
    QCOMPARE(directory.state(), WebProfileDirectory::State::Ready);
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(profile).constData(), &status), 0);
    QCOMPARE(status.st_mode & 0777, mode_t(0700));
    directory.close();
}

QTEST_GUILESS_MAIN(tst_WebProfile)
#include "tst_webprofile.moc"
