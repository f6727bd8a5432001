#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QUrl>

#include <chrono>

class QTimer;
class QWebEnginePage;

// Tells when the renderer of the window's page has grown past a ceiling, but only at a moment when
// replacing it loses nothing: while the start page shows, or once nobody has touched the till
// (no key, click, move or touch) for a long while and no dialog is open. A cart being rung up is
// never thrown away.
class RendererMemoryWatch final : public QObject
{
    Q_OBJECT

public:
    // Looks every `interval`; idleAfter is the time without input after which any page may be
    // replaced. page must outlive the watch.
    RendererMemoryWatch(QWebEnginePage *page, const QUrl &startPage, qint64 limitMiB,
                        std::chrono::milliseconds interval, std::chrono::milliseconds idleAfter,
                        QObject *parent = nullptr);

    // Around a JavaScript dialog of the page.
    void dialogOpened();
    void dialogClosed();

    // The resident memory of a process in MiB; -1 when it cannot be read.
    static qint64 residentMiB(qint64 pid);

signals:
    // The renderer holds usedMiB, more than the ceiling, and may be replaced now.
    void overLimit(qint64 usedMiB);

protected:
    // Notes every input event of the program.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void look();
    bool mayReplace() const;

    QWebEnginePage *page = nullptr;
    QUrl startPage;
    qint64 limitMiB = 0;
    std::chrono::milliseconds idleAfter;
    QTimer *timer = nullptr;
    QElapsedTimer sinceInput;
    int dialogs = 0;
};
