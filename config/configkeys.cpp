#include "configkeys.h"

#include "configfile.h"
#include "servicebaseurl.h"

namespace Config {

namespace {

// Reads one text key; a missing key, an empty value or a value that is no text gives fallback.
QString textOr(const char *key, const QString &fallback)
{
    const QString text = ConfigFile().value(QLatin1String(key), QVariant()).toString();
    return text.isEmpty() ? fallback : text;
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

bool printerStatusQuery()
{
    return ConfigFile().value(QLatin1String(kPrinterStatusQuery), false).toBool();
}

} // namespace Config
