// How long the shell takes from its process start to the start page loaded and visible (its load
// event has passed and the page draws a frame on the screen), and how much memory its whole
// process tree holds then, next to a bare web view program (built beside this benchmark) that
// opens the same page, measured in the same run on the same display. Chromium in app mode is
// measured too when it is installed. The shell's update check is answered at once and after a
// delay (a service that is not on loopback); the shell shows its window only once the check has
// ended, so the delay is part of its figure while the bare view has no check at all.
//
// The page loads a style sheet and a script that the service marks cacheable, each answered
// after a delay (a slow link to the service): the shell is measured with a fresh working directory
// each run (nothing cached) and with one whose web profile kept them from an earlier start.
//
// Then the recovery: the shell's page renderer is killed, and the time to the page's load event
// again is shown beside the bare view reloading the same page itself.
//
// Each program runs as a user starts it: its own process, copied into a directory of its own (as
// an installed program lies), with its own working directory. The page sends beacons; the time is
// taken when a beacon reaches this program's local service. Without a DISPLAY the benchmark
// starts its own virtual X server with a window manager, as a desktop has.
//
//   startup [--runs N] [--recovery-runs N] [--page-kb K] [--check-delays MS,MS] [--static-delay MS]
//           [--program PATH]...
//
// --program measures other builds of the shell beside this one (each copied like it).

#include "localservice.h"
#include "support/processtable.h"
#include "support/virtualdisplay.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kLoadTimeoutMs = 60000;
// The shell brings its page back within 5 s; a run that takes longer is reported as failed.
constexpr int kRecoveryTimeoutMs = 15000;
// Memory is read once the page has settled after its load event.
constexpr int kSettleMs = 1000;
// The size of each of the page's two static files.
constexpr int kStaticKilobytes = 200;

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// A page of about the given size that reports its load event, and then the first frame it draws
// once it is both loaded and visible, with beacons. Asked to with "reload" in its address, it
// reloads itself once after its first load, with a beacon just before.
QByteArray startPage(int kilobytes)
{
    QByteArray page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Start</title>"
                      "<style>body{font:14px sans-serif;margin:2em}p{max-width:60em}</style>"
                      "<script>(function(){"
                      "var run=encodeURIComponent(location.hash.slice(1)),loaded=false,ready=false;"
                      "function beacon(what){navigator.sendBeacon('/'+what+'?run='+run);}"
                      "function readyOnce(){if(ready||!loaded||document.visibilityState!=='visible')return;"
                      "ready=true;requestAnimationFrame(function(){beacon('ready');"
                      "if(location.search==='?reload'&&!sessionStorage.getItem('reloaded')){"
                      "sessionStorage.setItem('reloaded','1');setTimeout(function(){beacon('reloading');location.reload();},500);}});}"
                      "addEventListener('load',function(){loaded=true;beacon('loaded');readyOnce();});"
                      "document.addEventListener('visibilitychange',readyOnce);"
                      "})();</script>"
                      "<link rel=\"stylesheet\" href=\"/static/sale.css\"><script src=\"/static/sale.js\"></script>"
                      "</head><body><h1>Prodaja</h1>";
    for (int row = 0; page.size() < kilobytes * 1024; ++row) {
        page += "<p>Stavka " + QByteArray::number(row)
                + ": kava s mlijekom, 2 x 2,00 EUR, popust 0,00 EUR, ukupno 4,00 EUR.</p>";
    }
    return page + "</body></html>";
}

// A static file of the service of about the given size: a style sheet or a script of comments.
QByteArray staticFile(const QByteArray &line, int kilobytes)
{
    QByteArray body;
    while (body.size() < kilobytes * 1024)
        body += line;
    return body;
}

struct Figures
{
    std::vector<double> readyMs;
    std::vector<double> loadEventMs;
    std::vector<double> pssMiB;
    // The shell: when its update check was answered (the request's arrival plus the delay).
    std::vector<double> checkAnsweredMs;
};

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double worst(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

double milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// One kind of program under measurement: how to start it for a run.
struct Contender
{
    QString name;
    QString program;
    std::function<QStringList(const QUrl &page, const QString &workDir)> arguments;
    std::function<void(const QUrl &page, const QString &workDir)> prepare;
    bool isShell = false;
    // By check delay (the bare view and Chromium have no check: one entry, at 0).
    std::map<int, Figures> figures;
    // The shell, check answered at once, started in a working directory whose profile has the
    // static files cached.
    Figures cached;
    std::vector<double> recoveryMs;
};

// The page renderers of a program: the processes two levels or more below it (the web engine's
// zygote starts them) that have no children of their own.
QList<qint64> renderers(qint64 program)
{
    const QList<qint64> tree = ProcessTable::tree(program);
    QList<qint64> found;
    for (const qint64 pid : tree) {
        if (pid == program || ProcessTable::tree(pid).size() > 1)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qint64 parent = line.mid(line.lastIndexOf(')') + 2).split(' ').value(1).toLongLong();
        if (parent != program)
            found.append(pid);
    }
    return found;
}

class StartupBench final
{
public:
    StartupBench(int pageKilobytes, std::chrono::milliseconds staticDelay, QProcessEnvironment environment)
        : environment(std::move(environment))
    {
        service.route(QStringLiteral("/start"), ServiceReply::html(startPage(pageKilobytes)));
        for (const auto &[path, type, line] : {std::tuple{"/static/sale.css", "text/css", "/* stil prodaje */ p{margin:0}\n"},
                                               std::tuple{"/static/sale.js", "text/javascript", "// skripta prodaje\n"}}) {
            ServiceReply reply = ServiceReply::bytes(type, staticFile(line, kStaticKilobytes));
            reply.headers.append({QByteArray("Cache-Control"), QByteArray("public, max-age=86400")});
            reply.delay = staticDelay;
            service.route(QLatin1String(path), reply);
        }
        service.route(QStringLiteral("/updates/checkForUpdates"), [this](const LoggedRequest &) {
            ServiceReply answer = ServiceReply::json(R"({"version":0,"files":[]})");
            answer.delay = checkDelay;
            return answer;
        });
        for (const char *beacon : {"/loaded", "/ready", "/reloading"})
            service.route(QLatin1String(beacon), ServiceReply::html("", 204));
        QObject::connect(&service, &LocalService::requestReceived, &service, [this](const LoggedRequest &request) {
            if (request.query == QStringLiteral("run=%1").arg(currentRun))
                beacons.push_back({request.path, Clock::now()});
            else if (request.path == QLatin1String("/updates/checkForUpdates"))
                beacons.push_back({request.path, Clock::now() + checkDelay});
        });
    }

    bool start() { return service.start(); }

    // Starts the contender once with the check answered after checkDelayMs, waits until its page
    // is loaded and visible, reads its memory and ends it. workDir: a working directory kept from
    // earlier runs, with the figures going to the contender's cached ones; by default a fresh one.
    bool run(Contender &contender, int checkDelayMs, const QString &workDir = {})
    {
        checkDelay = std::chrono::milliseconds(checkDelayMs);
        Started started = launch(contender, QString(), workDir);
        if (!started.process)
            return false;
        QProcess &process = *started.process;
        const std::optional<Clock::time_point> ready = waitFor(QStringLiteral("/ready"), started.at);
        bool measured = false;
        if (ready) {
            Figures &figures = workDir.isEmpty() ? contender.figures[checkDelayMs] : contender.cached;
            figures.readyMs.push_back(milliseconds(*ready - started.at));
            if (const std::optional<Clock::time_point> loaded = first(QStringLiteral("/loaded"), started.at))
                figures.loadEventMs.push_back(milliseconds(*loaded - started.at));
            if (const std::optional<Clock::time_point> answered = first(QStringLiteral("/updates/checkForUpdates"), started.at))
                figures.checkAnsweredMs.push_back(milliseconds(*answered - started.at));
            pause(kSettleMs);
            figures.pssMiB.push_back(ProcessTable::treePssMiB(process.processId()));
            measured = true;
        }
        stop(process);
        return measured;
    }

    // The shell: its page's renderer killed once the page shows, to the page's load event again.
    // The bare view: the page reloading itself, from just before the reload to its load event.
    bool recover(Contender &contender)
    {
        checkDelay = std::chrono::milliseconds(0);
        Started started = launch(contender, contender.isShell ? QString() : QStringLiteral("reload"));
        if (!started.process)
            return false;
        QProcess &process = *started.process;
        std::optional<double> measured;
        if (waitFor(QStringLiteral("/ready"), started.at)) {
            std::optional<Clock::time_point> from;
            if (contender.isShell) {
                pause(kSettleMs);
                const QList<qint64> pids = renderers(process.processId());
                from = Clock::now();
                for (const qint64 pid : pids)
                    ::kill(pid_t(pid), SIGKILL);
                if (pids.isEmpty())
                    from.reset();
            } else {
                from = waitFor(QStringLiteral("/reloading"), started.at);
            }
            if (from) {
                if (const std::optional<Clock::time_point> loaded = waitFor(QStringLiteral("/loaded"), *from, kRecoveryTimeoutMs))
                    measured = milliseconds(*loaded - *from);
            }
        }
        stop(process);
        if (measured)
            contender.recoveryMs.push_back(*measured);
        return measured.has_value();
    }

private:
    struct Started
    {
        std::unique_ptr<QTemporaryDir> workDir;
        std::unique_ptr<QProcess> process;
        Clock::time_point at;
    };

    Started launch(const Contender &contender, const QString &query, const QString &keptWorkDir = {})
    {
        ++currentRun;
        beacons.clear();
        Started started;
        started.workDir = std::make_unique<QTemporaryDir>();
        if (!started.workDir->isValid())
            return {};
        const QString workDir = keptWorkDir.isEmpty() ? started.workDir->path() : keptWorkDir;
        QUrl page = service.url(QStringLiteral("/start"));
        page.setQuery(query);
        page.setFragment(QString::number(currentRun));
        if (contender.prepare)
            contender.prepare(page, workDir);

        started.process = std::make_unique<QProcess>();
        QProcess &process = *started.process;
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(workDir);
        process.setProgram(contender.program);
        process.setArguments(contender.arguments ? contender.arguments(page, workDir) : QStringList());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        // Its own process group, so that everything it starts ends with it.
        process.setChildProcessModifier([] { ::setpgid(0, 0); });
        started.at = Clock::now();
        process.start();
        if (!process.waitForStarted(kLoadTimeoutMs))
            started.process.reset();
        return started;
    }

    // The first beacon of that kind of this run that came at or after since.
    std::optional<Clock::time_point> first(const QString &path, Clock::time_point since) const
    {
        for (const auto &[beaconPath, at] : beacons) {
            if (beaconPath == path && at >= since)
                return at;
        }
        return std::nullopt;
    }

    std::optional<Clock::time_point> waitFor(const QString &path, Clock::time_point since, int timeoutMs = kLoadTimeoutMs)
    {
        QEventLoop wait;
        QObject::connect(&service, &LocalService::requestReceived, &wait, [&] {
            if (first(path, since))
                wait.quit();
        });
        QTimer::singleShot(timeoutMs, &wait, &QEventLoop::quit);
        if (!first(path, since))
            wait.exec();
        return first(path, since);
    }

    static void pause(int ms)
    {
        QEventLoop settle;
        QTimer::singleShot(ms, &settle, &QEventLoop::quit);
        settle.exec();
    }

    static void stop(QProcess &process)
    {
        const pid_t group = pid_t(process.processId());
        if (group > 0)
            ::kill(-group, SIGTERM);
        if (!process.waitForFinished(5000) && group > 0) {
            ::kill(-group, SIGKILL);
            process.waitForFinished(5000);
        }
        // The engine's helper processes end once they notice; the next run starts on a quiet machine.
        if (group > 0) {
            const QDeadlineTimer deadline(5000);
            while (::kill(-group, 0) == 0 && !deadline.hasExpired())
                ::usleep(20000);
            ::kill(-group, SIGKILL);
        }
    }

    LocalService service;
    QProcessEnvironment environment;
    int currentRun = 0;
    std::chrono::milliseconds checkDelay{0};
    std::vector<std::pair<QString, Clock::time_point>> beacons;
};

// The program copied into a directory of its own, as an installed program lies.
std::optional<QString> installCopy(const QTemporaryDir &root, const QString &program)
{
    const QString target = QDir(root.path()).filePath(QFileInfo(program).fileName());
    if (!QFile::copy(program, target))
        return std::nullopt;
    return target;
}

void report(const QString &name, const Figures &figures, const Figures *floor)
{
    const double ms = median(figures.readyMs);
    const double pss = median(figures.pssMiB);
    QString line = QStringLiteral("  %1 loaded and visible: median %2 ms (worst %3 ms, %4 runs); load event %5 ms; PSS %6 MiB")
                           .arg(name, -34)
                           .arg(ms, 0, 'f', 0)
                           .arg(worst(figures.readyMs), 0, 'f', 0)
                           .arg(figures.readyMs.size())
                           .arg(median(figures.loadEventMs), 0, 'f', 0)
                           .arg(pss, 0, 'f', 0);
    if (floor && floor != &figures && !floor->readyMs.empty()) {
        line += QStringLiteral("  (%1 x the bare view, %2 MiB more")
                        .arg(ms / median(floor->readyMs), 0, 'f', 2)
                        .arg(pss - median(floor->pssMiB), 0, 'f', 0);
        // The window shows only once the check has ended: the longer of the two is its floor.
        if (!figures.checkAnsweredMs.empty()) {
            const double answered = median(figures.checkAnsweredMs);
            line += QStringLiteral("; check answered at %1 ms, %2 x the longer of it and the bare view")
                            .arg(answered, 0, 'f', 0)
                            .arg(ms / std::max(answered, median(floor->readyMs)), 0, 'f', 2);
        }
        line += QLatin1Char(')');
    }
    out() << line << Qt::endl;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser options;
    options.addHelpOption();
    options.addOption({QStringLiteral("runs"), QStringLiteral("Measured runs of each program."), QStringLiteral("N"), QStringLiteral("7")});
    options.addOption({QStringLiteral("page-kb"), QStringLiteral("Size of the start page."), QStringLiteral("K"), QStringLiteral("60")});
    options.addOption({QStringLiteral("check-delays"), QStringLiteral("Delays of the update check's answer, in ms."),
                       QStringLiteral("MS,MS"), QStringLiteral("0,300")});
    options.addOption({QStringLiteral("static-delay"), QStringLiteral("Delay of the page's static files, in ms."),
                       QStringLiteral("MS"), QStringLiteral("200")});
    options.addOption({QStringLiteral("recovery-runs"), QStringLiteral("Measured recoveries of each program (default: as many as runs)."),
                       QStringLiteral("N")});
    options.addOption({QStringLiteral("program"), QStringLiteral("Another build of the shell to measure as well."), QStringLiteral("PATH")});
    options.process(app);
    const int runs = std::max(1, options.value(QStringLiteral("runs")).toInt());
    const int recoveryRuns = options.isSet(QStringLiteral("recovery-runs")) ? std::max(0, options.value(QStringLiteral("recovery-runs")).toInt()) : runs;
    std::vector<int> checkDelays;
    for (const QString &delay : options.value(QStringLiteral("check-delays")).split(QLatin1Char(','), Qt::SkipEmptyParts))
        checkDelays.push_back(std::max(0, delay.toInt()));
    if (checkDelays.empty())
        checkDelays.push_back(0);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    std::unique_ptr<VirtualDisplay> virtualDisplay;
    if (environment.value(QStringLiteral("DISPLAY")).isEmpty()) {
        virtualDisplay = std::make_unique<VirtualDisplay>();
        if (!virtualDisplay->error().isEmpty()) {
            out() << "startup: no DISPLAY, and none could be made: " << virtualDisplay->error() << Qt::endl;
            return 1;
        }
        environment.insert(QStringLiteral("DISPLAY"), virtualDisplay->name());
    }
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The web engine refuses its sandbox as root; then neither program has one.
    if (::geteuid() == 0)
        environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));

    QTemporaryDir installRoot;
    const std::optional<QString> bare = installCopy(installRoot, QStringLiteral(TESSARO_BARE_VIEW_PROGRAM));
    QStringList shells;
    const QStringList programs = QStringList{QStringLiteral(TESSARO_SHELL_PROGRAM)} + options.values(QStringLiteral("program"));
    for (int i = 0; i < programs.size(); ++i) {
        // Each copy in a directory of its own, as an installed program lies.
        const QString directory = QDir(installRoot.path()).filePath(QStringLiteral("shell-%1").arg(i));
        QDir().mkpath(directory);
        const QString target = QDir(directory).filePath(QFileInfo(programs.at(i)).fileName());
        if (QFile::copy(programs.at(i), target))
            shells.append(target);
    }
    if (!bare || shells.size() != programs.size()) {
        out() << "startup: cannot copy the programs" << Qt::endl;
        return 1;
    }

    const std::chrono::milliseconds staticDelay(std::max(0, options.value(QStringLiteral("static-delay")).toInt()));
    StartupBench bench(options.value(QStringLiteral("page-kb")).toInt(), staticDelay, environment);
    if (!bench.start()) {
        out() << "startup: the local service did not start" << Qt::endl;
        return 1;
    }

    std::vector<Contender> contenders;
    contenders.push_back({QStringLiteral("bare QWebEngineView"), *bare,
                          [](const QUrl &page, const QString &) { return QStringList{page.toString()}; }, {}, false, {}, {}});
    for (int i = 0; i < shells.size(); ++i) {
        const QString name = i == 0 ? QStringLiteral("tessaro-shell") : QStringLiteral("tessaro-shell (%1)").arg(programs.at(i));
        contenders.push_back({name, shells.at(i), {},
                              [](const QUrl &page, const QString &workDir) {
                                  QFile settings(QDir(workDir).filePath(QStringLiteral("settings.ini")));
                                  if (settings.open(QIODevice::WriteOnly)) {
                                      const QUrl check = page.resolved(QUrl(QStringLiteral("/updates/checkForUpdates?os=")));
                                      settings.write("[General]\nmainUrl=" + page.toString().toUtf8()
                                                     + "\ncheckForNewVersionUrl=" + check.toString().toUtf8() + "\n");
                                  }
                              }, true, {}, {}});
    }
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (!chromium.isEmpty()) {
        contenders.push_back({QStringLiteral("chromium --app"), chromium,
                              [](const QUrl &page, const QString &workDir) {
                                  QStringList arguments{QStringLiteral("--app=") + page.toString(),
                                                        QStringLiteral("--user-data-dir=") + workDir,
                                                        QStringLiteral("--no-first-run"),
                                                        QStringLiteral("--disable-background-networking"),
                                                        QStringLiteral("--disable-component-update"),
                                                        QStringLiteral("--disable-sync")};
                                  if (::geteuid() == 0)
                                      arguments << QStringLiteral("--no-sandbox");
                                  return arguments;
                              }, {}, false, {}, {}});
    }

    // One unmeasured start of each fills the disk cache; then the contenders take turns, so that
    // a busy moment of the machine does not fall on one of them alone. Only the shell has a check
    // whose delay matters.
    for (Contender &contender : contenders) {
        Contender warmUp = contender;
        bench.run(warmUp, 0);
    }
    // The working directory of the shell's starts with a cache: its first start fills the cache.
    QTemporaryDir cachedWorkDir;
    Contender &shell = contenders.at(1);
    {
        Contender warmUp = shell;
        bench.run(warmUp, 0, cachedWorkDir.path());
    }
    for (int run = 0; run < runs; ++run) {
        for (Contender &contender : contenders) {
            for (const int delay : contender.isShell ? checkDelays : std::vector<int>{0}) {
                if (!bench.run(contender, delay))
                    out() << contender.name << ": run " << run + 1 << " did not get its page loaded and visible" << Qt::endl;
            }
        }
        if (!bench.run(shell, 0, cachedWorkDir.path()))
            out() << shell.name << ", cache: run " << run + 1 << " did not get its page loaded and visible" << Qt::endl;
        for (Contender &contender : contenders) {
            if (run >= recoveryRuns || contender.name.startsWith(QLatin1String("chromium")))
                continue;
            if (!bench.recover(contender))
                out() << contender.name << ": run " << run + 1 << " did not load its page again" << Qt::endl;
        }
    }

    const Figures &floor = contenders.front().figures[0];
    out() << "Start-up, process start to the start page loaded and visible (" << options.value(QStringLiteral("page-kb"))
          << " KB page, " << 2 * kStaticKilobytes << " KB of cacheable static files each answered after " << staticDelay.count()
          << " ms, local service):" << Qt::endl;
    for (Contender &contender : contenders) {
        if (!contender.isShell) {
            report(contender.name, contender.figures[0], &floor);
            continue;
        }
        for (const int delay : checkDelays)
            report(QStringLiteral("%1, check answered after %2 ms").arg(contender.name).arg(delay), contender.figures[delay], &floor);
        // The saving is against the uncached start with the check answered at once, when measured.
        if (!contender.cached.readyMs.empty() && !contender.figures[0].readyMs.empty()) {
            report(QStringLiteral("%1, check at once, static files cached").arg(contender.name), contender.cached, &floor);
            out() << QStringLiteral("  %1 with the cache: %2 ms less than without it (median)")
                             .arg(contender.name, -34)
                             .arg(median(contender.figures[0].readyMs) - median(contender.cached.readyMs), 0, 'f', 0)
                  << Qt::endl;
        }
    }
    out() << "Recovery: the shell's page renderer killed to the page's load event again, beside the bare view's own reload:" << Qt::endl;
    const std::vector<double> &bareReload = contenders.front().recoveryMs;
    for (const Contender &contender : contenders) {
        if (contender.recoveryMs.empty())
            continue;
        QString line = QStringLiteral("  %1 %2: median %3 ms (worst %4 ms, %5 runs)")
                               .arg(contender.name, -34)
                               .arg(contender.isShell ? QStringLiteral("recovery") : QStringLiteral("reload  "))
                               .arg(median(contender.recoveryMs), 0, 'f', 0)
                               .arg(worst(contender.recoveryMs), 0, 'f', 0)
                               .arg(contender.recoveryMs.size());
        if (contender.isShell && !bareReload.empty())
            line += QStringLiteral("  (%1 x the bare view's reload)").arg(median(contender.recoveryMs) / median(bareReload), 0, 'f', 2);
        out() << line << Qt::endl;
    }
    return 0;
}
