/*
 * Splits ESC/POS bytes into pieces and runs a virtual network printer on top of that. pieceAt is
 * the single parser: read uses it to act on commands as they arrive, and describe uses it to show
 * stored bytes. A socket goes through accept, then read for each arrival, then finish. Its
 * Connection holds the raw stream and refers to its entry in the job list by id, not by pointer,
 * because old jobs are dropped while connections are still open. state gathers the drawer, the
 * counters and the kept jobs as JSON.
 */
#include "virtualprinter.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace EscPos {

namespace {

constexpr char kEsc = 0x1b;
constexpr char kGs = 0x1d;
constexpr char kDle = 0x10;
constexpr char kEot = 0x04;

// Plain char may be signed; the cast makes byte 0xE9 come out as 233 instead of -23, which matters
// for arguments, sizes and comparisons.
uchar byteAt(const QByteArray &bytes, qsizetype index)
{
    return uchar(bytes.at(index));
}

Piece command(Piece::Kind kind, int length, int argument)
{
    Piece piece;
    piece.kind = kind;
    piece.length = length;
    piece.argument = argument;
    return piece;
}

} // namespace

// Nothing means "wait for more bytes", while an unknown command still gives a piece. A returned
// piece is at least one byte long, so a caller that advances by its length makes progress. The
// checks on left come before each read, since at() must not go past the end.
std::optional<Piece> pieceAt(const QByteArray &bytes, qsizetype from)
{
    const qsizetype left = bytes.size() - from;
    if (left <= 0)
        return std::nullopt;
    const uchar first = byteAt(bytes, from);
    // The fallback for a lead byte whose command is not known. It takes just that byte, and what
    // follows is read on its own: ESC x becomes [0x1B] and the text "x".
    const auto control = command(Piece::Kind::Control, 1, first);

    if (first == uchar(kEsc)) {
        if (left < 2)
            return std::nullopt;
        const auto withArgument = [&](Piece::Kind kind) -> std::optional<Piece> {
            if (left < 3)
                return std::nullopt;
            return command(kind, 3, byteAt(bytes, from + 2));
        };
        switch (bytes.at(from + 1)) {
        case '@': return command(Piece::Kind::Init, 2, 0);
        case 'E': return withArgument(Piece::Kind::Bold);
        case '!': return withArgument(Piece::Kind::Mode);
        case 'a': return withArgument(Piece::Kind::Align);
        case 'd': return withArgument(Piece::Kind::Feed);
        case 'p':
            if (left < 5)
                return std::nullopt;
            // Only m is kept, but the two bytes after it belong to the command. They are waited
            // for and skipped, or they would turn up as text or control bytes.
            return command(Piece::Kind::DrawerPulse, 5, byteAt(bytes, from + 2));
        default: return control;
        }
    }
    if (first == uchar(kGs)) {
        if (left < 2)
            return std::nullopt;
        if (bytes.at(from + 1) == 'v') {
            // A raster image: its size in bytes across and dots down, then the dots.
            if (left < 3)
                return std::nullopt;
            if (bytes.at(from + 2) != '0')
                return control;
            if (left < 8)
                return std::nullopt;
            // Both sizes come low byte first. With 48 0 24 0 the image is 48 bytes across and 24
            // dots down, so the piece takes 8 + 48 * 24 = 1160 bytes and its width is 48 * 8 = 384
            // dots. The piece is held back until all dots are there, because dots read as commands
            // could, for instance, open the drawer.
            const qsizetype across = byteAt(bytes, from + 4) + 256 * byteAt(bytes, from + 5);
            const qsizetype down = byteAt(bytes, from + 6) + 256 * byteAt(bytes, from + 7);
            if (left < 8 + across * down)
                return std::nullopt;
            Piece image = command(Piece::Kind::Raster, int(8 + across * down), int(across * 8));
            image.height = int(down);
            return image;
        }
        if (bytes.at(from + 1) != 'V')
            return control;
        if (left < 3)
            return std::nullopt;
        const uchar mode = byteAt(bytes, from + 2);
        // Modes 65 and 66 feed the paper by a further n before they cut.
        if (mode == 65 || mode == 66) {
            if (left < 4)
                return std::nullopt;
            return command(Piece::Kind::Cut, 4, mode);
        }
        return command(Piece::Kind::Cut, 3, mode);
    }
    if (first == uchar(kDle)) {
        if (left < 2)
            return std::nullopt;
        if (bytes.at(from + 1) != kEot)
            return control;
        if (left < 3)
            return std::nullopt;
        return command(Piece::Kind::StatusQuery, 3, byteAt(bytes, from + 2));
    }
    // Everything from 0x20 up counts as text, including the bytes above 0x7F.
    if (first < 0x20 && first != '\n' && first != '\r' && first != '\t')
        return control;
    return command(Piece::Kind::Text, 1, first);
}

QString label(const Piece &piece)
{
    switch (piece.kind) {
    case Piece::Kind::Text:
        return {};
    case Piece::Kind::Init:
        return QStringLiteral("[init]");
    case Piece::Kind::Bold:
        // Only the lowest bit decides, so 1 and the digit '1' (49) both mean on, 0 and '0' (48)
        // both mean off.
        return (piece.argument & 1) ? QStringLiteral("[bold on]") : QStringLiteral("[bold off]");
    case Piece::Kind::Mode:
        return QStringLiteral("[mode %1]").arg(piece.argument);
    case Piece::Kind::Align:
        switch (piece.argument) {
        case 0: case '0': return QStringLiteral("[align left]");
        case 1: case '1': return QStringLiteral("[align center]");
        case 2: case '2': return QStringLiteral("[align right]");
        default: return QStringLiteral("[align %1]").arg(piece.argument);
        }
    case Piece::Kind::Cut:
        return QStringLiteral("[cut]");
    case Piece::Kind::Raster:
        return QStringLiteral("[image %1x%2]").arg(piece.argument).arg(piece.height);
    case Piece::Kind::Feed:
        return QStringLiteral("[feed %1]").arg(piece.argument);
    case Piece::Kind::DrawerPulse:
        return QStringLiteral("[drawer pulse]");
    case Piece::Kind::StatusQuery:
        return QStringLiteral("[status query %1]").arg(piece.argument);
    case Piece::Kind::Control:
        // Padded to two digits: byte 7 gives [0x07].
        return QStringLiteral("[0x%1]").arg(QString::number(piece.argument, 16).toUpper().rightJustified(2, QLatin1Char('0')));
    }
    return {};
}

// Text is collected until a command interrupts it. "AB", ESC @, "C" gives the text "AB", the code
// "[init]" and the text "C". A stream that ends after ESC E gives the code "[0x1B]" and the text
// "E".
QJsonArray describe(const QByteArray &bytes)
{
    QJsonArray parts;
    QString text;
    const auto flushText = [&] {
        if (!text.isEmpty())
            parts.append(QJsonObject{{QStringLiteral("text"), text}});
        text.clear();
    };
    qsizetype at = 0;
    while (at < bytes.size()) {
        // What the stream ends in the middle of shows byte by byte.
        const Piece piece = pieceAt(bytes, at).value_or(command(Piece::Kind::Control, 1, byteAt(bytes, at)));
        if (piece.kind == Piece::Kind::Text) {
            text += QChar(char16_t(piece.argument));   // Latin-1
        } else {
            flushText();
            parts.append(QJsonObject{{QStringLiteral("code"), label(piece)}});
        }
        at += piece.length;
    }
    // Text at the very end has no command after it to push it out.
    flushText();
    return parts;
}

} // namespace EscPos

VirtualPrinter::VirtualPrinter(const QString &name, bool hasDrawer, QObject *parent)
    : QObject(parent)
    , printerName(name)
    , drawer(hasDrawer)
    , server(new QTcpServer(this))
    , drawerTimer(new QTimer(this))
{
    drawerTimer->setSingleShot(true);
    connect(drawerTimer, &QTimer::timeout, this, &VirtualPrinter::closeDrawer);
    connect(server, &QTcpServer::newConnection, this, &VirtualPrinter::accept);
}

VirtualPrinter::~VirtualPrinter() = default;

bool VirtualPrinter::listen(quint16 port)
{
    return server->listen(QHostAddress::LocalHost, port);
}

quint16 VirtualPrinter::port() const
{
    return server->serverPort();
}

// One signal may stand for several waiting connections, hence the loop. The entry goes into
// connections before anything is read, because read and finish ignore a socket they do not find
// there.
void VirtualPrinter::accept()
{
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        connections.insert(socket, Connection{});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { finish(socket); });
        // Bytes may have come with the connection itself.
        read(socket);
        // The sender may have gone before the disconnected signal was connected, and then nothing
        // else would end the job. Should the signal still come, finish no longer finds the socket
        // and returns.
        if (socket->state() != QAbstractSocket::ConnectedState)
            finish(socket);
    }
}

void VirtualPrinter::read(QTcpSocket *socket)
{
    const auto found = connections.find(socket);
    if (found == connections.end())
        return;
    Connection &connection = found.value();
    const QByteArray arrived = socket->readAll();
    if (arrived.isEmpty())
        return;
    connection.bytes += arrived;

    // Commands take effect as soon as they are whole, as on a real printer: the status query is
    // answered while the sender waits on the same connection.
    QByteArray answer;
    // Goes on from handled and stops at a command that is not whole yet. If ESC arrives alone,
    // handled stays on it, and the next arrival with '@' completes the command. The bytes already
    // handled are not cut off, since keep below needs the stream from its start.
    while (const std::optional<EscPos::Piece> piece = EscPos::pieceAt(connection.bytes, connection.handled)) {
        if (piece->kind == EscPos::Piece::Kind::StatusQuery) {
            ++connection.statusQueries;
            lastStatusQuery = QDateTime::currentDateTime();
            // A query with an n the printer does not answer is still counted, but gets no reply.
            if (const std::optional<char> status = statusByte(piece->argument))
                answer += *status;
        } else {
            if (piece->kind == EscPos::Piece::Kind::DrawerPulse)
                openDrawer();
            // The first piece that is not a status query opens the job, and later pieces of the
            // connection join it. The oldest entries make room, so the 51st job pushes out the
            // first.
            if (connection.jobId == 0) {
                connection.jobId = nextJobId++;
                jobs.append(Job{connection.jobId, QDateTime::currentDateTime(), {}, 0, true});
                while (jobs.size() > kKeptJobs)
                    jobs.removeFirst();
            }
        }
        connection.handled += piece->length;
    }
    if (!answer.isEmpty())
        socket->write(answer);
    // Looked up only after the loop, as appending and removing jobs can move the entries and leave
    // a pointer dangling. There is no job when only status queries came, or when newer jobs have
    // pushed this one out.
    if (Job *current = job(connection.jobId))
        keep(*current, connection.bytes);
}

void VirtualPrinter::finish(QTcpSocket *socket)
{
    const auto found = connections.find(socket);
    if (found == connections.end())
        return;
    // Takes what is still waiting in the socket. This must come before the entry is removed, since
    // read would otherwise ignore the socket.
    read(socket);
    Connection connection = found.value();
    connections.remove(socket);
    // finish can run inside a signal of this very socket, so it must not be deleted on the spot.
    socket->deleteLater();

    if (connection.jobId == 0 && connection.handled < connection.bytes.size()) {
        // It ended in the middle of a command: still a job, shown byte by byte.
        connection.jobId = nextJobId++;
        jobs.append(Job{connection.jobId, QDateTime::currentDateTime(), {}, 0, true});
        while (jobs.size() > kKeptJobs)
            jobs.removeFirst();
    }
    if (Job *current = job(connection.jobId)) {
        // Needed again for a job opened just above, which read had no chance to fill.
        keep(*current, connection.bytes);
        current->connected = false;
    } else if (connection.statusQueries > 0) {
        // A connection that only asked for the status is counted, not kept, so that a shell that
        // asks often does not push the receipts off the page.
        ++statusOnlyConnections;
    }
}

// The size counts the whole stream, while the copy stops growing at kKeptBytesPerJob. The stream
// only grows at its end, so a full copy stays right and is not made again.
void VirtualPrinter::keep(Job &job, const QByteArray &bytes)
{
    job.size = bytes.size();
    if (job.bytes.size() < kKeptBytesPerJob)
        job.bytes = bytes.left(kKeptBytesPerJob);
}

// The pointer holds only until jobs changes. Id 0 stands for "no job", and an id whose job was
// dropped gives null as well.
VirtualPrinter::Job *VirtualPrinter::job(quint64 id)
{
    if (id == 0)
        return nullptr;
    for (Job &entry : jobs) {
        if (entry.id == id)
            return &entry;
    }
    return nullptr;
}

std::optional<char> VirtualPrinter::statusByte(int n) const
{
    // Bits 1 and 4 are always set; bit 2 of the printer status is the drawer's sensor pin.
    switch (n) {
    // An open drawer gives 0x12 | 0x04 = 0x16; a closed one, or a printer without a drawer, gives
    // 0x12.
    case 1: return char(0x12 | (drawer && open ? 0x04 : 0x00));
    case 2:
    case 3:
    case 4: return char(0x12);
    default: return std::nullopt;
    }
}

void VirtualPrinter::openDrawer()
{
    if (!drawer)
        return;
    ++pulses;
    openedAt = QDateTime::currentDateTime();
    // Each pulse starts the full time again, but the signal is sent only on a change. Pulses at 0
    // s and 6 s close the drawer at 16 s and announce the opening once.
    drawerTimer->start(kDrawerOpenMs);
    if (!open) {
        open = true;
        emit drawerChanged(true);
    }
}

// Runs on the timeout and when a caller closes the drawer early, which is when the timer has to be
// stopped. Closing a closed drawer sends no signal.
void VirtualPrinter::closeDrawer()
{
    drawerTimer->stop();
    if (!open)
        return;
    open = false;
    emit drawerChanged(false);
}

void VirtualPrinter::clearJobs()
{
    // nextJobId is not reset, so ids from before the clearing are not used again. The drawer and
    // its pulse count stay as they are.
    jobs.clear();
    statusOnlyConnections = 0;
    // A connection still open starts a fresh job with what it sends next.
    for (Connection &connection : connections)
        connection.jobId = 0;
}

QJsonObject VirtualPrinter::state() const
{
    QJsonObject result;
    result.insert(QStringLiteral("name"), printerName);
    result.insert(QStringLiteral("port"), int(port()));
    result.insert(QStringLiteral("address"), QStringLiteral("tcp://127.0.0.1:%1").arg(port()));
    result.insert(QStringLiteral("hasDrawer"), drawer);
    if (drawer) {
        result.insert(QStringLiteral("drawer"), open ? QStringLiteral("open") : QStringLiteral("closed"));
        // A timer that is not running reports -1, so a closed drawer gets a plain 0.
        result.insert(QStringLiteral("drawerClosesInMs"), open ? drawerTimer->remainingTime() : 0);
        result.insert(QStringLiteral("drawerPulses"), pulses);
        result.insert(QStringLiteral("drawerOpenedAt"),
                      openedAt.isValid() ? openedAt.toString(Qt::ISODateWithMs) : QString());
    } else {
        // Null tells a printer without a drawer from one whose drawer is closed; the other drawer
        // fields are left out.
        result.insert(QStringLiteral("drawer"), QJsonValue::Null);
    }
    result.insert(QStringLiteral("statusOnlyConnections"), statusOnlyConnections);
    result.insert(QStringLiteral("lastStatusQuery"),
                  lastStatusQuery.isValid() ? lastStatusQuery.toString(Qt::ISODateWithMs) : QString());
    QJsonArray kept;
    for (auto it = jobs.crbegin(); it != jobs.crend(); ++it) {
        QJsonObject entry;
        entry.insert(QStringLiteral("id"), qint64(it->id));
        entry.insert(QStringLiteral("received"), it->received.toString(Qt::ISODateWithMs));
        entry.insert(QStringLiteral("connected"), it->connected);
        entry.insert(QStringLiteral("size"), qint64(it->size));
        // A job of 1,500,000 bytes keeps 1,048,576 of them and is marked here. The decoded view
        // covers only the kept part, so its last command may show as single bytes.
        entry.insert(QStringLiteral("truncated"), it->size > it->bytes.size());
        // The stream is arbitrary binary, which JSON text cannot carry as it is.
        entry.insert(QStringLiteral("base64"), QString::fromLatin1(it->bytes.toBase64()));
        entry.insert(QStringLiteral("decoded"), EscPos::describe(it->bytes));
        kept.append(entry);
    }
    result.insert(QStringLiteral("jobs"), kept);
    return result;
}
