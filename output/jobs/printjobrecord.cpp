/*
 * Turns a job's state, kind and source into fixed names and back, and makes the state text and the
 * one-line summary shown for a job. Each lookup by name tries the enumerators and compares what
 * the matching name function returns, so a spelling stands in one switch only and both directions
 * agree. The functions keep no record data: each result depends on the arguments alone.
 */
#include "printjobrecord.h"

#include "jobconstants.h"

#include <QRegularExpression>

QString PrintJobRecord::stateName(State state)
{
    switch (state) {
    case State::Queued: return QStringLiteral("queued");
    case State::Printing: return QStringLiteral("printing");
    case State::Printed: return QStringLiteral("printed");
    case State::Failed: return QStringLiteral("failed");
    case State::Held: return QStringLiteral("held");
    case State::MaybePrinted: return QStringLiteral("maybe-printed");
    }
    // Reached only by a value outside the enumerators, for example a bad cast; the result is then
    // a null string.
    return QString();
}

std::optional<PrintJobRecord::State> PrintJobRecord::stateFromName(const QString &name)
{
    // A new state must be added here as well as to the switch, or its name would be written but
    // not read back. The comparison is exact, letter case included.
    for (State state : {State::Queued, State::Printing, State::Printed, State::Failed, State::Held, State::MaybePrinted}) {
        if (stateName(state) == name)
            return state;
    }
    return std::nullopt;
}

QString PrintJobRecord::stateText(State state, const QString &reason)
{
    switch (state) {
    case State::Queued: return QString::fromUtf8(Jobs::kQueuedText);
    case State::Printing: return QString::fromUtf8(Jobs::kPrintingText);
    case State::Printed: return QString::fromUtf8(Jobs::kPrintedText);
    // Only this state uses the reason; the others ignore it.
    case State::Failed: return QString::fromUtf8(Jobs::kFailedText).arg(reason);
    case State::Held: return QString::fromUtf8(Jobs::kHeldText);
    case State::MaybePrinted: return QString::fromUtf8(Jobs::kMaybePrintedText);
    }
    return QString();
}

QString PrintJobRecord::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Text: return QStringLiteral("text");
    case Kind::Raw: return QStringLiteral("raw");
    case Kind::Html: return QStringLiteral("html");
    }
    return QString();
}

std::optional<PrintJobRecord::Kind> PrintJobRecord::kindFromName(const QString &name)
{
    for (Kind kind : {Kind::Text, Kind::Raw, Kind::Html}) {
        if (kindName(kind) == name)
            return kind;
    }
    return std::nullopt;
}

QString PrintJobRecord::sourceName(Source source)
{
    switch (source) {
    case Source::Page: return QStringLiteral("page");
    case Source::ReceiptElement: return QStringLiteral("receipt-element");
    case Source::Reprint: return QStringLiteral("reprint");
    case Source::TestPrint: return QStringLiteral("test");
    }
    return QString();
}

PrintJobRecord::Source PrintJobRecord::sourceFromName(const QString &name)
{
    for (Source source : {Source::Page, Source::ReceiptElement, Source::Reprint, Source::TestPrint}) {
        if (sourceName(source) == name)
            return source;
    }
    // Unlike the other two lookups, an unknown or empty name is not reported: it counts as a
    // page's job.
    return Source::Page;
}

QString PrintJobRecord::summaryOf(Kind kind, const QByteArray &content)
{
    constexpr int kLongest = 80;
    QString line;
    if (kind == Kind::Html) {
        static const QRegularExpression title(QStringLiteral("<title[^>]*>([^<]*)</title"), QRegularExpression::CaseInsensitiveOption);
        // Only the first 64 KiB are searched, so a large document stays cheap; a title that ends
        // beyond them is not found.
        const QRegularExpressionMatch match = title.match(QString::fromUtf8(content.left(64 * 1024)));
        if (match.hasMatch()) {
            line = match.captured(1);
            // The ampersand is decoded last: "&amp;lt;" becomes "&lt;" as the author of the title
            // wrote it, where decoding it first would give "<".
            line.replace(QLatin1String("&lt;"), QLatin1String("<")).replace(QLatin1String("&gt;"), QLatin1String(">"))
                    .replace(QLatin1String("&quot;"), QLatin1String("\"")).replace(QLatin1String("&#39;"), QLatin1String("'"))
                    .replace(QLatin1String("&nbsp;"), QLatin1String(" ")).replace(QLatin1String("&amp;"), QLatin1String("&"));
            line = line.simplified();
        }
        if (line.isEmpty())
            line = QStringLiteral("HTML");
    } else {
        // The first line that shows something, without the printer's control codes.
        const QList<QByteArray> lines = content.left(64 * 1024).split('\n');
        for (const QByteArray &bytes : lines) {
            QString text;
            // A printer command (ESC, GS, FS, DLE and the byte after it, with the small numbers
            // that follow as its parameters) is not text.
            bool command = false;
            bool parameters = false;
            // Bytes 1B 61 01 48 69 give "Hi": 1B starts a command, 61 is dropped as its second
            // byte, 01 as a parameter, and 48 ends the parameters.
            for (char c : bytes) {
                // Where char is signed, bytes from 0x80 up would be negative and fail the test for
                // printable text.
                const auto byte = static_cast<unsigned char>(c);
                if (byte == 0x1B || byte == 0x1D || byte == 0x1C || byte == 0x10) {
                    command = true;
                    parameters = false;
                    continue;
                }
                if (command) {
                    command = false;
                    parameters = true;
                    continue;
                }
                if (parameters && byte < 0x20)
                    continue;
                parameters = false;
                // Each byte becomes the character with the same number, so 0xE9 reads as "é".
                if (byte >= 0x20 && byte != 0x7F)
                    text.append(QChar(byte));
            }
            text = text.simplified();
            if (!text.isEmpty()) {
                line = text;
                break;
            }
        }
        // No line showed any text: the size is that of the whole content, not of the part
        // searched, and empty content gives "0 B".
        if (line.isEmpty())
            line = QStringLiteral("%1 B").arg(content.size());
    }
    // The ellipsis counts towards the limit: 80 characters stay whole, 81 become 79 and the
    // ellipsis.
    return line.size() > kLongest ? line.left(kLongest - 1) + QChar(0x2026) : line;
}
