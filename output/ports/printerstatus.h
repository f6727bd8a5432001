#pragma once

// What an ESC/POS receipt printer said about itself just before a receipt.
struct PrinterStatus
{
    enum class Answer {
        NotAsked,   // the status query is off, or the port could not be asked
        Answered,   // every question asked got its answer in time
        NoAnswer,   // a question got no answer in time: what follows is all that is known
    };

    // True when the printer answered and reports nothing that stops it printing.
    bool ready() const { return answer == Answer::Answered && !stopped(); }
    // True when the printer reports something that stops it printing.
    bool stopped() const { return offline || coverOpen || paperEnd || error; }

    Answer answer = Answer::NotAsked;
    bool offline = false;       // the printer is offline (the cause, when known, is below)
    bool coverOpen = false;
    bool paperEnd = false;
    bool paperNearEnd = false;
    bool error = false;         // an error the printer does not name further
    // The cash drawer connector's pin 3 as DLE EOT 1 tells it: -1 not told, 0 low, 1 high.
    int drawerPin = -1;
};
