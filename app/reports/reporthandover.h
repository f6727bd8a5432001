#pragma once

#include <QString>
#include <QUrl>

#include <memory>

class QIODevice;
class QNetworkReply;
class QTemporaryDir;
class ReplyVerdict;

// Turns the report path a page asks for into an address on the service, and a finished report
// into report.pdf in the working directory, opened in the desktop's viewer.
class ReportHandOver final
{
public:
    // serviceBaseUrl: scheme and host of the service (with any port), no trailing slash.
    explicit ReportHandOver(const QString &serviceBaseUrl);
    ~ReportHandOver();

    // The full address of a report: the service base URL immediately followed by pathAndQuery,
    // unchanged.
    QString address(const QString &pathAndQuery) const;

    // The address as a URL to request, or an invalid URL when it would leave the service: a text
    // such as "@other.example/x" or ".other.example/x" changes the host, ":8443/x" the port.
    // Only addresses with the base's scheme, host and port (and no user name) are served.
    QUrl requestUrl(const QString &address) const;

    // True when url is on the service: the base's scheme, host and port (a default port counts
    // the same written out or left out) and the base's user info. Every address a report is
    // fetched from, each redirect included, must be.
    bool onService(const QUrl &url) const;

    // Hands a finished report reply over, judged as verdict: when it brought a report (no network
    // or TLS error, HTTP status below 400), its body replaces report.pdf and the desktop is asked
    // to open the file. Returns true when the file was written and handed to the desktop. The
    // reply is not deleted.
    bool handOver(QNetworkReply &reply, const ReplyVerdict &verdict) const;

    // Hands over a report that a download left in a file: its bytes replace report.pdf, the file is
    // removed and the desktop asked to open report.pdf. Returns true when that was done.
    bool handOverFile(const QString &downloadedFile) const;

    // A private directory where downloads wait for their hand-over, removed with this object;
    // empty when none can be made.
    QString downloadDirectory();

private:
    bool replaceReport(QIODevice &source, const QString &origin) const;

    QString baseText;
    QUrl base;
    std::unique_ptr<QTemporaryDir> downloads;
};
