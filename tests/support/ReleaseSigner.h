#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

struct evp_pkey_st;

// A fresh Ed25519 key pair for signing release manifests in tests and
// benchmarks, as the publisher's tool would.
class ReleaseSigner {
public:
    ReleaseSigner();
    ~ReleaseSigner();
    ReleaseSigner(const ReleaseSigner&) = delete;
    ReleaseSigner& operator=(const ReleaseSigner&) = delete;

    // Base64 of the 32-byte public key.
    QString publicKey() const;
    // Base64 of the 64-byte signature.
    QString sign(const QByteArray& message) const;

private:
    evp_pkey_st* key_ = nullptr;
};
