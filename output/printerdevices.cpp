/*
 * Finds the printer devices present on the system and turns them into list entries of a port path
 * and a text to show. Serial lines come from QSerialPortInfo, USB printers from the device
 * directory, with their names read from sysfs. Both go through makerAndModel() and shownText(), so
 * a device that tells nothing about itself still appears under its path.
 */
#include "printerdevices.h"

#include "receiptport.h"

#include "config/configkeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPortInfo>

#include <algorithm>

#include <sys/stat.h>

namespace {

// The devices of the fixed names, which the Settings list offers under those names already.
bool isFixedPortDevice(const QString &path)
{
    // Compared by device path, not by name: COM1, for example, becomes /dev/ttyS0 before it is
    // held against the path.
    return std::any_of(std::begin(Config::kFixedPorts), std::end(Config::kFixedPorts), [&path](const char *name) {
        return ReceiptPort::devicePath(QString::fromLatin1(name)) == path;
    });
}

bool isCharacterDevice(const QString &path)
{
    struct stat status {};
    // stat() follows symbolic links, so a link to a character device counts too; a path that
    // cannot be examined does not.
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISCHR(status.st_mode);
}

// A sysfs attribute is small; nothing larger is read.
QByteArray readSmallFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, which later leaves the device without a name,
    // not out of the list.
    return file.open(QIODevice::ReadOnly) ? file.read(4096) : QByteArray();
}

} // namespace

QList<PrinterInfo> PrinterDevices::asEntries(const QList<Device> &devices)
{
    QList<PrinterInfo> entries;
    for (const Device &device : devices)
        entries.append(PrinterInfo(device.port, true, device.shownText));
    return entries;
}

QList<PrinterDevices::Device> PrinterDevices::present()
{
    return serialLines() + usbPrinters(QStringLiteral("/dev"), QStringLiteral("/sys"));
}

QList<PrinterDevices::Device> PrinterDevices::serialLines()
{
    QList<Device> devices;
    const QList<QSerialPortInfo> lines = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &line : lines) {
        const QString path = line.systemLocation();
        if (path.isEmpty() || isFixedPortDevice(path))
            continue;
        devices.append({path, shownText(makerAndModel(line.manufacturer(), line.description()), path)});
    }
    // Ordered as text, so /dev/ttyUSB10 comes before /dev/ttyUSB2.
    std::sort(devices.begin(), devices.end(), [](const Device &a, const Device &b) { return a.port < b.port; });
    return devices;
}

QList<PrinterDevices::Device> PrinterDevices::usbPrinters(const QString &devDirectory, const QString &sysDirectory)
{
    // The captured number is the sort key below: lp2 comes before lp10.
    static const QRegularExpression printerName(QStringLiteral("^lp(\\d+)$"));
    QList<std::pair<int, Device>> found;
    const QDir usb(QDir(devDirectory).filePath(QStringLiteral("usb")));
    // Without QDir::System, device nodes would not be listed. A missing directory gives an empty
    // list.
    const QStringList names = usb.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QRegularExpressionMatch match = printerName.match(name);
        const QString path = usb.filePath(name);
        if (!match.hasMatch() || !isCharacterDevice(path))
            continue;
        // For lp0 under /sys this is /sys/class/usbmisc/lp0/device/ieee1284_id.
        const QString deviceId = QStringLiteral("%1/class/usbmisc/%2/device/ieee1284_id").arg(sysDirectory, name);
        found.append({match.captured(1).toInt(), {path, shownText(deviceIdName(readSmallFile(deviceId)), path)}});
    }
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<Device> devices;
    for (const auto &entry : found)
        devices.append(entry.second);
    return devices;
}

QString PrinterDevices::makerAndModel(const QString &manufacturer, const QString &model)
{
    const QString maker = manufacturer.simplified();
    const QString rest = model.simplified();
    // Keeps the maker from showing twice: "ACME" with "Acme T20" gives "Acme T20", while "ACME"
    // with "T20" gives "ACME T20". When both are empty the result is empty, and shownText() falls
    // back to the path.
    if (maker.isEmpty() || rest.startsWith(maker, Qt::CaseInsensitive))
        return rest;
    if (rest.isEmpty())
        return maker;
    return maker + u' ' + rest;
}

QString PrinterDevices::shownText(const QString &name, const QString &path)
{
    return name.isEmpty() ? path : QStringLiteral("%1 (%2)").arg(name, path);
}

QString PrinterDevices::deviceIdName(const QByteArray &deviceId)
{
    // Takes KEY:value fields separated by semicolons: "MFG:ACME;MDL:T20;" gives "ACME T20". The
    // empty piece after the last semicolon has no colon and is skipped.
    QString manufacturer;
    QString model;
    const QList<QByteArray> fields = deviceId.split(';');
    for (const QByteArray &field : fields) {
        const qsizetype colon = field.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray key = field.left(colon).trimmed().toUpper();
        // Only the first colon separates key from value; later ones stay in the value.
        const QString value = QString::fromUtf8(field.mid(colon + 1));
        // The first value that is not empty wins, whether under the short or the long key.
        if ((key == "MFG" || key == "MANUFACTURER") && manufacturer.isEmpty())
            manufacturer = value;
        else if ((key == "MDL" || key == "MODEL") && model.isEmpty())
            model = value;
    }
    return makerAndModel(manufacturer, model);
}
