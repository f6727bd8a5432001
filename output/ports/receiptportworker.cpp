#include "receiptportworker.h"

#include "portlog.h"
#include "receiptbytes.h"

#include <QDebug>
#include <QThread>

ReceiptPortWorker::ReceiptPortWorker() = default;

ReceiptPortWorker::~ReceiptPortWorker() = default;

void ReceiptPortWorker::choose(const QString &portName, bool statusQuery)
{
    port = std::make_unique<ReceiptPort>(portName);
    if (!portName.isEmpty())
        port->applyLineSettings();
    port->setStatusQuery(statusQuery);
}

void ReceiptPortWorker::write(const Receipt &receipt)
{
    // The window has closed and waits no longer: what is left is not written.
    if (thread()->isInterruptionRequested()) {
        ++notWritten;
        return;
    }
    if (!port)
        choose(QString(), false);
    const PortResult result = port->writeReceipt(ReceiptBytes::fromText(receipt.text));
    emit receiptWritten(port->portName(), result);
}

void ReceiptPortWorker::stop()
{
    if (notWritten > 0)
        qCWarning(lcPorts, "%d receipt(s) not printed: the window closed", notWritten);
    port.reset();
    thread()->quit();
}
