/*
 * Brings a safetensors checkpoint into memory as one run of bytes and hands out views into it
 * without copying tensor data. The constructor loads the bytes through Storage, keeps their
 * address and length, then parses the JSON header into a table whose pointers lead into those
 * bytes. Building the table checks the structure and that each tensor's range lies inside the
 * file; dtype, shape, size and alignment are checked only when a tensor is asked for. bf16() and
 * matrix() report a failed check by throwing, bf16Values() by returning nothing.
 */
#include "model/SafeTensors.h"

#include "base/FileDescriptor.h"
#include "base/QuorinError.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int64_t kReadPiece = int64_t(64) << 20;
constexpr size_t kBlockAlignment = 64;
// JSON numbers are doubles; above this not every integer is exact.
constexpr double kExactIntegerLimit = 9007199254740992.0; // 2^53

QString number(int64_t value) { return QString::number(value); }
QString text(const std::string& s) { return QString::fromStdString(s); }

// A data offset: an exact integer, else the entry is malformed.
std::optional<double> exactInteger(const QJsonValue& value)
{
    const double d = value.toDouble();
    // NaN and infinities fail the first test, fractions such as 1.5 the second.
    if (!std::isfinite(d) || std::trunc(d) != d)
        return std::nullopt;
    return d;
}

// Shape elements are cut toward zero; values no 64-bit count can hold are malformed.
std::optional<int64_t> shapeElement(const QJsonValue& value)
{
    const double d = std::trunc(value.toDouble());
    // The limits are not symmetric because -2^63 fits in int64_t while 2^63 does not, so the upper
    // bound itself is refused. Without this test the conversion below would be undefined for large
    // values.
    if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return std::nullopt;
    return int64_t(d);
}

// The bytes a BF16 tensor of this shape takes, or nothing when that overflows 64 bits.
std::optional<int64_t> bf16ByteCount(const std::vector<int64_t>& shape)
{
    // Starts at the two bytes of one element, so {3, 4} gives 2 * 3 * 4 = 24 and an empty shape
    // gives 2. Overflow is tested at each step, so a zero that follows a product already too large
    // does not rescue it.
    int64_t count = 2;
    for (int64_t size : shape)
        if (__builtin_mul_overflow(count, size, &count))
            return std::nullopt;
    return count;
}

} // namespace

// Owns the file's bytes: a private read-only mapping or a 64-byte aligned block.
class SafeTensorsFile::Storage {
public:
    Storage(void* address, size_t size, int64_t length, bool mapped)
        : address_(address), size_(size), length_(length), mapped_(mapped) {}
    ~Storage()
    {
        // The bytes must be released the way they were obtained. Only munmap needs the size.
        if (mapped_)
            ::munmap(address_, size_);
        else
            std::free(address_);
    }
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    const uint8_t* bytes() const { return static_cast<const uint8_t*>(address_); }
    int64_t length() const { return length_; }
    bool mapped() const { return mapped_; }

    static std::unique_ptr<Storage> load(const QString& path, Loading loading);

private:
    static std::unique_ptr<Storage> readWhole(const QString& path, int fd, int64_t size);

    void* address_;
    // For a mapping this equals length_; for an allocated block it is length_ rounded up to the
    // alignment, so up to 63 bytes at the end are not file content. Bounds checks must use
    // length_.
    size_t size_;
    int64_t length_;
    bool mapped_;
};

std::unique_ptr<SafeTensorsFile::Storage> SafeTensorsFile::Storage::load(const QString& path, Loading loading)
{
    // Non-blocking so that a FIFO in place of the checkpoint cannot hang the open.
    const FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        throw QuorinError::fileUnreadable(path);
    struct stat info {};
    // Asking the open descriptor rather than the path means that the file checked is the file
    // read. Empty files are refused here, as a mapping of zero bytes fails.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 1)
        throw QuorinError::fileUnreadable(path);
    const int64_t size = info.st_size;
    if (loading == Loading::mapWhenPossible) {
        void* address = ::mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
        if (address != MAP_FAILED) {
            // Starts reading the file in the background, so that the first
            // prompt does not wait for the disk page by page; only a hint.
            ::madvise(address, size_t(size), MADV_WILLNEED);
            // A mapping stays valid after its descriptor is closed, so Storage needs only the
            // address and size.
            return std::make_unique<Storage>(address, size_t(size), size, true);
        }
    }
    return readWhole(path, fd.get(), size);
}

std::unique_ptr<SafeTensorsFile::Storage> SafeTensorsFile::Storage::readWhole(const QString& path, int fd, int64_t size)
{
    // aligned_alloc wants a whole number of alignment units.
    const size_t blockSize = (size_t(size) + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment;
    void* block = std::aligned_alloc(kBlockAlignment, blockSize);
    if (!block)
        throw QuorinError::fileUnreadable(path);
    // Storage takes over the block before the first read, so that the throws below free it.
    auto storage = std::make_unique<Storage>(block, blockSize, size, false);
    auto* bytes = static_cast<uint8_t*>(block);
    int64_t done = 0;
    while (done < size) {
        // Reads may return less than asked, so the loop goes on from the bytes received so far.
        // With full reads, a 150 MiB file arrives as 64, 64 and 22 MiB.
        const ssize_t got = ::pread(fd, bytes + done, size_t(std::min(size - done, kReadPiece)), done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw QuorinError::fileUnreadable(path);
        // End of file before the expected size means the file shrank after fstat; the check after
        // the loop turns that into an error.
        if (got == 0)
            break;
        done += got;
    }
    if (done != size)
        throw QuorinError::fileUnreadable(path);
    return storage;
}

SafeTensorsFile::SafeTensorsFile(const QString& path, Loading loading)
    : storage_(Storage::load(path, loading))
{
    // buildTable() reads base_ and length_, so they must be set before it runs.
    base_ = storage_->bytes();
    length_ = storage_->length();
    isMapped_ = storage_->mapped();
    buildTable(); // on failure storage_ releases the bytes
}

SafeTensorsFile::~SafeTensorsFile() = default;

void SafeTensorsFile::buildTable()
{
    if (length_ < 8)
        throw QuorinError::badSafetensors(u"file is "_s + number(length_) + u" bytes"_s);
    // The header length is stored as eight little-endian bytes, assembled from the last to the
    // first so that the host's byte order does not matter. Bytes 10 02 followed by zeros give
    // 0x210 = 528.
    uint64_t raw = 0;
    for (int i = 7; i >= 0; --i)
        raw = (raw << 8) | base_[i];
    const auto headerLength = static_cast<int64_t>(raw);
    // A length of 2^63 or more turns negative in the conversion and fails the first test.
    // Subtracting 8 from the file length, known to be at least 8, avoids the overflow that adding
    // 8 to the header length could cause.
    if (headerLength < 1 || headerLength > length_ - 8)
        throw QuorinError::badSafetensors(u"header length "_s + number(headerLength) + u" exceeds the file"_s);

    const QByteArray header(reinterpret_cast<const char*>(base_ + 8), qsizetype(headerLength));
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(header, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw QuorinError::badSafetensors(u"header is not valid JSON ("_s + parseError.errorString() + u" at offset "_s
                                          + number(parseError.offset) + u')');
    if (!document.isObject())
        throw QuorinError::badSafetensors(QStringLiteral("header is not a JSON object"));

    const int64_t dataStart = 8 + headerLength;
    const int64_t dataLength = length_ - dataStart;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = it.key();
        if (key == u"__metadata__"_s)
            continue;
        const auto malformed = [&] { return QuorinError::badSafetensors(u"entry "_s + key + u" is malformed"_s); };
        if (!it.value().isObject())
            throw malformed();
        const QJsonObject entry = it.value().toObject();
        const QJsonValue dtype = entry.value(u"dtype"_s);
        const QJsonValue shape = entry.value(u"shape"_s);
        const QJsonValue offsets = entry.value(u"data_offsets"_s);
        if (!dtype.isString() || !shape.isArray() || !offsets.isArray())
            throw malformed();

        Tensor tensor;
        tensor.dtype = dtype.toString().toStdString();
        for (const QJsonValue element : shape.toArray()) {
            if (!element.isDouble())
                continue;
            const auto size = shapeElement(element);
            if (!size)
                throw malformed();
            tensor.shape.push_back(*size);
        }
        std::vector<double> bounds;
        for (const QJsonValue element : offsets.toArray()) {
            if (!element.isDouble())
                continue;
            const auto bound = exactInteger(element);
            if (!bound)
                throw malformed();
            bounds.push_back(*bound);
        }
        // Elements that are not numbers were passed over above, so this counts the numbers that
        // remain.
        if (bounds.size() != 2)
            throw malformed();

        // Compared as doubles first so that no conversion below can overflow.
        const double begin = bounds[0];
        const double end = bounds[1];
        // As begin is at most end, bounding end bounds both. With 100 data bytes, [96, 104] is
        // refused, while [100, 100] is accepted as an empty tensor.
        if (begin < 0 || end < begin || end >= kExactIntegerLimit || int64_t(end) > dataLength)
            throw QuorinError::badSafetensors(key + u" points outside the file"_s);
        // Offsets count from the end of the header: with a 528-byte header, offset 0 is byte 536
        // of the file.
        tensor.pointer = base_ + dataStart + int64_t(begin);
        tensor.byteCount = int64_t(end) - int64_t(begin);
        tensors_.insert_or_assign(key.toStdString(), std::move(tensor));
    }
}

std::span<const uint16_t> SafeTensorsFile::bf16(const std::string& name, const std::vector<int64_t>& shape) const
{
    const auto found = tensors_.find(name);
    if (found == tensors_.end())
        throw QuorinError::missingTensor(text(name));
    const Tensor& tensor = found->second;
    if (tensor.dtype != "BF16")
        throw QuorinError::unsupportedDType(text(name), text(tensor.dtype));
    if (tensor.shape != shape)
        throw QuorinError::wrongShape(text(name), shape, tensor.shape);
    // The shapes are equal by now, so checking the requested one covers both. Negative sizes must
    // be caught before the product, where {-2, -3} would pass as 12 bytes.
    for (int64_t size : shape)
        if (size <= 0)
            throw QuorinError::badSafetensors(text(name)
                                              + (shape.size() == 2 ? u" has no rows or no columns"_s
                                                                   : u" has an empty dimension"_s));
    const auto needed = bf16ByteCount(shape);
    if (!needed)
        throw QuorinError::badSafetensors(text(name) + u" is too large"_s);
    // A tensor may hold more bytes than its shape needs; the returned span covers only the needed
    // ones.
    if (tensor.byteCount < *needed)
        throw QuorinError::badSafetensors(text(name) + u" holds "_s + number(tensor.byteCount) + u" bytes, its shape needs "_s
                                          + number(*needed));
    // BF16 values are read as 16-bit words, which must be aligned.
    if (reinterpret_cast<uintptr_t>(tensor.pointer) % alignof(uint16_t) != 0)
        throw QuorinError::badSafetensors(text(name) + u" starts at an odd offset"_s);
    return {reinterpret_cast<const uint16_t*>(tensor.pointer), size_t(*needed / 2)};
}

BF16Matrix SafeTensorsFile::matrix(const std::string& name, int64_t rows, int64_t cols) const
{
    // The element count is dropped here, but bf16() has proved that rows * cols values are
    // present.
    return BF16Matrix {bf16(name, {rows, cols}).data(), rows, cols};
}

std::optional<std::span<const uint16_t>> SafeTensorsFile::bf16Values(const std::string& name,
                                                                     const std::vector<int64_t>& shape) const
{
    const auto found = tensors_.find(name);
    if (found == tensors_.end())
        return std::nullopt;
    const Tensor& tensor = found->second;
    if (tensor.dtype != "BF16" || tensor.shape != shape)
        return std::nullopt;
    // Unlike in bf16(), a size of zero is accepted and gives a present but empty span.
    for (int64_t size : shape)
        if (size < 0)
            return std::nullopt;
    const auto needed = bf16ByteCount(shape);
    if (!needed || tensor.byteCount < *needed || reinterpret_cast<uintptr_t>(tensor.pointer) % alignof(uint16_t) != 0)
        return std::nullopt;
    return std::span<const uint16_t>(reinterpret_cast<const uint16_t*>(tensor.pointer), size_t(*needed / 2));
}
