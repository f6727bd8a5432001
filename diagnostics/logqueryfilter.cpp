#include "logqueryfilter.h"

#include "diagnosticsconstants.h"

namespace {

bool isSchemeCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-';
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// What may stand right before a path.
bool opensPath(char c)
{
    return c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '(' || c == '<' || c == '[' || c == '=';
}

// The start of the next address at or after from: its scheme, or the slash of a path; -1 when
// there is none.
qsizetype nextAddress(const QByteArray &line, qsizetype from)
{
    for (qsizetype i = from; i < line.size(); ++i) {
        const char before = i > 0 ? line.at(i - 1) : ' ';
        if (line.at(i) == '/' && opensPath(before))
            return i;
        if (!isLetter(line.at(i)) || isSchemeCharacter(before))
            continue;
        qsizetype end = i;
        while (end < line.size() && isSchemeCharacter(line.at(end)))
            ++end;
        if (line.mid(end, 3) == "://")
            return i;
        i = end - 1;
    }
    return -1;
}

// The closing quote of a string opened before from (a backslash escapes the next character), or
// the end of the line.
qsizetype closingQuote(const QByteArray &line, qsizetype from, char quote)
{
    for (qsizetype i = from; i < line.size(); ++i) {
        if (line.at(i) == '\\')
            ++i;
        else if (line.at(i) == quote)
            return i;
    }
    return line.size();
}

QByteArray lineWithoutQueries(const QByteArray &line)
{
    // The line's end stays, whatever is cut before it.
    qsizetype bodyEnd = line.size();
    while (bodyEnd > 0 && (line.at(bodyEnd - 1) == '\n' || line.at(bodyEnd - 1) == '\r'))
        --bodyEnd;
    const QByteArray body = line.left(bodyEnd);

    QByteArray filtered;
    qsizetype done = 0;
    while (done < body.size()) {
        const qsizetype address = nextAddress(body, done);
        if (address < 0)
            break;
        const char before = address > 0 ? body.at(address - 1) : '\0';
        const bool quoted = before == '"' || before == '\'';
        // Unquoted, an address may hold spaces (a page's path as it asked for it, a decoded URL):
        // its query is whatever follows its "?" on the line.
        const qsizetype end = quoted ? closingQuote(body, address, before) : body.size();
        const qsizetype query = body.indexOf('?', address);
        if (query < 0 || query >= end) {
            filtered += body.mid(done, end - done);
            done = end;
            continue;
        }
        filtered += body.mid(done, query - done);
        filtered += Diagnostics::kRemovedQuery;
        done = end;
    }
    filtered += body.mid(done);
    return filtered + line.mid(bodyEnd);
}

} // namespace

QByteArray LogQueryFilter::withoutQueries(const QByteArray &text)
{
    QByteArray filtered;
    filtered.reserve(text.size());
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        end = end < 0 ? text.size() : end + 1;
        filtered += lineWithoutQueries(text.mid(start, end - start));
        start = end;
    }
    return filtered;
}
