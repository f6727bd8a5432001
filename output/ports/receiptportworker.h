#pragma once

#include "receipt.h"
#include "receiptport.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <atomic>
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
    // Sends bytes (a cash drawer's pulse) to the port chosen, unless deadline has passed by the
    // time it is its turn: then nothing is sent. pulseSent() tells which. claim is shared with the
    // owner's thread, which tells the pulse not sent at its deadline: whoever sets it first has
    // the pulse, and the other leaves it alone (nothing sent, nothing told).
    void pulse(quint64 request, const QByteArray &bytes, QDeadlineTimer deadline,
               const std::shared_ptr<std::atomic_bool> &claim);
    // Asks the printer on the port chosen for its drawer connector (DLE EOT 1), unless deadline
    // has passed by the time it is its turn; drawerAnswered() tells the pin (-1: no answer).
    void askDrawer(quint64 request, QDeadlineTimer deadline);
    // After the receipts handed over before it: says how many were not written, closes the port
    // and ends the thread's event loop.
    void stop();

signals:
    void receiptWritten(const QString &portName, const PortResult &result);
    // sent: false when the deadline had passed and nothing was sent (result is then NotOpened).
    void pulseSent(quint64 request, bool sent, const QString &portName, const PortResult &result);
    void drawerAnswered(quint64 request, int drawerPin);

private:
    std::unique_ptr<ReceiptPort> port;
    int notWritten = 0;
    bool statusQuery = false;
};
