/*
 * Joins each chunk to the bytes left from the one before, then scans for three-byte requests.
 */
#include "statusrequests.h"

QList<QByteArray> StatusRequests::answersTo(const QByteArray &chunk, const QHash<int, QByteArray> &answers)
{
    QList<QByteArray> replies;
    const QByteArray window = unscanned + chunk;
    qsizetype i = 0;
    for (; i + 2 < window.size(); ++i) {
        if (window.at(i) != 0x10 || window.at(i + 1) != 0x04)
            continue;
        const QByteArray answer = answers.value(static_cast<unsigned char>(window.at(i + 2)));
        if (!answer.isEmpty())
            replies << answer;
        i += 2;
    }
    // At most two bytes stay: after 10 04 the loop stops at once and keeps both, and a following
    // 01 completes request 1.
    unscanned = window.mid(i);
    return replies;
}
