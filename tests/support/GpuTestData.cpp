#include "GpuTestData.h"

#include <QByteArray>

std::shared_ptr<GpuDevice> gpuTestDevice()
{
    const QByteArray before = qgetenv("QUORIN_OPENCL_CPU");
    qputenv("QUORIN_OPENCL_CPU", "1");
    std::shared_ptr<GpuDevice> device = GpuDevice::shared();
    if (before.isNull())
        qunsetenv("QUORIN_OPENCL_CPU");
    else
        qputenv("QUORIN_OPENCL_CPU", before);
    return device;
}
