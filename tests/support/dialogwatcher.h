#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class Settings;

// Watches for Settings dialogs that the window runs modally and hands each new one, once, to
// the test's handler, which must close it.
class DialogWatcher final : public QObject
{
public:
    explicit DialogWatcher(std::function<void(Settings *)> handler);

    int opened() const;

private:
    std::function<void(Settings *)> handler;
    QList<QPointer<Settings>> seen;
    QTimer poll;
};
