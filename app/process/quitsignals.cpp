#include "quitsignals.h"

#include "app/applog.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

// The handler's end and the event loop's end of a socket pair.
int signalSocket[2] = {-1, -1};

// Only what is safe in a signal handler: the signal's number goes to the event loop through the
// socket, which never blocks (a full socket already holds a signal to act on).
void handleSignal(int number)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(signalSocket[0], &byte, 1);
    errno = savedErrno;
}

} // namespace

QuitSignals::QuitSignals(QObject *parent)
    : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalSocket) != 0) {
        qCWarning(lcApp).noquote() << "TERM, HUP and INT end the program at once: no socket pair:" << qt_error_string(errno);
        return;
    }
    notifier = new QSocketNotifier(signalSocket[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &QuitSignals::readSignal);
    // Once the application's loop has ended the program is on its way out: a later signal does
    // not cut short what its end still waits for.
    connect(qApp, &QCoreApplication::aboutToQuit, notifier, [this] { notifier->setEnabled(false); });

    struct sigaction action {};
    action.sa_handler = handleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kSignals)
        ::sigaction(number, &action, nullptr);
}

QuitSignals::~QuitSignals()
{
    if (!notifier)
        return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int number : kSignals)
        ::sigaction(number, &action, nullptr);
    delete notifier;
    ::close(signalSocket[0]);
    ::close(signalSocket[1]);
    signalSocket[0] = signalSocket[1] = -1;
}

bool QuitSignals::received() const
{
    return quitting;
}

void QuitSignals::readSignal()
{
    unsigned char number = 0;
    while (::read(signalSocket[1], &number, 1) == 1) {
        if (quitting)
            continue;
        quitting = true;
        qCInfo(lcApp).noquote() << QStringLiteral("Ending on signal %1 (%2)").arg(number).arg(QString::fromLocal8Bit(::strsignal(number)));
        // Ends the application's loop, and every loop nested in it, as closing the window does.
        QCoreApplication::exit(0);
    }
}
