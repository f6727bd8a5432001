/*
 * Turns one entry of the service's answer into the relative names under which its file is staged,
 * installed and set aside, or into a failure that says why not. The address, file name, directory
 * and sum are checked in that order, and the first check that fails ends the work. An UpdateTarget
 * is filled only after these checks, and its finished path must still pass the reserved-name test.
 * The other names are built on demand from the stored directory and file name, so they share the
 * target's directory.
 */
#include "updatetarget.h"

#include "updateconstants.h"
#include "updatefile.h"

#include "core/launcherconstants.h"
#include "config/configkeys.h"
#include "core/workingcopy.h"

#include <QDir>
#include <QRegularExpression>
#include <QTime>

#include <optional>

namespace {

bool isHexSum(const QString &text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    return hex.match(text).hasMatch();
}

} // namespace

// Backslashes count as separators, as they would on Windows.
std::optional<QString> UpdateTarget::insideWorkingDirectory(const QString &filePath)
{
    QString path = filePath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // An empty path is a valid answer, the working directory itself; only nullopt means refused.
    if (path.isEmpty())
        return QString();
    if (path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    // Checked on the normalised path, where "a/../C:" has become "C:".
    path = QDir::cleanPath(path);
    // No slash is required after the colon, so "C:tools" is refused as well as "C:/tools".
    static const QRegularExpression driveLetter(QStringLiteral("^[A-Za-z]:"));
    if (path == QLatin1String("..") || path.startsWith(QLatin1String("../")) || driveLetter.match(path).hasMatch())
        return std::nullopt;
    // A path that cancels itself out, such as "lib/..", is cleaned to "." and becomes the empty
    // directory.
    return path == QLatin1String(".") ? QString() : path;
}

Result<UpdateTarget> UpdateTarget::resolve(const UpdateFile &file, bool httpsOnly)
{
    const QUrl url(file.downloadUrl);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty()
            || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return Failure{QStringLiteral("%1: not an http or https address").arg(file.downloadUrl)};
    if (httpsOnly && scheme != QLatin1String("https"))
        return Failure{QStringLiteral("%1: not an https address, but the check went over https").arg(file.downloadUrl)};

    // N is the last segment of the path, decoded; it has to name a file in D and nothing else.
    const QString encodedPath = url.path(QUrl::FullyEncoded);
    // The segment is cut off before it is decoded: "a%2Fb" stays one segment, decodes to "a/b" and
    // is refused below for its slash, where decoding first would have passed it as "b".
    const QString name = QUrl::fromPercentEncoding(encodedPath.mid(encodedPath.lastIndexOf(QLatin1Char('/')) + 1).toUtf8());
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
            || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return Failure{QStringLiteral("%1: the address does not end in a file name").arg(file.downloadUrl)};

    const std::optional<QString> directory = insideWorkingDirectory(file.filePath);
    if (!directory)
        return Failure{QStringLiteral("%1: the directory lies outside the working directory").arg(file.filePath)};

    QByteArray sha256;
    // A missing sum leaves sha256 empty, but a sum that is present and empty is refused.
    if (file.sha256) {
        if (!isHexSum(*file.sha256))
            return Failure{QStringLiteral("%1: the SHA256 sum is not 64 hex digits").arg(file.downloadUrl)};
        sha256 = file.sha256->toLower().toLatin1();
    }

    UpdateTarget target;
    target.url = url;
    target.directory = *directory;
    target.fileName = name;
    target.sha256 = sha256;
    if (WorkingCopy::isReserved(target.target()))
        return Failure{QStringLiteral("%1: the program keeps this name, an update may not replace it").arg(target.target())};
    return target;
}

QString UpdateTarget::target() const
{
    return beside(fileName);
}

QString UpdateTarget::setAsideName(const QTime &timeOfDay, int variant) const
{
    QString stamp = timeOfDay.toString(QLatin1String(Update::kTimeOfDayFormat));
    if (variant > 0)
        stamp += QLatin1Char('-') + QString::number(variant);
    return beside(QLatin1String(Update::kSetAsidePrefix) + stamp + QLatin1Char('_') + fileName);
}

QString UpdateTarget::stagingName() const
{
    return beside(QLatin1String(Update::kStagingPrefix) + fileName);
}

QString UpdateTarget::beside(const QString &name) const
{
    // Without this case an empty directory would give "/name", an absolute path.
    return directory.isEmpty() ? name : directory + QLatin1Char('/') + name;
}
