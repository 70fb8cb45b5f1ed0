#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// A non-owning row-major view of BF16 values inside a checkpoint. A BF16 value
// is the upper half of an IEEE single; element (r, c) is at base + (r*cols + c).
struct BF16Matrix {
    const uint16_t* base = nullptr;
    int64_t rows = 0;
    int64_t cols = 0;

    const uint16_t* row(int64_t i) const { return base + i * cols; }
};

// A safetensors checkpoint brought into memory once (mapped read-only when the
// system allows it, else read into one aligned block), with its tensor table.
// Immutable after construction; views into it live only as long as it does.
// The file may come from an unverified cache: every length and offset in it is
// checked before use, and a bad file gives a QuorinError.
class SafeTensorsFile {
public:
    struct Tensor {
        std::string dtype;
        std::vector<int64_t> shape;
        const uint8_t* pointer = nullptr;
        int64_t byteCount = 0;
    };

    // How the bytes are brought in. readWhole skips the mapping, which is how
    // tests reach the path taken on file systems that refuse mappings.
    enum class Loading { mapWhenPossible, readWhole };

    explicit SafeTensorsFile(const QString& path, Loading loading = Loading::mapWhenPossible);
    ~SafeTensorsFile();
    SafeTensorsFile(const SafeTensorsFile&) = delete;
    SafeTensorsFile& operator=(const SafeTensorsFile&) = delete;

    const std::map<std::string, Tensor>& tensors() const { return tensors_; }
    const uint8_t* base() const { return base_; }
    int64_t length() const { return length_; }
    bool isMapped() const { return isMapped_; }

    // The values of the BF16 tensor `name`, which must have exactly `shape`.
    // Throws missingTensor, unsupportedDType, wrongShape, in that order, or
    // badSafetensors when a size is not positive, overflows, or the tensor's
    // bytes do not cover the shape.
    std::span<const uint16_t> bf16(const std::string& name, const std::vector<int64_t>& shape) const;

    // The tensor `name` as a rows x cols BF16 matrix, under bf16()'s checks.
    BF16Matrix matrix(const std::string& name, int64_t rows, int64_t cols) const;

    // The values of an optional BF16 tensor: present only when `name` exists,
    // is BF16, has exactly `shape` and its bytes cover it; never throws.
    std::optional<std::span<const uint16_t>> bf16Values(const std::string& name,
                                                        const std::vector<int64_t>& shape) const;

private:
    class Storage;

    void buildTable();

    std::unique_ptr<Storage> storage_;
    std::map<std::string, Tensor> tensors_;
    const uint8_t* base_ = nullptr;
    int64_t length_ = 0;
    bool isMapped_ = false;
};
