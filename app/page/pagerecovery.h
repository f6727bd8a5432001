#pragma once

#include "config/serviceorigin.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>

#include <chrono>
#include <optional>

class MainFrameRequests;
class QTimer;

// Brings the window's page back whenever its renderer ends (a crash, the system ending it for
// memory, or the shell ending a page that hangs): a fresh GET of the address that was in view
// when it is the service's and does not answer a form, otherwise the start page. A page that
// ends its renderer again at once does not spin: after three recoveries in a row, each within a
// minute of the one before, the start page is loaded, and further recoveries are spaced out.
class PageRecovery final : public QObject
{
    Q_OBJECT

public:
    // page: the window's page, which loads again into a new renderer. requests tells which
    // documents answer a form. Both must outlive this object.
    PageRecovery(QWebEnginePage *page, const QUrl &startPage, const ServiceOrigin &serviceOrigin,
                 const MainFrameRequests *requests, QObject *parent = nullptr);

    // Ends the page's renderer, found afresh at this moment; the page then recovers as after a
    // crash, and the recovery's debug line gives reason.
    void endRenderer(const QString &reason);

    // The pause before recovery number `inRow` of a row: none for the first three, then 2 s,
    // twice as long each time, at most a minute.
    static std::chrono::milliseconds delayFor(int inRow);

signals:
    // Right before a recovery load begins (the receipt output decides on that load's receipt).
    void recoveryLoadStarting();

private:
    void rendererEnded(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode);
    void load();
    QUrl addressToShow() const;

    QWebEnginePage *page = nullptr;
    QUrl startPage;
    ServiceOrigin origin;
    const MainFrameRequests *requests = nullptr;
    QTimer *delay = nullptr;
    // Set while the shell itself ends the renderer.
    QString endReason;
    // The recoveries in a row so far, and when the last one loaded.
    int inRow = 0;
    std::optional<std::chrono::steady_clock::time_point> lastLoad;
    QUrl target;
};
