#pragma once

#include "printerstatusquery.h"
#include "receiptport.h"

#include <optional>

#include <QByteArray>
#include <QString>


// Sends one receipt to a network receipt printer (printerPort tcp://HOST[:PORT]) over a TCP
// connection of its own, byte for byte as to a serial port, nothing added.
class NetworkReceiptPort final
{
public:
    // portName: the address as configured; statusQuery: the printer is asked for its status over
    // the same connection before the receipt.
    NetworkReceiptPort(const QString &portName, std::optional<PrinterStatusQuery::Questions> statusQuery);

    // Connects (the host found and the connection made within Output::kConnectTimeout in all),
    // asks the status when that is on, writes every byte (a pause of Output::kDrainTimeout fails
    // the receipt), then ends the connection and waits, with the same limit on a pause, until the
    // printer has acknowledged every byte and the end; only then is the receipt Written. Blocks
    // until then; a request to end the calling thread ends the wait. A name that does not parse,
    // a host not found, a refused or unanswered connection: NotOpened with the reason; bytes that
    // did not all get through: WriteFailed ("nisam upisao nista"). An open connection counts as a
    // printer that is ready (dataSetReady).
    PortResult writeReceipt(const QByteArray &bytes);

private:
    // A connected, non-blocking socket to one of the host's addresses, or -1 with result's
    // failure set.
    int connectToPrinter(PortResult &result);
    // Waits until the printer has acknowledged every byte sent and the end of the connection.
    static bool finish(int descriptor);

    QString name;
    std::optional<PrinterStatusQuery::Questions> askStatus;
};
