#pragma once

#include <QString>

#include <optional>

// Where a network receipt printer listens, read from a port name of the form tcp://HOST[:PORT].
class NetworkPrinterAddress final
{
public:
    // True when portName is meant as a network address (it has a scheme: "…://"), whether or not
    // it is a valid one; any other name is a device.
    static bool isNetworkName(const QString &portName);

    // The address portName names: the scheme exactly "tcp", a host (a name, an IPv4 address, or an
    // IPv6 address in brackets), an optional port 1..65535 (Output::kNetworkPrinterPort when none
    // is given), and nothing else (no user, path, query, fragment or white space). Nothing when
    // portName is not such an address.
    static std::optional<NetworkPrinterAddress> parse(const QString &portName);

    QString host() const { return hostName; }     // without brackets
    quint16 port() const { return portNumber; }

private:
    NetworkPrinterAddress(const QString &host, quint16 port);

    QString hostName;
    quint16 portNumber = 0;
};
