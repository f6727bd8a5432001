#include "virtualdisplay.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QThread>

namespace {

// A loaded machine may take a while.
constexpr int kStartMs = 60000;
constexpr int kToolMs = 10000;
constexpr int kPollMs = 50;
constexpr int kWindowManagerAttempts = 4;

} // namespace

VirtualDisplay::VirtualDisplay()
{
    // Xvfb picks a free display and writes its number to the descriptor given.
    server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                          QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x800x24"),
                                          QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    QByteArray number;
    const QDeadlineTimer deadline(kStartMs);
    while (!number.endsWith('\n') && server.waitForReadyRead(int(deadline.remainingTime())))
        number += server.readAllStandardOutput();
    if (number.trimmed().isEmpty()) {
        failure = QStringLiteral("Xvfb did not start: ") + QString::fromLocal8Bit(server.readAllStandardError());
        return;
    }
    display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    windowManager.setProcessEnvironment(environment);
    windowManager.setProcessChannelMode(QProcess::MergedChannels);
    // The window manager is there once it answers wmctrl. Now and then openbox ends on its own
    // while the display is busy with other programs; it is started again a few times before the
    // display counts as failed.
    QString ends;
    for (int attempt = 1; attempt <= kWindowManagerAttempts; ++attempt) {
        windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        QByteArray answer;
        while (!run(QStringLiteral("wmctrl"), {QStringLiteral("-m")}, &answer)) {
            if (server.state() == QProcess::NotRunning || server.waitForFinished(0)) {
                failure = QStringLiteral("Xvfb on %1 ended: \"%2\"")
                                  .arg(display, QString::fromLocal8Bit(server.readAllStandardError().trimmed()));
                return;
            }
            if (deadline.hasExpired()) {
                failure = QStringLiteral("no window manager on %1 in time: wmctrl said \"%2\"")
                                  .arg(display, QString::fromLocal8Bit(answer.trimmed()));
                return;
            }
            // Waiting on the process, not sleeping: without an event loop only this notices its end.
            if (windowManager.state() == QProcess::NotRunning || windowManager.waitForFinished(kPollMs))
                break;
        }
        if (windowManager.state() != QProcess::NotRunning)
            return;
        ends += QStringLiteral(" [attempt %1: %2, exit code %3, \"%4\"]")
                        .arg(QString::number(attempt), windowManager.errorString(),
                             QString::number(windowManager.exitCode()),
                             QString::fromLocal8Bit(windowManager.readAll().trimmed()));
        QThread::msleep(kPollMs);
    }
    failure = QStringLiteral("openbox did not stay up on %1:%2").arg(display, ends);
}

VirtualDisplay::~VirtualDisplay()
{
    for (QProcess *process : {&windowManager, &server}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(kToolMs))
            process->kill();
        process->waitForFinished(kToolMs);
    }
}

QString VirtualDisplay::error() const
{
    return failure;
}

QString VirtualDisplay::name() const
{
    return display;
}

QStringList VirtualDisplay::windows(const QString &title) const
{
    QByteArray output;
    if (!run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                         QStringLiteral("--name"), title}, &output))
        return {};
    return QString::fromLatin1(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool VirtualDisplay::click(const QString &window, int x, int y) const
{
    return run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                                           QString::number(x), QString::number(y),
                                           QStringLiteral("click"), QStringLiteral("1")});
}

bool VirtualDisplay::close(const QString &window) const
{
    return run(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), window});
}

// The tools end within milliseconds; waiting for them does not hold up a service in the caller's
// event loop for long.
bool VirtualDisplay::run(const QString &program, const QStringList &arguments, QByteArray *output) const
{
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    tool.setProcessEnvironment(environment);
    tool.start(program, arguments);
    if (!tool.waitForFinished(kToolMs)) {
        tool.kill();
        tool.waitForFinished();
        return false;
    }
    const bool succeeded = tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    // What went wrong, when it did.
    if (output)
        *output = tool.readAllStandardOutput() + (succeeded ? QByteArray() : tool.readAllStandardError());
    return succeeded;
}
