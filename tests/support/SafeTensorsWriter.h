#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

// Makes safetensors files for tests and fixture generators. Tensors are laid out
// in the order given, the header lists them in that order, and the header is
// padded with spaces to a multiple of 8 bytes, so the same input always gives
// the same bytes and every tensor starts 8-byte aligned when the sizes allow.
namespace SafeTensorsWriter {

struct Entry {
    std::string name;
    std::string dtype;          // written as it stands, e.g. "BF16", "F16", "F32"
    std::vector<int64_t> shape;
    QByteArray bytes;           // the tensor's raw little-endian bytes
};

// The whole file. `metadata` (text to text) goes under "__metadata__" when not empty.
QByteArray encode(const std::vector<Entry>& entries, const std::map<std::string, std::string>& metadata = {});

// Writes encode(...) to `path`, creating its folder; throws std::runtime_error on failure.
void write(const QString& path, const std::vector<Entry>& entries,
           const std::map<std::string, std::string>& metadata = {});

// A file with a given header length field, header text and data area, for malformed files.
QByteArray raw(int64_t headerLength, const QByteArray& header, const QByteArray& data = {});

// Floats rounded to BF16 (nearest, ties to even; NaN stays NaN), as little-endian bytes.
QByteArray bf16Bytes(std::span<const float> values);

// A BF16 entry filled from floats.
Entry bf16(std::string name, std::vector<int64_t> shape, std::span<const float> values);

} // namespace SafeTensorsWriter
