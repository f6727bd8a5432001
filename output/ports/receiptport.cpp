#include "receiptport.h"

#include "brokenpipeguard.h"
#include "descriptorwriter.h"
#include "networkprinteraddress.h"
#include "networkreceiptport.h"
#include "portconstants.h"
#include "portlog.h"
#include "portlockfile.h"
#include "printerstatusquery.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHash>
#include <QSerialPort>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int milliseconds(std::chrono::milliseconds duration)
{
    return static_cast<int>(duration.count());
}

// The thread that writes is asked to end (the window has closed and waits no longer).
bool endRequested()
{
    return QThread::currentThread()->isInterruptionRequested();
}

} // namespace

ReceiptPort::ReceiptPort(const QString &portName, QObject *parent)
    : QObject(parent)
    , name(portName)
    , serial(new QSerialPort(this))
{
    serial->setPortName(devicePath(portName));
}

ReceiptPort::~ReceiptPort() = default;

QString ReceiptPort::devicePath(const QString &portName)
{
    static const QHash<QString, QString> windowsNames = {
        {QStringLiteral("COM1"), QStringLiteral("/dev/ttyS0")},
        {QStringLiteral("COM2"), QStringLiteral("/dev/ttyS1")},
        {QStringLiteral("COM3"), QStringLiteral("/dev/ttyS2")},
        {QStringLiteral("COM4"), QStringLiteral("/dev/ttyS3")},
        {QStringLiteral("LPT1"), QStringLiteral("/dev/lp0")},
        {QStringLiteral("LPT2"), QStringLiteral("/dev/lp1")},
    };
    return windowsNames.value(portName.toUpper(), portName);
}

QString ReceiptPort::portName() const
{
    return name;
}

const QSerialPort &ReceiptPort::line() const
{
    return *serial;
}

void ReceiptPort::applyLineSettings()
{
    serial->setBaudRate(Output::kBaudRate);
    serial->setFlowControl(Output::kFlowControl);
    serial->setParity(Output::kParity);
    serial->setDataBits(Output::kDataBits);
    serial->setStopBits(Output::kStopBits);
}

void ReceiptPort::setStatusQuery(bool enabled)
{
    askStatus = enabled;
}

void ReceiptPort::setDrawerQuery(bool enabled)
{
    askDrawer = enabled;
}

std::optional<PrinterStatusQuery::Questions> ReceiptPort::questions() const
{
    if (askDrawer)
        return PrinterStatusQuery::Questions::DrawerOnly;
    if (askStatus)
        return PrinterStatusQuery::Questions::All;
    return std::nullopt;
}

QString ReceiptPort::systemLocation() const
{
    const QString path = devicePath(name);
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return path;
    return QStringLiteral("/dev/") + path;
}

PortResult ReceiptPort::writeReceipt(const QByteArray &bytes)
{
    const PortResult result = NetworkPrinterAddress::isNetworkName(name)
            ? NetworkReceiptPort(name, questions()).writeReceipt(bytes)
            : writeToDevice(bytes);
    if (result.outcome == PortOutcome::NotOpened && !name.isEmpty()) {
        const QString line = PortFailureText::cannotOpenReason(name, result.failure);
        qCWarning(lcPorts, "%s", qUtf8Printable(result.systemError.isEmpty() ? line : line + QStringLiteral(": ") + result.systemError));
    }
    return result;
}

PortResult ReceiptPort::writeToDevice(const QByteArray &bytes)
{
    const QString location = systemLocation();
    if (location.isEmpty())
        return {};

    if (serial->open(QIODevice::ReadWrite))
        return writeSerial(bytes);
    const QString serialError = serial->errorString();
    serial->clearError();

    // QSerialPort opens terminals only. A parallel port or a FIFO is written as a plain file;
    // it is opened without blocking, so a FIFO nobody reads fails at once instead of hanging.
    // Regular files and directories are no receipt printer and are left alone. The status query
    // needs to read the printer's answer: a character device (a USB printer) is then opened for
    // reading too, never a FIFO, which would read back what was written to it.
    const QByteArray path = QFile::encodeName(location);
    struct stat named {};
    const bool readable = questions() && ::stat(path.constData(), &named) == 0 && S_ISCHR(named.st_mode);
    const int flags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int descriptor = readable ? ::open(path.constData(), O_RDWR | flags) : -1;
    const bool readWrite = descriptor >= 0;
    if (!readWrite)
        descriptor = ::open(path.constData(), O_WRONLY | flags);
    if (descriptor < 0)
        return notOpened(errno, location);
    struct stat status {};
    const bool device = ::fstat(descriptor, &status) == 0
            && (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode)) && !::isatty(descriptor);
    if (!device) {
        const bool terminal = ::isatty(descriptor);
        ::close(descriptor);
        PortResult result = notOpened(0, location);
        // A terminal that QSerialPort would not open, although open() can: its lock file is
        // held, or QSerialPort's own words tell why.
        if (terminal && result.failure == PortFailure::Unknown)
            result.systemError = serialError;
        return result;
    }
    return writeDeviceFile(descriptor, readWrite && S_ISCHR(status.st_mode), bytes);
}

PortResult ReceiptPort::notOpened(int error, const QString &location) const
{
    PortResult result;
    // A terminal that open() lets in but QSerialPort refused: another program that holds the line
    // keeps its lock file, which QSerialPort honours (without the exclusive mode that would make
    // open() say EBUSY, or for root, whom that mode does not stop).
    if (const pid_t holder = error == 0 ? PortLockFile::holder(location) : 0; holder > 0) {
        result.failure = PortFailure::InUse;
        result.systemError = QStringLiteral("locked by process %1").arg(holder);
        return result;
    }
    if (error != 0)
        result.systemError = qt_error_string(error);
    switch (error) {
    case EACCES:
    case EPERM:
        result.failure = PortFailure::NoPermission;
        break;
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case EIO:   // a fixed serial port with no UART behind it
    case ENOTDIR:
        result.failure = PortFailure::NoSuchDevice;
        break;
    case EBUSY:
        result.failure = PortFailure::InUse;
        break;
    case EISDIR:
        result.failure = PortFailure::NotADevice;
        break;
    case 0: {
        struct stat named {};
        if (::stat(QFile::encodeName(location).constData(), &named) == 0 && (S_ISREG(named.st_mode) || S_ISDIR(named.st_mode)))
            result.failure = PortFailure::NotADevice;
        break;
    }
    default:
        break;
    }
    return result;
}

PortResult ReceiptPort::writeSerial(const QByteArray &bytes)
{
    PortResult result;
    // A line without modem-status signals (a pseudo-terminal, some adapters) reports an error
    // here; it simply counts as "DSR clear".
    const QSerialPort::PinoutSignals pinout = serial->pinoutSignals();
    serial->clearError();
    result.dataSetReady = pinout.testFlag(QSerialPort::DataSetReadySignal);
    if (!result.dataSetReady)
        qCDebug(lcPorts, "%s", Output::kNotSwitchedOn);

    // Nothing is buffered in QSerialPort yet: the query talks to the line directly.
    if (const std::optional<PrinterStatusQuery::Questions> asked = questions())
        result.printerStatus = PrinterStatusQuery::ask(serial->handle(), *asked);

    // With no flow control the bytes go out whether the printer is ready or not. Closing the
    // port drops whatever QSerialPort still holds, so every byte is drained first.
    bool written = serial->write(bytes) == bytes.size();
    serial->flush();
    // The limit is on a pause, not on the whole: a slow printer that keeps taking bytes gets the
    // receipt however long it takes. The wait is cut into short slices to notice an end request.
    QDeadlineTimer stall(Output::kDrainTimeout);
    while (written && serial->bytesToWrite() > 0) {
        const qint64 before = serial->bytesToWrite();
        const bool moved = serial->waitForBytesWritten(milliseconds(Output::kDrainWaitSlice));
        const QSerialPort::SerialPortError error = serial->error();
        if (!moved && error != QSerialPort::NoError && error != QSerialPort::TimeoutError) {
            written = false;    // the line itself failed
            continue;
        }
        serial->clearError();
        if (serial->bytesToWrite() < before)
            stall.setRemainingTime(Output::kDrainTimeout);
        else if (stall.hasExpired() || endRequested())
            written = false;
    }
    if (!written)
        qCWarning(lcPorts, "%s", Output::kNothingWritten);

    serial->close();
    serial->clearError();
    result.outcome = written ? PortOutcome::Written : PortOutcome::WriteFailed;
    return result;
}

PortResult ReceiptPort::writeDeviceFile(int descriptor, bool readable, const QByteArray &bytes)
{
    PortResult result;
    // A device that is no terminal has no modem-status lines: it reads as DSR clear.
    qCDebug(lcPorts, "%s", Output::kNotSwitchedOn);

    if (const std::optional<PrinterStatusQuery::Questions> asked = questions()) {
        if (readable)
            result.printerStatus = PrinterStatusQuery::ask(descriptor, *asked);
        else
            result.printerStatus.answer = PrinterStatus::Answer::NoAnswer;
    }

    qsizetype done = 0;
    {
        const BrokenPipeGuard pipeGuard;
        done = DescriptorWriter::write(descriptor, bytes);
    }
    ::close(descriptor);

    if (done < bytes.size()) {
        qCWarning(lcPorts, "%s", Output::kNothingWritten);
        result.outcome = PortOutcome::WriteFailed;
        return result;
    }
    result.outcome = PortOutcome::Written;
    return result;
}
