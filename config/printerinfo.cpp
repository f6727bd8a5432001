/*
 * Stores the three values as given, without checking or changing them.
 */
#include "printerinfo.h"

PrinterInfo::PrinterInfo(const QString &printerPort, bool useSerialPort, const QString &friendlyName)
    : printerPort(printerPort)
    , friendlyName(friendlyName)
    , useSerialPort(useSerialPort)
{
}
