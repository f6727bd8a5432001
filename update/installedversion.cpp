#include "installedversion.h"

#include "config/configfile.h"
#include "config/configkeys.h"

#include <QString>

#include <cmath>

double InstalledVersion::read()
{
    const ConfigFile settings;
    bool ok = false;
    // QString::toDouble reads a point as the decimal separator whatever the user's locale.
    const double version = settings.value(QLatin1String(Config::kVersion), QVariant()).toString().toDouble(&ok);
    return ok && std::isfinite(version) ? version : 0;
}

bool InstalledVersion::write(double version, QString *error)
{
    ConfigFile settings;
    settings.setValue(QLatin1String(Config::kVersion), version);
    settings.sync();
    if (settings.status() == QSettings::NoError)
        return true;
    if (error) {
        *error = QStringLiteral("%1: cannot record version %2")
                         .arg(QLatin1String(Config::kSettingsFile), QString::number(version));
    }
    return false;
}
