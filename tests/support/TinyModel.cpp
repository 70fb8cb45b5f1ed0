/*
 * Writes a small model folder with a configuration, a tokenizer and pseudo-random bfloat16
 * weights. One set of options drives all three files, so their sizes agree. tensors() lists names,
 * shapes and value ranges without data; writeSafetensors() builds the header from that list and
 * then generates the values block by block. A value depends only on the seed, the tensor's stream
 * number and the element index, so the same options give the same weights however the work is
 * divided.
 */
#include "TinyModel.h"

#include "FixtureTokenizer.h"
#include "model/Kernels.h"

#include "base/BFloat16.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>
#include <span>
#include <stdexcept>

namespace {

// Each step can be undone, so different inputs never give the same output. Zero maps to zero:
// without the constant that fill() adds, stream 0 would hash to 0.
uint64_t mix(uint64_t x)
{
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}

// An empty shape counts as one element, a scalar.
int64_t elementCount(const TinyTensor& tensor)
{
    int64_t count = 1;
    for (int64_t size : tensor.shape)
        count *= size;
    return count;
}

// Fills `out` with the tensor's elements from `first` on; 64 random bits give
// four elements, so one hash serves four values.
void fill(uint64_t seed, const TinyTensor& tensor, int64_t first, std::span<uint16_t> out)
{
    // Mixing the stream number into the key gives each tensor its own values under one seed.
    const uint64_t key = mix(seed ^ mix(tensor.stream + 0x9E3779B97F4A7C15ull));
    const float step = tensor.amplitude / 32768.0f;
    for (size_t i = 0; i < out.size(); ++i) {
        const int64_t index = first + int64_t(i);
        // Element 6 uses the hash of key + 1 and its lane 2, bits 32 to 47. The absolute index
        // picks the lane, so a range may start in the middle of a group of four.
        const uint64_t bits = mix(key + uint64_t(index / 4));
        const int lane = int((bits >> (16 * (index % 4))) & 0xFFFF);
        // Lane 0 gives offset - amplitude, 32768 gives the offset itself and 65535 falls one step
        // short of offset + amplitude, all before rounding to bfloat16.
        out[i] = BFloat16::fromFloat(tensor.offset + float(lane - 32768) * step);
    }
}

void writeAll(QFile& file, const void* data, qint64 size)
{
    if (file.write(static_cast<const char*>(data), size) != size)
        throw std::runtime_error("cannot write " + file.fileName().toStdString());
}

} // namespace

namespace TinyModel {

std::vector<TinyTensor> tensors(const TinyModelOptions& o)
{
    const int64_t d = o.hidden;
    const int64_t w = o.heads * o.headDim;
    const int64_t m = o.intermediate;
    // Uniform values with a standard deviation of 1/√fan-in keep every
    // projection near unit scale; the embedding is small and scaled up by the
    // configuration's embedding scale, as in the real checkpoint.
    const auto spread = [](int64_t fanIn) { return std::sqrt(3.0f / float(fanIn)); };
    // A uniform range of ±a has a standard deviation of a/√3, hence the 3 under the root: a fan-in
    // of 48 gives an amplitude of 0.25 and a deviation of about 0.144.
    std::vector<TinyTensor> list;
    // Numbers follow the list order, so a tensor inserted in the middle changes the values of
    // those after it.
    uint64_t stream = 0;
    list.push_back({"model.embed_tokens.weight", "BF16", {o.vocab, d}, 0.02f * std::sqrt(3.0f), stream++});
    list.push_back({"lm_head.weight", "BF16", {o.vocab, d}, spread(d), stream++});
    for (const char* stack : {"model.L_module.layers.", "model.H_module.layers."}) {
        for (int64_t i = 0; i < o.layers; ++i) {
            const std::string prefix = stack + std::to_string(i);
            list.push_back({prefix + ".attn.gqkv_proj.weight", "BF16", {4 * w, d}, spread(d), stream++});
            list.push_back({prefix + ".attn.o_proj.weight", "BF16", {d, w}, spread(w), stream++});
            list.push_back({prefix + ".mlp.gate_up_proj.weight", "BF16", {2 * m, d}, spread(d), stream++});
            list.push_back({prefix + ".mlp.down_proj.weight", "BF16", {d, m}, spread(m), stream++});
        }
    }
    // Comes last, so switching it on leaves the other tensors' values unchanged.
    if (o.withZLInit)
        list.push_back({"model.z_L_init", "BF16", {d}, 1.0f, stream++});
    return list;
}

// Sizes must match the shapes in tensors(), so a change to one needs the same change in the other.
QJsonObject config(const TinyModelOptions& o)
{
    return QJsonObject{
        {QStringLiteral("model_type"), QStringLiteral("hrm_text")},
        {QStringLiteral("hidden_size"), qint64(o.hidden)},
        {QStringLiteral("intermediate_size"), qint64(o.intermediate)},
        {QStringLiteral("num_layers_per_stack"), qint64(o.layers)},
        {QStringLiteral("num_attention_heads"), qint64(o.heads)},
        {QStringLiteral("num_key_value_heads"), qint64(o.heads)},
        {QStringLiteral("head_dim"), qint64(o.headDim)},
        {QStringLiteral("vocab_size"), qint64(o.vocab)},
        {QStringLiteral("rms_norm_eps"), 1e-5},
        {QStringLiteral("rope_theta"), 10000.0},
        {QStringLiteral("H_cycles"), qint64(o.highCycles)},
        {QStringLiteral("L_cycles"), qint64(o.lowCycles)},
        {QStringLiteral("initializer_range"), 0.02},
        {QStringLiteral("max_position_embeddings"), qint64(o.maxPositions)},
        {QStringLiteral("bos_token_id"), 2},
        {QStringLiteral("eos_token_id"), 1},
        {QStringLiteral("prefix_lm"), o.prefixLM},
    };
}

void writeSafetensors(const QString& path, uint64_t seed, const std::vector<TinyTensor>& tensors)
{
    QJsonObject header;
    // Offsets count from the end of the header, not from the start of the file. QJsonObject sorts
    // its keys, so the header order may differ from the data order; the offsets tie the two
    // together.
    int64_t offset = 0;
    for (const TinyTensor& tensor : tensors) {
        QJsonArray shape;
        for (int64_t size : tensor.shape)
            shape.append(qint64(size));
        // Two bytes per element whatever dtype says, as fill() produces only bfloat16.
        const int64_t bytes = elementCount(tensor) * 2;
        header.insert(QString::fromStdString(tensor.name),
            QJsonObject{{QStringLiteral("dtype"), QString::fromStdString(tensor.dtype)},
                {QStringLiteral("shape"), shape},
                {QStringLiteral("data_offsets"), QJsonArray{qint64(offset), qint64(offset + bytes)}}});
        offset += bytes;
    }
    QByteArray json = QJsonDocument(header).toJson(QJsonDocument::Compact);
    // Padding to 8 bytes keeps every tensor's data aligned for its element type.
    while (json.size() % 8 != 0)
        json.append(' ');

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot create " + path.toStdString());
    // Taken after the padding, which belongs to the header. The length goes first as eight
    // little-endian bytes: 304 is written as 0x30, 0x01 and six zeros.
    const uint64_t headerSize = uint64_t(json.size());
    uint8_t sizeBytes[8];
    for (int i = 0; i < 8; ++i)
        sizeBytes[i] = uint8_t(headerSize >> (8 * i));
    writeAll(file, sizeBytes, 8);
    writeAll(file, json.constData(), json.size());

    // Eight Mi elements make a 16 MiB buffer, so memory use stays fixed for large tensors.
    constexpr int64_t block = int64_t(1) << 23;
    std::vector<uint16_t> values(static_cast<size_t>(block));
    for (const TinyTensor& tensor : tensors) {
        const int64_t count = elementCount(tensor);
        for (int64_t first = 0; first < count; first += block) {
            const int64_t n = std::min(block, count - first);
            // Each range fills its own part of the buffer, and `first + begin` passes the position
            // within the whole tensor. The write must wait until the block is filled.
            parallelRanges(n, 1 << 16, [&](int64_t begin, int64_t end) {
                fill(seed, tensor, first + begin, std::span(values.data() + begin, size_t(end - begin)));
            });
            writeAll(file, values.data(), n * 2);
        }
    }
    // Write errors can stay hidden in the buffer; flushing here turns them into an exception
    // rather than losing them when the file closes.
    if (!file.flush())
        throw std::runtime_error("cannot write " + path.toStdString());
}

void writeConfig(const QString& directory, const QJsonObject& config)
{
    QFile file(directory + QStringLiteral("/config.json"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot create " + file.fileName().toStdString());
    const QByteArray bytes = QJsonDocument(config).toJson();
    writeAll(file, bytes.constData(), bytes.size());
}

// The folder must exist before the files are written. The tokenizer gets the same vocabulary size
// as the embedding table.
void write(const QString& directory, const TinyModelOptions& options)
{
    if (!QDir().mkpath(directory))
        throw std::runtime_error("cannot create " + directory.toStdString());
    writeConfig(directory, config(options));
    writeFixtureTokenizer(directory, int(options.vocab));
    writeSafetensors(directory + QStringLiteral("/model.safetensors"), options.seed, tensors(options));
}

QString benchFolder(const char* given, const QString& temporary)
{
    // A null or empty name means none was given. A given folder is returned as it is, with nothing
    // written to it.
    if (given && *given)
        return QString::fromLocal8Bit(given);
    write(temporary, TinyModelOptions::benchShaped());
    return temporary;
}

} // namespace TinyModel
