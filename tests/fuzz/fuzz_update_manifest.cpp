// Feeds arbitrary answers to the update manifest reader and checks every file it accepts: the
// names computed from an accepted entry always stay inside the working directory.

#include "update/updatefile.h"
#include "update/updatemanifest.h"
#include "update/updatetarget.h"

#include <QDir>
#include <QString>
#include <QTime>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void require(bool condition, const char *what, const QString &path)
{
    if (condition)
        return;
    std::fprintf(stderr, "%s: %s\n", what, path.toUtf8().constData());
    std::abort();
}

// A relative name that stays below the directory it is resolved against: the installer joins
// it to the working directory's absolute path.
void checkInside(const QString &path)
{
    const QString root = QStringLiteral("/srv/tessaro");
    require(!path.isEmpty() && !path.startsWith(QLatin1Char('/')) && !path.contains(QLatin1Char('\\')),
            "not a relative path", path);
    require(QDir::cleanPath(root + QLatin1Char('/') + path).startsWith(root + QLatin1Char('/')),
            "path leaves the directory", path);
}

bool startsWithDriveLetter(const QString &path)
{
    return path.size() > 1 && path.at(0).unicode() < 128 && path.at(0).isLetter() && path.at(1) == QLatin1Char(':');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The answer is read one character per byte, as the dialog reads it.
    const QString text = QString::fromLatin1(reinterpret_cast<const char *>(data), qsizetype(size));
    const UpdateManifest manifest = UpdateManifest::read(text);
    (void)manifest.isNewerThan(1.5);

    for (const UpdateFile &file : manifest.files) {
        require(!file.downloadUrl.isEmpty(), "entry without address", file.filePath);
        for (const bool httpsOnly : {false, true}) {
            QString why;
            const UpdateTarget target = UpdateTarget::resolve(file, httpsOnly, &why);
            if (!target.isValid()) {
                require(!why.isEmpty(), "refused without a reason", file.downloadUrl);
                continue;
            }
            require(!target.fileName.contains(QLatin1Char('/')) && !target.fileName.contains(QLatin1Char('\\'))
                            && target.fileName != QLatin1String(".") && target.fileName != QLatin1String(".."),
                    "file name is no plain name", target.fileName);
            require(!startsWithDriveLetter(target.directory), "directory with a drive letter", target.directory);
            checkInside(target.target());
            checkInside(target.stagingName());
            checkInside(target.setAsideName(QTime(14, 3, 7)));
            require(!httpsOnly || target.url.scheme() == QLatin1String("https"), "http under https", file.downloadUrl);
        }
    }
    return 0;
}
