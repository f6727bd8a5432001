// How fast the real program gets a page's print job to a network printer, whether one stalled
// printer holds up the others, and what many jobs cost it in memory and on the disk.
// tessaro-shell runs as its own process, in a working directory of its own, against a service of
// this benchmark; its outputs are network printers of this benchmark on 127.0.0.1 (a thread of
// their own takes each connection and notes when its first byte arrives). Every job's text
// (4 KiB, a long receipt) starts with its number, so each connection is known by its job.
//
// How a job is timed: from the moment the page hands it over (right before its
// TessaroDevices.print call; for a receipt element, the end of the page's load handler, after
// which the shell reads the element) to the first byte of its connection, noted on the printer's
// thread as it arrives. The page reads its moment on its own clock, performance.timeOrigin +
// performance.now(): the system's wall clock carried on the monotonic clock, which this benchmark
// reads too, so the two moments are compared on one clock, to the page's coarsening (0.1 ms).
// That is checked for every job: right before its moment the page makes a synchronous request to
// the service (/mark), noted here as it arrives, and each such arrival must fall between the
// page's readings before and after the request; the figures print how much room the marks left.
// Were the clocks found apart, the offset the marks allow is taken instead and its error printed.
//
// A. The page's print call to the first byte at the receipt printer (serial mode, printerPort a
//    network printer), one job at a time on an idle till: median and p90 over --timed jobs, and
//    the time until the call's promise resolves (the job stored); beside
//    - the floor: a bare write of the same job to the same database: the program's own
//      print-jobs.sqlite once the program has ended, opened with the same pragmas, the same row
//      inserted and committed (the time of that insert and commit); target: median within
//      floor + 5 ms;
//    - the receipt elements' road: a sale page with the receipt in its hidden PrintInvoiceData
//      input, loaded anew for each receipt, to the first byte at the same printer.
// B. Four named outputs, one network printer each, a job every 50 ms spread over them in turn,
//    --timed jobs each way: all four printers read; or one printer takes connections and never
//    reads (its receive buffer is the smallest the system allows, so its sender stalls until its
//    limit for a pause ends the job, and the same with the next). Each way runs twice, half the
//    jobs each, in the order reading, stalled, stalled, reading. Median and p90 of the other three
//    each way; target: stalled within 10 % of all reading.
// C. --jobs jobs (10,000) through the receipt output, made by the page in batches of 50, the next
//    batch as soon as the one before that is out (at most two waiting): the PSS of the program's
//    whole process tree after the first 100 jobs and at the end (and its private dirty pages,
//    which other programs' coming and going does not move), beside the same program and page
//    making as many calls to TessaroDevices.outputs() (no job stored); target: growth after the
//    first 100 jobs within 16 MiB. The database (print-jobs.sqlite and -wal) at the end, beside a fresh database of the
//    same schema holding the jobs the program may keep at once (its history of 500 and a batch)
//    and the WAL's limit of 8 MiB. The time from each job's end at the printer to the next one's
//    first byte, the program's own work between two jobs.
//
//   print_queues [--program PATH] [--timed N] [--jobs N] [--only A|B|C]
//
// The program runs with the environment given (QT_QPA_PLATFORM=offscreen, or a display).

#include "support/processtable.h"

#include <QAbstractHttpServer>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QUrlQuery>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kJobTimeout = std::chrono::seconds(30);
constexpr int kJobBytes = 4096;
constexpr char kDatabaseFile[] = "print-jobs.sqlite";
// The program's own limits, as the figures are held against them.
constexpr int kHistoryJobs = 500;
constexpr qint64 kWalLimitBytes = 8 * 1024 * 1024;
constexpr int kBatch = 50;
// A's jobs come one at a time, this long after the one before has ended at the printer: the
// program has written its state by then, and the next one finds the till idle.
constexpr std::chrono::milliseconds kIdleBetweenJobs{60};
// Receipts of the receipt elements' road are numbered from here, apart from the print calls'.
constexpr int kReceiptRoadFirst = 1000001;

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double mib(qint64 bytes)
{
    return bytes / (1024.0 * 1024.0);
}

struct Figures
{
    double median = 0;
    double p90 = 0;
    double worst = 0;
    size_t count = 0;
};

Figures figuresOf(std::vector<double> ms)
{
    Figures figures;
    if (ms.empty())
        return figures;
    std::sort(ms.begin(), ms.end());
    const size_t n = ms.size();
    figures.median = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
    figures.p90 = ms[size_t(std::ceil(0.9 * double(n))) - 1];
    figures.worst = ms.back();
    figures.count = n;
    return figures;
}

QString text(const Figures &figures, const char *what = "jobs")
{
    if (!figures.count)
        return QStringLiteral("no figures");
    return QStringLiteral("median %1 ms, p90 %2 ms, worst %3 ms (%4 %5)")
            .arg(figures.median, 0, 'f', 2).arg(figures.p90, 0, 'f', 2).arg(figures.worst, 0, 'f', 2)
            .arg(figures.count).arg(QLatin1String(what));
}

QString metText(bool met)
{
    return met ? QStringLiteral("met") : QStringLiteral("not met");
}

// Runs events until done() holds or the time is up. It sleeps between events, woken each
// millisecond to look again, so that it takes no core from the program it measures.
bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout = kJobTimeout)
{
    QElapsedTimer timer;
    timer.start();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.start(1);
    while (!done()) {
        if (timer.hasExpired(timeout.count()))
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void pause(std::chrono::milliseconds time)
{
    waitUntil([] { return false; }, time);
}

// A network printer on 127.0.0.1: takes each connection and reads it to its end, noting when its
// first byte came and which job it carried (the number at the start of the job's text). One that
// never reads takes connections and leaves them be, with the smallest receive buffer there is.
class TimedPrinter final
{
public:
    enum class Behaviour { Reads, NeverReads };

    explicit TimedPrinter(Behaviour behaviour = Behaviour::Reads)
        : behaviour(behaviour)
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0)
            return;
        if (behaviour == Behaviour::NeverReads) {
            // Connections taken inherit it.
            const int smallest = 1;
            ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
        }
        sockaddr_in local {};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof local;
        if (::bind(listener, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 || ::listen(listener, 64) != 0
                || ::getsockname(listener, reinterpret_cast<sockaddr *>(&local), &size) != 0) {
            ::close(listener);
            listener = -1;
            return;
        }
        port = ntohs(local.sin_port);
        int wake[2];
        if (::pipe2(wake, O_CLOEXEC) == 0) {
            wakeRead = wake[0];
            wakeWrite = wake[1];
            server = std::thread(&TimedPrinter::serve, this);
        }
    }
    ~TimedPrinter()
    {
        if (server.joinable()) {
            const char stop = 0;
            [[maybe_unused]] const ssize_t sent = ::write(wakeWrite, &stop, 1);
            server.join();
        }
        for (const Connection &connection : connections) {
            if (connection.descriptor >= 0)
                ::close(connection.descriptor);
        }
        for (int descriptor : {wakeRead, wakeWrite, listener}) {
            if (descriptor >= 0)
                ::close(descriptor);
        }
    }
    TimedPrinter(const TimedPrinter &) = delete;
    TimedPrinter &operator=(const TimedPrinter &) = delete;

    bool isListening() const { return listener >= 0 && server.joinable(); }
    QString address() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(port); }

    std::optional<Clock::time_point> firstByteOf(int job) const
    {
        const std::lock_guard<std::mutex> guard(lock);
        const auto found = firstBytes.constFind(job);
        return found == firstBytes.cend() ? std::nullopt : std::optional(found.value());
    }
    // The job ended: its sender closed the connection after its last byte.
    bool hasEnded(int job) const
    {
        const std::lock_guard<std::mutex> guard(lock);
        return ended.contains(job);
    }
    int connectionCount() const
    {
        const std::lock_guard<std::mutex> guard(lock);
        return int(connections.size());
    }
    int endedCount() const
    {
        const std::lock_guard<std::mutex> guard(lock);
        return int(ended.size());
    }
    // The jobs of the connections, in the order their first bytes came; 0 for one whose number
    // could not be read.
    std::vector<int> order() const
    {
        const std::lock_guard<std::mutex> guard(lock);
        return arrivalOrder;
    }
    // The time from the end of each job first..last-1 to the first byte of the next, in ms.
    std::vector<double> gaps(int first, int last) const
    {
        const std::lock_guard<std::mutex> guard(lock);
        std::vector<double> ms;
        for (int job = first; job < last; ++job) {
            const auto end = endTimes.constFind(job);
            const auto next = firstBytes.constFind(job + 1);
            if (end != endTimes.cend() && next != firstBytes.cend())
                ms.push_back(msBetween(end.value(), next.value()));
        }
        return ms;
    }
    // Jobs whose connection did not bring all their bytes.
    int shortJobs() const
    {
        const std::lock_guard<std::mutex> guard(lock);
        return shortCount;
    }

private:
    struct Connection
    {
        int descriptor = -1;
        bool anyByte = false;
        int job = 0;
        QByteArray head;
        qint64 bytes = 0;
    };

    static int jobIn(const QByteArray &head)
    {
        const qsizetype at = head.indexOf("#J");
        if (at < 0 || head.size() < at + 10 || head.at(at + 9) != '#')
            return 0;
        return head.mid(at + 2, 7).toInt();
    }

    void readFrom(Connection &connection)
    {
        char buffer[65536];
        const ssize_t count = ::read(connection.descriptor, buffer, sizeof buffer);
        const auto now = Clock::now();
        if (count < 0 && errno == EINTR)
            return;
        const std::lock_guard<std::mutex> guard(lock);
        if (count <= 0) {
            ::close(connection.descriptor);
            connection.descriptor = -1;
            if (connection.job && count == 0) {
                ended.insert(connection.job);
                endTimes.insert(connection.job, now);
                if (connection.bytes != kJobBytes)
                    ++shortCount;
            }
            return;
        }
        if (!connection.anyByte) {
            connection.anyByte = true;
            firstByteAt = now;
        }
        connection.bytes += count;
        if (!connection.job && connection.head.size() < 64) {
            connection.head.append(buffer, std::min<qsizetype>(count, 64));
            connection.job = jobIn(connection.head);
            if (connection.job) {
                firstBytes.insert(connection.job, firstByteAt);
                arrivalOrder.push_back(connection.job);
            }
        }
    }

    void serve()
    {
        std::vector<size_t> open;
        for (;;) {
            std::vector<pollfd> watched{{wakeRead, POLLIN, 0}, {listener, POLLIN, 0}};
            for (const size_t index : open)
                watched.push_back({connections[index].descriptor, POLLIN, 0});
            if (::poll(watched.data(), watched.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (watched[0].revents)
                return;
            std::vector<size_t> stillOpen;
            for (size_t i = 0; i < open.size(); ++i) {
                Connection &connection = connections[open[i]];
                if (watched[i + 2].revents)
                    readFrom(connection);
                if (connection.descriptor >= 0)
                    stillOpen.push_back(open[i]);
            }
            open.swap(stillOpen);
            if (watched[1].revents & POLLIN) {
                const int descriptor = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (descriptor >= 0) {
                    const std::lock_guard<std::mutex> guard(lock);
                    connections.push_back(Connection{descriptor, false, 0, {}, 0});
                    if (behaviour == Behaviour::Reads)
                        open.push_back(connections.size() - 1);
                }
            }
        }
    }

    Behaviour behaviour;
    int listener = -1;
    quint16 port = 0;
    int wakeRead = -1;
    int wakeWrite = -1;
    std::thread server;
    mutable std::mutex lock;
    std::vector<Connection> connections;      // the server thread's; their number under the lock
    QHash<int, Clock::time_point> firstBytes;
    QSet<int> ended;
    QHash<int, Clock::time_point> endTimes;
    std::vector<int> arrivalOrder;
    int shortCount = 0;
    Clock::time_point firstByteAt;
};

// The page of the print calls: it loads once, then asks the service what to do (/next) and does it:
//   print JOB OUTPUT          the synchronous mark, then one print call
//   batch FROM TO OUTPUT      print calls for jobs FROM..TO-1 at once, told when all are answered
//   calls COUNT               as many calls to TessaroDevices.outputs(), told when all are answered
//   sale                      on to the sale page of the receipt elements' road
const char kDevicesPage[] = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>Prodaja</title></head>
<body><p>Ispis</p><script>
'use strict';
var size = %1;
var lines = '';
while (lines.length < size)
    lines += 'Kava s mlijekom             2 x 2,00\n';
function text(job) {
    var tag = '#J' + String(job).padStart(7, '0') + '#\n';
    return tag + lines.substring(0, size - tag.length);
}
function clock() {
    return performance.timeOrigin + performance.now();
}
function mark(job) {
    var request = new XMLHttpRequest();
    request.open('GET', '/mark?job=' + job, false);
    request.send();
}
function times(before, after, call) {
    return '&before=' + before.toFixed(3) + '&after=' + after.toFixed(3) + '&call=' + call.toFixed(3);
}
function next() {
    fetch('/next', {cache: 'no-store'}).then(function (answer) { return answer.text(); })
        .then(run, function () { setTimeout(next, 100); });
}
function settled(results, from) {
    var stored = 0, errors = [];
    results.forEach(function (result) {
        if (result.status === 'fulfilled')
            ++stored;
        else
            errors.push(String(result.reason && result.reason.message));
    });
    navigator.sendBeacon('/batch?from=' + from + '&stored=' + stored, errors.slice(0, 5).join('\n'));
}
function run(command) {
    var words = command.split(' ');
    if (words[0] === 'print') {
        var job = Number(words[1]);
        var content = text(job);
        var before = clock();
        mark(job);
        var after = clock();
        var call = clock();
        TessaroDevices.print(words[2], {text: content}).then(function (stored) {
            var resolved = clock();
            navigator.sendBeacon('/stored?job=' + job + '&state=' + stored.state + times(before, after, call)
                                 + '&resolved=' + resolved.toFixed(3));
        }, function (error) {
            navigator.sendBeacon('/refused?job=' + job, String(error && error.message));
        });
        next();
    } else if (words[0] === 'batch') {
        var from = Number(words[1]), to = Number(words[2]), calls = [];
        for (var each = from; each < to; ++each)
            calls.push(TessaroDevices.print(words[3], {text: text(each)}));
        Promise.allSettled(calls).then(function (results) { settled(results, from); next(); });
    } else if (words[0] === 'calls') {
        var count = Number(words[1]), asked = [];
        for (var call = 0; call < count; ++call) {
            text(call);
            asked.push(TessaroDevices.outputs());
        }
        Promise.allSettled(asked).then(function (results) { settled(results, 0); next(); });
    } else if (words[0] === 'sale') {
        location.href = '/sale';
    }
}
window.addEventListener('load', function () {
    navigator.sendBeacon('/ready');
    next();
});
</script></body></html>)";

// The sale page of the receipt elements' road: its receipt is in the hidden input before it has
// loaded; at its load event the synchronous mark, then the shell takes the receipt. Once the
// service says so, the next sale.
const char kSalePage[] = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>Prodaja</title></head>
<body><input type="hidden" id="IsShell" value="false"><input type="hidden" id="PrintInvoiceData"><script>
'use strict';
var size = %1, job = %2;
var lines = '';
while (lines.length < size)
    lines += 'Kava s mlijekom             2 x 2,00\n';
var tag = '#J' + String(job).padStart(7, '0') + '#\n';
document.getElementById('PrintInvoiceData').value = tag + lines.substring(0, size - tag.length);
window.addEventListener('load', function () {
    var before = performance.timeOrigin + performance.now();
    var request = new XMLHttpRequest();
    request.open('GET', '/mark?job=' + job, false);
    request.send();
    var after = performance.timeOrigin + performance.now();
    // The shell takes the receipt in a task queued at the load event, once this handler is done.
    navigator.sendBeacon('/stored?job=' + job + '&state=page&before=' + before.toFixed(3) + '&after=' + after.toFixed(3)
                         + '&call=' + after.toFixed(3));
    fetch('/next', {cache: 'no-store'}).then(function (answer) { return answer.text(); }).then(function (command) {
        if (command === 'sale')
            location.replace('/sale');
    });
});
</script></body></html>)";

// When, by the page's clock (performance.timeOrigin + performance.now(), ms), the page sent its
// mark, had the answer, and handed the job over.
struct PageTimes
{
    double before = 0;
    double after = 0;
    double call = 0;
    double resolved = 0;    // the print call's promise (the job is on the disk)
};

// The page's clock against this benchmark's: this benchmark's time = the page's + offset. The
// page's clock is the system's wall clock (performance.timeOrigin is the wall time of the page's
// time origin, and performance.now() counts from it on the monotonic clock), so the offset is the
// one between this benchmark's steady clock and the system clock, read here. The marks check it:
// each arrived here after the page's before and ahead of its after, so each bounds the offset from
// both sides (allowing 0.1 ms for the page's coarsened readings). Should the system clock be off
// those bounds, the middle of the narrowest range is taken instead, within ± error.
struct ClockMapping
{
    double offset = 0;
    double error = 0;
    double outward = 0;     // the least time a mark took on its way here
    double back = 0;        // the least time its answer took back
    int marks = 0;
    bool systemClock = false;
};

double msOf(Clock::time_point time)
{
    static const Clock::time_point epoch = Clock::now();
    return std::chrono::duration<double, std::milli>(time - epoch).count();
}

// This benchmark's steady clock less the system clock, in ms.
double systemOffset()
{
    static const double offset = [] {
        const double steady = msOf(Clock::now());
        return steady - std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    }();
    return offset;
}

// The service the program talks to: the pages, the marks and answers the pages send, the page's
// question what to do next (held until it is answered), and the update check ("no update").
class BenchService final : public QAbstractHttpServer
{
public:
    QHash<int, Clock::time_point> marks;
    QHash<int, PageTimes> pageTimes;
    QHash<int, QString> stored;
    QHash<int, QString> refused;
    int batchStored = 0;
    int batchesAnswered = 0;
    QStringList batchErrors;
    bool ready = false;
    int nextSale = kReceiptRoadFirst;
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
    bool isHolding() const { return held.has_value(); }
    // Answers the page's question what to do next.
    void tell(const QString &command)
    {
        if (held) {
            held->write(command.toUtf8(), "text/plain");
            held.reset();
        }
    }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        const QString path = request.url().path();
        const QUrlQuery query(request.url());
        const int job = query.queryItemValue(QStringLiteral("job")).toInt();
        QHttpServerResponder responder = makeResponder(request, socket);
        if (path == QLatin1String("/mark")) {
            marks.insert(job, Clock::now());
            responder.write(QHttpServerResponder::StatusCode::NoContent);
        } else if (path == QLatin1String("/next")) {
            held.emplace(std::move(responder));
        } else if (path == QLatin1String("/stored")) {
            stored.insert(job, query.queryItemValue(QStringLiteral("state")));
            pageTimes.insert(job, PageTimes{query.queryItemValue(QStringLiteral("before")).toDouble(),
                                            query.queryItemValue(QStringLiteral("after")).toDouble(),
                                            query.queryItemValue(QStringLiteral("call")).toDouble(),
                                            query.queryItemValue(QStringLiteral("resolved")).toDouble()});
            responder.write(QHttpServerResponder::StatusCode::NoContent);
        } else if (path == QLatin1String("/refused")) {
            refused.insert(job, QString::fromUtf8(request.body()));
            responder.write(QHttpServerResponder::StatusCode::NoContent);
        } else if (path == QLatin1String("/batch")) {
            batchStored += query.queryItemValue(QStringLiteral("stored")).toInt();
            ++batchesAnswered;
            if (!request.body().isEmpty() && batchErrors.size() < 5)
                batchErrors.append(QString::fromUtf8(request.body()));
            responder.write(QHttpServerResponder::StatusCode::NoContent);
        } else if (path == QLatin1String("/ready")) {
            ready = true;
            responder.write(QHttpServerResponder::StatusCode::NoContent);
        } else if (path == QLatin1String("/devices")) {
            responder.write(QString::fromLatin1(kDevicesPage).arg(kJobBytes).toUtf8(), "text/html; charset=utf-8");
        } else if (path == QLatin1String("/sale")) {
            responder.write(QString::fromLatin1(kSalePage).arg(kJobBytes).arg(nextSale++).toUtf8(),
                            "text/html; charset=utf-8");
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
};

// The page's clock mapped to this benchmark's, from the marks of the jobs first..last.
ClockMapping mapClocks(const BenchService &service, int first, int last)
{
    constexpr double kCoarse = 0.1;
    ClockMapping mapping;
    double low = -std::numeric_limits<double>::infinity();
    double high = std::numeric_limits<double>::infinity();
    std::vector<double> middles;
    for (auto it = service.pageTimes.cbegin(); it != service.pageTimes.cend(); ++it) {
        if (it.key() < first || it.key() > last || !service.marks.contains(it.key()))
            continue;
        const double arrival = msOf(service.marks.value(it.key()));
        low = std::max(low, arrival - (it.value().after + kCoarse));
        high = std::min(high, arrival - (it.value().before - kCoarse));
        middles.push_back(arrival - (it.value().before + it.value().after) / 2);
    }
    mapping.marks = int(middles.size());
    if (middles.empty())
        return mapping;
    const double system = systemOffset();
    mapping.systemClock = low <= system && system <= high;
    if (mapping.systemClock) {
        mapping.offset = system;
        mapping.outward = system - low;
        mapping.back = high - system;
    } else {
        mapping.offset = low <= high ? (low + high) / 2 : figuresOf(middles).median;
        mapping.error = std::abs(high - low) / 2;
    }
    return mapping;
}

QString text(const ClockMapping &mapping)
{
    if (!mapping.marks)
        return QStringLiteral("no marks");
    if (!mapping.systemClock)
        return QStringLiteral("NOT the system clock: the marks put it elsewhere, taken from them within ±%1 ms (%2 marks)")
                .arg(mapping.error, 0, 'f', 2).arg(mapping.marks);
    return QStringLiteral("the system clock, as all %1 marks agree (each took ≥ %2 ms here and ≥ %3 ms back)")
            .arg(mapping.marks).arg(mapping.outward, 0, 'f', 2).arg(mapping.back, 0, 'f', 2);
}

// The time from the page's hand-over of job to its first byte at the printer.
std::optional<double> latencyOf(const BenchService &service, const ClockMapping &mapping, int job,
                                Clock::time_point firstByte)
{
    if (!mapping.marks || !service.pageTimes.contains(job))
        return std::nullopt;
    return msOf(firstByte) - (service.pageTimes.value(job).call + mapping.offset);
}

// The program under test in a working directory of its own.
struct Program
{
    QTemporaryDir directory;
    QProcess process;

    // outputs: the named outputs, name and address.
    bool start(const QString &path, BenchService &service, const QString &receiptPort,
               const QList<std::pair<QString, QString>> &outputs = {})
    {
        if (!directory.isValid())
            return false;
        {
            QSettings settings(directory.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
            settings.setValue(QStringLiteral("mainUrl"), service.url(QStringLiteral("/devices")));
            settings.setValue(QStringLiteral("checkForNewVersionUrl"), service.url(QStringLiteral("/updates/checkForUpdates?os=")));
            settings.setValue(QStringLiteral("useSerialPort"), true);
            settings.setValue(QStringLiteral("printerPort"), receiptPort);
            for (const auto &[name, address] : outputs)
                settings.setValue(QStringLiteral("outputs/%1/address").arg(name), address);
        }
        process.setWorkingDirectory(directory.path());
        process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(path, {});
        return process.waitForStarted(10000) && waitUntil([&] { return service.ready; }, std::chrono::seconds(60));
    }
    QString databasePath() const { return directory.filePath(QLatin1String(kDatabaseFile)); }
    qint64 pid() const { return process.processId(); }
    // Ends the program as the operator's closing the window does (SIGTERM).
    void stop()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(20000))
                process.kill();
            process.waitForFinished(5000);
        }
    }
    ~Program() { stop(); }
};

qint64 fileSize(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

// A connection of this benchmark to a job database, with the pragmas the program opens it with.
class Database final
{
public:
    explicit Database(const QString &path)
        : name(QStringLiteral("bench-%1").arg(++opened))
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        database.setDatabaseName(path);
        ok = database.open();
        for (const QString &pragma : {QStringLiteral("PRAGMA journal_mode=WAL"), QStringLiteral("PRAGMA synchronous=FULL"),
                                      QStringLiteral("PRAGMA foreign_keys=ON"),
                                      QStringLiteral("PRAGMA journal_size_limit=%1").arg(kWalLimitBytes)})
            ok = ok && exec(pragma);
    }
    ~Database()
    {
        {
            QSqlDatabase database = QSqlDatabase::database(name, false);
            if (database.isOpen())
                database.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    bool isOpen() const { return ok; }
    QSqlDatabase handle() const { return QSqlDatabase::database(name, false); }
    bool exec(const QString &statement)
    {
        QSqlQuery query(handle());
        return query.exec(statement);
    }
    // The program's schema, for a database of this benchmark's own.
    bool makeSchema()
    {
        return exec(QStringLiteral("CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)"))
                && exec(QStringLiteral("CREATE TABLE IF NOT EXISTS jobs ("
                                       " id INTEGER PRIMARY KEY AUTOINCREMENT, output TEXT NOT NULL, kind TEXT NOT NULL,"
                                       " size INTEGER NOT NULL, summary TEXT NOT NULL, callerKey TEXT,"
                                       " created INTEGER NOT NULL, updated INTEGER NOT NULL, state TEXT NOT NULL,"
                                       " reason TEXT NOT NULL DEFAULT '', source TEXT NOT NULL,"
                                       " printerJob INTEGER NOT NULL DEFAULT 0, printerQueue TEXT NOT NULL DEFAULT '',"
                                       " content BLOB)"))
                && exec(QStringLiteral("CREATE INDEX IF NOT EXISTS jobs_by_state ON jobs (state, output, id)"))
                && exec(QStringLiteral("CREATE INDEX IF NOT EXISTS jobs_by_key ON jobs (callerKey, created)"))
                && exec(QStringLiteral("INSERT OR IGNORE INTO meta (key, value) VALUES ('format', '1')"))
                && exec(QStringLiteral("INSERT OR IGNORE INTO meta (key, value) VALUES ('compatibleFormat', '1')"));
    }

private:
    static inline int opened = 0;
    QString name;
    bool ok = false;
};

// A job as the program stores it: the newest row with its content in a database of the program.
struct StoredJob
{
    QString output;
    QString kind;
    qint64 size = 0;
    QString summary;
    QString source;
    QByteArray content;
};

std::optional<StoredJob> newestJob(Database &database)
{
    QSqlQuery query(database.handle());
    if (!query.exec(QStringLiteral("SELECT output, kind, size, summary, source, content FROM jobs"
                                   " WHERE content IS NOT NULL ORDER BY id DESC LIMIT 1"))
            || !query.next())
        return std::nullopt;
    return StoredJob{query.value(0).toString(), query.value(1).toString(), query.value(2).toLongLong(),
                     query.value(3).toString(), query.value(4).toString(), query.value(5).toByteArray()};
}

// Inserts job as the program inserts a new one, committed; the time that takes, in ms.
std::optional<double> insertJob(QSqlQuery &insert, const StoredJob &job)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    insert.addBindValue(job.output);
    insert.addBindValue(job.kind);
    insert.addBindValue(job.size);
    insert.addBindValue(job.summary);
    insert.addBindValue(QVariant(QMetaType(QMetaType::QString)));
    insert.addBindValue(now);
    insert.addBindValue(now);
    insert.addBindValue(QStringLiteral("queued"));
    insert.addBindValue(QStringLiteral(""));
    insert.addBindValue(job.source);
    insert.addBindValue(job.content);
    const auto start = Clock::now();
    const bool done = insert.exec();
    const auto end = Clock::now();
    if (!done)
        return std::nullopt;
    return msBetween(start, end);
}

QSqlQuery prepareInsert(Database &database)
{
    QSqlQuery insert(database.handle());
    insert.prepare(QStringLiteral("INSERT INTO jobs (output, kind, size, summary, callerKey, created, updated, state, reason, source, content)"
                                  " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    return insert;
}

// Whether the printer had jobs first..last, each once, in order.
QString orderCheck(const TimedPrinter &printer, int first, int last)
{
    const std::vector<int> order = printer.order();
    std::vector<int> mine;
    for (const int job : order) {
        if (job >= first && job <= last)
            mine.push_back(job);
    }
    const int expected = last - first + 1;
    QSet<int> distinct(mine.begin(), mine.end());
    const bool inOrder = std::is_sorted(mine.begin(), mine.end());
    return QStringLiteral("%1 of %2 jobs at the printer, %3 twice, %4")
            .arg(distinct.size()).arg(expected).arg(qsizetype(mine.size()) - distinct.size())
            .arg(inOrder ? QStringLiteral("in order") : QStringLiteral("NOT in order"));
}

// A: a page's print call to the first byte at the receipt printer, the receipt elements' road to
// the same printer, and the floor of a bare write of the same job to the same database.
void latencyFigures(const QString &program, int jobs)
{
    TimedPrinter printer;
    BenchService service;
    if (!printer.isListening() || !service.start()) {
        out() << "A: cannot set up the printer and the service\n";
        return;
    }
    Program shell;
    if (!shell.start(program, service, printer.address())) {
        out() << "A: the program did not start or its page did not load\n";
        return;
    }

    std::vector<std::pair<int, Clock::time_point>> printed;
    for (int job = 1; job <= jobs; ++job) {
        if (!waitUntil([&] { return service.isHolding(); })) {
            out() << "A: the page did not ask for job " << job << '\n';
            break;
        }
        service.tell(QStringLiteral("print %1 receipt").arg(job));
        std::optional<Clock::time_point> first;
        // The job is out and its answer in before the next: one job at a time, on an idle till.
        const bool done = waitUntil([&] {
            return (first = printer.firstByteOf(job)).has_value() && printer.hasEnded(job)
                    && (service.pageTimes.contains(job) || service.refused.contains(job));
        });
        if (!done || !service.marks.contains(job)) {
            out() << "A: print job " << job << " did not reach the printer"
                  << (service.refused.contains(job) ? QStringLiteral(" (refused: %1)").arg(service.refused.value(job)) : QString())
                  << '\n';
            break;
        }
        printed.emplace_back(job, *first);
        pause(kIdleBetweenJobs);
    }
    const QString printOrder = orderCheck(printer, 1, jobs);

    // The receipt elements' road, to the same printer.
    waitUntil([&] { return service.isHolding(); });
    service.tell(QStringLiteral("sale"));
    std::vector<std::pair<int, Clock::time_point>> received;
    const int lastReceipt = kReceiptRoadFirst + jobs - 1;
    for (int job = kReceiptRoadFirst; job <= lastReceipt; ++job) {
        std::optional<Clock::time_point> first;
        const bool done = waitUntil([&] {
            return service.isHolding() && service.pageTimes.contains(job) && (first = printer.firstByteOf(job)).has_value()
                    && printer.hasEnded(job);
        });
        if (!done) {
            out() << "A: receipt " << job - kReceiptRoadFirst + 1 << " did not reach the printer\n";
            break;
        }
        received.emplace_back(job, *first);
        pause(kIdleBetweenJobs);
        service.tell(QStringLiteral("sale"));
    }
    const QString receiptOrder = orderCheck(printer, kReceiptRoadFirst, lastReceipt);
    shell.stop();

    const ClockMapping printMapping = mapClocks(service, 1, jobs);
    const ClockMapping receiptMapping = mapClocks(service, kReceiptRoadFirst, lastReceipt);
    std::vector<double> printCalls;
    for (const auto &[job, first] : printed) {
        if (const auto ms = latencyOf(service, printMapping, job, first))
            printCalls.push_back(*ms);
    }
    std::vector<double> promises;
    for (const auto &[job, first] : printed) {
        const PageTimes times = service.pageTimes.value(job);
        promises.push_back(times.resolved - times.call);
    }
    std::vector<double> receipts;
    for (const auto &[job, first] : received) {
        if (const auto ms = latencyOf(service, receiptMapping, job, first))
            receipts.push_back(*ms);
    }

    // The floor, on the program's own database file now that the program has ended.
    std::vector<double> floor;
    {
        Database database(shell.databasePath());
        const std::optional<StoredJob> job = database.isOpen() ? newestJob(database) : std::nullopt;
        if (!job) {
            out() << "A: the program's database has no job to write again\n";
        } else {
            QSqlQuery insert = prepareInsert(database);
            for (int run = 0; run < jobs; ++run) {
                if (const auto ms = insertJob(insert, *job))
                    floor.push_back(*ms);
            }
        }
    }

    const Figures calls = figuresOf(printCalls);
    const Figures bare = figuresOf(floor);
    out() << QStringLiteral("A, print call to the first byte at the network printer: %1\n").arg(text(calls))
          << QStringLiteral("A, print call to its promise resolved (the job stored; by the page's clock): %1\n")
                     .arg(text(figuresOf(promises)))
          << QStringLiteral("A, floor (the same job inserted and committed to the same database, same pragmas): %1\n")
                     .arg(text(bare, "inserts"))
          << QStringLiteral("A, target: median ≤ floor + 5 ms (%1 ≤ %2 ms): %3\n")
                     .arg(calls.median, 0, 'f', 2).arg(bare.median + 5, 0, 'f', 2)
                     .arg(metText(calls.count && bare.count && calls.median <= bare.median + 5))
          << QStringLiteral("A, receipt element (PrintInvoiceData), from the page's load handler to the first byte at the same printer: %1\n")
                     .arg(text(figuresOf(receipts), "receipts"))
          << QStringLiteral("A, the page's clock against this benchmark's: %1 (print calls), %2 (receipts)\n")
                     .arg(text(printMapping), text(receiptMapping))
          << QStringLiteral("A, jobs: print calls %1, %2 refused; receipts %3; %4 short\n")
                     .arg(printOrder).arg(service.refused.size()).arg(receiptOrder).arg(printer.shortJobs());
    out().flush();
}

// One run of B: the figures of the three printers that read.
struct OutputsRun
{
    std::vector<double> latency;
    ClockMapping mapping;
    QString check;
    bool complete = false;
};

OutputsRun outputsRun(const QString &program, int jobs, bool stalled)
{
    OutputsRun run;
    const QStringList names = {QStringLiteral("kuhinja"), QStringLiteral("pizza"), QStringLiteral("sank"), QStringLiteral("terasa")};
    std::vector<std::unique_ptr<TimedPrinter>> printers;
    for (int index = 0; index < 4; ++index) {
        const bool stalls = stalled && index == 3;
        printers.push_back(std::make_unique<TimedPrinter>(stalls ? TimedPrinter::Behaviour::NeverReads
                                                                 : TimedPrinter::Behaviour::Reads));
    }
    BenchService service;
    if (!service.start() || !std::all_of(printers.begin(), printers.end(), [](const auto &p) { return p->isListening(); })) {
        run.check = QStringLiteral("cannot set up the printers and the service");
        return run;
    }
    QList<std::pair<QString, QString>> outputs;
    for (int index = 0; index < 4; ++index)
        outputs.append({names.at(index), printers[size_t(index)]->address()});
    Program shell;
    if (!shell.start(program, service, QString(), outputs)) {
        run.check = QStringLiteral("the program did not start or its page did not load");
        return run;
    }
    // A job every 50 ms whatever came of the one before, the four outputs in turn.
    constexpr auto kInterval = std::chrono::milliseconds(50);
    auto due = Clock::now() + kInterval;
    for (int job = 1; job <= jobs; ++job) {
        if (!waitUntil([&] { return service.isHolding() && Clock::now() >= due; })) {
            run.check = QStringLiteral("the page did not ask for job %1").arg(job);
            return run;
        }
        service.tell(QStringLiteral("print %1 %2").arg(job).arg(names.at((job - 1) % 4)));
        due += kInterval;
    }
    std::vector<std::pair<int, Clock::time_point>> arrived;
    int missing = 0;
    for (int job = 1; job <= jobs; ++job) {
        const int index = (job - 1) % 4;
        if (index == 3)
            continue;
        std::optional<Clock::time_point> first;
        if (!waitUntil([&] { return (first = printers[size_t(index)]->firstByteOf(job)).has_value() && service.pageTimes.contains(job); },
                       std::chrono::seconds(10))) {
            ++missing;
            continue;
        }
        arrived.emplace_back(job, *first);
    }
    run.mapping = mapClocks(service, 1, jobs);
    for (const auto &[job, first] : arrived) {
        if (const auto ms = latencyOf(service, run.mapping, job, first))
            run.latency.push_back(*ms);
    }
    run.complete = missing == 0;
    QStringList checks;
    for (int index = 0; index < 3; ++index) {
        checks << QStringLiteral("%1: %2").arg(names.at(index)).arg(printers[size_t(index)]->endedCount());
    }
    checks << QStringLiteral("%1: %2 connections").arg(names.at(3)).arg(printers[3]->connectionCount());
    run.check = QStringLiteral("jobs out: %1; %2 missing, %3 refused").arg(checks.join(QStringLiteral(", "))).arg(missing)
                        .arg(service.refused.size());
    return run;
}

// B: whether a stalled printer holds up the program's other outputs. Each way is run twice, half
// the jobs each time, in the order reading, stalled, stalled, reading, so that a drift of the
// machine's load over the minute weighs on both alike.
void outputsFigures(const QString &program, int jobs)
{
    const int half = std::max(jobs / 2, 4);
    std::vector<double> reading;
    std::vector<double> stalled;
    bool complete = true;
    int session = 0;
    for (const bool stalls : {false, true, true, false}) {
        const OutputsRun run = outputsRun(program, half, stalls);
        std::vector<double> &pool = stalls ? stalled : reading;
        pool.insert(pool.end(), run.latency.begin(), run.latency.end());
        complete = complete && run.complete;
        out() << QStringLiteral("B, session %1 (%2): %3; %4; the page's clock against this benchmark's: %5\n")
                         .arg(++session)
                         .arg(stalls ? QStringLiteral("terasa's printer never reads") : QStringLiteral("all four printers read"))
                         .arg(text(figuresOf(run.latency)), run.check, text(run.mapping));
        out().flush();
    }
    const Figures readingFigures = figuresOf(reading);
    const Figures stalledFigures = figuresOf(stalled);
    out() << QStringLiteral("B, all four printers read: print call to the first byte, kuhinja/pizza/sank: %1\n").arg(text(readingFigures))
          << QStringLiteral("B, terasa's printer never reads: the same three: %1\n").arg(text(stalledFigures));
    if (readingFigures.count && stalledFigures.count) {
        const double medianChange = 100.0 * (stalledFigures.median / readingFigures.median - 1);
        const double p90Change = 100.0 * (stalledFigures.p90 / readingFigures.p90 - 1);
        const bool met = complete && medianChange <= 10 && p90Change <= 10;
        out() << QStringLiteral("B, stalled beside all reading: median %1%2 %, p90 %3%4 %; within 10 %: %5\n")
                         .arg(medianChange >= 0 ? QStringLiteral("+") : QString()).arg(medianChange, 0, 'f', 1)
                         .arg(p90Change >= 0 ? QStringLiteral("+") : QString()).arg(p90Change, 0, 'f', 1).arg(metText(met));
    }
    out().flush();
}

// The memory of a program's process tree, in MiB: PSS, and its private dirty pages (its heaps and
// the like). PSS shares the libraries' pages among all processes that map them, so it moves as
// other programs come and go; private dirty pages are the process's own whatever else runs. Each
// for the whole tree and for the program's own process.
struct Memory
{
    double pss = 0;
    double privateMiB = 0;
    double ownPss = 0;
    double ownPrivate = 0;
};

Memory memoryOf(qint64 root)
{
    Memory memory;
    memory.pss = ProcessTable::treePssMiB(root);
    for (const qint64 pid : ProcessTable::tree(root)) {
        QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
        if (!rollup.open(QIODevice::ReadOnly))
            continue;
        double pss = 0;
        double own = 0;
        for (const QByteArray &line : rollup.readAll().split('\n')) {
            const double kilobytes = line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toDouble();
            if (line.startsWith("Pss:"))
                pss = kilobytes / 1024;
            else if (line.startsWith("Private_Dirty:"))
                own += kilobytes / 1024;
        }
        memory.privateMiB += own;
        if (pid == root) {
            memory.ownPss = pss;
            memory.ownPrivate = own;
        }
    }
    return memory;
}

// A program's memory after 100 of its page's calls and after all of them.
struct MemoryRun
{
    Memory early;
    Memory late;
    QString problem;
};

QString growthText(const MemoryRun &run, int count, const char *what)
{
    return QStringLiteral("PSS %1 MiB after 100 %6, %2 MiB after %3: growth %4 MiB (private dirty %5 MiB; the program's "
                          "own process: PSS %7 MiB, private dirty %8 MiB)")
            .arg(run.early.pss, 0, 'f', 1).arg(run.late.pss, 0, 'f', 1).arg(count)
            .arg(run.late.pss - run.early.pss, 0, 'f', 1).arg(run.late.privateMiB - run.early.privateMiB, 0, 'f', 1)
            .arg(QLatin1String(what))
            .arg(run.late.ownPss - run.early.ownPss, 0, 'f', 1).arg(run.late.ownPrivate - run.early.ownPrivate, 0, 'f', 1);
}

// C, the peer: the same program and page, as many calls to TessaroDevices.outputs(), no job stored.
MemoryRun callsPeer(const QString &program, int calls)
{
    MemoryRun run;
    TimedPrinter printer;
    BenchService service;
    if (!printer.isListening() || !service.start()) {
        run.problem = QStringLiteral("cannot set up the printer and the service");
        return run;
    }
    Program shell;
    if (!shell.start(program, service, printer.address())) {
        run.problem = QStringLiteral("the program did not start or its page did not load");
        return run;
    }
    for (int done = 0; done < calls;) {
        const int count = std::min(kBatch, calls - done);
        const int answered = service.batchesAnswered;
        if (!waitUntil([&] { return service.isHolding(); })) {
            run.problem = QStringLiteral("the page did not ask for more");
            return run;
        }
        service.tell(QStringLiteral("calls %1").arg(count));
        if (!waitUntil([&] { return service.batchesAnswered > answered; })) {
            run.problem = QStringLiteral("calls not answered");
            return run;
        }
        done += count;
        if (done == 100)
            run.early = memoryOf(shell.pid());
    }
    pause(std::chrono::milliseconds(1000));
    run.late = memoryOf(shell.pid());
    return run;
}

// C: many jobs through one output: the program's memory and its database on the disk.
void volumeFigures(const QString &program, int jobs)
{
    TimedPrinter printer;
    BenchService service;
    if (!printer.isListening() || !service.start()) {
        out() << "C: cannot set up the printer and the service\n";
        return;
    }
    Program shell;
    if (!shell.start(program, service, printer.address())) {
        out() << "C: the program did not start or its page did not load\n";
        return;
    }
    MemoryRun memory;
    qint64 walLargest = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    bool early = false;
    const auto noteEarly = [&] {
        if (!early && printer.endedCount() >= 100) {
            memory.early = memoryOf(shell.pid());
            early = true;
        }
    };
    // A batch is made once the page has had the answers to the one before and the printer has
    // had all before that: the output always has the next job waiting, at most two batches.
    bool complete = true;
    for (int from = 1; from <= jobs && complete; from += kBatch) {
        const int to = std::min(from + kBatch, jobs + 1);
        complete = waitUntil([&] {
            noteEarly();
            return service.isHolding() && printer.endedCount() >= from - 1 - kBatch;
        }, std::chrono::seconds(60));
        walLargest = std::max(walLargest, fileSize(shell.databasePath() + QLatin1String("-wal")));
        if (complete)
            service.tell(QStringLiteral("batch %1 %2 receipt").arg(from).arg(to));
    }
    complete = complete && waitUntil([&] {
        noteEarly();
        return printer.endedCount() >= jobs;
    }, std::chrono::seconds(120));
    if (!complete) {
        out() << "C: not all jobs reached the printer (" << printer.endedCount() << " did, " << service.batchStored
              << " stored";
        if (!service.batchErrors.isEmpty())
            out() << "; refused: " << service.batchErrors.first();
        out() << ")\n";
    }
    const double seconds = elapsed.elapsed() / 1000.0;
    // The last job's state and the history's trim are written after its last byte.
    pause(std::chrono::milliseconds(1000));
    memory.late = memoryOf(shell.pid());
    const qint64 database = fileSize(shell.databasePath());
    const qint64 wal = fileSize(shell.databasePath() + QLatin1String("-wal"));
    walLargest = std::max(walLargest, wal);
    const QString order = orderCheck(printer, 1, jobs);
    // Within a batch the next job is waiting: what the gap holds is the program's own work.
    std::vector<double> gaps;
    for (int from = 1; from <= jobs; from += kBatch) {
        const std::vector<double> some = printer.gaps(from, std::min(from + kBatch, jobs + 1) - 1);
        gaps.insert(gaps.end(), some.begin(), some.end());
    }
    shell.stop();

    // What the program's database holds once it has ended.
    QStringList states;
    qint64 rows = 0;
    std::optional<StoredJob> job;
    {
        Database stored(shell.databasePath());
        QSqlQuery query(stored.handle());
        if (stored.isOpen() && query.exec(QStringLiteral("SELECT state, COUNT(*) FROM jobs GROUP BY state ORDER BY state"))) {
            while (query.next()) {
                states << QStringLiteral("%1 %2").arg(query.value(0).toString()).arg(query.value(1).toLongLong());
                rows += query.value(1).toLongLong();
            }
        }
        job = newestJob(stored);
    }

    // The bound's peer: a fresh database of the same schema holding the history and a batch.
    qint64 fresh = 0;
    QTemporaryDir scratch;
    if (job && scratch.isValid()) {
        const QString path = scratch.filePath(QLatin1String(kDatabaseFile));
        Database bound(path);
        if (bound.isOpen() && bound.makeSchema()) {
            QSqlQuery insert = prepareInsert(bound);
            bound.exec(QStringLiteral("BEGIN"));
            for (int row = 0; row < kHistoryJobs + kBatch; ++row)
                insertJob(insert, *job);
            bound.exec(QStringLiteral("COMMIT"));
            bound.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        }
        fresh = fileSize(path) + fileSize(path + QLatin1String("-wal"));
    }

    const MemoryRun peer = callsPeer(program, jobs);
    const double growth = memory.late.pss - memory.early.pss;
    const bool databaseMet = fresh > 0 && database <= 2 * fresh;
    out() << QStringLiteral("C, %1 jobs through the receipt output in %2 s (%3 jobs/s): %4\n")
                     .arg(jobs).arg(seconds, 0, 'f', 1).arg(jobs / std::max(seconds, 0.001), 0, 'f', 0).arg(order)
          << QStringLiteral("C, from the end of a job at the printer to the first byte of the next one (waiting in its batch): %1\n")
                     .arg(text(figuresOf(gaps), "gaps"))
          << QStringLiteral("C, the program's process tree: %1; target: growth ≤ 16 MiB: %2\n")
                     .arg(growthText(memory, jobs, "jobs")).arg(metText(early && growth <= 16))
          << QStringLiteral("C, peer (the same page making as many TessaroDevices.outputs() calls, no job stored): %1%2\n")
                     .arg(growthText(peer, jobs, "calls"))
                     .arg(peer.problem.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(peer.problem))
          << QStringLiteral("C, database at the end: %1 %2 MiB, -wal %3 MiB (largest seen %4 MiB; limit %5 MiB after a checkpoint)\n")
                     .arg(QLatin1String(kDatabaseFile)).arg(mib(database), 0, 'f', 2).arg(mib(wal), 0, 'f', 2)
                     .arg(mib(walLargest), 0, 'f', 2).arg(mib(kWalLimitBytes), 0, 'f', 0)
          << QStringLiteral("C, bound's peer: a fresh database of the same schema holding %1 such jobs (the history and a batch): %2 MiB; "
                            "the database within twice that and the WAL within its limit: %3\n")
                     .arg(kHistoryJobs + kBatch).arg(mib(fresh), 0, 'f', 2)
                     .arg(metText(databaseMet && walLargest <= kWalLimitBytes))
          << QStringLiteral("C, rows left in the database: %1 (%2)\n").arg(rows).arg(states.join(QStringLiteral(", ")));
    out().flush();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    systemOffset();
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption programOption(QStringLiteral("program"), QStringLiteral("The program to measure."),
                                           QStringLiteral("path"), QStringLiteral(TESSARO_SHELL_PROGRAM));
    const QCommandLineOption timedOption(QStringLiteral("timed"), QStringLiteral("Jobs timed in A and B, each road and run (200)."),
                                         QStringLiteral("count"), QStringLiteral("200"));
    const QCommandLineOption jobsOption(QStringLiteral("jobs"), QStringLiteral("Jobs through the one output in C (10000)."),
                                        QStringLiteral("count"), QStringLiteral("10000"));
    const QCommandLineOption onlyOption(QStringLiteral("only"), QStringLiteral("A (latency), B (a stalled output) or C (many jobs)."),
                                        QStringLiteral("letter"));
    parser.addOptions({programOption, timedOption, jobsOption, onlyOption});
    parser.process(app);

    const QString program = parser.value(programOption);
    out() << "program: " << program << '\n';
    out().flush();
    const QString only = parser.value(onlyOption).toUpper();
    const int timed = std::max(parser.value(timedOption).toInt(), 4);
    const auto measure = [&](const char *name, const std::function<void()> &run) {
        if (!only.isEmpty() && only != QLatin1String(name))
            return;
        QElapsedTimer took;
        took.start();
        run();
        out() << name << " took " << took.elapsed() / 1000 << " s\n";
        out().flush();
    };
    measure("A", [&] { latencyFigures(program, timed); });
    measure("B", [&] { outputsFigures(program, timed); });
    measure("C", [&] { volumeFigures(program, std::max(parser.value(jobsOption).toInt(), 100)); });
    return 0;
}
