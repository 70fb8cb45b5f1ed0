#pragma once

#include "model/HrmTextConfig.h"
#include "model/Quantize.h"
#include "model/SafeTensors.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

// The quantised weights of one weight file, kept in a cache file
// "redor-<fingerprint>-<tag>.bin" and mapped read-only. The file is laid out
// exactly as the GPU kernels read it: a text header in the first 16 KiB, then
// per matrix its values area and its parameter area, each starting on a
// 16 KiB boundary. A file of the right name whose length or header does not
// match is rebuilt; the mapping lives as long as the object.
class Q4Weights {
public:
    struct Entry {
        int64_t nibbles = 0; // offset of the values area (4-bit or 8-bit codes)
        int64_t params = 0; // offset of the parameter area
        int bits = 4;
    };

    // Where the areas of the given matrices lie, and the header that names them.
    struct Layout {
        std::vector<Entry> entries;
        int64_t length = 0;
        QByteArray header;
    };

    // One list of column importances per matrix; called only when a weighted
    // file has to be built.
    using Importance = std::function<std::vector<std::vector<float>>()>;

    static constexpr int64_t alignment = 16384;

    // Maps the matching cache file in `directory` (created when missing) or
    // builds it, writes it in place of any old one and maps it. `bits` holds a
    // width per matrix (4, else 8); only the first min(matrices, bits) are
    // quantised. Throws QuorinError, and whatever `importance` throws.
    Q4Weights(std::span<const BF16Matrix> matrices, std::span<const int> bits, const QString& fingerprint,
              const QString& directory, Q4Method method, const Importance& importance);
    ~Q4Weights();
    Q4Weights(const Q4Weights&) = delete;
    Q4Weights& operator=(const Q4Weights&) = delete;

    const uint8_t* base() const { return base_; }
    int64_t length() const { return length_; }
    const std::vector<Entry>& entries() const { return entries_; }
    const QString& path() const { return path_; }
    Q4Method method() const { return method_; }
    // Whether this object built the file rather than finding it.
    bool built() const { return built_; }

    // "q4b32v1" (plain) or "q4b32aw2" (weighted), then "-mix" and the hash of
    // the widths when any width is 8.
    static QString tag(Q4Method method, std::span<const int> bits);
    // 32-bit FNV-1a over the widths, one step per width.
    static uint32_t bitsHash(std::span<const int> bits);
    static QString fileName(const QString& fingerprint, const QString& tag);
    // Throws QuorinError when the header would not fit in the first 16 KiB.
    static Layout layout(std::span<const BF16Matrix> matrices, std::span<const int> bits, const QString& tag,
                         const QString& fingerprint);

    // The model's quantised matrices in the order their widths are given: the
    // four of every L layer (gqkv, out, gateUp, down), then of every H layer,
    // then the output head. Views into `file`, checked against `config`.
    static std::vector<BF16Matrix> modelMatrices(const SafeTensorsFile& file, const HrmTextConfig& config);

private:
    class Mapping;

    void build(std::span<const BF16Matrix> matrices, const Layout& layout, const Importance& importance);

    std::unique_ptr<Mapping> mapping_;
    const uint8_t* base_ = nullptr;
    int64_t length_ = 0;
    std::vector<Entry> entries_;
    QString path_;
    Q4Method method_;
    bool built_ = false;
};
