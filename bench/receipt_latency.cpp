// How long the real program takes to output a receipt, and how much memory it holds while doing
// it. tessaro-shell runs as its own process, in a working directory of its own, against a service
// of this benchmark whose receipt page reloads itself once the receipt is out. Each receipt is
// timed from the page's load event (a beacon the page sends, timestamped here as it arrives) to
// - serial mode: the last byte on a pseudo-terminal (1 KiB and 64 KiB receipts), beside the floor
//   of a small program of this benchmark writing the same bytes to the same pseudo-terminal;
// - printer mode: the job's document in the private scheduler's spool (an HTML receipt on the
//   80 mm roll queue), beside the floor of submitting the same PDF to the same queue with libcups:
//   the first receipt after the program has started (its start page waits a moment, as an
//   operator signing in does, then goes to the sale), and the first 200; and the PSS of the
//   program's whole process tree after 20 and after all receipts, beside the same program loading
//   the same page as often without outputting a receipt.
// - input: on an X display of its own (or DISPLAY), the time from a key pressed (xdotool) to the
//   page's key handler (a beacon), while a serial receipt is stalled on a pseudo-terminal that
//   takes no byte, beside the same page with no receipt.
//
//   receipt_latency [--program PATH] [--html-receipts N] [--serial-runs N] [--keys N]
//                   [--only serial|html|input]
//
// The program runs with the environment given (QT_QPA_PLATFORM=offscreen, or a display). Printer
// mode needs the private scheduler of the tests (CUPS_SERVER and TESSARO_TEST_CUPS_DIR, see
// tests/support/private-cups).

#include "support/cupsjobs.h"
#include "support/processtable.h"
#include "support/ptypair.h"
#include "support/virtualdisplay.h"

#include <QAbstractHttpServer>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <memory>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <cups/cups.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kReceiptTimeout = std::chrono::seconds(30);
constexpr char kFloorWriter[] = "--write-floor";

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

QString figures(std::vector<double> ms)
{
    if (ms.empty())
        return QStringLiteral("no figures");
    std::sort(ms.begin(), ms.end());
    const size_t n = ms.size();
    const double median = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
    return QStringLiteral("median %1 ms, worst %2 ms (%3 receipts)")
            .arg(median, 0, 'f', 1).arg(ms.back(), 0, 'f', 1).arg(n);
}

// Runs events until done() holds or the time is up.
bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout = kReceiptTimeout)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.hasExpired(timeout.count()))
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
    }
    return true;
}

// The service the program talks to: the start page, which goes to the sale when told; the receipt
// page, the beacon of its load event and of each key pressed in it, the hold that keeps it from
// reloading until the receipt is out; and the update check ("no update").
class BenchService final : public QAbstractHttpServer
{
public:
    QByteArray page;
    std::vector<Clock::time_point> loads;
    std::vector<Clock::time_point> keys;
    bool started = false;
    quint16 port = 0;

    bool start()
    {
        port = listen(QHostAddress::LocalHost, 0);
        return port != 0;
    }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path);
    }
    // Lets the page reload.
    void release()
    {
        if (held) {
            held->write(QByteArray("next"), "text/plain");
            held.reset();
        }
    }
    bool isHolding() const { return held.has_value(); }
    // Lets the start page go on to the sale.
    void go()
    {
        if (startHeld) {
            startHeld->write(QByteArray("go"), "text/plain");
            startHeld.reset();
        }
    }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        const QString path = request.url().path();
        QHttpServerResponder responder = makeResponder(request, socket);
        if (path == QLatin1String("/loaded")) {
            loads.push_back(Clock::now());
            responder.write(QHttpServerResponder::StatusCode::NoContent);
        } else if (path == QLatin1String("/key")) {
            keys.push_back(Clock::now());
            responder.write(QHttpServerResponder::StatusCode::NoContent);
        } else if (path == QLatin1String("/start")) {
            responder.write(QByteArray("<!DOCTYPE html><html><body><p>Prijava</p><script>"
                                       "window.addEventListener('load', function () {"
                                       "  navigator.sendBeacon('/started');"
                                       "  fetch('/go', {cache: 'no-store'}).then(function () { location.href = '/sale'; });"
                                       "});</script></body></html>"),
                            "text/html; charset=utf-8");
        } else if (path == QLatin1String("/started")) {
            started = true;
            responder.write(QHttpServerResponder::StatusCode::NoContent);
        } else if (path == QLatin1String("/go")) {
            startHeld.emplace(std::move(responder));
        } else if (path == QLatin1String("/next")) {
            held.emplace(std::move(responder));
        } else if (path == QLatin1String("/sale")) {
            responder.write(page, "text/html; charset=utf-8");
        } else if (path == QLatin1String("/updates/checkForUpdates")) {
            responder.write(QByteArray(R"({"version":0,"files":[]})"), "application/json");
        } else {
            responder.write(QHttpServerResponder::StatusCode::NotFound);
        }
        return true;
    }
    void missingHandler(const QHttpServerRequest &, QTcpSocket *) override {}

private:
    std::optional<QHttpServerResponder> held;
    std::optional<QHttpServerResponder> startHeld;
};

// A page whose receipt element holds receipt; at its load event it sends the beacon, then waits
// for the service's word and reloads.
QByteArray salePage(const char *element, const QString &receipt)
{
    return QByteArray("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Prodaja</title></head><body>"
                      "<input type=\"hidden\" id=\"IsShell\" value=\"false\"><textarea id=\"")
            + element + "\">" + receipt.toHtmlEscaped().toUtf8() + "</textarea><script>"
              "window.addEventListener('keydown', function () { navigator.sendBeacon('/key'); });"
              "window.addEventListener('load', function () {"
              "  navigator.sendBeacon('/loaded');"
              "  fetch('/next', {cache: 'no-store'}).then(function () { location.reload(); });"
              "});</script></body></html>";
}

QString textReceipt(int size)
{
    QString text;
    while (text.size() < size)
        text += QStringLiteral("Caf\u00e9 cr\u00e8me            1 x 2,50\n");
    text.truncate(size);
    return text;
}

const QString kHtmlReceipt = QStringLiteral(
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>"
        "body{font:11pt sans-serif;margin:4mm;width:72mm}h1{font-size:16pt;text-align:center;margin:0 0 2mm}"
        "table{width:100%;border-collapse:collapse}td.amount{text-align:right}"
        "tr.total td{border-top:1px solid #000;font-weight:bold}</style></head><body>"
        "<h1>Caf\u00e9 Tessaro</h1><p>Ra\u010dun 1002 \u00b7 Zagreb</p><table>"
        "<tr><td>Kava s mlijekom</td><td class=\"amount\">2 \u00d7 2,00</td></tr>"
        "<tr><td>Kroasan</td><td class=\"amount\">1 \u00d7 1,80</td></tr>"
        "<tr class=\"total\"><td>Ukupno</td><td class=\"amount\">5,80 \u20ac</td></tr>"
        "</table><p>Hvala i dovi\u0111enja!</p></body></html>");

// Watches the scheduler's spool from a thread of its own and notes when each job's document
// lands there.
class SpoolWatch final
{
public:
    explicit SpoolWatch(const QString &spool)
    {
        descriptor = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (descriptor < 0 || inotify_add_watch(descriptor, QFile::encodeName(spool).constData(),
                                                IN_CLOSE_WRITE | IN_MOVED_TO) < 0)
            return;
        watching = std::thread([this] {
            alignas(inotify_event) char buffer[8192];
            while (!stopping) {
                pollfd ready{descriptor, POLLIN, 0};
                if (::poll(&ready, 1, 20) <= 0)
                    continue;
                const auto now = Clock::now();
                const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
                for (ssize_t at = 0; at < count;) {
                    const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                    const QByteArray name(event->len ? event->name : "");
                    // Documents are d<job>-<number>.
                    if (name.startsWith('d')) {
                        const int job = name.mid(1, name.indexOf('-') - 1).toInt();
                        const std::lock_guard<std::mutex> guard(lock);
                        if (job > 0 && !arrivals.contains(job))
                            arrivals.insert(job, now);
                    }
                    at += qsizetype(sizeof(inotify_event) + event->len);
                }
            }
        });
    }
    ~SpoolWatch()
    {
        stopping = true;
        if (watching.joinable())
            watching.join();
        if (descriptor >= 0)
            ::close(descriptor);
    }
    bool isWatching() const { return watching.joinable(); }
    // When the document of job arrived, if it has.
    std::optional<Clock::time_point> arrivalOf(int job) const
    {
        const std::lock_guard<std::mutex> guard(lock);
        const auto it = arrivals.constFind(job);
        return it == arrivals.cend() ? std::nullopt : std::optional(it.value());
    }
    // The first document after afterJob to arrive, and when.
    std::optional<std::pair<int, Clock::time_point>> firstAfter(int afterJob) const
    {
        const std::lock_guard<std::mutex> guard(lock);
        for (auto it = arrivals.cbegin(); it != arrivals.cend(); ++it) {
            if (it.key() > afterJob)
                return std::pair{it.key(), it.value()};
        }
        return std::nullopt;
    }

private:
    int descriptor = -1;
    std::atomic<bool> stopping{false};
    std::thread watching;
    mutable std::mutex lock;
    QMap<int, Clock::time_point> arrivals;
};

// The program under test in a working directory of its own.
struct Program
{
    QTemporaryDir directory;
    QProcess process;

    bool start(const QString &path, BenchService &service, bool serial, const QString &port,
               const QString &startPage = QStringLiteral("/sale"),
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        if (!directory.isValid())
            return false;
        {
            QSettings settings(directory.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
            settings.setValue(QStringLiteral("mainUrl"), service.url(startPage));
            settings.setValue(QStringLiteral("checkForNewVersionUrl"), service.url(QStringLiteral("/updates/checkForUpdates?os=")));
            settings.setValue(QStringLiteral("useSerialPort"), serial);
            settings.setValue(QStringLiteral("printerPort"), port);
        }
        process.setWorkingDirectory(directory.path());
        process.setProcessEnvironment(environment);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(path, {});
        return process.waitForStarted(10000);
    }
    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(10000))
                process.kill();
            process.waitForFinished(5000);
        }
    }
};

// The floor: a process of this benchmark, ready and waiting, writes the bytes to the terminal
// when told; timed from the word to the last byte.
std::optional<double> floorWrite(const PtyPair &printer, const QString &bytesFile, qsizetype size)
{
    QProcess writer;
    writer.start(QCoreApplication::applicationFilePath(),
                 {QLatin1String(kFloorWriter), printer.slavePath(), bytesFile});
    if (!writer.waitForReadyRead(10000))
        return std::nullopt;
    writer.readAll();
    const_cast<PtyPair &>(printer).clear();
    const auto go = Clock::now();
    writer.write("g");
    writer.waitForBytesWritten(1000);
    if (!writer.waitForFinished(30000) || writer.exitCode() != 0)
        return std::nullopt;
    // The terminal's reader may still be taking the last bytes.
    if (!waitUntil([&] { return printer.received().size() >= size; }, std::chrono::milliseconds(5000)))
        return std::nullopt;
    return msBetween(go, printer.lastArrival());
}

int writeFloor(const QString &device, const QString &bytesFile)
{
    QFile file(bytesFile);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray bytes = file.readAll();
    [[maybe_unused]] const ssize_t ready = ::write(STDOUT_FILENO, "r", 1);
    char go = 0;
    if (::read(STDIN_FILENO, &go, 1) != 1)
        return 1;
    const int descriptor = ::open(QFile::encodeName(device).constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return 1;
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t count = ::write(descriptor, bytes.constData() + done, size_t(bytes.size() - done));
        if (count <= 0)
            return 1;
        done += count;
    }
    ::tcdrain(descriptor);
    ::close(descriptor);
    return 0;
}

void serialFigures(const QString &program, int runs)
{
    PtyPair printer;
    BenchService service;
    if (!printer.isOpen() || !service.start()) {
        out() << "serial: cannot set up the pseudo-terminal and the service\n";
        return;
    }
    for (const int size : {1024, 64 * 1024}) {
        const QString receipt = textReceipt(size);
        const QByteArray bytes = receipt.toLatin1();
        QTemporaryDir scratch;
        const QString bytesFile = scratch.filePath(QStringLiteral("receipt.bin"));
        QFile file(bytesFile);
        if (!scratch.isValid() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            out() << "serial: cannot write the floor's bytes\n";
            return;
        }
        file.close();
        const int count = size > 1024 ? std::max(runs / 3, 5) : runs;

        std::vector<double> floor;
        for (int run = 0; run < count; ++run) {
            if (const auto ms = floorWrite(printer, bytesFile, size))
                floor.push_back(*ms);
        }

        service.page = salePage("PrintInvoiceData", receipt);
        service.loads.clear();
        printer.clear();
        Program shell;
        if (!shell.start(program, service, true, printer.slavePath())) {
            out() << "serial: the program did not start\n";
            return;
        }
        std::vector<double> latency;
        for (int receiptIndex = 0; receiptIndex < count; ++receiptIndex) {
            const auto done = waitUntil([&] {
                return service.loads.size() > size_t(receiptIndex) && service.isHolding()
                        && printer.received().size() >= size;
            });
            if (!done) {
                out() << "serial: receipt " << receiptIndex + 1 << " did not arrive\n";
                break;
            }
            latency.push_back(msBetween(service.loads.at(size_t(receiptIndex)), printer.lastArrival()));
            // The program closes the port after its last byte; then the page may go on.
            waitUntil([] { return false; }, std::chrono::milliseconds(20));
            printer.clear();
            service.release();
        }
        out() << QStringLiteral("serial %1 KiB, page load to last byte on the port: %2\n")
                         .arg(size / 1024).arg(figures(latency))
              << QStringLiteral("serial %1 KiB, floor (writing the same bytes to the same port): %2\n")
                         .arg(size / 1024).arg(figures(floor));
        out().flush();
    }
}

// Submits pdf to queue with libcups; the time to its document in the spool.
std::optional<double> submitFloor(const QByteArray &pdf, const QString &queue, const SpoolWatch &spool)
{
    const QByteArray name = queue.toUtf8();
    const auto start = Clock::now();
    const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, name.constData(), "Racun", 0, nullptr);
    if (job <= 0)
        return std::nullopt;
    cupsStartDocument(CUPS_HTTP_DEFAULT, name.constData(), job, "Racun", CUPS_FORMAT_PDF, 1);
    cupsWriteRequestData(CUPS_HTTP_DEFAULT, pdf.constData(), size_t(pdf.size()));
    cupsFinishDocument(CUPS_HTTP_DEFAULT, name.constData());
    std::optional<Clock::time_point> arrived;
    if (!waitUntil([&] { return (arrived = spool.arrivalOf(job)).has_value(); }))
        return std::nullopt;
    return msBetween(start, *arrived);
}

// The memory floor of the HTML figures: the same program loading the same sale page as often, at
// the same pace, in serial mode with no port, so that it outputs nothing. What the page's own
// reloads cost the program is left of the HTML figures' growth.
void memoryFloor(const QString &program, int loads)
{
    BenchService service;
    if (!service.start()) {
        out() << "html, memory floor: cannot start the service\n";
        return;
    }
    service.page = salePage("PrintInvoiceDataHTML", kHtmlReceipt);
    Program shell;
    if (!shell.start(program, service, true, QString())) {
        out() << "html, memory floor: the program did not start\n";
        return;
    }
    double pssEarly = 0;
    for (int load = 0; load < loads; ++load) {
        if (!waitUntil([&] { return service.loads.size() > size_t(load) && service.isHolding(); })) {
            out() << "html, memory floor: load " << load + 1 << " did not end\n";
            break;
        }
        if (load + 1 == 20)
            pssEarly = ProcessTable::treePssMiB(shell.process.processId());
        waitUntil([] { return false; }, std::chrono::milliseconds(100));
        service.release();
    }
    out() << QStringLiteral("html, floor (the same page loaded as often, no receipt output): PSS %1 MiB after 20 loads, "
                            "%2 MiB after %3\n")
                     .arg(pssEarly, 0, 'f', 1).arg(ProcessTable::treePssMiB(shell.process.processId()), 0, 'f', 1)
                     .arg(service.loads.size());
    out().flush();
}

void htmlFigures(const QString &program, int receipts)
{
    if (!CupsJobs::available()) {
        out() << "html: skipped, " << CupsJobs::unavailableReason() << '\n';
        return;
    }
    const QString queue = QStringLiteral("TessaroRoll");
    SpoolWatch spool(QDir(qEnvironmentVariable("TESSARO_TEST_CUPS_DIR")).filePath(QStringLiteral("spool")));
    BenchService service;
    if (!spool.isWatching() || !service.start()) {
        out() << "html: cannot watch the spool or start the service\n";
        return;
    }
    service.page = salePage("PrintInvoiceDataHTML", kHtmlReceipt);
    Program shell;
    if (!shell.start(program, service, false, queue, QStringLiteral("/start"))) {
        out() << "html: the program did not start\n";
        return;
    }
    // The start page has loaded; a moment later, as an operator signs in, the first sale.
    if (!waitUntil([&] { return service.started; })) {
        out() << "html: the start page did not load\n";
        return;
    }
    waitUntil([] { return false; }, std::chrono::milliseconds(1500));
    service.go();

    constexpr int kTimed = 200;
    std::vector<double> latency;
    double pssEarly = 0;
    int firstJob = 0;
    // The watch began with this run: every document it sees is one of the program's.
    int lastJob = 0;
    for (int receiptIndex = 0; receiptIndex < receipts; ++receiptIndex) {
        std::optional<std::pair<int, Clock::time_point>> arrived;
        const bool done = waitUntil([&] {
            return service.loads.size() > size_t(receiptIndex) && service.isHolding()
                    && (arrived = spool.firstAfter(lastJob)).has_value();
        });
        if (!done) {
            out() << "html: receipt " << receiptIndex + 1 << " did not reach the spool\n";
            break;
        }
        lastJob = arrived->first;
        if (!firstJob)
            firstJob = lastJob;
        if (receiptIndex < kTimed)
            latency.push_back(msBetween(service.loads.at(size_t(receiptIndex)), arrived->second));
        if (receiptIndex + 1 == 20)
            pssEarly = ProcessTable::treePssMiB(shell.process.processId());
        // The printer finishes the job (the queue's filter runs) before the next sale.
        waitUntil([] { return false; }, std::chrono::milliseconds(100));
        service.release();
    }
    const double pssLate = ProcessTable::treePssMiB(shell.process.processId());
    if (!latency.empty())
        out() << QStringLiteral("html on %1, the first receipt after start, page load to job document in the spool: %2 ms\n")
                         .arg(queue).arg(latency.front(), 0, 'f', 1);
    out() << QStringLiteral("html on %1, page load to job document in the spool: %2\n").arg(queue, figures(latency));
    out() << QStringLiteral("html, PSS of the program's process tree: %1 MiB after 20 receipts, %2 MiB after %3\n")
                     .arg(pssEarly, 0, 'f', 1).arg(pssLate, 0, 'f', 1).arg(service.loads.size());
    out().flush();
    memoryFloor(program, int(service.loads.size()));

    // The floor: the program's own first PDF, submitted again the same way.
    const QByteArray pdf = CupsJobs::document(firstJob);
    std::vector<double> floor;
    for (int run = 0; run < 50 && !pdf.isEmpty(); ++run) {
        if (const auto ms = submitFloor(pdf, queue, spool))
            floor.push_back(*ms);
        waitUntil([] { return false; }, std::chrono::milliseconds(100));
    }
    out() << QStringLiteral("html, floor (the same PDF submitted with libcups to the same queue): %1 (%2 bytes)\n")
                     .arg(figures(floor)).arg(pdf.size());
}

// The time from each key pressed on the display to the page's key handler, for count keys, a few
// hundred milliseconds apart; with stalled, while each page's receipt (256 KiB) waits on a
// pseudo-terminal that takes nothing. A stall lasts the port's limit for a pause (5 s): the keys
// are pressed within the first 4 s of each, and the page goes on to the next.
std::vector<double> keyDelays(const QString &program, const VirtualDisplay *display,
                              const QProcessEnvironment &environment, bool stalled, int count)
{
    std::vector<double> delays;
    const int stuck = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (stuck < 0 || ::grantpt(stuck) != 0 || ::unlockpt(stuck) != 0) {
        out() << "input: no pseudo-terminal\n";
        return delays;
    }
    BenchService service;
    if (!service.start()) {
        ::close(stuck);
        return delays;
    }
    service.page = salePage("PrintInvoiceData", stalled ? textReceipt(256 * 1024) : QString());
    Program shell;
    if (!shell.start(program, service, true, QString::fromLocal8Bit(::ptsname(stuck)), QStringLiteral("/sale"), environment)) {
        out() << "input: the program did not start\n";
        ::close(stuck);
        return delays;
    }
    const QString name = environment.value(QStringLiteral("DISPLAY"));
    QProcessEnvironment tools = QProcessEnvironment::systemEnvironment();
    tools.insert(QStringLiteral("DISPLAY"), name);
    const auto xdotool = [&](const QStringList &arguments) {
        QProcess tool;
        tool.setProcessEnvironment(tools);
        tool.start(QStringLiteral("xdotool"), arguments);
        return tool.waitForFinished(10000) && tool.exitCode() == 0;
    };

    for (int page = 0; int(delays.size()) < count; ++page) {
        if (!waitUntil([&] { return service.loads.size() > size_t(page) && service.isHolding(); })) {
            out() << "input: the page did not load\n";
            break;
        }
        if (page == 0) {
            // The keys go to the page: the window is found, activated and clicked into. The start
            // page loads behind the update check, so the window may show a moment after it loaded.
            QString window;
            waitUntil([&] {
                QProcess search;
                search.setProcessEnvironment(tools);
                search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                          QStringLiteral("--name"), QStringLiteral("Halvik Tessaro")});
                search.waitForFinished(10000);
                window = QString::fromLatin1(search.readAllStandardOutput()).section(u'\n', 0, 0).trimmed();
                return !window.isEmpty();
            }, std::chrono::milliseconds(10000));
            if (window.isEmpty() || !xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window})
                || !(display ? display->click(window, 300, 300)
                             : xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                                        QStringLiteral("300"), QStringLiteral("300"), QStringLiteral("click"), QStringLiteral("1")}))) {
                out() << "input: the window was not found on the display\n";
                break;
            }
        }
        const auto loaded = service.loads.at(size_t(page));
        waitUntil([] { return false; }, std::chrono::milliseconds(300));
        while (int(delays.size()) < count && Clock::now() - loaded < std::chrono::milliseconds(4000)) {
            const size_t before = service.keys.size();
            const auto pressed = Clock::now();
            xdotool({QStringLiteral("key"), QStringLiteral("x")});
            if (!waitUntil([&] { return service.keys.size() > before; }, std::chrono::milliseconds(5000))) {
                out() << "input: a key did not reach the page\n";
                break;
            }
            delays.push_back(msBetween(pressed, service.keys.at(before)));
            waitUntil([] { return false; }, std::chrono::milliseconds(250));
        }
        // The stall ends with the port's limit; then the next page.
        waitUntil([] { return false; }, std::chrono::milliseconds(stalled ? 1500 : 0));
        service.release();
    }
    ::close(stuck);
    return delays;
}

void inputFigures(const QString &program, int keys)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    std::unique_ptr<VirtualDisplay> display;
    if (environment.value(QStringLiteral("DISPLAY")).isEmpty()) {
        display = std::make_unique<VirtualDisplay>();
        if (!display->error().isEmpty()) {
            out() << "input: no DISPLAY, and none could be made: " << display->error() << '\n';
            return;
        }
        environment.insert(QStringLiteral("DISPLAY"), display->name());
    }
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    out() << QStringLiteral("input, key pressed to the page's key handler, a serial receipt stalled on its port: %1\n")
                     .arg(figures(keyDelays(program, display.get(), environment, true, keys)));
    out() << QStringLiteral("input, the same with no receipt: %1\n")
                     .arg(figures(keyDelays(program, display.get(), environment, false, keys)));
    out().flush();
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 4 && qstrcmp(argv[1], kFloorWriter) == 0)
        return writeFloor(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));

    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption programOption(QStringLiteral("program"), QStringLiteral("The program to measure."),
                                           QStringLiteral("path"), QStringLiteral(TESSARO_SHELL_PROGRAM));
    const QCommandLineOption htmlOption(QStringLiteral("html-receipts"), QStringLiteral("HTML receipts in a row (1000)."),
                                        QStringLiteral("count"), QStringLiteral("1000"));
    const QCommandLineOption serialOption(QStringLiteral("serial-runs"), QStringLiteral("1 KiB serial receipts (100)."),
                                          QStringLiteral("count"), QStringLiteral("100"));
    const QCommandLineOption keysOption(QStringLiteral("keys"), QStringLiteral("Keys timed, each way (30)."),
                                        QStringLiteral("count"), QStringLiteral("30"));
    const QCommandLineOption onlyOption(QStringLiteral("only"), QStringLiteral("serial, html or input."), QStringLiteral("road"));
    parser.addOptions({programOption, htmlOption, serialOption, keysOption, onlyOption});
    parser.process(app);

    const QString program = parser.value(programOption);
    out() << "program: " << program << '\n';
    const QString only = parser.value(onlyOption);
    if (only.isEmpty() || only == QLatin1String("serial"))
        serialFigures(program, std::max(parser.value(serialOption).toInt(), 1));
    if (only.isEmpty() || only == QLatin1String("html"))
        htmlFigures(program, std::max(parser.value(htmlOption).toInt(), 1));
    if (only.isEmpty() || only == QLatin1String("input"))
        inputFigures(program, std::max(parser.value(keysOption).toInt(), 1));
    return 0;
}
