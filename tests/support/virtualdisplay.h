#pragma once

#include <QProcess>
#include <QString>

// An X display of the test's own, as a desktop has one: a virtual X server (Xvfb) with a window
// manager (openbox), so that the real program runs on the xcb platform and its windows can be
// found, clicked and closed from outside (xdotool, wmctrl). Both stop when the object goes.
class VirtualDisplay final
{
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

    // Empty when the display and its window manager are up; otherwise what went wrong.
    QString error() const;
    // The value for DISPLAY, e.g. ":3".
    QString name() const;

    // The ids of the shown windows whose title matches the regular expression.
    QStringList windows(const QString &title) const;
    // Clicks the left button at x, y inside the window.
    bool click(const QString &window, int x, int y) const;
    // Asks the window to close, as its title bar's close button does.
    bool close(const QString &window) const;

private:
    bool run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr) const;

    QProcess server;
    QProcess windowManager;
    QString display;
    QString failure;
};
