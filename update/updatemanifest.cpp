#include "updatemanifest.h"

#include "updateconstants.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>

#include <cmath>
#include <limits>

namespace {

constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();

// A string member as it stands, a number as its decimal text; anything else reads as empty.
QString memberText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(value.toDouble(), 'f', QLocale::FloatingPointShortest);
    return {};
}

// A number, or a string that holds a decimal number; anything else is not a number. Infinite
// values are no version either.
double versionOf(const QJsonValue &value)
{
    if (value.isUndefined())
        return 0;
    double version = kNotANumber;
    if (value.isDouble()) {
        version = value.toDouble();
    } else if (value.isString()) {
        bool ok = false;
        const double parsed = value.toString().toDouble(&ok);
        if (ok)
            version = parsed;
    }
    return std::isfinite(version) ? version : kNotANumber;
}

} // namespace

UpdateManifest UpdateManifest::read(const QString &text)
{
    UpdateManifest manifest;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject())
        return manifest;

    const QJsonObject answer = document.object();
    manifest.version = versionOf(answer.value(QLatin1String(Update::kVersionMember)));

    const QJsonArray files = answer.value(QLatin1String(Update::kFilesMember)).toArray();
    for (const QJsonValue &element : files) {
        if (!element.isObject())
            continue;
        const QJsonObject entry = element.toObject();
        const QString downloadUrl = memberText(entry.value(QLatin1String(Update::kDownloadUrlMember)));
        if (downloadUrl.isEmpty())
            continue;
        std::optional<QString> sha256;
        const QJsonValue sum = entry.value(QLatin1String(Update::kSha256Member));
        // A null sum reads as none; any other value that is no text can never match.
        if (!sum.isUndefined() && !sum.isNull())
            sha256 = sum.isString() ? sum.toString() : QString();
        manifest.files.append(UpdateFile(memberText(entry.value(QLatin1String(Update::kFilePathMember))),
                                         downloadUrl, sha256));
    }
    return manifest;
}

bool UpdateManifest::isNewerThan(double installed) const
{
    // NaN compares false with everything, so an answer without a usable version offers nothing.
    return version > installed;
}
