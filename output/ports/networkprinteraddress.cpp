#include "networkprinteraddress.h"

#include "portconstants.h"

#include <QHostAddress>
#include <QRegularExpression>

NetworkPrinterAddress::NetworkPrinterAddress(const QString &host, quint16 port)
    : hostName(host)
    , portNumber(port)
{
}

bool NetworkPrinterAddress::isNetworkName(const QString &portName)
{
    return portName.contains(QLatin1String("://"));
}

std::optional<NetworkPrinterAddress> NetworkPrinterAddress::parse(const QString &portName)
{
    // Host names as DNS writes them (labels of letters, digits and inner hyphens, joined by dots);
    // an IPv6 address only in brackets, as in URLs, so that its colons are not read as the port.
    static const QRegularExpression form(QStringLiteral(
            "\\A%1://"
            "(?:\\[(?<ipv6>[0-9A-Fa-f:.]+)\\]"
            "|(?<name>[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)*))"
            "(?::(?<port>[0-9]{1,5}))?\\z").arg(QLatin1String(Output::kNetworkPortScheme)));
    const QRegularExpressionMatch match = form.match(portName);
    if (!match.hasMatch())
        return std::nullopt;

    QString host = match.captured(QStringLiteral("name"));
    if (host.isEmpty()) {
        host = match.captured(QStringLiteral("ipv6"));
        const QHostAddress address(host);
        if (address.protocol() != QAbstractSocket::IPv6Protocol)
            return std::nullopt;
    } else if (!host.contains(QRegularExpression(QStringLiteral("[A-Za-z]")))) {
        // Digits and dots only: an IPv4 address, and then a whole one (never a name to look up).
        static const QRegularExpression dotted(QStringLiteral("\\A(?:(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])\\.){3}"
                                                              "(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])\\z"));
        if (!dotted.match(host).hasMatch())
            return std::nullopt;
    }

    quint16 port = Output::kNetworkPrinterPort;
    if (match.hasCaptured(QStringLiteral("port"))) {
        const int number = match.captured(QStringLiteral("port")).toInt();
        if (number < 1 || number > 65535)
            return std::nullopt;
        port = static_cast<quint16>(number);
    }
    return NetworkPrinterAddress(host, port);
}
