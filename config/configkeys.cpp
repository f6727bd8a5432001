#include "configkeys.h"

#include "configfile.h"
#include "servicebaseurl.h"

#include <cmath>

namespace Config {

namespace {

// Reads one text key; a missing key, an empty value or a value that is no text gives fallback.
QString textOr(const char *key, const QString &fallback)
{
    const QString text = ConfigFile().value(QLatin1String(key), QVariant()).toString();
    return text.isEmpty() ? fallback : text;
}

constexpr double kLongestTimeoutSeconds = 86400;

// Reads a number of seconds; a missing key, or one that holds no finite positive number, gives
// fallback.
std::chrono::milliseconds secondsOr(const char *key, std::chrono::milliseconds fallback)
{
    bool ok = false;
    const double seconds = ConfigFile().value(QLatin1String(key), QVariant()).toString().toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds <= 0)
        return fallback;
    // The network layer counts milliseconds in an int; a day is more than any till waits.
    return std::chrono::milliseconds(qMax(qint64(1), qint64(qMin(seconds, kLongestTimeoutSeconds) * 1000)));
}

} // namespace

QString serviceBaseUrl()
{
    return QStringLiteral(TESSARO_SERVICE_BASE_URL);
}

QString startPageUrl()
{
    return textOr(kMainUrl, serviceBaseUrl() + QStringLiteral("/accounts/login"));
}

QString checkForNewVersionUrlPrefix()
{
    return textOr(kCheckForNewVersionUrl, serviceBaseUrl() + QStringLiteral("/updates/checkForUpdates?os="));
}

std::chrono::milliseconds updateCheckTimeout()
{
    return secondsOr(kUpdateCheckTimeout, kDefaultUpdateCheckTimeout);
}

std::chrono::milliseconds updateTransferTimeout()
{
    return secondsOr(kUpdateTransferTimeout, kDefaultUpdateTransferTimeout);
}

std::chrono::milliseconds hungPageTimeout()
{
    return secondsOr(kHungPageTimeout, kDefaultHungPageTimeout);
}

qint64 rendererMemoryLimitMiB()
{
    bool ok = false;
    const qint64 limit = ConfigFile().value(QLatin1String(kRendererMemoryLimitMiB), QVariant()).toString().toLongLong(&ok);
    return ok && limit > 0 ? limit : kDefaultRendererMemoryLimitMiB;
}

} // namespace Config
