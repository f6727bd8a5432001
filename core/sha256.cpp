/*
 * Runs data through an OpenSSL digest context: the constructor starts it, addData extends it and
 * hexResult finishes it. ofFile drives the same steps over a file, block by block.
 */
#include "sha256.h"

#include <QFile>

#include <openssl/evp.h>

namespace {

constexpr qint64 kReadBlockBytes = 1024 * 1024;

} // namespace

void Sha256::Free::operator()(evp_md_ctx_st *context) const
{
    EVP_MD_CTX_free(context);
}

Sha256::Sha256()
    : context(EVP_MD_CTX_new())
{
    if (context)
        EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
}

Sha256::~Sha256() = default;

void Sha256::addData(const char *data, qsizetype size)
{
    if (context)
        EVP_DigestUpdate(context.get(), data, size_t(size));
}

QByteArray Sha256::hexResult()
{
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A sum that could not be computed is empty and matches nothing.
    if (!context || EVP_DigestFinal_ex(context.get(), sum, &length) != 1)
        return {};
    // Without a context, a later addData does nothing and a second hexResult is empty.
    context.reset();
    return QByteArray(reinterpret_cast<const char *>(sum), int(length)).toHex();
}

Result<QByteArray> Sha256::ofFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure{file.errorString()};
    Sha256 hash;
    QByteArray block(kReadBlockBytes, Qt::Uninitialized);
    qint64 read = 0;
    // Only the bytes just read are hashed, so the block needs no clearing: 2.5 MiB goes in as 1, 1
    // and 0.5 MiB.
    while ((read = file.read(block.data(), block.size())) > 0)
        hash.addData(block.constData(), read);
    // Zero is the end of the file; a negative count is a read error, and the partial sum is
    // dropped.
    if (read < 0)
        return Failure{file.errorString()};
    return hash.hexResult();
}
