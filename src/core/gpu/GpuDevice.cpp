/*
 * Opens an OpenCL device once per process and turns kernel source text, host data and dispatch
 * requests into OpenCL calls. GpuDevice::shared() picks the device and makes its context; that
 * device then builds programs, allocates buffers and makes queues, all tied to the same context. A
 * GpuProgram hands out kernels, and a GpuQueue binds their arguments, enqueues them and moves data
 * in and out. Dispatches, fills and copies are only enqueued, so their failures during execution
 * surface in finish(). Setup and queue calls throw through check(), while a missing device gives a
 * null pointer and a failed build gives an error text.
 */
#include "gpu/GpuDevice.h"

#include "base/QuorinError.h"
#include "gpu/GpuKernels.h"
#include "gpu/SpeechGpuKernels.h"

#include <CL/cl.h>

#include <map>
#include <vector>

namespace GpuHandles {
// The header only declares Release::operator(), since it sees the OpenCL types as forward
// declarations. These six specialisations supply the bodies where the OpenCL API is included, so a
// GpuHandle of another type would fail to link until it gets one here. unique_ptr does not call
// its deleter for a null pointer, so the bodies need no test.
template <>
void Release<_cl_context>::operator()(_cl_context* object) const { clReleaseContext(object); }
template <>
void Release<_cl_command_queue>::operator()(_cl_command_queue* object) const { clReleaseCommandQueue(object); }
template <>
void Release<_cl_program>::operator()(_cl_program* object) const { clReleaseProgram(object); }
template <>
void Release<_cl_kernel>::operator()(_cl_kernel* object) const { clReleaseKernel(object); }
// Releasing drops a reference. OpenCL keeps the memory object until the queued commands that use
// it have finished, so a GpuBuffer may go out of scope after its dispatch was enqueued.
template <>
void Release<_cl_mem>::operator()(_cl_mem* object) const { clReleaseMemObject(object); }
template <>
void Release<_cl_event>::operator()(_cl_event* object) const { clReleaseEvent(object); }
} // namespace GpuHandles

namespace {

// Turns an OpenCL status into an exception. With call "clSetKernelArg", what "matvec #3" and
// status -51 the text is "clSetKernelArg (matvec #3) returned OpenCL error -51". Callers store a
// new handle in its owner before they call this, so a throw leaks nothing.
void check(cl_int status, const char* call, const std::string& what = {})
{
    if (status == CL_SUCCESS)
        return;
    QString text = QString::fromLatin1(call);
    if (!what.empty())
        text += QStringLiteral(" (") + QString::fromStdString(what) + u')';
    // arg() binds to the literal alone, before the concatenation, so a percent sign in the
    // caller's text is not taken for a placeholder.
    throw QuorinError::gpuFailed(text + QStringLiteral(" returned OpenCL error %1").arg(status));
}

// Reads one fixed-size property. T must have the size OpenCL defines for that property, because
// the query fails when the given space is too small. A failure yields zero, which callers read as
// "no" or "unknown" rather than as an error.
template <typename T>
T deviceInfo(cl_device_id device, cl_device_info what)
{
    T value{};
    if (clGetDeviceInfo(device, what, sizeof value, &value, nullptr) != CL_SUCCESS)
        return T{};
    return value;
}

// Reads a text property in two calls, first its size and then its bytes. An empty result stands
// for failure as well as for a missing text.
QString deviceText(cl_device_id device, cl_device_info what)
{
    size_t size = 0;
    if (clGetDeviceInfo(device, what, 0, nullptr, &size) != CL_SUCCESS || size == 0)
        return {};
    std::string text(size, '\0');
    if (clGetDeviceInfo(device, what, size, text.data(), nullptr) != CL_SUCCESS)
        return {};
    // The size OpenCL reports counts the terminating zero, so the string is read through c_str()
    // to stop there and not carry the zero into the QString.
    return QString::fromUtf8(text.c_str()).trimmed();
}

// Every usable device, by kind, in the order the platforms list them.
std::vector<cl_device_id> usableDevices(cl_device_type kind)
{
    cl_uint platformCount = 0;
    if (clGetPlatformIDs(0, nullptr, &platformCount) != CL_SUCCESS || platformCount == 0)
        return {};
    // The count from the first call sizes the array for the second, the same pattern as for the
    // devices below.
    std::vector<cl_platform_id> platforms(platformCount);
    if (clGetPlatformIDs(platformCount, platforms.data(), nullptr) != CL_SUCCESS)
        return {};
    std::vector<cl_device_id> found;
    for (cl_platform_id platform : platforms) {
        cl_uint count = 0;
        // A platform without devices of this kind reports an error rather than a zero count, so an
        // error here means skipping the platform, not giving up the search.
        if (clGetDeviceIDs(platform, kind, 0, nullptr, &count) != CL_SUCCESS || count == 0)
            continue;
        std::vector<cl_device_id> devices(count);
        if (clGetDeviceIDs(platform, kind, count, devices.data(), nullptr) != CL_SUCCESS)
            continue;
        // The compiler is required because every program here is built from source text on the
        // device. A property that cannot be read comes back as false and excludes the device.
        for (cl_device_id device : devices)
            if (deviceInfo<cl_bool>(device, CL_DEVICE_AVAILABLE) && deviceInfo<cl_bool>(device, CL_DEVICE_COMPILER_AVAILABLE))
                found.push_back(device);
    }
    return found;
}

// Tries one kind at a time over all platforms, so a GPU on the second platform is preferred to an
// accelerator on the first. Within a kind the first listed device wins, without comparing speed or
// memory.
cl_device_id chooseDevice()
{
    for (cl_device_type kind : {cl_device_type(CL_DEVICE_TYPE_GPU), cl_device_type(CL_DEVICE_TYPE_ACCELERATOR)})
        if (const auto devices = usableDevices(kind); !devices.empty())
            return devices.front();
    // The variable is read at each call and must be exactly "1". Even then a CPU device is used
    // only after the search for a GPU and an accelerator found nothing.
    if (qgetenv("QUORIN_OPENCL_CPU") == "1")
        if (const auto devices = usableDevices(CL_DEVICE_TYPE_CPU); !devices.empty())
            return devices.front();
    return nullptr;
}

// Fetches the compiler's messages for one device after a failed build. It returns an empty text
// when the log is missing or unreadable, and build() then falls back to the status number.
QString buildLog(cl_program program, cl_device_id device)
{
    size_t size = 0;
    if (clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) != CL_SUCCESS || size == 0)
        return {};
    std::string log(size, '\0');
    if (clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr) != CL_SUCCESS)
        return {};
    return QString::fromUtf8(log.c_str()).trimmed();
}

} // namespace

// ---- GpuProgram ----

GpuKernel GpuProgram::kernel(const char* name) const
{
    // The status starts as success and is overwritten by the call. The handle takes ownership
    // before the check, so the kernel is released if the later work-group query throws.
    cl_int status = CL_SUCCESS;
    GpuKernel kernel;
    kernel.kernel_.reset(clCreateKernel(program_.get(), name, &status));
    check(status, "clCreateKernel", name);
    size_t groupSize = 0;
    // The limit belongs to the pair of kernel and device, since a kernel's local memory and
    // register use can lower it below the device's general maximum. That is why it is asked for
    // each kernel, with the device that build() stored in the program.
    check(clGetKernelWorkGroupInfo(kernel.handle(), device_, CL_KERNEL_WORK_GROUP_SIZE, sizeof groupSize, &groupSize,
              nullptr),
        "clGetKernelWorkGroupInfo", name);
    kernel.name_ = name;
    kernel.maxGroupSize_ = int64_t(groupSize);
    return kernel;
}

// ---- GpuQueue ----

void GpuQueue::dispatch(const GpuKernel& kernel, std::initializer_list<GpuArg> args, GpuRange groups, GpuRange groupSize)
{
    cl_uint index = 0;
    for (const GpuArg& arg : args) {
        cl_int status = CL_SUCCESS;
        // A buffer is passed as the address of its cl_mem handle, not of its contents. The pointer
        // must not be null, because the handle is read through it here.
        if (const auto* buffer = std::get_if<const GpuBuffer*>(&arg)) {
            cl_mem mem = (*buffer)->handle();
            status = clSetKernelArg(kernel.handle(), index, sizeof mem, &mem);
        } else {
            std::visit([&](const auto& value) {
                // std::visit instantiates this lambda for the buffer pointer too, although the
                // branch above has already dealt with it. The compile-time test keeps a host
                // pointer from being bound as a plain value. For the numbers, sizeof gives 4 or 8
                // bytes, which must equal the size of the kernel's parameter.
                if constexpr (!std::is_pointer_v<std::decay_t<decltype(value)>>)
                    status = clSetKernelArg(kernel.handle(), index, sizeof value, &value);
            }, arg);
        }
        // The number in the message is the zero-based position in the argument list, so "#0" is
        // the kernel's first parameter.
        check(status, "clSetKernelArg", kernel.name() + " #" + std::to_string(index));
        ++index;
    }
    // OpenCL takes the total number of work-items, while callers give groups. For example, 3
    // groups of 128 along x become a global size of 384 with a local size of 128. Multiplying here
    // ensures that the global size is a multiple of the local size, as OpenCL 1.2 demands.
    const size_t global[3] = {groups.x * groupSize.x, groups.y * groupSize.y, groups.z * groupSize.z};
    const size_t local[3] = {groupSize.x, groupSize.y, groupSize.z};
    cl_event event = nullptr;
    // No wait list is passed, since the in-order queue already makes this command follow the
    // earlier ones. An event is requested only with profiling; otherwise event stays null and the
    // bookkeeping below is skipped.
    check(clEnqueueNDRangeKernel(queue_.get(), kernel.handle(), 3, nullptr, global, local, 0, nullptr,
              profiling_ ? &event : nullptr),
        "clEnqueueNDRangeKernel", kernel.name());
    // Keeps only the two ends of the measured span. After five dispatches first_ holds the first
    // event and last_ the fifth, because each reset releases the event that was there before. With
    // a single dispatch last_ stays empty.
    if (event) {
        if (!first_)
            first_.reset(event);
        else
            last_.reset(event);
    }
}

// The blocking flag lets the caller reuse or free data as soon as this returns. offset and bytes
// count bytes within the device buffer, not elements.
void GpuQueue::write(const GpuBuffer& buffer, int64_t offset, const void* data, int64_t bytes)
{
    // OpenCL 1.2 rejects a transfer of zero bytes, so an empty one becomes a no-op, in which case
    // data is not touched.
    if (bytes > 0)
        check(clEnqueueWriteBuffer(queue_.get(), buffer.handle(), CL_TRUE, size_t(offset), size_t(bytes), data, 0,
                  nullptr, nullptr),
            "clEnqueueWriteBuffer");
}

// On an in-order queue the blocking read also waits for the commands enqueued before it, so it
// sees the results of earlier dispatches. A read of zero bytes makes no call and therefore does
// not wait.
void GpuQueue::read(const GpuBuffer& buffer, int64_t offset, void* data, int64_t bytes)
{
    if (bytes > 0)
        check(clEnqueueReadBuffer(queue_.get(), buffer.handle(), CL_TRUE, size_t(offset), size_t(bytes), data, 0,
                  nullptr, nullptr),
            "clEnqueueReadBuffer");
}

// Fills the whole buffer, including any bytes allocate() or upload() added to reach the minimum
// size. The command is only enqueued; OpenCL has taken its copy of the pattern by the time the
// call returns, so the local variable may end here.
void GpuQueue::zero(const GpuBuffer& buffer)
{
    const cl_uchar pattern = 0;
    check(clEnqueueFillBuffer(queue_.get(), buffer.handle(), &pattern, 1, 0, size_t(buffer.bytes()), 0, nullptr, nullptr),
        "clEnqueueFillBuffer");
}

// Copies from the start of one buffer to the start of the other, on the device and without
// waiting. Both buffers must hold at least the given number of bytes, or the enqueue fails and
// throws.
void GpuQueue::copy(const GpuBuffer& from, const GpuBuffer& to, int64_t bytes)
{
    if (bytes > 0)
        check(clEnqueueCopyBuffer(queue_.get(), from.handle(), to.handle(), 0, 0, size_t(bytes), 0, nullptr, nullptr),
            "clEnqueueCopyBuffer");
}

void GpuQueue::finish()
{
    // A marker after the batch reports whether the commands before it ran;
    // clFinish alone may return success after a failed kernel.
    cl_event marker = nullptr;
    check(clEnqueueMarkerWithWaitList(queue_.get(), 0, nullptr, &marker), "clEnqueueMarkerWithWaitList");
    // Takes ownership of the marker at once, so that it is released even when one of the checks
    // below throws.
    const GpuHandle<_cl_event> owned(marker);
    check(clFinish(queue_.get()), "clFinish");
    cl_int state = CL_COMPLETE;
    check(clGetEventInfo(marker, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof state, &state, nullptr), "clGetEventInfo");
    // An execution status below zero is an OpenCL error code, and zero means complete. Only a
    // negative state is passed on as an error, with a general name because the marker does not
    // tell which command failed.
    check(state < 0 ? state : CL_SUCCESS, "a queued command");
}

// Measures a span, so time between dispatches counts as well as the kernels themselves. Call it
// after finish(): profiling times exist only once a command is complete, and a query made too
// early returns 0 and still drops the events.
double GpuQueue::takeGpuMilliseconds()
{
    // Moving the events out empties both members, so the next dispatch starts a new span whichever
    // way this returns, and the local handles release the events.
    const GpuHandle<_cl_event> first = std::move(first_);
    GpuHandle<_cl_event> last = std::move(last_);
    if (!first)
        return 0;
    cl_ulong start = 0;
    cl_ulong end = 0;
    // When only one dispatch was made, its own event supplies both the start and the end.
    if (clGetEventProfilingInfo(first.get(), CL_PROFILING_COMMAND_START, sizeof start, &start, nullptr) != CL_SUCCESS
        || clGetEventProfilingInfo(last ? last.get() : first.get(), CL_PROFILING_COMMAND_END, sizeof end, &end, nullptr)
            != CL_SUCCESS)
        return 0;
    // The times are unsigned nanoseconds, so the comparison keeps an end before the start from
    // wrapping round to a huge number. A difference of 2,500,000 becomes 2.5 milliseconds.
    return end > start ? double(end - start) / 1e6 : 0;
}

// ---- GpuDevice ----

std::shared_ptr<GpuDevice> GpuDevice::shared()
{
    // Devices stay open for the life of the process: building the program is
    // slow, and the OpenCL runtime may be gone before static destructors run.
    static std::mutex* lock = new std::mutex;
    static auto* opened = new std::map<cl_device_id, std::shared_ptr<GpuDevice>>;
    // The lock is held through the choice, the lookup and the creation, so two threads that call
    // at once cannot open the same device twice, and neither sees one that is half filled in.
    const std::lock_guard guard(*lock);
    // The choice is made anew at each call, and the map is keyed by its result. If the choice
    // changes, a second device is opened beside the first, which stays usable for those who hold
    // it.
    cl_device_id id = chooseDevice();
    if (!id)
        return nullptr;
    if (const auto known = opened->find(id); known != opened->end())
        return known->second;
    cl_int status = CL_SUCCESS;
    GpuHandle<_cl_context> context(clCreateContext(nullptr, 1, &id, nullptr, nullptr, &status));
    // A failure is not remembered, so a later call tries to make the context again.
    if (status != CL_SUCCESS || !context)
        return nullptr;
    // The constructor is private, which std::make_shared could not reach, hence the plain new.
    std::shared_ptr<GpuDevice> device(new GpuDevice);
    device->device_ = id;
    device->context_ = std::move(context);
    device->name_ = deviceText(id, CL_DEVICE_NAME);
    // These properties fall back to false or 0 when the query fails. For unified memory that means
    // wrap() copies the data, which works on either kind of device; a limit of 0 means that it
    // could not be read.
    device->unifiedMemory_ = deviceInfo<cl_bool>(id, CL_DEVICE_HOST_UNIFIED_MEMORY);
    device->maxAllocation_ = int64_t(deviceInfo<cl_ulong>(id, CL_DEVICE_MAX_MEM_ALLOC_SIZE));
    device->localMemory_ = int64_t(deviceInfo<cl_ulong>(id, CL_DEVICE_LOCAL_MEM_SIZE));
    opened->emplace(id, device);
    return device;
}

// The first caller builds while others that arrive meanwhile wait, and later calls return the kept
// result. build() reports OpenCL failures in its result instead of throwing them, so a failed
// build is kept too and is not tried again. The reference is valid as long as the device lives.
const GpuDevice::Build& GpuDevice::program()
{
    std::call_once(built_, [this] { program_ = build(GpuKernels::source()); });
    return program_;
}

// Has its own flag, so either program can be built without paying for the other, and the two
// builds do not block each other.
const GpuDevice::Build& GpuDevice::speechProgram()
{
    std::call_once(speechBuilt_, [this] { speechProgram_ = build(SpeechGpuKernels::source()); });
    return speechProgram_;
}

// Compiles one source text for this device. On success only program is set, and on failure only
// error, so callers can test program to tell the cases apart.
GpuDevice::Build GpuDevice::build(std::string_view source) const
{
    Build result;
    const char* text = source.data();
    // The explicit length lets OpenCL read a string_view that has no terminating zero.
    const size_t length = source.size();
    cl_int status = CL_SUCCESS;
    auto program = std::make_shared<GpuProgram>();
    // The program keeps the device so that GpuProgram::kernel() can ask for the work-group limit
    // of each kernel.
    program->device_ = device_;
    program->program_.reset(clCreateProgramWithSource(context_.get(), 1, &text, &length, &status));
    if (status != CL_SUCCESS) {
        result.error = QStringLiteral("clCreateProgramWithSource returned OpenCL error %1").arg(status);
        return result;
    }
    // No fast-math options: the kernels must round as the CPU pass does.
    status = clBuildProgram(program->program_.get(), 1, &device_, "-cl-std=CL1.2", nullptr, nullptr);
    if (status != CL_SUCCESS) {
        // The log is preferred because it names the line and cause within the source. Some
        // failures leave no log, and then the status number stands in, so the error is not left
        // empty.
        result.error = buildLog(program->program_.get(), device_);
        if (result.error.isEmpty())
            result.error = QStringLiteral("clBuildProgram returned OpenCL error %1").arg(status);
        return result;
    }
    result.program = std::move(program);
    return result;
}

GpuBuffer GpuDevice::allocate(int64_t bytes) const
{
    GpuBuffer buffer;
    cl_int status = CL_SUCCESS;
    // OpenCL refuses a buffer of zero bytes, so an empty request still gives a valid handle that
    // can be bound as a kernel argument. bytes() then reports 4, not 0.
    buffer.bytes_ = std::max<int64_t>(bytes, 4);
    buffer.mem_.reset(clCreateBuffer(context_.get(), CL_MEM_READ_WRITE, size_t(buffer.bytes_), nullptr, &status));
    check(status, "clCreateBuffer", std::to_string(buffer.bytes_) + " bytes");
    return buffer;
}

// Unlike allocate() and upload(), this keeps the exact size, so the caller must pass more than
// zero bytes. The memory must not be changed while the device may be using it in place.
GpuBuffer GpuDevice::wrap(const void* host, int64_t bytes) const
{
    GpuBuffer buffer;
    cl_int status = CL_SUCCESS;
    // With unified memory the buffer can use the host pages directly, which spares a second copy
    // of large data. Otherwise OpenCL copies the contents during the create call. The const_cast
    // below is needed for the C interface only; the buffer is read-only to kernels.
    const cl_mem_flags flags = CL_MEM_READ_ONLY | (unifiedMemory_ ? CL_MEM_USE_HOST_PTR : CL_MEM_COPY_HOST_PTR);
    buffer.bytes_ = bytes;
    buffer.mem_.reset(clCreateBuffer(context_.get(), flags, size_t(bytes), const_cast<void*>(host), &status));
    check(status, "clCreateBuffer", std::to_string(bytes) + " bytes of host memory");
    return buffer;
}

// The contents are copied before this returns, so the caller may free host at once, whether or not
// the device shares host memory.
GpuBuffer GpuDevice::upload(const void* host, int64_t bytes) const
{
    GpuBuffer buffer;
    cl_int status = CL_SUCCESS;
    buffer.bytes_ = std::max<int64_t>(bytes, 4);
    std::vector<uint8_t> padded;
    // Short data is padded with zeros to the minimum size, so that the copy does not read past the
    // caller's memory. Three bytes a, b, c become a, b, c, 0. With zero bytes host is not read and
    // may be null.
    if (bytes < buffer.bytes_) {
        padded.assign(size_t(buffer.bytes_), 0);
        if (bytes > 0)
            std::copy_n(static_cast<const uint8_t*>(host), bytes, padded.begin());
        // padded is declared outside this block because OpenCL reads from it in the create call
        // below.
        host = padded.data();
    }
    buffer.mem_.reset(clCreateBuffer(context_.get(), CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, size_t(buffer.bytes_),
        const_cast<void*>(host), &status));
    check(status, "clCreateBuffer", std::to_string(bytes) + " bytes copied");
    return buffer;
}

std::shared_ptr<GpuQueue> GpuDevice::makeQueue(bool profiling) const
{
    auto queue = std::make_shared<GpuQueue>();
    cl_int status = CL_SUCCESS;
    queue->queue_.reset(
        clCreateCommandQueue(context_.get(), device_, profiling ? CL_QUEUE_PROFILING_ENABLE : 0, &status));
    check(status, "clCreateCommandQueue");
    queue->profiling_ = profiling;
    return queue;
}
