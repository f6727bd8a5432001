#include "receiptprinter.h"

#include "outputconstants.h"

#include <QEventLoop>
#include <QPrinter>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>

ReceiptPrinter::ReceiptPrinter(QObject *parent)
    : QObject(parent)
    , loadTimer(new QTimer(this))
    , printTimer(new QTimer(this))
{
    loadTimer->setSingleShot(true);
    loadTimer->setInterval(Output::kReceiptLoadTimeout);
    connect(loadTimer, &QTimer::timeout, this, &ReceiptPrinter::printLoaded);
    printTimer->setSingleShot(true);
    printTimer->setInterval(Output::kPrintWatchdogTimeout);
    connect(printTimer, &QTimer::timeout, this, &ReceiptPrinter::abandonCurrent);
}

ReceiptPrinter::~ReceiptPrinter()
{
    closing = true;
    if (!waiting.isEmpty())
        qDebug("%lld receipt(s) not printed: the window closed", static_cast<long long>(waiting.size()));
    waiting.clear();
    if (!view)
        return;

    if (printing) {
        // The page is rasterised onto the printer in a thread of the web engine: neither the
        // view nor the printer may go before it is done.
        QEventLoop loop;
        connect(view, &QWebEngineView::printFinished, &loop, &QEventLoop::quit);
        QTimer::singleShot(Output::kPrintFinishTimeout, &loop, &QEventLoop::quit);
        loop.exec();
        if (printing) {
            // Still busy: leave both to the end of the process rather than pull them away.
            qDebug("receipt still printing while the window closed");
            new std::shared_ptr<QPrinter>(std::move(current.printer));
            view->disconnect(this);
            view = nullptr;
            return;
        }
    }
    delete view;
}

void ReceiptPrinter::print(const QString &html, std::shared_ptr<QPrinter> printer)
{
    if (closing || !printer)
        return;
    waiting.enqueue(Job{html, std::move(printer)});
    startNext();
}

int ReceiptPrinter::pending() const
{
    return static_cast<int>(waiting.size()) + (view ? 1 : 0);
}

void ReceiptPrinter::setPrintTimeout(std::chrono::milliseconds timeout)
{
    printTimer->setInterval(timeout);
}

void ReceiptPrinter::startNext()
{
    if (view || waiting.isEmpty() || closing)
        return;

    current = waiting.dequeue();
    // Never shown: it only lays the receipt out for printing.
    view = new QWebEngineView;
    connect(view, &QWebEngineView::loadFinished, this, &ReceiptPrinter::printLoaded);
    connect(view, &QWebEngineView::printFinished, this, &ReceiptPrinter::finishCurrent);
    loadTimer->start();
    view->setHtml(current.html, QUrl());
}

// Prints once the document has loaded, or, when its resources take too long, as far as it got.
void ReceiptPrinter::printLoaded()
{
    if (!view || printing)
        return;
    loadTimer->stop();
    printing = true;
    printTimer->start();
    view->print(current.printer.get());
}

void ReceiptPrinter::finishCurrent(bool success)
{
    if (!printing)
        return;
    printing = false;
    printTimer->stop();
    if (closing)
        return;

    // The view is the sender: it goes once this signal has returned.
    view->deleteLater();
    if (success)
        completeCurrent(PrintJobOutcome::State::Completed);
    else
        completeCurrent(PrintJobOutcome::State::Failed, QStringLiteral("the print did not reach the printer"));
}

// A print that does not finish in time counts as failed, so it holds up no later receipt.
void ReceiptPrinter::abandonCurrent()
{
    if (!printing || closing)
        return;
    printing = false;
    qDebug("receipt still printing after %d ms: counted as failed", printTimer->interval());

    // The engine may still be drawing onto the printer: the view and the printer stay until it
    // is done, but what the view says from now on no longer reaches this object.
    QWebEngineView *abandoned = view;
    abandoned->disconnect(this);
    connect(abandoned, &QWebEngineView::printFinished, abandoned,
            [abandoned, printer = current.printer] {
                Q_UNUSED(printer);
                abandoned->deleteLater();
            });
    completeCurrent(PrintJobOutcome::State::TimedOut,
                    QStringLiteral("still printing after %1 ms").arg(printTimer->interval()));
}

void ReceiptPrinter::completeCurrent(PrintJobOutcome::State state, const QString &detail)
{
    PrintJobOutcome outcome;
    outcome.state = state;
    outcome.queue = current.printer->printerName();
    outcome.detail = detail;
    view = nullptr;
    current = Job{};
    emit receiptPrinted(outcome);
    startNext();
}
