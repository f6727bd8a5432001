// Writes the program's icon at the sizes of the hicolor icon theme:
//
//   tessaro-scale-icon SOURCE.png OUTPUT_DIR NAME SIZE...
//
// makes OUTPUT_DIR/<SIZE>x<SIZE>/apps/NAME.png for every SIZE, scaled down from SOURCE. A size
// above the source's is refused: scaling up would only blur it.

#include <QDir>
#include <QImage>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QTextStream err(stderr);
    if (argc < 5) {
        err << "usage: tessaro-scale-icon SOURCE.png OUTPUT_DIR NAME SIZE...\n";
        return 2;
    }
    const QString sourcePath = QString::fromLocal8Bit(argv[1]);
    // Scaled with premultiplied alpha, so that the colour of transparent pixels does not bleed
    // into the edges.
    const QImage source = QImage(sourcePath).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (source.isNull()) {
        err << "cannot read " << sourcePath << '\n';
        return 1;
    }
    const QDir output(QString::fromLocal8Bit(argv[2]));
    const QString name = QString::fromLocal8Bit(argv[3]);
    for (int i = 4; i < argc; ++i) {
        bool ok = false;
        const int size = QByteArray(argv[i]).toInt(&ok);
        if (!ok || size <= 0 || size > source.width() || size > source.height()) {
            err << "size " << argv[i] << " is not one that " << sourcePath << " can give\n";
            return 1;
        }
        const QImage icon = source.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                    .convertToFormat(QImage::Format_ARGB32);
        const QString directory = QStringLiteral("%1x%1/apps").arg(size);
        const QString path = output.filePath(directory + QLatin1Char('/') + name + QStringLiteral(".png"));
        if (!output.mkpath(directory) || !icon.save(path, "PNG")) {
            err << "cannot write " << path << '\n';
            return 1;
        }
    }
    return 0;
}
