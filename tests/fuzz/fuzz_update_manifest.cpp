// Feeds arbitrary answers to the signature check and the update manifest reader. An input is the
// answer's body, optionally followed by a zero byte and the value of its signature header. The
// signature check accepts a signature for exactly the bytes it was made for, and a signed answer
// only when every file carries a sum; the names computed from an accepted entry always stay
// inside the working directory.

#include "update/answersignature.h"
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

// The public key whose private key signed the seed signed-update.bin.
const QByteArray &testKey()
{
    static const QByteArray key = QByteArray::fromBase64("qkzCuX9bTGhMQWiKNojlYRbWf+ASy2AYRxJoU1PLzJs=");
    return key;
}

void checkSignature(const QByteArray &body, const QByteArray &signature, const UpdateFileList &files)
{
    const AnswerSignature unsignedAnswers{QByteArray()};
    require(unsignedAnswers.checkBody(body, signature).ok() && unsignedAnswers.checkFiles(files).ok(),
            "refused without a key", QString::fromLatin1(signature));

    const AnswerSignature signedAnswers(testKey());
    if (signedAnswers.checkBody(body, signature).ok())
        require(!signedAnswers.checkBody(body + ' ', signature).ok(), "signature accepted for other bytes",
                QString::fromLatin1(signature));
    bool everySum = true;
    for (const UpdateFile &file : files)
        everySum = everySum && file.sha256 && !file.sha256->isEmpty();
    require(signedAnswers.checkFiles(files).ok() == everySum, "sum rule", QString::number(files.size()));
}

bool startsWithDriveLetter(const QString &path)
{
    return path.size() > 1 && path.at(0).unicode() < 128 && path.at(0).isLetter() && path.at(1) == QLatin1Char(':');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype split = input.lastIndexOf('\0');
    const QByteArray body = split < 0 ? input : input.left(split);
    const QByteArray signature = split < 0 ? QByteArray() : input.mid(split + 1);

    // The answer is read one character per byte, as the dialog reads it.
    const UpdateManifest manifest = UpdateManifest::read(QString::fromLatin1(body));
    (void)manifest.isNewerThan(1.5);
    checkSignature(body, signature, manifest.files);

    for (const UpdateFile &file : manifest.files) {
        require(!file.downloadUrl.isEmpty(), "entry without address", file.filePath);
        for (const bool httpsOnly : {false, true}) {
            const Result<UpdateTarget> resolved = UpdateTarget::resolve(file, httpsOnly);
            if (!resolved) {
                require(!resolved.error().isEmpty(), "refused without a reason", file.downloadUrl);
                continue;
            }
            const UpdateTarget &target = resolved.value();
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
