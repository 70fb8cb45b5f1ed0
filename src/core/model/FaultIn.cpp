#include "model/FaultIn.h"

#include <cerrno>

#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22 // Linux 5.14
#endif

namespace {

// Each piece ends with a look at the stop flag.
constexpr size_t kPieceBytes = size_t(16) << 20;

size_t pageSize()
{
    static const size_t size = size_t(sysconf(_SC_PAGESIZE));
    return size;
}

// One read per page: the fallback for kernels without MADV_POPULATE_READ.
void touch(const std::byte* begin, const std::byte* end)
{
    for (const std::byte* p = begin; p < end; p += pageSize())
        (void)*static_cast<const volatile std::byte*>(p);
}

} // namespace

FaultIn::FaultIn(std::vector<std::span<const std::byte>> ranges)
    : ranges_(std::move(ranges))
    , thread_([this] { run(); })
{
}

FaultIn::~FaultIn()
{
    stop();
    thread_.join();
}

void FaultIn::wait()
{
    while (!finished_.load(std::memory_order_acquire))
        finished_.wait(false, std::memory_order_acquire);
}

void FaultIn::run()
{
    // The kernel fills the page tables of a whole piece in one call, far
    // cheaper than a fault per few pages; each page is then read as well.
    bool populate = true;
    for (const std::span<const std::byte> range : ranges_) {
        const auto first = reinterpret_cast<uintptr_t>(range.data()) / pageSize() * pageSize();
        const auto end = reinterpret_cast<uintptr_t>(range.data() + range.size());
        for (uintptr_t at = first; at < end && !stopping_.load(std::memory_order_relaxed); at += kPieceBytes) {
            const size_t length = std::min<uintptr_t>(kPieceBytes, end - at);
            auto* begin = reinterpret_cast<std::byte*>(at);
            if (populate && ::madvise(begin, length, MADV_POPULATE_READ) != 0)
                populate = false; // EINVAL on older kernels; anything else, the reads below show
            // Read each page even when the kernel has mapped it: a hypervisor
            // that shadows the page tables fills its own entries only at the
            // first access, and that costs the first prompt as much as faults.
            touch(begin, begin + length);
            done_.fetch_add(int64_t(length), std::memory_order_relaxed);
        }
    }
    finished_.store(true, std::memory_order_release);
    finished_.notify_all();
}
