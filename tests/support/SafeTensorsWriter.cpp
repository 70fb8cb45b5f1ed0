/*
 * Lays out tensors as a safetensors file: an 8-byte header length, a JSON header, then the tensor
 * bytes. encode grows header and data side by side, so each tensor's offsets are known as its
 * bytes are added, and raw joins the parts. write passes the result to writeFile, while bf16 makes
 * entries out of floats.
 */
#include "SafeTensorsWriter.h"

#include "TestEnv.h"
#include "base/BFloat16.h"

#include <cstring>

namespace SafeTensorsWriter {
namespace {

QByteArray jsonString(const std::string& text)
{
    QByteArray out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            out += "\\u00";
            out += QByteArray::number(c, 16).rightJustified(2, '0');
        } else {
            out += char(c);
        }
    }
    return out + '"';
}

QByteArray littleEndian64(int64_t value)
{
    QByteArray out(8, '\0');
    // Shifting puts the low byte first whatever the host's byte order: 258 becomes 02 01 and six
    // zeros.
    for (int i = 0; i < 8; ++i)
        out[i] = char(uint64_t(value) >> (8 * i));
    return out;
}

} // namespace

QByteArray encode(const std::vector<Entry>& entries, const std::map<std::string, std::string>& metadata)
{
    QByteArray header = "{";
    QByteArray data;
    bool first = true;
    // Puts a comma before every member but the first, whether that is the metadata or a tensor.
    const auto separate = [&] {
        if (!first)
            header += ',';
        first = false;
    };
    if (!metadata.empty()) {
        separate();
        header += "\"__metadata__\":{";
        bool firstPair = true;
        for (const auto& [key, value] : metadata) {
            if (!firstPair)
                header += ',';
            firstPair = false;
            header += jsonString(key) + ':' + jsonString(value);
        }
        header += '}';
    }
    for (const Entry& entry : entries) {
        separate();
        QByteArray shape;
        for (int64_t size : entry.shape)
            shape += (shape.isEmpty() ? "" : ",") + QByteArray::number(size);
        // Offsets count from the start of the data area and the end is exclusive: tensors of 4 and
        // 6 bytes get [0,4] and [4,10].
        const int64_t begin = data.size();
        data += entry.bytes;
        header += jsonString(entry.name) + ":{\"dtype\":" + jsonString(entry.dtype) + ",\"shape\":[" + shape
            + "],\"data_offsets\":[" + QByteArray::number(begin) + ',' + QByteArray::number(int64_t(data.size())) + "]}";
    }
    header += '}';
    // Padding keeps the data area 8-byte aligned, as real checkpoints do.
    while (header.size() % 8 != 0)
        header += ' ';
    // The length includes the padding, so the data starts at 8 + header.size().
    return raw(header.size(), header, data);
}

void write(const QString& path, const std::vector<Entry>& entries, const std::map<std::string, std::string>& metadata)
{
    writeFile(path, encode(entries, metadata));
}

QByteArray raw(int64_t headerLength, const QByteArray& header, const QByteArray& data)
{
    return littleEndian64(headerLength) + header + data;
}

QByteArray bf16Bytes(std::span<const float> values)
{
    QByteArray out;
    out.reserve(qsizetype(values.size() * 2));
    for (float value : values) {
        // Low byte first: 1.0 is 0x3F80 and is written as 80 3F.
        const uint16_t half = BFloat16::fromFloat(value);
        out += char(half & 0xff);
        out += char(half >> 8);
    }
    return out;
}

// The shape is not compared with the number of values; the caller has to make them agree.
Entry bf16(std::string name, std::vector<int64_t> shape, std::span<const float> values)
{
    return Entry {std::move(name), "BF16", std::move(shape), bf16Bytes(values)};
}

} // namespace SafeTensorsWriter
