#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>

// Looks into a PDF with the poppler tools: how many pages, at what resolution its images were
// rasterised, and what its first page looks like.
class PdfDocument final
{
public:
    explicit PdfDocument(const QByteArray &pdf);

    bool isPdf() const;
    // 0 when the tools cannot read it.
    int pageCount() const;
    // Horizontal pixels per inch of each image placed on the pages.
    QList<int> imagePpi() const;
    // The first page rendered at dpi, in grey levels.
    QImage firstPage(int dpi) const;

private:
    QByteArray run(const QString &program, const QStringList &arguments) const;

    QByteArray content;
};
