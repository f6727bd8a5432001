#pragma once

#include "printjoboutcome.h"
#include "printqueue.h"
#include "receiptpaper.h"

#include <QObject>
#include <QQueue>
#include <QString>

#include <chrono>
#include <map>
#include <memory>

class PrintingSystem;
class QEventLoop;
class QTimer;
class QWebEnginePage;
class ReceiptQueue;

// Prints HTML receipts without a dialog, one at a time in the order they arrive, each on the
// printer it was handed with: one off-screen page lays each receipt out, renders it as a vector
// PDF on paper cut to the queue's media, and the PDF goes to the queue as one job that is
// followed until it ends. The printing system is asked on a thread of its own, never on this one.
class ReceiptPrinter final : public QObject
{
    Q_OBJECT

public:
    explicit ReceiptPrinter(QObject *parent = nullptr);
    // Finishes first unless finish() has run. Jobs already sent stay with the printing system, no
    // longer followed.
    ~ReceiptPrinter() override;

    // The owner's shut-down: a receipt that is being rendered is still sent (after at most
    // Output::kPrintFinishTimeout, running events meanwhile), and what was sent has reached the
    // printing system when this returns (see PrintingSystem::finish()); receipts still waiting
    // are dropped, and none is taken or reported from here on. The off-screen page goes with it,
    // once a warm-up under way has ended (within the same bound). Only the first call does anything.
    void finish();

    // Queues html (a complete document) for printer and returns the receipt's number (0: not
    // queued, the printer is closing). The receipt keeps that printer even if its owner replaces
    // it meanwhile.
    quint64 print(const QString &html, std::shared_ptr<ReceiptQueue> printer);
    // Hands bytes to the installed printer's queue destination as one job, unfiltered (the queue
    // must be a raw one), without waiting for the receipts before it, and returns its number
    // (0: not sent, the printer is closing). receiptPrinted() tells its end as for a receipt.
    quint64 printRaw(const QByteArray &bytes, const QString &destination, const QString &title);

    // Makes the off-screen page and renders one empty document on it, and asks the printing system
    // about printer, so that the first receipt finds both ready instead of waiting for them.
    // Receipts that arrive meanwhile wait until it is done. Nothing more when the page is there.
    void warmUp(std::shared_ptr<ReceiptQueue> printer);

    // The receipt numbered receipt is printed again: while it waits here it is dropped, a receipt
    // being rendered is not sent, and a job that has not started printing is cancelled; none of
    // them tells its end any more. One that prints already goes on.
    void withdraw(quint64 receipt);

    // Receipts waiting or being rendered (not those whose job is being followed).
    int pending() const;

    // The printing system's thread this printer hands its jobs to; other exchanges with the
    // printing system can go there too.
    PrintingSystem *printingSystem() const;

    // How long a receipt may load before it is printed as far as it got
    // (Output::kReceiptLoadTimeout unless set).
    void setLoadTimeout(std::chrono::milliseconds timeout);
    // How long a receipt may take from the start of its load to its PDF before it is given up and
    // the page replaced (Output::kReceiptRenderTimeout unless set).
    void setPrintTimeout(std::chrono::milliseconds timeout);
    // How long each job is followed (Output::kJobFollowTimeout unless set).
    void setJobFollowTimeout(std::chrono::milliseconds timeout);
    // How long one exchange with the printing system may wait for it
    // (Output::kPrintingSystemTimeout unless set).
    void setPrintingSystemTimeout(std::chrono::milliseconds timeout);
    // The limits in force.
    std::chrono::milliseconds loadTimeout() const;
    std::chrono::milliseconds printTimeout() const;
    std::chrono::milliseconds printingSystemTimeout() const;

signals:
    // Once for each receipt: how its job ended (completed, failed with the printer's reasons, or
    // not ended in time), or that the receipt could not be rendered or sent. Jobs end in their
    // own time: a receipt may be reported before an earlier one that is still printing.
    void receiptPrinted(const PrintJobOutcome &outcome);

private:
    struct Receipt
    {
        QString html;
        std::shared_ptr<ReceiptQueue> printer;
        quint64 number = 0;
        bool withdrawn = false;         // printed again: not to be sent
        PrintQueue queue;               // the printer's queue, once the printing system has told it
        bool queueKnown = false;
        quint64 lookUp = 0;             // the lookup whose answer the receipt waits for
        QString lookUpFailure;          // why the printing system gave no queue, when it did not answer
    };
    // Loaded: the page is ready, the printing system's answer is still awaited.
    enum class Stage { Idle, Warming, Loading, Loaded, Measuring, Rendering };

    void startNext();
    void makePage();
    void warmed();
    void lookUp();
    // Asks the printing system about printer, unless it has told already or is being asked.
    quint64 askAbout(const std::shared_ptr<ReceiptQueue> &printer);
    void queueFound(quint64 request, const PrintQueue &queue, const QString &failure);
    void loaded();
    void measure();
    void render(double contentHeight);
    void send(const QByteArray &pdf);
    void giveUp();
    void endWithoutJob(PrintJobOutcome::State state, const QString &detail);
    void endCurrent();
    void replacePage();

    QQueue<Receipt> waiting;
    Receipt current;
    Stage stage = Stage::Idle;
    ReceiptPaper paper;                 // of the current receipt, once measured
    QWebEnginePage *page = nullptr;     // made for the first receipt, reused for the next ones
    bool pageNeedsReplacing = false;    // a load was cut short: the next receipt gets a new page
    quint64 generation = 0;             // tells the current receipt's answers from late ones
    quint64 lastNumber = 0;             // of the last receipt queued
    QTimer *loadTimer = nullptr;
    QTimer *renderTimer = nullptr;
    std::chrono::milliseconds jobFollowTimeout;
    PrintingSystem *printing = nullptr;
    // Lookups asked for and not answered yet, with the printer each is for.
    std::map<quint64, std::weak_ptr<ReceiptQueue>> lookUps;
    quint64 lastLookUp = 0;
    QEventLoop *closingWait = nullptr;
    bool closing = false;
};
