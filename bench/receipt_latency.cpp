// How long a receipt takes from the finished page load to the printer: to the last byte on a
// pseudo-terminal for plain-text receipts of 1 KiB and 64 KiB, and to the job in the print queue
// for an HTML receipt. Prints the median and the worst time of each.
//
// Run with QT_QPA_PLATFORM=offscreen; the HTML figure needs the private CUPS scheduler
// (CUPS_SERVER and TESSARO_TEST_CUPS_DIR, see tests/support/private-cups).

#include "app/mainwindow.h"
#include "config/configkeys.h"
#include "support/cupsjobs.h"
#include "support/ptypair.h"
#include "support/shellenvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTextStream>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTimeoutMs = 60000;

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QByteArray salePage(const char *element, const QString &receipt)
{
    QString escaped = receipt.toHtmlEscaped();
    return QByteArray("<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>"
                      "<input type=\"hidden\" id=\"IsShell\" value=\"false\"><textarea id=\"")
            + element + "\">" + escaped.toUtf8() + "</textarea></body></html>";
}

QString textReceipt(int size)
{
    QString text;
    text.reserve(size);
    while (text.size() < size)
        text += QStringLiteral("Caf\u00e9 cr\u00e8me            1 x 2,50\n");
    text.truncate(size);
    return text;
}

void report(const QString &what, std::vector<double> ms)
{
    if (ms.empty()) {
        out() << what << ": no figures\n";
        return;
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
    out() << QStringLiteral("%1: median %2 ms, worst %3 ms (%4 runs)")
                     .arg(what)
                     .arg(median, 0, 'f', 1)
                     .arg(ms.back(), 0, 'f', 1)
                     .arg(ms.size())
          << Qt::endl;
}

struct Shell
{
    ShellEnvironment environment;
    std::unique_ptr<MainWindow> window;
    QWebEngineView *view = nullptr;
    Clock::time_point loaded;

    bool start()
    {
        window = std::make_unique<MainWindow>();
        view = window->findChild<QWebEngineView *>(QStringLiteral("webView"));
        if (!view)
            return false;
        QObject::connect(view, &QWebEngineView::loadFinished, view, [this] { loaded = Clock::now(); });
        return QTest::qWaitFor([&] { return !view->page()->isLoading(); }, kTimeoutMs);
    }

    // Loads path and waits until done() holds; the time from the finished load until then.
    std::optional<double> measure(const QString &path, const std::function<bool()> &done,
                                  const std::function<Clock::time_point()> &doneAt)
    {
        loaded = {};
        view->setUrl(environment.service.url(path));
        if (!QTest::qWaitFor([&] { return loaded != Clock::time_point{} && done(); }, kTimeoutMs))
            return std::nullopt;
        return std::chrono::duration<double, std::milli>(doneAt() - loaded).count();
    }
};

void serialFigures()
{
    PtyPair printer;
    Shell shell;
    if (!shell.environment.isReady() || !printer.isOpen()) {
        out() << "serial: cannot set up the pseudo-terminal and the local service\n";
        return;
    }
    shell.environment.workDir.setSetting(QString::fromLatin1(Config::kUseSerialPort), true);
    shell.environment.workDir.setSetting(QString::fromLatin1(Config::kPrinterPort), printer.slavePath());
    if (!shell.start()) {
        out() << "serial: the shell did not start\n";
        return;
    }

    for (const auto &[size, runs] : {std::pair{1024, 30}, std::pair{64 * 1024, 10}}) {
        const QString receipt = textReceipt(size);
        shell.environment.service.route(QStringLiteral("/sale"), ServiceReply::html(salePage("PrintInvoiceData", receipt)));
        std::vector<double> figures;
        for (int run = 0; run < runs; ++run) {
            printer.clear();
            const auto ms = shell.measure(QStringLiteral("/sale"),
                                          [&] { return printer.received().size() >= size; },
                                          [&] { return printer.lastArrival(); });
            if (ms)
                figures.push_back(*ms);
        }
        report(QStringLiteral("serial %1 KiB, finished load to last byte on the port").arg(size / 1024), figures);
    }
}

void printerFigures()
{
    if (!CupsJobs::available()) {
        out() << "html: skipped, " << CupsJobs::unavailableReason() << '\n';
        return;
    }
    Shell shell;
    shell.environment.workDir.setSetting(QString::fromLatin1(Config::kUseSerialPort), false);
    shell.environment.workDir.setSetting(QString::fromLatin1(Config::kPrinterPort), QStringLiteral("TessaroReceipt"));
    if (!shell.environment.isReady() || !shell.start()) {
        out() << "html: the shell did not start\n";
        return;
    }
    const QString receipt = QStringLiteral("<!DOCTYPE html><html><body style=\"font:11pt sans-serif\">"
                                           "<h1>Caf\u00e9 Tessaro</h1><p>Ra\u010dun 1002</p>"
                                           "<p>Kava s mlijekom 2 \u00d7 2,00</p><p><b>Ukupno 4,00 \u20ac</b></p>"
                                           "</body></html>");
    shell.environment.service.route(QStringLiteral("/sale"), ServiceReply::html(salePage("PrintInvoiceDataHTML", receipt)));

    std::vector<double> figures;
    for (int run = 0; run < 5; ++run) {
        const int before = CupsJobs::lastJobId();
        Clock::time_point queued;
        const auto ms = shell.measure(QStringLiteral("/sale"),
                                      [&] {
                                          if (CupsJobs::jobsAfter(before).isEmpty())
                                              return false;
                                          queued = Clock::now();
                                          return true;
                                      },
                                      [&] { return queued; });
        if (ms)
            figures.push_back(*ms);
        // The next receipt starts on an idle printer.
        QTest::qWait(500);
    }
    report(QStringLiteral("html, finished load to job in the queue"), figures);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    serialFigures();
    printerFigures();
    return 0;
}
