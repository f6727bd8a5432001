#pragma once

#include <QObject>

class QSocketNotifier;

// Ends the program as closing its window does when it is asked to stop with TERM, HUP or INT (the
// launcher's stop at logout or shutdown, a terminal's Ctrl+C), so what it keeps is saved. One per
// program, made after the application object.
class QuitSignals final : public QObject
{
    Q_OBJECT

public:
    explicit QuitSignals(QObject *parent = nullptr);
    // The signals take their default action again.
    ~QuitSignals() override;

    // True once one of the signals has come. One that comes while the program starts ends every
    // event loop running then, but the application's own loop is yet to begin: the caller does
    // not begin it.
    bool received() const;

private slots:
    void readSignal();

private:
    QSocketNotifier *notifier = nullptr;
    bool quitting = false;
};
