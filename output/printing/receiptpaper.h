#pragma once

#include <QMarginsF>
#include <QSizeF>
#include <QString>

struct PrintQueue;

// The page an HTML receipt is laid out on: as wide as the queue's default media and, where the
// queue takes custom lengths, as long as the receipt itself; otherwise the default media, over
// which a longer receipt flows onto further pages.
struct ReceiptPaper
{
    // contentLength: the receipt's height in mm, laid out at the media's width; 0 when unknown
    // (the default media is used then). A queue that gives no media counts as A4.
    static ReceiptPaper forReceipt(const PrintQueue &queue, double contentLength);

    QSizeF pageSize;        // mm
    QMarginsF margins;      // mm: none on a printer asked for by name, the media's border otherwise
    // The printing system's media option for a custom length ("Custom.80x63mm"); empty when the
    // page is the queue's default media.
    QString mediaOption;
};
