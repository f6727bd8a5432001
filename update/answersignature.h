#pragma once

#include "core/result.h"
#include "updatefile.h"

#include <QByteArray>
#include <QString>

// Decides whether the service's answer to an update check may be used: with a public key, only
// an answer signed with its private key over the answer's exact bytes, whose every file carries
// a SHA-256 sum; without a key, every answer.
class AnswerSignature final
{
public:
    // publicKey: a raw 32-byte Ed25519 key; empty: no signature is asked for.
    explicit AnswerSignature(const QByteArray &publicKey);

    // The key of the build setting UPDATE_PUBLIC_KEY; empty when the setting is empty.
    static QByteArray builtInKey();

    bool isRequired() const;
    // Done when the body may be read; otherwise fails with why not. signature is the value of the
    // answer's signature header: the signature in base64, or empty when the header is missing.
    Result<> checkBody(const QByteArray &body, const QByteArray &signature) const;
    // Done when the files may be fetched; otherwise fails with why not.
    Result<> checkFiles(const UpdateFileList &files) const;

private:
    QByteArray publicKey;
};
