#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QString>

// One job of one output, as the job database keeps it: queued, sent, and kept in the print
// history after.
struct PrintJobRecord
{
    enum class Kind {
        Text,   // text, sent as the receipts' bytes (one byte per character up to U+00FF)
        Raw,    // bytes as they are
        Html,   // an HTML document, printed on an installed printer
    };
    enum class State {
        Queued,         // stored, waiting for its turn or for its printer
        Printing,       // being sent
        Printed,        // reached the printer
        Failed,         // did not reach the printer (reason tells why); not sent again by itself
        Held,           // not sent, waits for the operator: print it or drop it
        MaybePrinted,   // its sending began but its end is not known; never sent again by itself
    };
    enum class Source {
        Page,           // a page's print call
        ReceiptElement, // a receipt element of a page
        Reprint,        // the operator printed it again
        TestPrint,      // the operator's test print
    };

    // The names pages and the diagnostics read: "queued", "printing", "printed", "failed",
    // "held", "maybe-printed".
    static QString stateName(State state);
    static std::optional<State> stateFromName(const QString &name);
    // The operator's words, with the reason for a job that failed.
    static QString stateText(State state, const QString &reason);
    static QString kindName(Kind kind);
    static std::optional<Kind> kindFromName(const QString &name);
    static QString sourceName(Source source);
    static Source sourceFromName(const QString &name);
    // The first line of a text (at most 80 characters), the title of an HTML document, or the
    // size of raw bytes.
    static QString summaryOf(Kind kind, const QByteArray &content);
    // Whether a job in this state still waits to be sent (and counts against its queue).
    static bool isWaiting(State state) { return state == State::Queued || state == State::Printing; }

    qint64 id = 0;
    QString output;
    Kind kind = Kind::Text;
    QByteArray content;
    bool contentKept = true;    // false once the history has dropped it
    qint64 size = 0;
    QString summary;
    QString callerKey;
    QDateTime created;          // UTC
    QDateTime updated;          // UTC
    State state = State::Queued;
    QString reason;
    Source source = Source::Page;
    int printerJob = 0;         // the printing system's job id, for an installed printer
    QString printerQueue;
};

Q_DECLARE_METATYPE(PrintJobRecord)
