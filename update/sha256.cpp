/*
 * Computes a SHA-256 sum with OpenSSL from data fed in pieces: addData() may run many times before
 * hexResult() finishes the sum as lower-case hex.
 */
#include "sha256.h"

#include <openssl/evp.h>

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
    // Once the context is gone, addData() does nothing and another hexResult() returns empty.
    context.reset();
    return QByteArray(reinterpret_cast<const char *>(sum), int(length)).toHex();
}
