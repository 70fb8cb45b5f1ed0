#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

// The OpenCL layer under the GPU backend: the chosen device, its context, the
// kernel program built from source text, buffers, one in-order queue and
// dispatches. Every OpenCL object is owned by one RAII handle; no OpenCL type
// reaches the callers. Failures are QuorinError (gpuFailed).

struct _cl_context;
struct _cl_command_queue;
struct _cl_program;
struct _cl_kernel;
struct _cl_mem;
struct _cl_event;
struct _cl_device_id;

namespace GpuHandles {
template <typename T>
struct Release {
    void operator()(T* object) const;
};
} // namespace GpuHandles

template <typename T>
using GpuHandle = std::unique_ptr<T, GpuHandles::Release<T>>;

// Device memory. Move-only; released with its handle.
class GpuBuffer {
public:
    GpuBuffer() = default;
    int64_t bytes() const { return bytes_; }
    explicit operator bool() const { return bool(mem_); }
    _cl_mem* handle() const { return mem_.get(); }

private:
    friend class GpuDevice;
    GpuHandle<_cl_mem> mem_;
    int64_t bytes_ = 0;
};

// One kernel of a built program. Its arguments are set at each dispatch, so a
// kernel object serves one queue at a time.
class GpuKernel {
public:
    const std::string& name() const { return name_; }
    _cl_kernel* handle() const { return kernel_.get(); }
    // The most work-items a group of this kernel may have on its device.
    int64_t maxGroupSize() const { return maxGroupSize_; }

private:
    friend class GpuProgram;
    GpuHandle<_cl_kernel> kernel_;
    std::string name_;
    int64_t maxGroupSize_ = 0;
};

class GpuProgram {
public:
    // The kernel of that name; throws QuorinError when the program has none.
    GpuKernel kernel(const char* name) const;

private:
    friend class GpuDevice;
    GpuHandle<_cl_program> program_;
    _cl_device_id* device_ = nullptr;
};

// A dispatch argument: a buffer, a 32-bit or 64-bit unsigned number or a
// float, matching the kernel's uint, ulong and float parameters exactly.
using GpuArg = std::variant<const GpuBuffer*, uint32_t, uint64_t, float>;

struct GpuRange {
    size_t x = 1;
    size_t y = 1;
    size_t z = 1;
};

// One in-order command queue: each command sees the results of the ones
// before it. Reads and writes block until they are done.
class GpuQueue {
public:
    // Runs `groups` work-groups of `groupSize` work-items each.
    void dispatch(const GpuKernel& kernel, std::initializer_list<GpuArg> args, GpuRange groups, GpuRange groupSize);
    void write(const GpuBuffer& buffer, int64_t offset, const void* data, int64_t bytes);
    void read(const GpuBuffer& buffer, int64_t offset, void* data, int64_t bytes);
    void zero(const GpuBuffer& buffer);
    void copy(const GpuBuffer& from, const GpuBuffer& to, int64_t bytes);
    // Waits for every command; a command that failed is an error.
    void finish();
    // With profiling: milliseconds from the start of the first dispatch to the
    // end of the last one since the previous call; 0 without profiling.
    double takeGpuMilliseconds();

private:
    friend class GpuDevice;
    GpuHandle<_cl_command_queue> queue_;
    bool profiling_ = false;
    GpuHandle<_cl_event> first_;
    GpuHandle<_cl_event> last_;
};

// A device with its context, shared by everything in the process that uses
// it, so that its kernel program is built only once.
class GpuDevice {
public:
    // The device the GPU path runs on: the first GPU, else the first
    // accelerator; a CPU device (such as PoCL) only when QUORIN_OPENCL_CPU is
    // "1". Nothing when there is none or its context cannot be made.
    static std::shared_ptr<GpuDevice> shared();

    struct Build {
        std::shared_ptr<const GpuProgram> program;
        QString error; // the compiler's log when the program did not build
    };
    // The language-model kernels, built at the first call and kept.
    const Build& program();
    // The speech model's own kernels, likewise.
    const Build& speechProgram();
    // Any source, built afresh (for tests of the build failure path).
    Build build(std::string_view source) const;

    QString name() const { return name_; }
    bool unifiedMemory() const { return unifiedMemory_; }
    int64_t maxAllocation() const { return maxAllocation_; }
    int64_t localMemory() const { return localMemory_; }

    // Uninitialised device memory, at least 4 bytes.
    GpuBuffer allocate(int64_t bytes) const;
    // A read-only buffer over host memory that must outlive it: used in place
    // when the device shares host memory, else copied once.
    GpuBuffer wrap(const void* host, int64_t bytes) const;
    // A read-only copy of host data.
    GpuBuffer upload(const void* host, int64_t bytes) const;
    std::shared_ptr<GpuQueue> makeQueue(bool profiling) const;

private:
    GpuDevice() = default;

    _cl_device_id* device_ = nullptr;
    GpuHandle<_cl_context> context_;
    QString name_;
    bool unifiedMemory_ = false;
    int64_t maxAllocation_ = 0;
    int64_t localMemory_ = 0;
    std::once_flag built_;
    Build program_;
    std::once_flag speechBuilt_;
    Build speechProgram_;
};
