#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class QTcpServer;
class QTcpSocket;
class QTimer;

// Reads ESC/POS byte streams the way a receipt printer does, one command or character at a time,
// and says what each piece means in words a reader understands.
namespace EscPos {

struct Piece
{
    enum class Kind {
        Text,           // one printable byte (Latin-1), LF, CR or TAB
        Init,           // ESC @
        Bold,           // ESC E n
        Mode,           // ESC ! n
        Align,          // ESC a n
        Cut,            // GS V m, GS V m n
        Raster,         // GS v 0 m xL xH yL yH and its dots
        Feed,           // ESC d n
        DrawerPulse,    // ESC p m t1 t2
        StatusQuery,    // DLE EOT n
        Control,        // any other control byte
    };
    Kind kind = Kind::Text;
    int length = 1;     // bytes the piece takes
    int argument = 0;   // n of the command; the byte itself for Text and Control; the width
                        // in dots for Raster
    int height = 0;     // in dots, for Raster
};

// The piece that starts at from, or nothing when the bytes end before the command does.
std::optional<Piece> pieceAt(const QByteArray &bytes, qsizetype from);

// The label shown for a command piece, e.g. "[bold on]"; empty for text.
QString label(const Piece &piece);

// The whole of bytes for a reader: an array of {"text": "..."} and {"code": "[...]"} objects,
// neighbouring text joined. A command cut off by the end of bytes shows as its single bytes.
QJsonArray describe(const QByteArray &bytes);

} // namespace EscPos

// A receipt printer on a loopback TCP port, as a network printer of the demo: it keeps what each
// connection sent (one job per connection), answers the real-time status query DLE EOT n at
// once, and, when it has a cash drawer, opens the drawer on the pulse ESC p.
class VirtualPrinter final : public QObject
{
    Q_OBJECT

public:
    static constexpr int kKeptJobs = 50;
    static constexpr qsizetype kKeptBytesPerJob = 1024 * 1024;   // the rest of a job is counted only
    static constexpr int kDrawerOpenMs = 10000;   // an opened drawer closes by itself after this

    VirtualPrinter(const QString &name, bool hasDrawer, QObject *parent = nullptr);
    ~VirtualPrinter() override;

    // Listens on 127.0.0.1:port. Returns false when that fails.
    bool listen(quint16 port);
    quint16 port() const;
    QString name() const { return printerName; }
    bool hasDrawer() const { return drawer; }
    bool drawerOpen() const { return open; }

    void closeDrawer();
    void clearJobs();

    // What the printers page shows: name, port, drawer, counters and the kept jobs, newest first.
    QJsonObject state() const;

    // The status byte for DLE EOT n, or nothing for an n the printer does not answer.
    std::optional<char> statusByte(int n) const;

signals:
    void drawerChanged(bool open);

private:
    struct Job
    {
        quint64 id = 0;
        QDateTime received;
        QByteArray bytes;         // the first kKeptBytesPerJob
        qsizetype size = 0;
        bool connected = true;
    };
    struct Connection
    {
        QByteArray bytes;         // everything the connection sent
        qsizetype handled = 0;    // bytes already read as commands
        quint64 jobId = 0;        // 0 while it has sent nothing but status queries
        int statusQueries = 0;
    };

    void accept();
    void read(QTcpSocket *socket);
    void finish(QTcpSocket *socket);
    Job *job(quint64 id);
    static void keep(Job &job, const QByteArray &bytes);
    void openDrawer();

    QString printerName;
    bool drawer = false;
    bool open = false;
    QDateTime openedAt;
    QTcpServer *server = nullptr;
    QTimer *drawerTimer = nullptr;
    QHash<QTcpSocket *, Connection> connections;
    QList<Job> jobs;              // oldest first
    quint64 nextJobId = 1;
    int pulses = 0;
    int statusOnlyConnections = 0;
    QDateTime lastStatusQuery;
};
