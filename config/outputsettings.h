#pragma once

#include <QString>

#include <optional>

// Where receipts go, as settings.ini keeps it: the port or printer, serial or printer mode, the
// name the Settings list knows the choice by, and whether the receipt printer is asked for its
// status. The one reader and writer of these keys.
struct OutputSettings
{
    // Reads printerPort, useSerialPort, friendlyName and printerStatusQuery. A key that is absent
    // stays absent here: no useSerialPort leaves the mode as it was, and no printerPort is not an
    // empty one.
    static OutputSettings load();

    // Writes printerPort, useSerialPort and friendlyName, in this order, and nothing else
    // (printerStatusQuery is set by hand). Writes nothing unless the choice is complete.
    void save() const;

    // A choice is stored: printerPort and useSerialPort are both there.
    bool isComplete() const;

    // The port that text receipts go to: printerPort when the mode is serial, otherwise none
    // (empty).
    QString receiptPort() const;

    std::optional<QString> printerPort;
    std::optional<bool> useSerialPort;
    QString friendlyName;               // empty when absent
    bool printerStatusQuery = false;    // off when absent
};
