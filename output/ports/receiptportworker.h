#pragma once

#include "receipt.h"
#include "receiptport.h"

#include <QObject>
#include <QString>

#include <memory>

// Writes text receipts to the receipt printer's port on the thread it lives on: one after the
// other in the order they come, each to the port chosen last before it.
class ReceiptPortWorker final : public QObject
{
    Q_OBJECT

public:
    ReceiptPortWorker();
    ~ReceiptPortWorker() override;

    // Everything below runs on the worker's thread.
    // The port for the receipts that come after this: portName as configured (empty: none is
    // chosen), set to the receipt printer's line; statusQuery: the printer is asked for its status
    // before each receipt.
    void choose(const QString &portName, bool statusQuery);
    // Writes receipt's text to the port chosen and tells how it went with receiptWritten(). Once
    // the thread is asked to end, it is not written.
    void write(const Receipt &receipt);
    // After the receipts handed over before it: says how many were not written, closes the port
    // and ends the thread's event loop.
    void stop();

signals:
    void receiptWritten(const QString &portName, const PortResult &result);

private:
    std::unique_ptr<ReceiptPort> port;
    int notWritten = 0;
};
