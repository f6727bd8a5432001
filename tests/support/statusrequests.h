#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>

// Finds the ESC/POS status requests (DLE EOT n) in what a receipt printer receives, chunk by
// chunk as it arrives, so that a test printer can answer them; a request split across two chunks
// is found too.
class StatusRequests final
{
public:
    // The answers to the requests that chunk completes, in order: answers[n] for each DLE EOT n
    // (an n without an answer gets none).
    QList<QByteArray> answersTo(const QByteArray &chunk, const QHash<int, QByteArray> &answers);

private:
    QByteArray unscanned;   // the end of the last chunk, which may begin a request
};
