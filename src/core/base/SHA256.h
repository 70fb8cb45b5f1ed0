#pragma once

#include <QByteArrayView>
#include <QString>
#include <cstddef>
#include <memory>
#include <span>

struct evp_md_ctx_st;

// Incremental SHA-256 with a lower-case hex digest. A value is finished once.
class SHA256 {
public:
    SHA256();
    SHA256(SHA256&&) noexcept = default;
    SHA256& operator=(SHA256&&) noexcept = default;

    void update(std::span<const std::byte> bytes);
    void update(QByteArrayView bytes);
    // The 64-character digest of everything fed so far.
    QString finish();

    static QString hex(QByteArrayView bytes);
    // Reads the file in 4 MiB pieces; throws QuorinError::fileUnreadable.
    static QString hexOfFile(const QString& path);

private:
    struct Free {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> context_;
};
