/*
 * Puts itself in as Qt's handler for file URLs, so a QDesktopServices::openUrl() call ends in
 * openUrl() here, which reads the file at once.
 */
#include "recordingopener.h"

#include <QDesktopServices>
#include <QFile>

RecordingOpener::RecordingOpener()
{
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl");
}

RecordingOpener::~RecordingOpener()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void RecordingOpener::openUrl(const QUrl &url)
{
    QFile file(url.toLocalFile());
    // A file that cannot be read is still recorded, with empty content.
    opened.append({url, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray()});
}
