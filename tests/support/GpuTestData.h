#pragma once

#include "gpu/GpuDevice.h"

#include <memory>
#include <vector>

// The device the GPU tests run on: the OpenCL one the GPU path would take,
// with a CPU device such as PoCL admitted; QUORIN_OPENCL_CPU is left as it was.
std::shared_ptr<GpuDevice> gpuTestDevice();

// A device buffer holding `values`.
template <typename T>
GpuBuffer gpuUpload(const GpuDevice& device, GpuQueue& queue, const std::vector<T>& values)
{
    GpuBuffer buffer = device.allocate(int64_t(values.size() * sizeof(T)));
    queue.write(buffer, 0, values.data(), int64_t(values.size() * sizeof(T)));
    return buffer;
}

// The first `count` values of a buffer once every queued command has run.
template <typename T>
std::vector<T> gpuDownload(GpuQueue& queue, const GpuBuffer& buffer, size_t count)
{
    queue.finish();
    std::vector<T> values(count);
    queue.read(buffer, 0, values.data(), int64_t(count * sizeof(T)));
    return values;
}
