#include "installedversion.h"

#include "config/configkeys.h"

#include <QSettings>
#include <QString>

#include <cmath>

double InstalledVersion::read()
{
    const QSettings settings(QString::fromLatin1(Config::kSettingsFile), QSettings::IniFormat);
    bool ok = false;
    // QString::toDouble reads a point as the decimal separator whatever the user's locale.
    const double version = settings.value(QLatin1String(Config::kVersion), QVariant()).toString().toDouble(&ok);
    return ok && std::isfinite(version) ? version : 0;
}

void InstalledVersion::write(double version)
{
    QSettings settings(QString::fromLatin1(Config::kSettingsFile), QSettings::IniFormat);
    settings.setValue(QLatin1String(Config::kVersion), version);
    settings.sync();
}
