/*
 * Polls the resident memory of the page's renderer on a timer and emits overLimit() when it is
 * above the limit and mayReplace() agrees. That decision rests on two things kept up to date
 * between polls: the count of open dialogs, reported from outside, and the time since the last
 * input, restarted by an event filter on the application. While memory stays high and replacing is
 * allowed, the signal comes again at each poll.
 */
#include "renderermemorywatch.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QTimer>
#include <QWebEnginePage>

#include <algorithm>

#include <unistd.h>

RendererMemoryWatch::RendererMemoryWatch(QWebEnginePage *page, const QUrl &startPage, qint64 limitMiB,
                                         std::chrono::milliseconds interval, std::chrono::milliseconds idleAfter,
                                         QObject *parent)
    : QObject(parent)
    , page(page)
    , startPage(startPage.adjusted(QUrl::RemoveFragment))
    , limitMiB(limitMiB)
    , idleAfter(idleAfter)
    , timer(new QTimer(this))
{
    sinceInput.start();
    QCoreApplication::instance()->installEventFilter(this);
    timer->setInterval(interval);
    connect(timer, &QTimer::timeout, this, &RendererMemoryWatch::look);
    timer->start();
}

void RendererMemoryWatch::dialogOpened()
{
    ++dialogs;
}

void RendererMemoryWatch::dialogClosed()
{
    // Stops at zero: a stray close would otherwise make the count negative and hide the next open
    // dialog.
    dialogs = std::max(0, dialogs - 1);
}

qint64 RendererMemoryWatch::residentMiB(qint64 pid)
{
    // statm: size, then resident, in pages.
    QFile statm(QStringLiteral("/proc/%1/statm").arg(pid));
    if (pid <= 0 || !statm.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    // A missing field reads as empty and fails the conversion, which gives -1. With pages of 4096
    // bytes, 51200 pages make 200 MiB.
    const qint64 pages = statm.readAll().split(' ').value(1).toLongLong(&ok);
    return ok ? pages * ::sysconf(_SC_PAGESIZE) / (1024 * 1024) : -1;
}

bool RendererMemoryWatch::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TabletPress:
        sinceInput.restart();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void RendererMemoryWatch::look()
{
    const qint64 used = residentMiB(page->renderProcessPid());
    if (used > limitMiB && mayReplace())
        emit overLimit(used);
}

bool RendererMemoryWatch::mayReplace() const
{
    // A page that waits for the operator's answer to its own dialog is never taken away.
    if (dialogs > 0)
        return false;
    // Both sides are without their fragment, so a jump within the start page still counts as the
    // start page.
    if (page->url().adjusted(QUrl::RemoveFragment) == startPage)
        return true;
    const bool idle = std::chrono::milliseconds(sinceInput.elapsed()) >= idleAfter;
    return idle && !QGuiApplication::modalWindow();
}
