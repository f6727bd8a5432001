#pragma once

#include <QObject>

#include <chrono>

class QTimer;

// Follows the installed version on probation while it runs: counts in the probation record each
// start that showed a window (the launcher tells by it that the start showed one), and ends the
// probation once the main window has shown and the program has then run for the proof time. Only
// the program in the working directory is the version on probation: another one (the package's,
// started there by the launcher's last line) leaves the record alone.
class ProbationProof final : public QObject
{
    Q_OBJECT

public:
    // Looks at the record in the working directory.
    explicit ProbationProof(QObject *parent = nullptr);

    // A window of this start has shown: the Updates dialog or the main window. Counted once.
    void windowShown();
    // The main window has shown: the proof time starts.
    void mainWindowShown();

    // kProbationProofTime, or the whole seconds of kProbationProofVariable (tests only).
    static std::chrono::milliseconds proofTime();

signals:
    // The version has proved itself: it is no longer on probation.
    void proved();

private:
    void prove();

    QTimer *timer = nullptr;
    bool onProbation = false;
    bool counted = false;
};
