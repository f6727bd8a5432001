#pragma once

#include <QMetaType>
#include <QString>

// One entry of the Settings dialog's port list: where receipts go and how the choice is stored.
class PrinterInfo final
{
public:
    PrinterInfo() = default;
    // Note the order: port name, flag, friendly name.
    PrinterInfo(const QString &printerPort, bool useSerialPort, const QString &friendlyName);

    // Port or printer name; also the text under which the entry is listed.
    QString printerPort;
    // Alternative name, used only to find a stored entry again in the list.
    QString friendlyName;
    // True: a device port (serial mode); false: an installed printer (printer mode).
    bool useSerialPort = false;
};

Q_DECLARE_METATYPE(PrinterInfo)
