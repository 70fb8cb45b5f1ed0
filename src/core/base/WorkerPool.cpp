#include "base/WorkerPool.h"

#include <chrono>

#include <sched.h>
#include <unistd.h>

namespace {

// Idle threads keep looking for work this long before they sleep: a token of
// generation issues hundreds of products back to back, a few microseconds
// apart, and waking a sleeping thread costs more than most of them take. Any
// longer and the spin eats cores that other programs could use between tokens.
constexpr auto kSpinTime = std::chrono::microseconds(30);

inline void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Spins until ready() holds or kSpinTime has passed; returns ready().
template <typename Ready>
bool spinUntil(Ready ready)
{
    const auto until = std::chrono::steady_clock::now() + kSpinTime;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (ready())
                return true;
            relax();
        }
        if (std::chrono::steady_clock::now() >= until)
            return ready();
    }
}

} // namespace

void WorkerPool::SpinLock::lock() noexcept
{
    for (int spins = 0; held_.exchange(true, std::memory_order_acquire); ++spins) {
        // A holder the system stopped mid-step gets the core back.
        if (spins >= 64)
            std::this_thread::yield();
        for (int i = 0; i < 16 && held_.load(std::memory_order_relaxed); ++i)
            relax();
    }
}

struct WorkerPool::Job {
    Task task;
    void* context;
    int64_t taskCount;
    std::atomic<int64_t> nextIndex{0};
    std::atomic<int64_t> doneCount{0};
    std::atomic<uint32_t> finished{0};
    // Pool threads that hold a pointer to this job; it lives on the caller's
    // stack, so the caller leaves only when none does.
    std::atomic<int> visitors{0};
    Job* next = nullptr;
};

WorkerPool& WorkerPool::shared()
{
    static WorkerPool pool(workerCount() - 1);
    return pool;
}

WorkerPool::WorkerPool(int threadCount)
{
    threads_.reserve(threadCount > 0 ? threadCount : 0);
    for (int i = 0; i < threadCount; ++i)
        threads_.emplace_back([this] { workerLoop(); });
}

WorkerPool::~WorkerPool()
{
    stopping_.store(true);
    posted_.fetch_add(1);
    posted_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

void WorkerPool::run(int64_t taskCount, Task task, void* context)
{
    if (taskCount <= 0)
        return;
    if (taskCount == 1 || threads_.empty()) {
        for (int64_t i = 0; i < taskCount; ++i)
            task(context, i);
        return;
    }
    Job job;
    job.task = task;
    job.context = context;
    job.taskCount = taskCount;
    {
        std::lock_guard lock(lock_);
        job.next = jobs_;
        jobs_ = &job;
    }
    posted_.fetch_add(1, std::memory_order_release);
    posted_.notify_all();

    work(job);

    if (!spinUntil([&] { return job.finished.load(std::memory_order_acquire) != 0; })) {
        while (job.finished.load(std::memory_order_acquire) == 0)
            job.finished.wait(0, std::memory_order_acquire);
    }
    {
        std::lock_guard lock(lock_);
        for (Job** link = &jobs_; *link != nullptr; link = &(*link)->next) {
            if (*link == &job) {
                *link = job.next;
                break;
            }
        }
    }
    // A thread that took the job just before it left the list finds nothing to
    // do and lets go of it at once.
    while (job.visitors.load(std::memory_order_acquire) != 0)
        relax();
}

void WorkerPool::workerLoop()
{
    for (;;) {
        const uint32_t seen = posted_.load(std::memory_order_acquire);
        if (stopping_.load())
            return;
        if (Job* job = takeJob()) {
            work(*job);
            job->visitors.fetch_sub(1, std::memory_order_release); // the last touch of the job
            continue;
        }
        if (!spinUntil([&] { return posted_.load(std::memory_order_acquire) != seen; }))
            posted_.wait(seen, std::memory_order_acquire);
    }
}

WorkerPool::Job* WorkerPool::takeJob()
{
    std::lock_guard lock(lock_);
    for (Job* job = jobs_; job != nullptr; job = job->next) {
        if (job->nextIndex.load(std::memory_order_relaxed) < job->taskCount) {
            job->visitors.fetch_add(1, std::memory_order_relaxed);
            return job;
        }
    }
    return nullptr;
}

void WorkerPool::work(Job& job) noexcept
{
    int64_t done = 0;
    for (;;) {
        const int64_t index = job.nextIndex.fetch_add(1, std::memory_order_relaxed);
        if (index >= job.taskCount)
            break;
        job.task(job.context, index);
        ++done;
    }
    if (done > 0 && job.doneCount.fetch_add(done, std::memory_order_acq_rel) + done == job.taskCount) {
        job.finished.store(1, std::memory_order_release);
        job.finished.notify_one();
    }
}

int workerCount()
{
    static const int count = [] {
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
            return CPU_COUNT(&set);
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        return online > 0 ? int(online) : 1;
    }();
    return count;
}
