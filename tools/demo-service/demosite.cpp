#include "demosite.h"

#include "localservice.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRandomGenerator>
#include <QUrlQuery>

namespace {

constexpr char kSessionCookie[] = "tessaro_session";

QByteArray page(const QByteArray &title, const QByteArray &body)
{
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title
            + "</title><style>"
              "body{font-family:sans-serif;margin:2em;background:#f4f6f8;color:#223}"
              "main{background:#fff;max-width:32em;padding:1.5em 2em;border-radius:6px;"
              "box-shadow:0 1px 4px rgba(0,0,0,.15)}"
              "label{display:block;margin:.6em 0 .2em}input,button{font-size:1em;padding:.3em}"
              "nav a{margin-right:1em}"
              "</style></head><body><main>"
            + body + "</main></body></html>\n";
}

constexpr char kUpdateFilesPath[] = "/updates/files/";

// The files of the offered update: path relative to the folder ("/" separated) to absolute path.
QMap<QString, QString> updateFiles(const QString &directory)
{
    QMap<QString, QString> files;
    const QDir root(directory);
    QDirIterator walk(directory, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        files.insert(root.relativeFilePath(path), path);
    }
    return files;
}

QByteArray sha256Of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result().toHex();
}

bool signedIn(const LoggedRequest &request)
{
    return request.header("Cookie").contains(QByteArray(kSessionCookie) + '=');
}

} // namespace

void DemoSite::install(LocalService &service)
{
    installAccounts(service);
    installUpdates(service);
}

void DemoSite::installAccounts(LocalService &service)
{
    service.route(QStringLiteral("/"), ServiceReply::redirect("/accounts/login"));

    service.route(QStringLiteral("/accounts/login"), [](const LoggedRequest &request) {
        if (request.method == "POST") {
            // Any name and password sign in.
            ServiceReply reply = ServiceReply::redirect("/home");
            const QByteArray session = QByteArray::number(QRandomGenerator::global()->generate64(), 16);
            reply.headers.append({"Set-Cookie", QByteArray(kSessionCookie) + '=' + session + "; Path=/; HttpOnly"});
            return reply;
        }
        return ServiceReply::html(page("Prijava", R"(
<h1>Halvik Tessaro</h1>
<form method="post" action="/accounts/login">
  <label for="username">Korisnik</label><input id="username" name="username" autofocus>
  <label for="password">Lozinka</label><input id="password" name="password" type="password">
  <p><button type="submit">Prijava</button></p>
</form>
<input type="hidden" id="IsShell" value="false">
)"));
    });

    service.route(QStringLiteral("/home"), [](const LoggedRequest &request) {
        if (!signedIn(request))
            return ServiceReply::redirect("/accounts/login");
        return ServiceReply::html(page("Tessaro", R"(
<h1>Tessaro</h1>
<p id="shell">Checking for the desktop shell&hellip;</p>
<nav><a href="/accounts/login">Odjava</a></nav>
<input type="hidden" id="IsShell" value="false">
<script>
  if (typeof JSConnector !== 'undefined')
    JSConnector.displayString('Tessaro start page loaded');
  window.addEventListener('load', function () {
    document.getElementById('shell').textContent = (typeof JSConnector !== 'undefined')
        ? 'Running inside the Tessaro desktop shell.' : 'Running in a plain browser.';
  });
</script>
)"));
    });
}

void DemoSite::installUpdates(LocalService &service)
{
    service.route(QStringLiteral("/updates/checkForUpdates"),
                  ServiceReply::json(R"({"version":0,"files":[]})"));
}

void DemoSite::installUpdateFeed(LocalService &service, const QString &directory, double version)
{
    service.route(QStringLiteral("/updates/checkForUpdates"), [directory, version](const LoggedRequest &request) {
        // The addresses name the host and port the shell reached the service by.
        const QString origin = request.url.toString(QUrl::RemovePath | QUrl::RemoveQuery
                                                    | QUrl::RemoveFragment | QUrl::StripTrailingSlash);
        QJsonArray files;
        const QMap<QString, QString> offered = updateFiles(directory);
        for (auto it = offered.cbegin(); it != offered.cend(); ++it) {
            const qsizetype slash = it.key().lastIndexOf(QLatin1Char('/'));
            QJsonObject entry;
            entry.insert(QStringLiteral("FilePath"), slash < 0 ? QString() : it.key().left(slash));
            entry.insert(QStringLiteral("DownloadURL"),
                         origin + QLatin1String(kUpdateFilesPath)
                                 + QString::fromLatin1(QUrl::toPercentEncoding(it.key(), "/")));
            entry.insert(QStringLiteral("SHA256"), QString::fromLatin1(sha256Of(it.value())));
            files.append(entry);
        }
        QJsonObject answer;
        answer.insert(QStringLiteral("version"), version);
        answer.insert(QStringLiteral("files"), files);
        return ServiceReply::json(QJsonDocument(answer).toJson(QJsonDocument::Compact));
    });

    service.route(QLatin1String(kUpdateFilesPath) + QLatin1Char('*'), [directory](const LoggedRequest &request) {
        // Only the files on offer are served, whatever the path asks for.
        const QString wanted = request.path.mid(qsizetype(qstrlen(kUpdateFilesPath)));
        const QString path = updateFiles(directory).value(wanted);
        QFile file(path);
        if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
            return ServiceReply::html("Not found", 404);
        return ServiceReply::bytes("application/octet-stream", file.readAll());
    });
}
