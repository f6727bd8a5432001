/*
 * Carries the receipt choice between the settings file and a struct whose port and flag are
 * optional, each call opening its own ConfigFile.
 */
#include "outputsettings.h"

#include "configfile.h"
#include "configkeys.h"

#include <QVariant>

OutputSettings OutputSettings::load()
{
    const ConfigFile file;
    OutputSettings settings;
    const QVariant printerPort = file.value(QLatin1String(Config::kPrinterPort), QVariant());
    // A missing key gives the null default; without this test toBool() below would turn an absent
    // flag into a stored false.
    if (!printerPort.isNull())
        settings.printerPort = printerPort.toString();
    const QVariant useSerialPort = file.value(QLatin1String(Config::kUseSerialPort), QVariant());
    if (!useSerialPort.isNull())
        settings.useSerialPort = useSerialPort.toBool();
    settings.friendlyName = file.value(QLatin1String(Config::kFriendlyName), QVariant()).toString();
    settings.printerStatusQuery = file.value(QLatin1String(Config::kPrinterStatusQuery), false).toBool();
    return settings;
}

void OutputSettings::save() const
{
    // Past this check both optionals hold a value, which the dereferences below need.
    if (!isComplete())
        return;
    ConfigFile file;
    file.setValue(QLatin1String(Config::kPrinterPort), *printerPort);
    file.setValue(QLatin1String(Config::kUseSerialPort), *useSerialPort);
    file.setValue(QLatin1String(Config::kFriendlyName), friendlyName);
}

bool OutputSettings::isComplete() const
{
    return printerPort && useSerialPort;
}

QString OutputSettings::receiptPort() const
{
    // COM1 with the flag true gives COM1; with the flag false or absent the result is empty.
    return useSerialPort.value_or(false) ? printerPort.value_or(QString()) : QString();
}
