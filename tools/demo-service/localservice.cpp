/*
 * Runs a small HTTP or HTTPS server on top of QAbstractHttpServer that answers from a table of
 * routes and keeps a log of what it was asked. Each request passed to handleRequest() is copied
 * into a LoggedRequest, logged and announced by signal; then handlerFor() picks a handler by path,
 * and the ServiceReply it returns goes to writeReply(), at once or after a delay. The replies are
 * raw bytes written to the socket, with timers on the event loop for whatever must come later. For
 * HTTPS on a port the service opens itself, enableTls() has to succeed before start().
 */
#include "localservice.h"

#include <QTcpServer>

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// A status not listed here still goes out with its own number; only the text falls back to
// "Status", as in "HTTP/1.1 418 Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    default: return "OTHER";
    }
}

// Writes the reply's body in pieces, each after the reply's interval, the first at once.
void writePieces(QPointer<QTcpSocket> socket, const QByteArray &body, qsizetype from, qsizetype pieceSize,
                 std::chrono::milliseconds interval)
{
    // Ends the chain: either the socket has been deleted between two pieces, or the last piece is
    // out. An empty body stops here on the first call.
    if (!socket || from >= body.size())
        return;
    socket->write(body.mid(from, pieceSize));
    // The socket is also the timer's context object, so a pending piece is dropped when the socket
    // is deleted. The lambda holds its own copy of body, because the caller's reply is gone by the
    // time it runs.
    QTimer::singleShot(interval, socket, [socket, body, from, pieceSize, interval] {
        writePieces(socket, body, from + pieceSize, pieceSize, interval);
    });
}

// Writes the whole reply by hand, so that a reply can also be cut off, stall, or come in pieces.
void writeReply(QTcpSocket *socket, const ServiceReply &reply)
{
    const bool half = reply.cutMidBody || reply.stallMidBody;
    // A body of 101 bytes is cut to 50, since the division rounds down.
    const QByteArray body = half ? reply.body.left(reply.body.size() / 2) : reply.body;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' '
            + reasonPhrase(reply.status) + "\r\n";
    if (!reply.contentType.isEmpty())
        head += "Content-Type: " + reply.contentType + "\r\n";
    for (const auto &[name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    // Gives the size of the full body even when only half is sent. With 100 bytes the client is
    // told 100 and gets 50, which is how it notices a cut reply or keeps waiting on a stalled one.
    head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    if (reply.cutMidBody)
        head += "Connection: close\r\n";
    head += "\r\n";
    socket->write(head);
    if (reply.pieceInterval.count() > 0) {
        // Rounds up so that no more than kBodyPieces pieces are needed: if that were 4, a body of
        // 10 bytes would go out as 3, 3, 3 and 1. The minimum of 1 keeps the offset in
        // writePieces() moving forward.
        const qsizetype pieceSize = qMax(qsizetype(1), (body.size() + ServiceReply::kBodyPieces - 1) / ServiceReply::kBodyPieces);
        writePieces(socket, body, 0, pieceSize, reply.pieceInterval);
        return;
    }
    socket->write(body);
    // disconnectFromHost() lets the bytes already queued go out before it closes, so the client
    // does receive the half body. A stalled reply skips this and leaves the connection open.
    if (reply.cutMidBody)
        socket->disconnectFromHost();
}

} // namespace

// Compares names without regard to case and returns the first match. An absent header and one with
// an empty value both give an empty result.
QByteArray LoggedRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// The path comes decoded and the query still encoded, as handleRequest() stored them, so a request
// for /a%20b?c=%20 gives "/a b?c=%20".
QString LoggedRequest::pathAndQuery() const
{
    return query.isEmpty() ? path : path + QLatin1Char('?') + query;
}

ServiceReply ServiceReply::html(const QByteArray &body, int status)
{
    ServiceReply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}

ServiceReply ServiceReply::json(const QByteArray &body)
{
    return bytes("application/json", body);
}

ServiceReply ServiceReply::bytes(const QByteArray &contentType, const QByteArray &body)
{
    ServiceReply reply;
    reply.contentType = contentType;
    reply.body = body;
    return reply;
}

ServiceReply ServiceReply::redirect(const QByteArray &location)
{
    ServiceReply reply;
    reply.status = 302;
    // With the type cleared, writeReply() leaves out the Content-Type line; the empty body is sent
    // as Content-Length: 0.
    reply.contentType.clear();
    reply.headers.append({"Location", location});
    return reply;
}

LocalService::LocalService(QObject *parent)
    : QAbstractHttpServer(parent)
{
}

LocalService::~LocalService() = default;

bool LocalService::enableTls()
{
    // The directory and both files are deleted when this function returns, so the key and
    // certificate must be loaded into memory before that.
    QTemporaryDir dir;
    if (!dir.isValid())
        return false;
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    const QString cert = dir.filePath(QStringLiteral("cert.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                   key, QStringLiteral("-out"), cert, QStringLiteral("-days"), QStringLiteral("2"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")});
    // Also covers a missing openssl: waitForFinished() returns false if the process never started.
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
        return false;
    QFile certFile(cert);
    QFile keyFile(key);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return false;
    const QSslCertificate certificate(&certFile, QSsl::Pem);
    const QSslKey privateKey(&keyFile, QSsl::Rsa, QSsl::Pem);
    if (certificate.isNull() || privateKey.isNull())
        return false;
    sslSetup(certificate, privateKey);
    // Set only once everything has worked, because baseUrl() chooses between https and http by it.
    tls = true;
    return true;
}

// Port 0 lets the system choose a free port; port() and baseUrl() then report the real one.
// listen() returns 0 on failure, which becomes false here.
bool LocalService::start(quint16 port, const QHostAddress &address)
{
    listeningPort = listen(address, port);
    return listeningPort != 0;
}

// Takes over a server that is already listening. If it is refused by the first check, it stays
// with the caller; after that the service is its parent and deletes it.
bool LocalService::start(QTcpServer *server)
{
    if (!server || !server->isListening())
        return false;
    server->setParent(this);
    bind(server);
    listeningPort = server->serverPort();
    return listeningPort != 0;
}

quint16 LocalService::port() const
{
    return listeningPort;
}

QString LocalService::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2")
            .arg(tls ? QStringLiteral("https") : QStringLiteral("http"))
            .arg(listeningPort);
}

QUrl LocalService::url(const QString &pathAndQuery) const
{
    return QUrl(baseUrl() + pathAndQuery);
}

void LocalService::route(const QString &path, Handler handler)
{
    // Dropping the old entry first keeps at most one handler per pattern, so a second route() for
    // the same path replaces the first.
    removeRoute(path);
    routes.append({path, std::move(handler)});
}

void LocalService::route(const QString &path, const ServiceReply &reply)
{
    // The lambda keeps its own copy of the reply and gives the same answer to every request.
    route(path, [reply](const LoggedRequest &) { return reply; });
}

void LocalService::removeRoute(const QString &path)
{
    routes.removeIf([&path](const auto &entry) { return entry.first == path; });
}

QList<LoggedRequest> LocalService::requests() const
{
    return log;
}

QList<LoggedRequest> LocalService::requestsFor(const QString &path) const
{
    QList<LoggedRequest> matching;
    for (const LoggedRequest &request : log) {
        if (request.path == path)
            matching.append(request);
    }
    return matching;
}

void LocalService::clearLog()
{
    log.clear();
}

// Returns a copy of the handler, so a running handler can add or remove routes, even its own.
// Without a match the result is an empty Handler, which handleRequest() turns into a 404.
LocalService::Handler LocalService::handlerFor(const QString &path) const
{
    // Exact routes win over prefix routes; among prefix routes the longest prefix wins.
    Handler best;
    qsizetype bestPrefix = -1;
    for (const auto &[pattern, handler] : routes) {
        if (pattern == path)
            return handler;
        if (pattern.endsWith(QLatin1Char('*'))) {
            const QString prefix = pattern.chopped(1);
            if (path.startsWith(prefix) && prefix.size() > bestPrefix) {
                best = handler;
                bestPrefix = prefix.size();
            }
        }
    }
    return best;
}

bool LocalService::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    LoggedRequest entry;
    entry.method = methodName(request.method());
    entry.url = request.url();
    // path() is percent-decoded, so routes have to be registered in decoded form.
    entry.path = request.url().path();
    entry.query = request.url().query(QUrl::FullyEncoded);
    entry.headers = request.headers();
    entry.body = request.body();
    // Logged and announced before the handler runs, so a handler that looks at requests() finds
    // its own request there, and unmatched paths are logged too.
    log.append(entry);
    emit requestReceived(entry);

    const Handler handler = handlerFor(entry.path);
    const ServiceReply reply = handler ? handler(entry) : ServiceReply::html("Not found", 404);

    QPointer<QTcpSocket> target(socket);
    // The handler has already run by now; a delay holds back only the writing. The client may
    // disconnect in the meantime, hence the QPointer, and with the service as context the timer is
    // dropped if the service is destroyed first.
    if (reply.delay.count() <= 0) {
        writeReply(socket, reply);
    } else {
        QTimer::singleShot(reply.delay, this, [target, reply] {
            if (target)
                writeReply(target, reply);
        });
    }
    // Tells the base class that the request is dealt with, even for a 404 or a reply still waiting
    // on its timer, so it does not call missingHandler() as well.
    return true;
}

void LocalService::missingHandler(const QHttpServerRequest &, QTcpSocket *socket)
{
    // Gives the same answer as an unmatched path in handleRequest(), but adds no log entry and
    // emits no signal.
    writeReply(socket, ServiceReply::html("Not found", 404));
}
