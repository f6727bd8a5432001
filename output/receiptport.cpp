#include "receiptport.h"

#include "outputconstants.h"
#include "printerstatusquery.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHash>
#include <QSerialPort>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writing to a FIFO whose reader has gone raises SIGPIPE, which would end the program. While a
// receipt is written the signal is held back for this thread and any that was raised is taken
// off again, so the write just fails with EPIPE.
class BrokenPipeGuard final
{
public:
    BrokenPipeGuard()
    {
        sigset_t pipeOnly;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        sigpending(&pendingBefore);
        pthread_sigmask(SIG_BLOCK, &pipeOnly, &previousMask);
    }

    ~BrokenPipeGuard()
    {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) && !sigismember(&pendingBefore, SIGPIPE)) {
            sigset_t pipeOnly;
            sigemptyset(&pipeOnly);
            sigaddset(&pipeOnly, SIGPIPE);
            const timespec noWait{0, 0};
            sigtimedwait(&pipeOnly, nullptr, &noWait);
        }
        pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    }

    BrokenPipeGuard(const BrokenPipeGuard &) = delete;
    BrokenPipeGuard &operator=(const BrokenPipeGuard &) = delete;

private:
    sigset_t previousMask;
    sigset_t pendingBefore;
};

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

QString ReceiptPort::systemLocation() const
{
    const QString path = devicePath(name);
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return path;
    return QStringLiteral("/dev/") + path;
}

ReceiptPort::Result ReceiptPort::writeReceipt(const QByteArray &bytes)
{
    const QString location = systemLocation();
    if (location.isEmpty())
        return {};

    if (serial->open(QIODevice::ReadWrite))
        return writeSerial(bytes);

    // QSerialPort opens terminals only. A parallel port or a FIFO is written as a plain file;
    // it is opened without blocking, so a FIFO nobody reads fails at once instead of hanging.
    // Regular files and directories are no receipt printer and are left alone. The status query
    // needs to read the printer's answer: a character device (a USB printer) is then opened for
    // reading too, never a FIFO, which would read back what was written to it.
    const QByteArray path = QFile::encodeName(location);
    struct stat named {};
    const bool readable = askStatus && ::stat(path.constData(), &named) == 0 && S_ISCHR(named.st_mode);
    const int flags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int descriptor = readable ? ::open(path.constData(), O_RDWR | flags) : -1;
    const bool readWrite = descriptor >= 0;
    if (!readWrite)
        descriptor = ::open(path.constData(), O_WRONLY | flags);
    if (descriptor < 0)
        return {};
    struct stat status {};
    const bool device = ::fstat(descriptor, &status) == 0
            && (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode)) && !::isatty(descriptor);
    if (!device) {
        ::close(descriptor);
        return {};
    }
    return writeDeviceFile(descriptor, readWrite && S_ISCHR(status.st_mode), bytes);
}

ReceiptPort::Result ReceiptPort::writeSerial(const QByteArray &bytes)
{
    Result result;
    // A line without modem-status signals (a pseudo-terminal, some adapters) reports an error
    // here; it simply counts as "DSR clear".
    const QSerialPort::PinoutSignals pinout = serial->pinoutSignals();
    serial->clearError();
    result.dataSetReady = pinout.testFlag(QSerialPort::DataSetReadySignal);
    if (!result.dataSetReady)
        qDebug("%s", Output::kNotSwitchedOn);

    // Nothing is buffered in QSerialPort yet: the query talks to the line directly.
    if (askStatus)
        result.printerStatus = PrinterStatusQuery::ask(serial->handle());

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
        qDebug("%s", Output::kNothingWritten);

    serial->close();
    serial->clearError();
    result.outcome = written ? Outcome::Written : Outcome::WriteFailed;
    return result;
}

ReceiptPort::Result ReceiptPort::writeDeviceFile(int descriptor, bool readable, const QByteArray &bytes)
{
    Result result;
    // A device that is no terminal has no modem-status lines: it reads as DSR clear.
    qDebug("%s", Output::kNotSwitchedOn);

    if (askStatus) {
        if (readable)
            result.printerStatus = PrinterStatusQuery::ask(descriptor);
        else
            result.printerStatus.answer = PrinterStatus::Answer::NoAnswer;
    }

    const BrokenPipeGuard pipeGuard;
    const char *data = bytes.constData();
    const qsizetype size = bytes.size();
    qsizetype done = 0;
    QDeadlineTimer stall(Output::kDrainTimeout);
    bool saidReady = false;
    while (done < size) {
        const ssize_t count = ::write(descriptor, data + done, static_cast<size_t>(size - done));
        if (count > 0) {
            done += count;
            stall.setRemainingTime(Output::kDrainTimeout);
            saidReady = false;
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && errno == EAGAIN && !stall.hasExpired() && !endRequested()) {
            const int wait = milliseconds(Output::kDeviceRetryInterval);
            // Some devices (a parallel port) report "ready" to poll() while they are not: after
            // such an answer the next try waits a retry interval instead of spinning.
            if (saidReady)
                ::poll(nullptr, 0, wait);
            pollfd ready{descriptor, POLLOUT, 0};
            saidReady = ::poll(&ready, 1, wait) > 0;
            continue;
        }
        break;
    }
    ::close(descriptor);

    if (done < size) {
        qDebug("%s", Output::kNothingWritten);
        result.outcome = Outcome::WriteFailed;
        return result;
    }
    result.outcome = Outcome::Written;
    return result;
}
