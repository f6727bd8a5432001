#include "reporthandover.h"

#include "app/applog.h"
#include "config/serviceorigin.h"
#include "net/replyverdict.h"
#include "core/workingcopy.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QSaveFile>
#include <QTemporaryDir>

namespace {


// Copy buffer for a report that a download left on disk, in bytes.
constexpr qint64 kCopyChunkBytes = 64 * 1024;

} // namespace

ReportHandOver::ReportHandOver(const QString &serviceBaseUrl)
    : baseText(serviceBaseUrl)
    , base(serviceBaseUrl)
{
}

ReportHandOver::~ReportHandOver() = default;

QString ReportHandOver::address(const QString &pathAndQuery) const
{
    return baseText + pathAndQuery;
}

// The page's text is appended as it stands, so it can change more than the path: what is
// requested is exactly the URL checked here.
QUrl ReportHandOver::requestUrl(const QString &address) const
{
    const QUrl url(address);
    return onService(url) ? url : QUrl();
}

bool ReportHandOver::onService(const QUrl &url) const
{
    return ServiceOrigin(base).contains(url) && url.userInfo() == base.userInfo();
}

bool ReportHandOver::handOver(QNetworkReply &reply, const ReplyVerdict &verdict) const
{
    const QString origin = reply.request().url().toString();
    switch (verdict.kind()) {
    case ReplyVerdict::Kind::NetworkFailed:
    case ReplyVerdict::Kind::Cancelled:
        qCWarning(lcReports).noquote() << "Report" << origin << "not saved:" << verdict.errorText();
        return false;
    case ReplyVerdict::Kind::Refused:
        qCWarning(lcReports).noquote() << "Report" << origin << "not saved: HTTP status" << verdict.status();
        return false;
    case ReplyVerdict::Kind::Answered:
    case ReplyVerdict::Kind::Redirected:
        break;
    }
    return replaceReport(reply, origin);
}

bool ReportHandOver::handOverFile(const QString &downloadedFile) const
{
    QFile source(downloadedFile);
    if (!source.open(QIODevice::ReadOnly)) {
        qCWarning(lcReports).noquote() << "Report" << downloadedFile << "not saved:" << source.errorString();
        return false;
    }
    const bool replaced = replaceReport(source, downloadedFile);
    source.close();
    source.remove();
    return replaced;
}

QString ReportHandOver::downloadDirectory()
{
    if (!downloads) {
        downloads = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("tessaro-downloads-XXXXXX")));
        if (!downloads->isValid()) {
            qCWarning(lcReports).noquote() << "No directory for downloads:" << downloads->errorString();
            downloads.reset();
            return {};
        }
    }
    return downloads->path();
}

// Written through a save file: a viewer never sees a half-written report, and when the new one
// cannot be written whole the previous report.pdf stays as it was and is not opened again.
bool ReportHandOver::replaceReport(QIODevice &source, const QString &origin) const
{
    const QString fileName = QString::fromLatin1(WorkingCopy::kReportFile);
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcReports).noquote() << "Report" << origin << "not saved:" << file.errorString();
        return false;
    }
    QByteArray buffer(kCopyChunkBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 got = source.read(buffer.data(), buffer.size());
        // A finished network reply marks its end with -1 once it is drained.
        if (got == 0 || (got < 0 && source.isSequential() && source.atEnd()))
            break;
        if (got < 0) {
            file.cancelWriting();
            qCWarning(lcReports).noquote() << "Report" << origin << "not saved:" << source.errorString();
            return false;
        }
        // A short write (file size limit, full disk) sets no error of its own.
        if (file.write(buffer.constData(), got) != got) {
            const QString error = file.error() == QFileDevice::NoError
                    ? QStringLiteral("could not write %1 whole").arg(fileName) : file.errorString();
            file.cancelWriting();
            qCWarning(lcReports).noquote() << "Report" << origin << "not saved:" << error;
            return false;
        }
    }
    if (!file.commit()) {
        qCWarning(lcReports).noquote() << "Report" << origin << "not saved:" << file.errorString();
        return false;
    }

    // The opener is handed the absolute path: it need not share our working directory.
    const QUrl report = QUrl::fromLocalFile(QFileInfo(fileName).absoluteFilePath());
    if (!QDesktopServices::openUrl(report))
        qCWarning(lcReports).noquote() << "The desktop did not open" << report.toString();
    return true;
}
