/*
 * Answers questions about a PDF held in memory by running poppler's command-line tools on a
 * temporary copy and parsing their output. Every query except the header check goes through run(),
 * which uses a fresh directory each time. When run() fails it gives empty bytes, which the callers
 * turn into an empty list, an empty text or a null image.
 */
#include "pdfdocument.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QFile>

PdfDocument::PdfDocument(const QByteArray &pdf)
    : content(pdf)
{
}

bool PdfDocument::isPdf() const
{
    return content.startsWith("%PDF");
}

QByteArray PdfDocument::run(const QString &program, const QStringList &arguments) const
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return {};
    QFile file(dir.filePath(QStringLiteral("document.pdf")));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return {};
    // Flushes the buffered bytes to disk before another process reads the file.
    file.close();

    QStringList all = arguments;
    all.replaceInStrings(QStringLiteral("{pdf}"), file.fileName());
    all.replaceInStrings(QStringLiteral("{dir}"), dir.path());
    QProcess process;
    process.start(program, all);
    // A program that cannot be started also ends here, since waitForFinished() then returns false.
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return {};
    QByteArray output = process.readAllStandardOutput();
    // pdftoppm writes its picture next to the document.
    QFile picture(dir.filePath(QStringLiteral("page.pgm")));
    // Only firstPage() asks for this file; for the other tools it does not exist and their
    // standard output is kept.
    if (picture.open(QIODevice::ReadOnly))
        output = picture.readAll();
    return output;
}

QList<QSizeF> PdfDocument::pageSizes() const
{
    // "Page    2 size: 226.77 x 170.08 pts"
    QList<QSizeF> sizes;
    const QString info = QString::fromLatin1(run(QStringLiteral("pdfinfo"),
            {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("100000"), QStringLiteral("{pdf}")}));
    const QRegularExpression line(QStringLiteral("^Page\\s+\\d+\\s+size:\\s+([\\d.]+) x ([\\d.]+) pts"),
                                  QRegularExpression::MultilineOption);
    // A point is 1/72 inch: 226.77 pts * 25.4 / 72 is 80.0 mm.
    constexpr double kMillimetresPerPoint = 25.4 / 72;
    for (const QRegularExpressionMatch &match : line.globalMatch(info))
        sizes.append(QSizeF(match.captured(1).toDouble(), match.captured(2).toDouble()) * kMillimetresPerPoint);
    return sizes;
}

QString PdfDocument::text() const
{
    return QString::fromUtf8(run(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"),
                                                               QStringLiteral("{pdf}"), QStringLiteral("-")}));
}

QList<int> PdfDocument::imagePpi() const
{
    // page num type width height color comp bpc enc interp object ID x-ppi y-ppi size ratio
    QList<int> result;
    const QList<QByteArray> lines = run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), QStringLiteral("{pdf}")}).split('\n');
    // The first two lines are the column titles and a rule of dashes. Counted from 0, x-ppi is
    // field 12; the empty piece after the last newline has one field and is dropped.
    for (const QByteArray &line : lines.mid(2)) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 14)
            result.append(fields.at(12).toInt());
    }
    return result;
}

QImage PdfDocument::firstPage(int dpi) const
{
    const QByteArray pgm = run(QStringLiteral("pdftoppm"),
                               {QStringLiteral("-gray"), QStringLiteral("-r"), QString::number(dpi),
                                QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                                QStringLiteral("-singlefile"), QStringLiteral("{pdf}"), QStringLiteral("{dir}/page")});
    return QImage::fromData(pgm, "PGM");
}
