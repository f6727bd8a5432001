#pragma once

#include <QObject>

#include <chrono>
#include <functional>

class QTimer;
class QWebEnginePage;

// Tells when the window's page hangs (a script that never ends): while the window is shown it
// asks the page's renderer a trivial question every third of the limit; when no answer has come
// for the limit it asks once more, and a third of the limit later, still without an answer, it
// reports the page as hung. A page busy for less than the limit is never reported. The watch
// pauses while the page shows a JavaScript dialog and takes a print request as a sign of life,
// starts afresh at every navigation (a replaced document never answers), and does not count time
// in which the window's own thread was busy: answers could not be taken then.
class HungPageWatch final : public QObject
{
    Q_OBJECT

public:
    // windowShown tells whether the window is on the screen. page must outlive the watch.
    HungPageWatch(QWebEnginePage *page, std::chrono::milliseconds limit, std::function<bool()> windowShown,
                  QObject *parent = nullptr);

    // Around a JavaScript dialog of the page: its renderer waits for the operator meanwhile.
    void dialogOpened();
    void dialogClosed();
    // Starts the count afresh: the page showed it is alive, or its document was replaced.
    void restart();

signals:
    // No answer for the limit, nor to the question asked once more: the page hangs.
    void hung();

private:
    void tick();
    void ask();
    void answered(int asked);

    QWebEnginePage *page = nullptr;
    std::function<bool()> windowShown;
    std::chrono::milliseconds limit;
    std::chrono::milliseconds askInterval;
    QTimer *ticker = nullptr;
    std::chrono::steady_clock::time_point lastTick;

    int dialogs = 0;
    // Counts documents: an answer from an earlier one counts for nothing.
    int document = 0;
    bool waiting = false;
    bool askedAgain = false;
    // Time counted, on the window's thread, since the last question and since it went unanswered.
    std::chrono::milliseconds sinceQuestion{0};
    std::chrono::milliseconds silence{0};
};
