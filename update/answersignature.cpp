/*
 * Checks an answer in two stages against one Ed25519 public key. checkBody() verifies the
 * signature over the raw bytes, and checkFiles() looks for a sum on each listed file. Both succeed
 * at once when the key is empty; a failure carries a text saying why.
 */
#include "answersignature.h"

#include "updateconstants.h"
#include "updatepublickey.h"

#include <openssl/evp.h>

#include <memory>

namespace {

constexpr qsizetype kEd25519SignatureBytes = 64;

bool verified(const QByteArray &publicKey, const QByteArray &body, const QByteArray &signature)
{
    // OpenSSL gives no key for a length other than 32 bytes, so a non-empty key of a wrong length
    // refuses every answer instead of switching the check off.
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
            EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                        reinterpret_cast<const unsigned char *>(publicKey.constData()),
                                        size_t(publicKey.size())),
            &EVP_PKEY_free);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!key || !context)
        return false;
    // Ed25519 signs the message itself: no digest of its own is named.
    return EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1
            && EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                                size_t(signature.size()),
                                reinterpret_cast<const unsigned char *>(body.constData()), size_t(body.size())) == 1;
}

} // namespace

AnswerSignature::AnswerSignature(const QByteArray &publicKey)
    : publicKey(publicKey)
{
}

QByteArray AnswerSignature::builtInKey()
{
    return QByteArray::fromBase64(QByteArrayLiteral(TESSARO_UPDATE_PUBLIC_KEY));
}

bool AnswerSignature::isRequired() const
{
    return !publicKey.isEmpty();
}

Result<> AnswerSignature::checkBody(const QByteArray &body, const QByteArray &signature) const
{
    if (!isRequired())
        return {};
    if (signature.isEmpty())
        return Failure{QString::fromLatin1(Update::kNotSignedText)};
    // The strict decoding refuses a value with foreign characters, which the default would skip
    // over.
    const QByteArray::FromBase64Result decoded =
            QByteArray::fromBase64Encoding(signature, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != kEd25519SignatureBytes
            || !verified(publicKey, body, decoded.decoded))
        return Failure{QString::fromLatin1(Update::kSignatureMismatchText)};
    return {};
}

Result<> AnswerSignature::checkFiles(const UpdateFileList &files) const
{
    if (!isRequired())
        return {};
    // The signature covers the answer, not the files it points to; the signed sum is what ties a
    // download to it. An empty list passes.
    for (const UpdateFile &file : files) {
        if (!file.sha256 || file.sha256->isEmpty())
            return Failure{QStringLiteral("%1: the signed answer gives no SHA256 sum").arg(file.downloadUrl)};
    }
    return {};
}
