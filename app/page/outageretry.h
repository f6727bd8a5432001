#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>

class MainFrameRequests;
class QTimer;
class QWebEngineLoadingInfo;
class QWebEnginePage;

// Keeps trying when the service cannot be reached: a main-frame navigation that fails for a
// network reason, or is answered 502, 503 or 504, is tried again after 1, 2 and 4 s and then
// every 5 s, until the service answers. A form is never sent again: after a failed POST the
// start page is tried instead. Certificate errors, aborted navigations (every download ends so)
// and other answers of the service are no outage.
class OutageRetry final : public QObject
{
    Q_OBJECT

public:
    // page: the window's page; requests tells the method of the request that failed. Both must
    // outlive this object.
    OutageRetry(QWebEnginePage *page, const QUrl &startPage, const MainFrameRequests *requests,
                QObject *parent = nullptr);

    // True from a failure that counts as an outage until a later load of the page ends otherwise.
    bool isActive() const { return active; }
    // The address that failed, and why, in the engine's words.
    QUrl address() const { return failedAddress; }
    QString reason() const { return failure; }
    // True when what failed was a form: it may have reached the service before the failure.
    bool formMayBeLost() const { return formFailed; }
    // Whole seconds to the next attempt; 0 while an attempt is under way.
    int secondsToNextAttempt() const;

    // Tries at once, instead of waiting for the next attempt.
    void retryNow();

    // A failed main-frame load that counts as an outage: network failures by their engine codes
    // (connection refused, reset, closed or failed; name not resolved; timed out; address
    // unreachable; network changed or disconnected) and the status codes 502, 503 and 504.
    static bool isOutage(int errorDomain, int errorCode);
    // The pause after failed attempt number `failures` of an outage.
    static std::chrono::milliseconds delayAfter(int failures);

signals:
    // The outage began, its texts changed, or the countdown moved on.
    void changed();
    // The page loaded something other than an outage: the window shows the page again.
    void ended();

private:
    void loadingChanged(const QWebEngineLoadingInfo &info);
    void failed(const QWebEngineLoadingInfo &info);
    void attempt();
    void tick();

    QWebEnginePage *page = nullptr;
    QUrl startPage;
    const MainFrameRequests *requests = nullptr;
    QTimer *nextAttempt = nullptr;
    QTimer *countdown = nullptr;

    bool active = false;
    bool attempting = false;
    bool formFailed = false;
    int failures = 0;
    QUrl failedAddress;
    QUrl target;
    QString failure;
};
