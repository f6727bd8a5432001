// Installs an update of three large files, each with its SHA256 sum, from the demo service (a
// process of its own) and prints the wall time and the peak resident memory of the install, next
// to the floor measured in the same run: curl fetching the same three files to disk side by side,
// then hashing them (sha256sum, and OpenSSL, which the install uses). The install's target is at
// most 1.5 times curl plus OpenSSL's hashing. Usage: update_install [--sizes MiB,MiB,...]
// (default 8,64).

#include "update/updateinstaller.h"
#include "update/updatemanifest.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextStream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

extern char **environ;

namespace {

constexpr int kFiles = 3;
constexpr qint64 kMiB = 1024 * 1024;

QTextStream out(stdout);

// A /proc/self/status field in KiB, e.g. "VmHWM".
qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(QByteArray(field) + ':'))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Resets the peak resident size to the current one (Linux 4.0 and later).
bool resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// Writes size bytes of random data, one MiB at a time, so that making the files does not raise
// this process's memory.
bool writeRandomFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    std::vector<quint32> block(kMiB / sizeof(quint32));
    for (qint64 written = 0; written < size; written += kMiB) {
        QRandomGenerator::global()->fillRange(block.data(), qsizetype(block.size()));
        if (file.write(reinterpret_cast<const char *>(block.data()), kMiB) != kMiB)
            return false;
    }
    return true;
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QByteArray get(QNetworkAccessManager &manager, const QUrl &url)
{
    QNetworkReply *reply = manager.get(QNetworkRequest(url));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray body = reply->readAll();
    delete reply;
    return body;
}

struct ChildRun
{
    bool ok = false;
    double seconds = 0;
    long peakKiB = 0;
};

// VmHWM of another process in KiB, or -1 once it has gone.
long peakOf(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Runs a program to its end, its output discarded, and measures it alone: wall time and its own
// peak resident size. The peak is read from /proc while it runs, because the kernel's figure for
// a child also counts the parent's memory at the moment the child was started.
ChildRun runChild(const QStringList &arguments, const QString &workingDirectory)
{
    std::vector<QByteArray> storage;
    for (const QString &argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    const QString previous = QDir::currentPath();
    QDir::setCurrent(workingDirectory);
    ChildRun run;
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    QDir::setCurrent(previous);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            break;
        if (ended < 0)
            return run;
        run.peakKiB = std::max(run.peakKiB, peakOf(pid));
        usleep(2000);
    }
    run.seconds = clock.nsecsElapsed() / 1e9;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

bool benchmark(int sizeMiB)
{
    QTemporaryDir work;
    if (!work.isValid())
        return false;
    const QDir root(work.path());
    root.mkpath(QStringLiteral("offer/plugins"));
    root.mkpath(QStringLiteral("installed"));
    root.mkpath(QStringLiteral("curl"));
    const QStringList names{QStringLiteral("tessaro-shell"), QStringLiteral("libtessaro.so"), QStringLiteral("plugins/resources.pak")};
    for (const QString &name : names) {
        if (!writeRandomFile(root.filePath(QStringLiteral("offer/") + name), sizeMiB * kMiB))
            return false;
    }

    const quint16 port = freePort();
    QProcess service;
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.start(QStringLiteral(TESSARO_DEMO_SERVICE),
                  {QStringLiteral("--port"), QString::number(port), QStringLiteral("--update-dir"),
                   root.filePath(QStringLiteral("offer")), QStringLiteral("--update-version"), QStringLiteral("2")});
    if (!service.waitForStarted() || !service.waitForReadyRead(30000)) {
        out << "the demo service did not start" << Qt::endl;
        return false;
    }

    QNetworkAccessManager manager;
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    const UpdateManifest manifest = UpdateManifest::read(
            QString::fromLatin1(get(manager, QUrl(base + QStringLiteral("/updates/checkForUpdates?os=1")))));
    if (manifest.files.size() != kFiles) {
        out << "the demo service offered " << manifest.files.size() << " files" << Qt::endl;
        return false;
    }

    // The install, measured on its own.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(root.filePath(QStringLiteral("installed")));
    const qint64 before = statusKiB("VmRSS");
    const bool peakReset = resetPeak();
    UpdateInstaller installer(&manager, manifest.files, manifest.version, false);
    QEventLoop loop;
    Result<> installed = Failure{QStringLiteral("not finished")};
    QObject::connect(&installer, &UpdateInstaller::finished, &loop, [&](const Result<> &result) {
        installed = result;
        loop.quit();
    });
    QElapsedTimer clock;
    clock.start();
    installer.start();
    loop.exec();
    const double installSeconds = clock.nsecsElapsed() / 1e9;
    const qint64 peak = statusKiB("VmHWM");
    QDir::setCurrent(previous);
    if (!installed) {
        out << "install failed: " << installed.error() << Qt::endl;
        return false;
    }

    // curl fetching the same three files side by side, then the files hashed.
    QStringList curl{QStringLiteral("curl"), QStringLiteral("--silent"), QStringLiteral("--fail"), QStringLiteral("--parallel")};
    QStringList fetched;
    for (int i = 0; i < kFiles; ++i) {
        fetched << QStringLiteral("file%1").arg(i);
        curl << QStringLiteral("-o") << fetched.last() << manifest.files.at(i).downloadUrl;
    }
    const ChildRun curlRun = runChild(curl, root.filePath(QStringLiteral("curl")));
    const ChildRun sha256sumRun = runChild(QStringList{QStringLiteral("sha256sum")} + fetched, root.filePath(QStringLiteral("curl")));
    const ChildRun opensslRun = runChild(QStringList{QStringLiteral("openssl"), QStringLiteral("dgst"), QStringLiteral("-sha256")} + fetched,
                                         root.filePath(QStringLiteral("curl")));

    service.kill();
    service.waitForFinished();

    const double megabytes = double(kFiles) * sizeMiB;
    out << QStringLiteral("%1 x %2 MiB").arg(kFiles).arg(sizeMiB) << Qt::endl;
    out << QStringLiteral("  install:   %1 s (%2 MiB/s), peak RSS %3 MiB, %4 MiB above the %5 MiB before it%6")
                   .arg(installSeconds, 0, 'f', 2)
                   .arg(megabytes / installSeconds, 0, 'f', 0)
                   .arg(peak / 1024.0, 0, 'f', 1)
                   .arg((peak - before) / 1024.0, 0, 'f', 1)
                   .arg(before / 1024.0, 0, 'f', 1)
                   .arg(peakReset ? QString() : QStringLiteral(" (peak not reset: since process start)"))
        << Qt::endl;
    const auto figure = [&](const char *name, const ChildRun &run) {
        if (run.ok) {
            out << QStringLiteral("  %1 %2 s (%3 MiB/s), peak RSS %4 MiB")
                           .arg(QLatin1String(name), -10)
                           .arg(run.seconds, 0, 'f', 2)
                           .arg(megabytes / run.seconds, 0, 'f', 0)
                           .arg(run.peakKiB / 1024.0, 0, 'f', 1)
                << Qt::endl;
        } else {
            out << "  " << name << " failed or not installed" << Qt::endl;
        }
    };
    figure("curl:", curlRun);
    figure("sha256sum:", sha256sumRun);
    figure("openssl:", opensslRun);
    if (curlRun.ok && opensslRun.ok) {
        out << QStringLiteral("  install / (curl + openssl) = %1 (target at most 1.5)")
                       .arg(installSeconds / (curlRun.seconds + opensslRun.seconds), 0, 'f', 2)
            << Qt::endl;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The installer's one line per file would break up the figures.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false\ntessaro.update.debug=false"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Update install benchmark: three files from the demo service."));
    parser.addHelpOption();
    const QCommandLineOption sizesOption(QStringLiteral("sizes"), QStringLiteral("File sizes in MiB, comma-separated."),
                                         QStringLiteral("list"), QStringLiteral("8,64"));
    parser.addOption(sizesOption);
    parser.process(app);

    for (const QString &size : parser.value(sizesOption).split(QLatin1Char(','))) {
        bool ok = false;
        const int mib = size.toInt(&ok);
        if (!ok || mib <= 0 || !benchmark(mib))
            return 1;
    }
    return 0;
}
