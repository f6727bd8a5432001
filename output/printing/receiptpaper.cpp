#include "receiptpaper.h"

#include "printqueue.h"

#include <QtMath>

namespace {

const QSizeF kA4{210, 297};

// Page sizes reach the web engine in whole points.
constexpr double kPointsPerMillimetre = 72 / 25.4;

} // namespace

ReceiptPaper ReceiptPaper::forReceipt(const PrintQueue &queue, double contentLength)
{
    ReceiptPaper paper;
    paper.pageSize = queue.mediaSize.isEmpty() ? kA4 : queue.mediaSize;
    // A printer asked for by name prints from edge to edge, as receipt printers expect.
    paper.margins = queue.named ? QMarginsF() : queue.mediaMargins;
    if (!queue.takesCustomLengths() || contentLength <= 0)
        return paper;

    // Rounded up to whole points: a page a fraction too short would push the last line onto a
    // page of its own. Longer than the queue takes: pages of the longest length, in a row.
    const double wanted = qCeil((contentLength + paper.margins.top() + paper.margins.bottom()) * kPointsPerMillimetre);
    const double shortest = qCeil(queue.minCustomLength * kPointsPerMillimetre);
    const double longest = qFloor(queue.maxCustomLength * kPointsPerMillimetre);
    const double length = qMax(shortest, qMin(wanted, longest)) / kPointsPerMillimetre;
    paper.pageSize.setHeight(length);
    paper.mediaOption = QStringLiteral("Custom.%1x%2mm")
            .arg(QString::number(paper.pageSize.width(), 'g', 6), QString::number(length, 'g', 6));
    return paper;
}
