#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

struct evp_pkey_st;

// An Ed25519 key pair with which the service signs its answers to the update check.
class UpdateSigner final
{
public:
    // A new key pair.
    static UpdateSigner generate();
    // The private key in a PEM file, as save() or `openssl genpkey -algorithm ed25519` writes it.
    // Not valid, with error saying why, when the file holds no Ed25519 private key.
    static UpdateSigner load(const QString &path, QString *error);

    bool isValid() const;
    // Writes the private key in PEM to path, a new file that only its owner may read. Refuses a
    // path that exists.
    bool save(const QString &path, QString *error) const;
    // The raw 32-byte public key; in base64 it is the program's build setting UPDATE_PUBLIC_KEY.
    QByteArray publicKey() const;
    // The value of the answer's signature header: the signature of exactly these bytes, in base64.
    QByteArray signatureHeader(const QByteArray &body) const;

private:
    std::shared_ptr<evp_pkey_st> key;
};
