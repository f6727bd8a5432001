#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "config/printerinfo.h"

// Lists the receipt-printer devices present on this machine: serial lines (USB serial adapters,
// CDC-ACM printers, real serial ports) and USB printer class devices.
class PrinterDevices final
{
public:
    struct Device
    {
        QString port;       // the device path, as it is stored in printerPort
        QString shownText;  // what the operator reads in the list
    };

    // The serial lines, then the USB printers under /dev and /sys.
    static QList<Device> present();

    // Each device as the Settings list offers it: its path as printerPort, a device port (true),
    // and the text it is listed under as friendlyName, by which the list finds it again.
    static QList<PrinterInfo> asEntries(const QList<Device> &devices);

    // The serial lines of the machine, by name: the terminals of sysDirectory/class/tty that
    // belong to a device (a USB serial adapter, a CDC-ACM printer, a serial port that is there)
    // and are character devices devDirectory/<name>, except those the fixed names COM1..COM4
    // already stand for. Maker and description come from the USB device the line belongs to,
    // when it belongs to one.
    static QList<Device> serialLines(const QString &devDirectory, const QString &sysDirectory);

    // The USB printer class devices devDirectory/usb/lp<N> that are character devices (a link
    // to one counts), in number order. Their maker and model come from the printer's IEEE 1284
    // device id under sysDirectory/class/usbmisc/lp<N>/device/ieee1284_id when it has one.
    static QList<Device> usbPrinters(const QString &devDirectory, const QString &sysDirectory);

    // The maker followed by the model or description, the maker left out when the other
    // already starts with it; empty when neither is known.
    static QString makerAndModel(const QString &manufacturer, const QString &model);

    // "name (path)", or the path alone when there is no name.
    static QString shownText(const QString &name, const QString &path);

    // Maker and model from an IEEE 1284 device id ("MFG:EPSON;CMD:ESC/POS;MDL:TM-T20II;"), as
    // makerAndModel() puts them; empty when it names neither.
    static QString deviceIdName(const QByteArray &deviceId);
};
