// How long the shell takes from its process start to the start page's load event, and how much
// memory its whole process tree holds then, next to a bare web view program (built beside this
// benchmark) that opens the same page, measured in the same run on the same display. Chromium in
// app mode is measured too when it is installed.
//
// Each program runs as a user starts it: its own process, copied into a directory of its own (as
// an installed program lies), with its own working directory. The page sends a beacon at its load
// event; the time is taken when the beacon reaches this program's local service. Without a
// DISPLAY the benchmark starts its own virtual X server with a window manager, as a desktop has.
//
//   startup [--runs N] [--page-kb K] [--program PATH]...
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
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kLoadTimeoutMs = 60000;
// Memory is read once the page has settled after its load event.
constexpr int kSettleMs = 1000;

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// A page of about the given size that reports its load event with a beacon.
QByteArray startPage(int kilobytes)
{
    QByteArray page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Start</title>"
                      "<style>body{font:14px sans-serif;margin:2em}p{max-width:60em}</style>"
                      "<script>addEventListener('load',function(){"
                      "navigator.sendBeacon('/loaded?run='+encodeURIComponent(location.hash.slice(1)));});"
                      "</script></head><body><h1>Prodaja</h1>";
    for (int row = 0; page.size() < kilobytes * 1024; ++row) {
        page += "<p>Stavka " + QByteArray::number(row)
                + ": kava s mlijekom, 2 x 2,00 EUR, popust 0,00 EUR, ukupno 4,00 EUR.</p>";
    }
    return page + "</body></html>";
}

struct Figures
{
    std::vector<double> ms;
    std::vector<double> pssMiB;
};

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One kind of program under measurement: how to start it for a run.
struct Contender
{
    QString name;
    QString program;
    std::function<QStringList(const QUrl &page, const QString &workDir)> arguments;
    std::function<void(const QUrl &page, const QString &workDir)> prepare;
    Figures figures;
};

class StartupBench final
{
public:
    StartupBench(int pageKilobytes, QProcessEnvironment environment)
        : environment(std::move(environment))
    {
        service.route(QStringLiteral("/start"), ServiceReply::html(startPage(pageKilobytes)));
        service.route(QStringLiteral("/updates/checkForUpdates"), ServiceReply::json(R"({"version":0,"files":[]})"));
        service.route(QStringLiteral("/loaded"), ServiceReply::html("", 204));
        QObject::connect(&service, &LocalService::requestReceived, &service, [this](const LoggedRequest &request) {
            if (request.path == QLatin1String("/loaded") && request.query == QStringLiteral("run=%1").arg(currentRun))
                loadedAt = Clock::now();
        });
    }

    bool start() { return service.start(); }

    // Starts the contender once, waits for its page's load event, reads its memory and ends it.
    bool run(Contender &contender)
    {
        ++currentRun;
        QTemporaryDir workDir;
        if (!workDir.isValid())
            return false;
        QUrl page = service.url(QStringLiteral("/start"));
        page.setFragment(QString::number(currentRun));
        if (contender.prepare)
            contender.prepare(page, workDir.path());

        QProcess process;
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(workDir.path());
        process.setProgram(contender.program);
        process.setArguments(contender.arguments ? contender.arguments(page, workDir.path()) : QStringList());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        // Its own process group, so that everything it starts ends with it.
        process.setChildProcessModifier([] { ::setpgid(0, 0); });

        loadedAt.reset();
        QEventLoop wait;
        QObject::connect(&service, &LocalService::requestReceived, &wait, [&] {
            if (loadedAt)
                wait.quit();
        });
        QTimer::singleShot(kLoadTimeoutMs, &wait, &QEventLoop::quit);
        const Clock::time_point started = Clock::now();
        process.start();
        if (process.waitForStarted(kLoadTimeoutMs))
            wait.exec();
        bool measured = false;
        if (loadedAt) {
            contender.figures.ms.push_back(std::chrono::duration<double, std::milli>(*loadedAt - started).count());
            QEventLoop settle;
            QTimer::singleShot(kSettleMs, &settle, &QEventLoop::quit);
            settle.exec();
            contender.figures.pssMiB.push_back(ProcessTable::treePssMiB(process.processId()));
            measured = true;
        }
        stop(process);
        return measured;
    }

private:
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
    std::optional<Clock::time_point> loadedAt;
};

// The program copied into a directory of its own, as an installed program lies.
std::optional<QString> installCopy(const QTemporaryDir &root, const QString &program)
{
    const QString target = QDir(root.path()).filePath(QFileInfo(program).fileName());
    if (!QFile::copy(program, target))
        return std::nullopt;
    return target;
}

void report(const Contender &contender, const Contender *floor)
{
    const double ms = median(contender.figures.ms);
    const double pss = median(contender.figures.pssMiB);
    QString line = QStringLiteral("%1: start to load event median %2 ms (worst %3 ms, %4 runs), PSS %5 MiB")
                           .arg(contender.name, -26)
                           .arg(ms, 0, 'f', 0)
                           .arg(contender.figures.ms.empty() ? 0.0 : *std::max_element(contender.figures.ms.begin(), contender.figures.ms.end()), 0, 'f', 0)
                           .arg(contender.figures.ms.size())
                           .arg(pss, 0, 'f', 0);
    if (floor && floor != &contender && !floor->figures.ms.empty())
        line += QStringLiteral("  (%1 x the bare view, %2 MiB more)")
                        .arg(ms / median(floor->figures.ms), 0, 'f', 2)
                        .arg(pss - median(floor->figures.pssMiB), 0, 'f', 0);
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
    options.addOption({QStringLiteral("program"), QStringLiteral("Another build of the shell to measure as well."), QStringLiteral("PATH")});
    options.process(app);
    const int runs = std::max(1, options.value(QStringLiteral("runs")).toInt());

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

    StartupBench bench(options.value(QStringLiteral("page-kb")).toInt(), environment);
    if (!bench.start()) {
        out() << "startup: the local service did not start" << Qt::endl;
        return 1;
    }

    std::vector<Contender> contenders;
    contenders.push_back({QStringLiteral("bare QWebEngineView"), *bare,
                          [](const QUrl &page, const QString &) { return QStringList{page.toString()}; }, {}, {}});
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
                              }, {}});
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
                              }, {}, {}});
    }

    // One unmeasured start of each fills the disk cache; then the contenders take turns, so that
    // a busy moment of the machine does not fall on one of them alone.
    for (Contender &contender : contenders) {
        Contender warmUp = contender;
        bench.run(warmUp);
    }
    for (int run = 0; run < runs; ++run) {
        for (Contender &contender : contenders) {
            if (!bench.run(contender))
                out() << contender.name << ": run " << run + 1 << " did not reach the load event" << Qt::endl;
        }
    }

    out() << "Start-up, process start to the start page's load event (" << options.value(QStringLiteral("page-kb"))
          << " KB page, local service):" << Qt::endl;
    for (const Contender &contender : contenders)
        report(contender, &contenders.front());
    return 0;
}
