#include "installedversion.h"

#include "config/configfile.h"
#include "config/configkeys.h"
#include "core/durablefiles.h"
#include "core/workingcopy.h"

#include <QFileInfo>
#include <QString>

#include <cmath>

namespace {

// Flushes the file and its directory entry to the disk: the settings store puts a new file in
// place without flushing it.
bool flushed(const QSettings &settings)
{
    const QString file = settings.fileName();
    return DurableFiles::sync(file) && DurableFiles::sync(QFileInfo(file).absolutePath());
}

// The key read as a number; nothing when it is missing or holds no number.
std::optional<double> number(const QSettings &settings, const char *key)
{
    bool ok = false;
    // QString::toDouble reads a point as the decimal separator whatever the user's locale.
    const double value = settings.value(QLatin1String(key), QVariant()).toString().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

double InstalledVersion::read()
{
    return number(ConfigFile(), Config::kVersion).value_or(0);
}

Result<> InstalledVersion::write(double version)
{
    ConfigFile settings;
    const QVariant previous = settings.value(QLatin1String(Config::kVersion));
    settings.setValue(QLatin1String(Config::kVersion), version);
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        // The settings store would go on showing the unsaved value to every later reader in this
        // process; a version that is not in the file is not recorded.
        if (previous.isValid())
            settings.setValue(QLatin1String(Config::kVersion), previous);
        else
            settings.remove(QLatin1String(Config::kVersion));
    } else if (flushed(settings)) {
        return {};
    }
    return Failure{QStringLiteral("%1: cannot record version %2")
                           .arg(QLatin1String(WorkingCopy::kSettingsFile), QString::number(version))};
}

std::optional<QString> InstalledVersion::stored()
{
    const ConfigFile settings;
    const QVariant value = settings.value(QLatin1String(Config::kVersion));
    if (!value.isValid())
        return std::nullopt;
    return value.toString();
}

Result<> InstalledVersion::restore(const std::optional<QString> &text)
{
    ConfigFile settings;
    if (text)
        settings.setValue(QLatin1String(Config::kVersion), *text);
    else
        settings.remove(QLatin1String(Config::kVersion));
    settings.sync();
    if (settings.status() == QSettings::NoError && flushed(settings))
        return {};
    return Failure{QStringLiteral("%1: cannot put back the version").arg(QLatin1String(WorkingCopy::kSettingsFile))};
}

std::optional<double> InstalledVersion::rejected()
{
    return number(ConfigFile(), Config::kRejectedVersion);
}

Result<> InstalledVersion::putBack(double failed, const std::optional<QString> &previous)
{
    ConfigFile settings;
    if (number(settings, Config::kVersion) == failed) {
        if (previous)
            settings.setValue(QLatin1String(Config::kVersion), *previous);
        else
            settings.remove(QLatin1String(Config::kVersion));
    }
    settings.setValue(QLatin1String(Config::kRejectedVersion), failed);
    // The settings store writes the whole file beside and renames it: both keys change together.
    settings.sync();
    if (settings.status() == QSettings::NoError && flushed(settings))
        return {};
    return Failure{QStringLiteral("%1: cannot put back the version").arg(QLatin1String(WorkingCopy::kSettingsFile))};
}
