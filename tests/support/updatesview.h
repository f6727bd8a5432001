#pragma once

#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;
class Updates;

// The widgets of an Updates dialog under test, found by their object names.
class UpdatesView final
{
public:
    explicit UpdatesView(Updates &dialog);

    // True when the status line, the button and the progress bar were all found.
    bool isComplete() const;
    // The status line's text; empty when it was not found.
    QString text() const;
    // Shows the dialog and waits up to timeoutMs until its button can be pressed: the check,
    // or the install, has ended. False when a widget is missing or the button stays disabled.
    bool showUntilButtonEnabled(int timeoutMs);

    Updates &dialog;
    QLabel *status;
    QPushButton *button;
    QProgressBar *bar;
};
