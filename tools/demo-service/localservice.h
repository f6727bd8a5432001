#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QTemporaryDir;

// One request as the service received it.
class QTcpServer;

struct LoggedRequest
{
    QByteArray method;                               // "GET", "POST", ...
    QString path;                                    // decoded path, e.g. "/reports/daily"
    QString query;                                   // query text without '?', as sent
    QUrl url;                                        // the full address as the service saw it
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The first header of that name (case-insensitive), or an empty array.
    QByteArray header(const QByteArray &name) const;
    // The path followed by '?' and the query when there is one.
    QString pathAndQuery() const;
};

// What the service answers to one request.
struct ServiceReply
{
    int status = 200;
    QByteArray contentType = "text/html; charset=utf-8";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;    // sent in addition to the content type
    std::chrono::milliseconds delay{0};              // answer after this long
    bool cutMidBody = false;                         // announce the whole body, send half, close
    bool stallMidBody = false;                       // announce the whole body, send half, then nothing
                                                     // more while the connection stays open
    std::chrono::milliseconds pieceInterval{0};      // send the body in kBodyPieces pieces, this
                                                     // long apart
    static constexpr int kBodyPieces = 8;

    static ServiceReply html(const QByteArray &body, int status = 200);
    static ServiceReply json(const QByteArray &body);
    static ServiceReply bytes(const QByteArray &contentType, const QByteArray &body);
    static ServiceReply redirect(const QByteArray &location);
};

// A small HTTP service on loopback with programmable routes and a log of the requests it got.
// The demo service and the tests use it; it runs in the caller's event loop, so the caller must
// never block while the shell talks to it.
class LocalService final : public QAbstractHttpServer
{
    Q_OBJECT

public:
    using Handler = std::function<ServiceReply(const LoggedRequest &)>;

    explicit LocalService(QObject *parent = nullptr);
    ~LocalService() override;

    // Serves HTTPS with a fresh self-signed certificate (which no client trusts). Call before
    // start(); needs the openssl command. Returns false when no certificate could be made.
    bool enableTls();

    // Listens on address:port (port 0 picks a free one). Returns false when that fails.
    bool start(quint16 port = 0, const QHostAddress &address = QHostAddress::LocalHost);
    // Serves on server, which already listens (on loopback); the service takes it over.
    bool start(QTcpServer *server);

    quint16 port() const;
    // "http://127.0.0.1:<port>" (or https), without a trailing slash.
    QString baseUrl() const;
    QUrl url(const QString &pathAndQuery) const;

    // Answers requests for exactly this path; a path ending in '*' matches every path that
    // starts with the text before it. A later route for the same path replaces the earlier one.
    void route(const QString &path, Handler handler);
    void route(const QString &path, const ServiceReply &reply);
    void removeRoute(const QString &path);

    QList<LoggedRequest> requests() const;
    QList<LoggedRequest> requestsFor(const QString &path) const;
    void clearLog();

signals:
    void requestReceived(const LoggedRequest &request);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    Handler handlerFor(const QString &path) const;

    QList<QPair<QString, Handler>> routes;
    QList<LoggedRequest> log;
    quint16 listeningPort = 0;
    bool tls = false;
};
