#pragma once

#include <QString>
#include <cstdint>
#include <map>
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
class SafeTensorsFile {
public:
    struct Tensor {
        std::string dtype;
        std::vector<int64_t> shape;
        const uint8_t* pointer = nullptr;
        int64_t byteCount = 0;
    };

    explicit SafeTensorsFile(const QString& path);
    ~SafeTensorsFile();
    SafeTensorsFile(const SafeTensorsFile&) = delete;
    SafeTensorsFile& operator=(const SafeTensorsFile&) = delete;

    const std::map<std::string, Tensor>& tensors() const { return tensors_; }
    const uint8_t* base() const { return base_; }
    int64_t length() const { return length_; }
    bool isMapped() const { return isMapped_; }

    BF16Matrix matrix(const std::string& name, int64_t rows, int64_t cols) const;

private:
    std::map<std::string, Tensor> tensors_;
    const uint8_t* base_ = nullptr;
    int64_t length_ = 0;
    bool isMapped_ = false;
};
