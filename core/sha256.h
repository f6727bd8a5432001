#pragma once

#include "result.h"

#include <QByteArray>
#include <QString>

#include <memory>

struct evp_md_ctx_st;

// The SHA-256 sum of data that arrives in pieces, computed by OpenSSL (which uses the
// processor's SHA instructions where it has them).
class Sha256 final
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void addData(const char *data, qsizetype size);
    void addData(const QByteArray &data) { addData(data.constData(), data.size()); }
    // The sum in lower-case hex; ends the computation.
    QByteArray hexResult();

    // The sum of the file's content in lower-case hex; fails with the reason when it cannot be
    // read.
    static Result<QByteArray> ofFile(const QString &path);

private:
    struct Free { void operator()(evp_md_ctx_st *context) const; };
    std::unique_ptr<evp_md_ctx_st, Free> context;
};
