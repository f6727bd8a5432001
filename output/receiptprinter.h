#pragma once

#include "printjoboutcome.h"

#include <QObject>
#include <QQueue>
#include <QString>

#include <chrono>
#include <memory>

class QPrinter;
class QTimer;
class QWebEngineView;

// Prints HTML receipts without a dialog, one at a time in the order they arrive: each one is
// loaded into an off-screen web view of its own and printed on the printer it was handed with.
class ReceiptPrinter final : public QObject
{
    Q_OBJECT

public:
    explicit ReceiptPrinter(QObject *parent = nullptr);
    // A receipt that is printing is finished first (for at most Output::kPrintFinishTimeout);
    // receipts still waiting are dropped.
    ~ReceiptPrinter() override;

    // Queues html (a complete document) for printer. The printer stays alive until the receipt
    // has printed, even if its owner lets go of it meanwhile.
    void print(const QString &html, std::shared_ptr<QPrinter> printer);

    // Receipts queued or printing.
    int pending() const;

    // How long a receipt may print before it counts as failed (Output::kPrintWatchdogTimeout
    // unless set); applies from the next receipt that starts printing.
    void setPrintTimeout(std::chrono::milliseconds timeout);

signals:
    // After each receipt, in order: how its print ended (failed, or not finished within the
    // print timeout).
    void receiptPrinted(const PrintJobOutcome &outcome);

private:
    struct Job
    {
        QString html;
        std::shared_ptr<QPrinter> printer;
    };

    void startNext();
    void printLoaded();
    void finishCurrent(bool success);
    void abandonCurrent();
    void completeCurrent(PrintJobOutcome::State state, const QString &detail = QString());

    QQueue<Job> waiting;
    Job current;
    QWebEngineView *view = nullptr;     // the receipt being loaded or printed, if any
    QTimer *loadTimer = nullptr;
    QTimer *printTimer = nullptr;
    bool printing = false;
    bool closing = false;
};
