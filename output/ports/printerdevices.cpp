#include "printerdevices.h"

#include "receiptport.h"

#include "config/configkeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

#include <sys/stat.h>

namespace {

// How far above a line's own device directory its USB device can be.
constexpr int kUsbDeviceLevels = 4;

// The devices of the fixed names, which the Settings list offers under those names already, by
// their name under /dev.
bool isFixedPortDevice(const QString &name)
{
    const QString device = QStringLiteral("/dev/") + name;
    return std::any_of(std::begin(Config::kFixedPorts), std::end(Config::kFixedPorts), [&device](const char *fixed) {
        return ReceiptPort::devicePath(QString::fromLatin1(fixed)) == device;
    });
}

bool isCharacterDevice(const QString &path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISCHR(status.st_mode);
}

// A sysfs attribute is small; nothing larger is read.
QByteArray readSmallFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(4096) : QByteArray();
}

// Maker and description of the USB device that a device directory of sysfs belongs to: the
// nearest directory above it (or itself) with a USB vendor id. Empty when it is none's.
QString usbDeviceName(const QString &deviceDirectory, const QString &sysDirectory)
{
    if (deviceDirectory.isEmpty())
        return {};
    const QString root = QFileInfo(sysDirectory).canonicalFilePath();
    QDir directory(deviceDirectory);
    // A line is its adapter's port, below the adapter's interface, below the adapter.
    for (int level = 0; level < kUsbDeviceLevels; ++level) {
        if (directory.exists(QStringLiteral("idVendor"))) {
            return PrinterDevices::makerAndModel(
                    QString::fromUtf8(readSmallFile(directory.filePath(QStringLiteral("manufacturer")))),
                    QString::fromUtf8(readSmallFile(directory.filePath(QStringLiteral("product")))));
        }
        if (directory.absolutePath() == root || !directory.cdUp())
            break;
    }
    return {};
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
    const QString dev = QStringLiteral("/dev");
    const QString sys = QStringLiteral("/sys");
    return serialLines(dev, sys) + usbPrinters(dev, sys);
}

QList<PrinterDevices::Device> PrinterDevices::serialLines(const QString &devDirectory, const QString &sysDirectory)
{
    QList<Device> devices;
    const QDir terminals(QDir(sysDirectory).filePath(QStringLiteral("class/tty")));
    const QStringList names = terminals.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        // Virtual terminals, pseudo-terminals and the console belong to no device.
        const QFileInfo device(terminals.filePath(name + QStringLiteral("/device")));
        const QString path = QDir(devDirectory).filePath(name);
        if (!device.exists() || isFixedPortDevice(name) || !isCharacterDevice(path))
            continue;
        // A serial port the kernel reserves a name for but found no chip behind (UART type 0).
        const QByteArray uartType = readSmallFile(terminals.filePath(name + QStringLiteral("/type"))).trimmed();
        if (uartType == "0")
            continue;
        devices.append({path, shownText(usbDeviceName(device.canonicalFilePath(), sysDirectory), path)});
    }
    return devices;
}

QList<PrinterDevices::Device> PrinterDevices::usbPrinters(const QString &devDirectory, const QString &sysDirectory)
{
    static const QRegularExpression printerName(QStringLiteral("^lp(\\d+)$"));
    QList<std::pair<int, Device>> found;
    const QDir usb(QDir(devDirectory).filePath(QStringLiteral("usb")));
    const QStringList names = usb.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QRegularExpressionMatch match = printerName.match(name);
        const QString path = usb.filePath(name);
        if (!match.hasMatch() || !isCharacterDevice(path))
            continue;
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
    QString manufacturer;
    QString model;
    const QList<QByteArray> fields = deviceId.split(';');
    for (const QByteArray &field : fields) {
        const qsizetype colon = field.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray key = field.left(colon).trimmed().toUpper();
        const QString value = QString::fromUtf8(field.mid(colon + 1));
        if ((key == "MFG" || key == "MANUFACTURER") && manufacturer.isEmpty())
            manufacturer = value;
        else if ((key == "MDL" || key == "MODEL") && model.isEmpty())
            model = value;
    }
    return makerAndModel(manufacturer, model);
}
