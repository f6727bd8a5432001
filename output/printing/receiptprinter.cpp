#include "receiptprinter.h"

#include "printingconstants.h"
#include "printinglog.h"
#include "printingsystem.h"
#include "receiptqueue.h"

#include "bridge/pagescripts.h"

#include <QDebug>
#include <QEventLoop>
#include <QPageLayout>
#include <QPageSize>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>

#include <utility>

namespace {

// The measuring script runs in a world of its own: the receipt's scripts can neither see it nor
// replace what it calls.
constexpr quint32 kMeasureWorld = QWebEngineScript::UserWorld;

// The page lays receipts out in CSS pixels, 96 to the inch.
constexpr double kMillimetresPerPixel = 25.4 / 96.0;

QString measureScript(double paperWidthPixels)
{
    static const QString function = PageScripts::source(QStringLiteral(":/output/receiptheight.js"));
    return QStringLiteral("%1(%2)").arg(function, QString::number(paperWidthPixels, 'f', 3));
}

} // namespace

ReceiptPrinter::ReceiptPrinter(QObject *parent)
    : QObject(parent)
    , loadTimer(new QTimer(this))
    , renderTimer(new QTimer(this))
    , jobFollowTimeout(Output::kJobFollowTimeout)
    , printing(new PrintingSystem(this))
{
    loadTimer->setSingleShot(true);
    loadTimer->setInterval(Output::kReceiptLoadTimeout);
    connect(loadTimer, &QTimer::timeout, this, &ReceiptPrinter::loaded);
    renderTimer->setSingleShot(true);
    renderTimer->setInterval(Output::kReceiptRenderTimeout);
    connect(renderTimer, &QTimer::timeout, this, &ReceiptPrinter::giveUp);
    connect(printing, &PrintingSystem::queueFound, this, &ReceiptPrinter::queueFound);
    connect(printing, &PrintingSystem::jobEnded, this, [this](const PrintJobOutcome &outcome) {
        if (!closing)
            emit receiptPrinted(outcome);
    });
}

ReceiptPrinter::~ReceiptPrinter()
{
    finish();
    delete std::exchange(printing, nullptr);
}

void ReceiptPrinter::finish()
{
    if (closing)
        return;
    closing = true;
    if (!waiting.isEmpty())
        qCWarning(lcPrinting, "%lld receipt(s) not printed: the window closed", static_cast<long long>(waiting.size()));
    waiting.clear();

    // A receipt on its way to the printer still gets there: a lost receipt is worse than a
    // window that takes a moment to close. A page still warming up holds no receipt, but its
    // first load is let end too: the engine cannot take a page apart in the middle of it (deleted
    // then, the warm-up of a window closed at once brought the program down).
    if (stage != Stage::Idle) {
        const bool rendering = stage != Stage::Warming;
        QEventLoop loop;
        closingWait = &loop;
        QTimer::singleShot(Output::kPrintFinishTimeout, &loop, &QEventLoop::quit);
        loop.exec();
        closingWait = nullptr;
        if (rendering && stage != Stage::Idle)
            qCWarning(lcPrinting, "receipt not printed: still being rendered while the window closed");
    }
    // The receipt just rendered reaches the printing system before the owner goes on.
    printing->finish();
    // The page goes with the shut-down, not later with its owner, which may go after the
    // application's end.
    if (page) {
        page->disconnect(this);
        delete std::exchange(page, nullptr);
    }
}

quint64 ReceiptPrinter::print(const QString &html, std::shared_ptr<ReceiptQueue> printer)
{
    if (closing || !printer)
        return 0;
    const quint64 number = ++lastNumber;
    waiting.enqueue(Receipt{html, std::move(printer), number});
    startNext();
    return number;
}

quint64 ReceiptPrinter::printRaw(const QByteArray &bytes, const QString &destination, const QString &title)
{
    if (closing)
        return 0;
    const quint64 number = ++lastNumber;
    printing->print(number, destination, bytes, title, QString(), jobFollowTimeout, QByteArrayLiteral("application/vnd.cups-raw"));
    return number;
}

void ReceiptPrinter::warmUp(std::shared_ptr<ReceiptQueue> printer)
{
    if (closing || !printer)
        return;
    askAbout(printer);
    if (page || stage != Stage::Idle)
        return;
    makePage();
    stage = Stage::Warming;
    renderTimer->start();
    page->setHtml(QStringLiteral("<!DOCTYPE html><html><body></body></html>"), QUrl());
}

void ReceiptPrinter::warmed()
{
    if (stage != Stage::Warming)
        return;
    renderTimer->stop();
    stage = Stage::Idle;
    if (page)
        page->history()->clear();
    if (closingWait)
        closingWait->quit();
    startNext();
}

void ReceiptPrinter::makePage()
{
    // Never shown: it only lays receipts out for printing, on a profile of its own that keeps
    // nothing and goes with it.
    auto *profile = new QWebEngineProfile;
    page = new QWebEnginePage(profile, this);
    profile->setParent(page);
    connect(page, &QWebEnginePage::loadFinished, this, &ReceiptPrinter::loaded);
}

void ReceiptPrinter::withdraw(quint64 receipt)
{
    if (receipt == 0 || closing)
        return;
    const qsizetype before = waiting.size();
    waiting.removeIf([receipt](const Receipt &queued) { return queued.number == receipt; });
    if (waiting.size() < before) {
        qCDebug(lcPrinting, "receipt dropped before it was printed: it is printed again");
        return;
    }
    if (stage != Stage::Idle && current.number == receipt) {
        current.withdrawn = true;
        return;
    }
    printing->withdraw(receipt);
}

int ReceiptPrinter::pending() const
{
    return static_cast<int>(waiting.size()) + (stage != Stage::Idle ? 1 : 0);
}

PrintingSystem *ReceiptPrinter::printingSystem() const
{
    return printing;
}

void ReceiptPrinter::setLoadTimeout(std::chrono::milliseconds timeout)
{
    loadTimer->setInterval(timeout);
}

void ReceiptPrinter::setPrintTimeout(std::chrono::milliseconds timeout)
{
    renderTimer->setInterval(timeout);
}

void ReceiptPrinter::setJobFollowTimeout(std::chrono::milliseconds timeout)
{
    jobFollowTimeout = timeout;
}

void ReceiptPrinter::setPrintingSystemTimeout(std::chrono::milliseconds timeout)
{
    printing->setExchangeTimeout(timeout);
}

std::chrono::milliseconds ReceiptPrinter::loadTimeout() const
{
    return loadTimer->intervalAsDuration();
}

std::chrono::milliseconds ReceiptPrinter::printTimeout() const
{
    return renderTimer->intervalAsDuration();
}

std::chrono::milliseconds ReceiptPrinter::printingSystemTimeout() const
{
    return printing->timeout();
}

void ReceiptPrinter::startNext()
{
    if (stage != Stage::Idle || waiting.isEmpty() || closing)
        return;

    current = waiting.dequeue();
    ++generation;
    if (!page)
        makePage();
    stage = Stage::Loading;
    loadTimer->start();
    renderTimer->start();
    page->setHtml(current.html, QUrl());
    // The printing system is asked while the page loads.
    lookUp();
}

void ReceiptPrinter::lookUp()
{
    if (const PrintQueue *known = current.printer->known()) {
        current.queue = *known;
        current.queueKnown = true;
        return;
    }
    current.lookUp = askAbout(current.printer);
}

quint64 ReceiptPrinter::askAbout(const std::shared_ptr<ReceiptQueue> &printer)
{
    if (printer->known())
        return 0;
    // The printer may still be being looked up for a receipt that stopped waiting for the answer,
    // or for the warm-up: that answer serves this receipt as well, rather than a second question
    // behind the first.
    for (const auto &[request, asked] : lookUps) {
        if (asked.lock() == printer)
            return request;
    }
    const quint64 request = ++lastLookUp;
    lookUps.emplace(request, printer);
    printing->findQueue(request, printer->wantedName());
    return request;
}

void ReceiptPrinter::queueFound(quint64 request, const PrintQueue &queue, const QString &failure)
{
    const auto asked = lookUps.find(request);
    if (asked == lookUps.end())
        return;
    // The answer stays with the printer even when no receipt waits for it any more.
    if (const std::shared_ptr<ReceiptQueue> printer = asked->second.lock(); printer && !printer->known())
        printer->remember(queue);
    lookUps.erase(asked);

    if (stage == Stage::Idle || current.queueKnown || current.lookUp != request)
        return;
    current.queue = queue;
    current.queueKnown = true;
    current.lookUpFailure = failure;
    measure();
}

// The receipt has loaded, or, when its resources take too long, got as far as it will.
void ReceiptPrinter::loaded()
{
    if (stage == Stage::Warming) {
        // The first PDF of a page sets up what every later one uses.
        page->printToPdf([self = QPointer<ReceiptPrinter>(this)](const QByteArray &) {
            if (self)
                self->warmed();
        }, QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
        return;
    }
    if (stage != Stage::Loading)
        return;
    if (loadTimer->isActive())
        loadTimer->stop();
    else
        pageNeedsReplacing = true;      // still loading: the next receipt must not see that load end
    stage = Stage::Loaded;
    measure();
}

// Measures the loaded receipt at its paper's width, once the printing system has told the paper.
void ReceiptPrinter::measure()
{
    if (stage != Stage::Loaded || !current.queueKnown)
        return;
    if (!current.queue.isValid()) {
        endWithoutJob(PrintJobOutcome::State::Failed, current.lookUpFailure.isEmpty()
                      ? QStringLiteral("no printer to print on") : current.lookUpFailure);
        return;
    }
    stage = Stage::Measuring;
    const ReceiptPaper plain = ReceiptPaper::forReceipt(current.queue, 0);
    const double width = plain.pageSize.width() - plain.margins.left() - plain.margins.right();
    page->runJavaScript(measureScript(width / kMillimetresPerPixel), kMeasureWorld,
                        [self = QPointer<ReceiptPrinter>(this), receipt = generation](const QVariant &height) {
        if (self && self->generation == receipt)
            self->render(height.toDouble());
    });
}

void ReceiptPrinter::render(double contentHeight)
{
    if (stage != Stage::Measuring)
        return;
    stage = Stage::Rendering;
    paper = ReceiptPaper::forReceipt(current.queue, contentHeight * kMillimetresPerPixel);
    const QPageLayout layout(QPageSize(paper.pageSize, QPageSize::Millimeter, QString(), QPageSize::ExactMatch),
                             QPageLayout::Portrait, paper.margins, QPageLayout::Millimeter, QMarginsF());
    page->printToPdf([self = QPointer<ReceiptPrinter>(this), receipt = generation](const QByteArray &pdf) {
        if (self && self->generation == receipt)
            self->send(pdf);
    }, layout);
}

void ReceiptPrinter::send(const QByteArray &pdf)
{
    if (stage != Stage::Rendering)
        return;
    if (pdf.isEmpty()) {
        endWithoutJob(PrintJobOutcome::State::Failed, QStringLiteral("the receipt could not be rendered"));
        return;
    }

    if (current.withdrawn) {
        qCDebug(lcPrinting, "receipt not sent: it is printed again");
        endCurrent();
        startNext();
        return;
    }
    const QString destination = current.queue.destination;
    const QString media = paper.mediaOption;
    const quint64 number = current.number;
    endCurrent();
    printing->print(number, destination, pdf, QString::fromLatin1(Output::kReceiptJobTitle), media, jobFollowTimeout);
    startNext();
}

// A receipt that is not rendered in time (its page hangs) is given up, so it holds up no later
// receipt; its page goes with it.
void ReceiptPrinter::giveUp()
{
    if (stage == Stage::Idle)
        return;
    if (stage == Stage::Warming) {
        qCDebug(lcPrinting, "receipt page not ready within %d ms; it is made again for the first receipt", renderTimer->interval());
        pageNeedsReplacing = true;
        endCurrent();
        startNext();
        return;
    }
    if (stage == Stage::Loaded && !current.queueKnown) {
        // The page is fine; it is the printing system that has not said where to print.
        qCWarning(lcPrinting, "receipt not printed: the printing system did not answer within %d ms", renderTimer->interval());
        endWithoutJob(PrintJobOutcome::State::TimedOut,
                      QStringLiteral("the printing system did not answer within %1 ms").arg(renderTimer->interval()));
        return;
    }
    qCWarning(lcPrinting, "receipt not printed: not rendered within %d ms; its page is replaced", renderTimer->interval());
    pageNeedsReplacing = true;
    endWithoutJob(PrintJobOutcome::State::TimedOut,
                  QStringLiteral("not rendered within %1 ms").arg(renderTimer->interval()));
}

void ReceiptPrinter::endWithoutJob(PrintJobOutcome::State state, const QString &detail)
{
    PrintJobOutcome outcome;
    outcome.receipt = current.number;
    outcome.state = state;
    outcome.queue = current.queue.destination;
    outcome.detail = detail;
    if (state == PrintJobOutcome::State::Failed)
        qCWarning(lcPrinting, "receipt not printed: %s", qPrintable(detail));
    const bool tell = !closing && !current.withdrawn;
    endCurrent();
    if (tell)
        emit receiptPrinted(outcome);
    startNext();
}

void ReceiptPrinter::endCurrent()
{
    loadTimer->stop();
    renderTimer->stop();
    stage = Stage::Idle;
    current = Receipt{};
    ++generation;
    if (pageNeedsReplacing)
        replacePage();
    else if (page)
        page->history()->clear();   // the page keeps no trail of the receipts it has shown
    if (closingWait)
        closingWait->quit();
}

void ReceiptPrinter::replacePage()
{
    pageNeedsReplacing = false;
    if (!page)
        return;
    // Whatever the old page still says concerns no receipt any more.
    page->disconnect(this);
    std::exchange(page, nullptr)->deleteLater();
}
