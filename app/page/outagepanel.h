#pragma once

#include <QWidget>

class OutageRetry;
class QLabel;
class QPushButton;

// The shell's own page while the service cannot be reached, in the window's place of the web
// view: what failed, why, when the next attempt comes, and a button to try at once. It is no web
// page: it needs no renderer, has no script bridge and leaves no entry in the page's history.
class OutagePanel final : public QWidget
{
    Q_OBJECT

public:
    // Shows what retry tells, which must outlive the panel; its button asks retry to try now.
    explicit OutagePanel(OutageRetry *retry, QWidget *parent = nullptr);

    // Takes the texts from the retry afresh.
    void refresh();

private:
    OutageRetry *retry = nullptr;
    QLabel *address = nullptr;
    QLabel *reason = nullptr;
    QLabel *formMayBeLost = nullptr;
    QLabel *countdown = nullptr;
    QPushButton *retryNow = nullptr;
};
