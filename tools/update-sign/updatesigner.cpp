/*
 * Makes, reads and writes Ed25519 key pairs with OpenSSL and signs bytes with them. A signer
 * starts without a key; generate() and load() fill it in or leave it null, which isValid()
 * reports. The other methods test the key themselves, so without one save() fails with a text, and
 * publicKey() and signatureHeader() return an empty array.
 */
#include "updatesigner.h"

#include <QFile>

#include <openssl/evp.h>
#include <openssl/pem.h>

namespace {

std::shared_ptr<EVP_PKEY> owned(EVP_PKEY *key)
{
    // The deleter travels with the pointer, so UpdateSigner can be copied and destroyed where
    // evp_pkey_st is only declared.
    return std::shared_ptr<EVP_PKEY>(key, &EVP_PKEY_free);
}

} // namespace

UpdateSigner UpdateSigner::generate()
{
    UpdateSigner signer;
    signer.key = owned(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    return signer;
}

UpdateSigner UpdateSigner::load(const QString &path, QString *error)
{
    UpdateSigner signer;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return signer;
    }
    const QByteArray pem = file.readAll();
    // The BIO reads pem in place without copying it, so pem must outlive it.
    const std::unique_ptr<BIO, decltype(&BIO_free)> input(BIO_new_mem_buf(pem.constData(), int(pem.size())), &BIO_free);
    signer.key = owned(input ? PEM_read_bio_PrivateKey(input.get(), nullptr, nullptr, nullptr) : nullptr);
    // The PEM reader takes other key types too, such as RSA; dropping such a key keeps isValid()
    // false.
    if (!signer.key || EVP_PKEY_get_id(signer.key.get()) != EVP_PKEY_ED25519) {
        signer.key.reset();
        *error = QStringLiteral("%1: no Ed25519 private key in PEM").arg(path);
    }
    return signer;
}

bool UpdateSigner::isValid() const
{
    return bool(key);
}

bool UpdateSigner::save(const QString &path, QString *error) const
{
    const std::unique_ptr<BIO, decltype(&BIO_free)> output(BIO_new(BIO_s_mem()), &BIO_free);
    if (!key || !output || PEM_write_bio_PrivateKey(output.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        *error = QStringLiteral("cannot encode the private key");
        return false;
    }
    char *data = nullptr;
    const long size = BIO_get_mem_data(output.get(), &data);
    // Created with the owner's rights alone, so the key is never readable by others, not even
    // for a moment.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    // write() may only fill Qt's buffer; the flush brings out a full disk while the failure can
    // still be reported.
    if (file.write(data, size) != size || !file.flush()) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        // A half-written file left here would make the next save() to this path fail, since
        // NewOnly refuses an existing one.
        file.remove();
        return false;
    }
    return true;
}

QByteArray UpdateSigner::publicKey() const
{
    // Asked without a buffer, OpenSSL gives the length, 32 for Ed25519; the second call fills the
    // array.
    size_t size = 0;
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), nullptr, &size) != 1)
        return {};
    QByteArray raw(qsizetype(size), '\0');
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char *>(raw.data()), &size) != 1)
        return {};
    return raw;
}

QByteArray UpdateSigner::signatureHeader(const QByteArray &body) const
{
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    size_t size = 0;
    // Ed25519 signs the message itself: no digest of its own is named.
    if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1
            || EVP_DigestSign(context.get(), nullptr, &size,
                              reinterpret_cast<const unsigned char *>(body.constData()), size_t(body.size())) != 1)
        return {};
    // The call above had no buffer and only set size, 64 for Ed25519; this one signs, and base64
    // makes 88 characters of it.
    QByteArray signature(qsizetype(size), '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &size,
                       reinterpret_cast<const unsigned char *>(body.constData()), size_t(body.size())) != 1)
        return {};
    return signature.left(qsizetype(size)).toBase64();
}
