#pragma once

#include "portoutcome.h"
#include "printerstatusquery.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QSerialPort;

// The receipt printer's port. A terminal (a serial line) is driven through QSerialPort; a device
// that is no terminal (a parallel port, a FIFO) is written as a plain device file; a network
// printer (tcp://HOST[:PORT]) gets one connection per receipt (NetworkReceiptPort). The port is
// open only while writeReceipt() runs.
class ReceiptPort final : public QObject
{
    Q_OBJECT

public:
    // portName as configured: COM1..COM4, LPT1, LPT2, a device name or path of this system, or a
    // network printer's address tcp://HOST[:PORT].
    explicit ReceiptPort(const QString &portName, QObject *parent = nullptr);
    ~ReceiptPort() override;

    // The device a configured name stands for: COM1..COM4 are /dev/ttyS0../dev/ttyS3, LPT1 and
    // LPT2 are /dev/lp0 and /dev/lp1 (letter case ignored, as the names are case-blind where they
    // come from); any other name (a network address too) is returned unchanged.
    static QString devicePath(const QString &portName);

    QString portName() const;
    // The serial line of this port, with its settings; closed except inside writeReceipt().
    const QSerialPort &line() const;

    // Sets the receipt printer's line: 9600 baud, no flow control, no parity, 8 data bits,
    // 2 stop bits.
    void applyLineSettings();

    // With enabled, the printer is asked for its status (ESC/POS DLE EOT) before each receipt;
    // off by default, so that a printer that does not speak it gets nothing but the receipt.
    void setStatusQuery(bool enabled);
    // With enabled, the status query asks only DLE EOT 1, for the cash drawer's connector, and
    // is made whatever setStatusQuery() says.
    void setDrawerQuery(bool enabled);

    // Opens the port, asks the printer for its status when the status query is on, sends every
    // byte, waits until all of them have reached the device and closes the port again, also
    // after a failure. Blocks until then; a device that takes no byte for Output::kDrainTimeout
    // fails the receipt, however long a device that keeps taking bytes needs; so does a request
    // to end the calling thread (QThread::requestInterruption()). Writes the debug line "nije
    // upaljeno" when the printer does not assert DSR (always for a device that is no terminal,
    // never for a network printer, whose open connection tells it is there), "nisam upisao
    // nista" when the bytes did not all get through, and "ne mogu otvoriti NAME (why): the
    // system's words" when the port cannot be opened. The receipt is sent whatever the printer
    // answers.
    PortResult writeReceipt(const QByteArray &bytes);

private:
    PortResult writeToDevice(const QByteArray &bytes);
    // Why the device could not be opened, after QSerialPort and open() have both failed or
    // refused it; error: open()'s errno, 0 when open() succeeded on something no printer.
    PortResult notOpened(int error, const QString &location) const;
    PortResult writeSerial(const QByteArray &bytes);
    PortResult writeDeviceFile(int descriptor, bool readable, const QByteArray &bytes);
    // What the status query asks, when it is on.
    std::optional<PrinterStatusQuery::Questions> questions() const;
    // The file system path for the device, as QSerialPort resolves a bare name.
    QString systemLocation() const;

    QString name;
    QSerialPort *serial = nullptr;
    bool askStatus = false;
    bool askDrawer = false;
};

