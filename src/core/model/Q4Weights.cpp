/*
 * Turns a model's BF16 weight matrices into a cache file of 4-bit and 8-bit blocks and maps that
 * file read-only. The constructor first computes the full layout, then tries to map a file that
 * fits it, and builds one only when that fails. The same layout sets the offsets handed out, the
 * header compared on opening and the areas written by the build, so these cannot drift apart. The
 * file name and header carry the method, widths and fingerprint, so a change in one of them leads
 * to another file or a rebuild.
 */
#include "model/Q4Weights.h"

#include "base/AtomicFile.h"
#include "base/FileDescriptor.h"
#include "base/QuorinError.h"

#include <QDir>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Rounds up to the next multiple of 16384 and leaves exact multiples alone: 16384 stays 16384,
// 16385 becomes 32768. Offsets must not be negative.
int64_t alignUp(int64_t offset)
{
    return (offset + Q4Weights::alignment - 1) / Q4Weights::alignment * Q4Weights::alignment;
}

// Any width other than 4 is sized as 8-bit, the same split build() uses to pick the quantiser. A
// 64x64 matrix takes 2048 bytes at 4 bits and 4096 at 8.
int64_t valuesBytes(const BF16Matrix& matrix, int bits)
{
    return bits == 4 ? Q4::valuesBytes(matrix) : Q8::valuesBytes(matrix);
}

// Each block of 32 weights has 4 parameter bytes at 4 bits and 2 at 8 bits, so the 128 blocks of a
// 64x64 matrix need 512 or 256 bytes.
int64_t paramsBytes(const BF16Matrix& matrix, int bits)
{
    return bits == 4 ? Q4::paramsBytes(matrix) : Q8::paramsBytes(matrix);
}

// The importance lists the weighted fit needs, checked against the matrices.
std::vector<std::vector<float>> importanceLists(std::span<const BF16Matrix> matrices,
                                                const std::vector<Q4Weights::Entry>& entries,
                                                const Q4Weights::Importance& importance)
{
    if (!importance)
        throw std::invalid_argument("the weighted 4-bit fit needs an importance source");
    std::vector<std::vector<float>> lists = importance();
    if (lists.size() < entries.size())
        throw std::invalid_argument("fewer importance lists than quantised matrices");
    // Lists share their index with the matrices, so an 8-bit matrix still takes up a slot, though
    // its list may have any length because Q8 takes no importance.
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].bits == 4 && int64_t(lists[i].size()) != matrices[i].cols)
            throw std::invalid_argument("an importance list does not match its matrix's columns");
    return lists;
}

} // namespace

// A read-only private mapping of a whole cache file.
class Q4Weights::Mapping {
public:
    // The mapping of path when the file is a regular file of exactly `length`
    // bytes that starts with `header`; otherwise nothing.
    static std::unique_ptr<Mapping> open(const QString& path, int64_t length, const QByteArray& header)
    {
        // Not blocking, so that a FIFO in the file's place cannot hang the load.
        const FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        struct stat st {};
        // The size is checked before mapping, since reading a mapping past the end of its file
        // raises a signal instead of an error. The header test keeps the memcmp below in bounds.
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != length
            || length < header.size())
            return nullptr;
        void* base = ::mmap(nullptr, size_t(length), PROT_READ, MAP_PRIVATE, fd.get(), 0);
        if (base == MAP_FAILED)
            return nullptr;
        // Ownership is taken before the header is compared, so a mismatch unmaps the file on
        // return. The mapping stays valid after the descriptor is closed.
        std::unique_ptr<Mapping> mapping(new Mapping(static_cast<const uint8_t*>(base), length));
        if (std::memcmp(mapping->data(), header.constData(), size_t(header.size())) != 0)
            return nullptr;
        return mapping;
    }

    ~Mapping() { ::munmap(const_cast<uint8_t*>(data_), size_t(length_)); }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    const uint8_t* data() const { return data_; }

private:
    Mapping(const uint8_t* data, int64_t length) : data_(data), length_(length) {}

    const uint8_t* data_;
    int64_t length_;
};

Q4Weights::Q4Weights(std::span<const BF16Matrix> matrices, std::span<const int> bits, const QString& fingerprint,
                     const QString& directory, Q4Method method, const Importance& importance)
    : method_(method)
{
    const QString tagText = tag(method, bits);
    const Layout plan = layout(matrices, bits, tagText, fingerprint);
    // The kernels read whole blocks of 32; a model of other sizes cannot be held this way.
    for (size_t i = 0; i < plan.entries.size(); ++i)
        if (matrices[i].cols % Q4::blockSize != 0)
            throw QuorinError::badConfig(QStringLiteral("a quantised matrix needs a multiple of 32 columns, not %1")
                                             .arg(matrices[i].cols));
    // mkpath reports only success or failure. Clearing errno first keeps an older, unrelated error
    // out of the message.
    errno = 0;
    if (!QDir().mkpath(directory))
        throw QuorinError::fileUnwritable(directory, errno ? QString::fromLocal8Bit(std::strerror(errno))
                                                           : QStringLiteral("cannot create the folder"));
    AtomicFile::removeLeftovers(directory);
    path_ = QDir(directory).filePath(fileName(fingerprint, tagText));
    entries_ = plan.entries;
    length_ = plan.length;

    mapping_ = Mapping::open(path_, plan.length, plan.header);
    if (!mapping_) {
        build(matrices, plan, importance);
        built_ = true;
        // The new file passes the same length and header checks as a found one. A second failure
        // throws, so there is no rebuild loop.
        mapping_ = Mapping::open(path_, plan.length, plan.header);
        if (!mapping_)
            throw QuorinError::fileUnreadable(path_);
    }
    base_ = mapping_->data();
}

// Defined here because unique_ptr needs the complete Mapping type to delete it, and the header
// only declares that class.
Q4Weights::~Q4Weights() = default;

void Q4Weights::build(std::span<const BF16Matrix> matrices, const Layout& plan, const Importance& importance)
{
    std::vector<std::vector<float>> importances;
    // The importance source runs before the writer exists, so if it throws, no file has been
    // started.
    if (method_ == Q4Method::weighted)
        importances = importanceLists(matrices, plan.entries, importance);

    // Written area by area, so that only one matrix's bytes are held at a time.
    AtomicFile::Writer writer(path_);
    // The header is padded with zeros to a full 16384 bytes, where the first values area begins.
    // layout() has already refused a longer header, so the copy fits.
    QByteArray head(alignment, '\0');
    std::memcpy(head.data(), plan.header.constData(), size_t(plan.header.size()));
    writer.append(head);
    std::vector<uint8_t> area;
    for (size_t i = 0; i < plan.entries.size(); ++i) {
        const Entry& entry = plan.entries[i];
        const BF16Matrix& matrix = matrices[i];
        // One area runs to the start of the next matrix, or to the end of the file, and so covers
        // values, parameters and the padding after both. Zeroing it on each round keeps the
        // previous matrix's bytes out of the gaps.
        const int64_t end = i + 1 < plan.entries.size() ? plan.entries[i + 1].nibbles : plan.length;
        area.assign(size_t(end - entry.nibbles), 0);
        const std::span<uint8_t> values(area.data(), size_t(valuesBytes(matrix, entry.bits)));
        const std::span<uint8_t> params(area.data() + (entry.params - entry.nibbles),
                                        size_t(paramsBytes(matrix, entry.bits)));
        if (entry.bits == 4)
            Q4::quantize(matrix, values, params, importances.empty() ? std::span<const float>() : importances[i]);
        else
            Q8::quantize(matrix, values, params);
        writer.append(QByteArrayView(reinterpret_cast<const char*>(area.data()), qsizetype(area.size())));
    }
    writer.commit();
}

// The order of widths counts, and unsigned overflow wraps by design. Should two width lists
// collide, the file name is shared, but the header spells out each width and the mismatch forces a
// rebuild.
uint32_t Q4Weights::bitsHash(std::span<const int> bits)
{
    uint32_t hash = 2166136261u;
    for (const int width : bits)
        hash = (hash ^ uint32_t(width)) * 16777619u;
    return hash;
}

// The tag also stands for the quantiser's output format: if the bytes it produces change while the
// tag does not, old cache files still match and are reused.
QString Q4Weights::tag(Q4Method method, std::span<const int> bits)
{
    QString text = method == Q4Method::plain ? QStringLiteral("q4b32v1") : QStringLiteral("q4b32aw2");
    if (std::any_of(bits.begin(), bits.end(), [](int width) { return width == 8; }))
        text += QStringLiteral("-mix") + QString::number(bitsHash(bits), 16);
    return text;
}

QString Q4Weights::fileName(const QString& fingerprint, const QString& tag)
{
    return QStringLiteral("redor-") + fingerprint + u'-' + tag + QStringLiteral(".bin");
}

// Offsets are absolute in the file. For a single 64x64 matrix at 4 bits, values start at 16384 and
// end at 18432, parameters start at 32768 and end at 33280, and the file length is 49152.
Q4Weights::Layout Q4Weights::layout(std::span<const BF16Matrix> matrices, std::span<const int> bits,
                                    const QString& tag, const QString& fingerprint)
{
    Layout plan;
    const size_t count = std::min(matrices.size(), bits.size());
    QStringList shapes;
    int64_t offset = alignment;
    for (size_t i = 0; i < count; ++i) {
        const BF16Matrix& matrix = matrices[i];
        Entry entry;
        entry.bits = bits[i];
        entry.nibbles = offset;
        entry.params = alignUp(offset + valuesBytes(matrix, entry.bits));
        offset = alignUp(entry.params + paramsBytes(matrix, entry.bits));
        plan.entries.push_back(entry);
        shapes << QStringLiteral("%1x%2@%3").arg(matrix.rows).arg(matrix.cols).arg(entry.bits);
    }
    plan.length = offset;
    // The total length can be part of the header because the header's space is fixed, so its text
    // never moves an offset.
    plan.header = (QStringLiteral("QUORIN-") + tag + u'\n' + fingerprint + u'\n' + shapes.join(u',') + u'\n'
                   + QString::number(plan.length) + u'\n')
                      .toUtf8();
    if (plan.header.size() > alignment)
        throw QuorinError::badConfig(QStringLiteral("too many quantised matrices for the weight cache's header"));
    return plan;
}

// Widths are matched to matrices by position alone, so reordering or inserting one here shifts the
// widths of those after it. With two layers per stack the list has 2 * 2 * 4 + 1 = 17 entries.
std::vector<BF16Matrix> Q4Weights::modelMatrices(const SafeTensorsFile& file, const HrmTextConfig& config)
{
    const int64_t d = config.hiddenSize;
    const int64_t w = config.heads * config.headDim;
    const int64_t m = config.intermediateSize;
    std::vector<BF16Matrix> matrices;
    for (const char* stack : {"model.L_module.layers.", "model.H_module.layers."}) {
        for (int64_t i = 0; i < config.layersPerStack; ++i) {
            const std::string name = stack + std::to_string(i);
            matrices.push_back(file.matrix(name + ".attn.gqkv_proj.weight", 4 * w, d));
            matrices.push_back(file.matrix(name + ".attn.o_proj.weight", d, w));
            matrices.push_back(file.matrix(name + ".mlp.gate_up_proj.weight", 2 * m, d));
            matrices.push_back(file.matrix(name + ".mlp.down_proj.weight", d, m));
        }
    }
    matrices.push_back(file.matrix("lm_head.weight", config.vocabSize, d));
    return matrices;
}
