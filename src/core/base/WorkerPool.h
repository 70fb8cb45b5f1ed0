#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// The number of processors this process may run on, at least 1; read once.
int workerCount();

// The process's one pool of CPU worker threads, made at first use and kept for
// the life of the process. run() hands task indices to the pool's threads and
// to the calling thread alike and returns when every task is done. Because the
// caller works through its own job too, a job always finishes, even when every
// pool thread is busy with another caller's job, when run() is called from
// inside a task, or when the pool has no threads (as after fork()).
class WorkerPool {
public:
    using Task = void (*)(void* context, int64_t index);

    static WorkerPool& shared();

    explicit WorkerPool(int threadCount);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int threadCount() const { return static_cast<int>(threads_.size()); }

    // Calls task(context, i) once for every i in 0..<taskCount, in any order and
    // on any of the threads. Tasks must not throw.
    void run(int64_t taskCount, Task task, void* context);

private:
    struct Job;

    void workerLoop();
    Job* takeJob();
    static void work(Job& job) noexcept;

    // Held for a few list steps at a time: a spin lock, since a mutex that
    // several threads reach at once puts them to sleep in the kernel, which
    // costs more than most products take.
    class SpinLock {
    public:
        void lock() noexcept;
        void unlock() noexcept { held_.store(false, std::memory_order_release); }

    private:
        std::atomic<bool> held_{false};
    };

    SpinLock lock_;
    Job* jobs_ = nullptr; // open jobs, a list through Job::next, guarded by lock_
    std::atomic<uint32_t> posted_{0}; // bumped for every new job; idle threads wait on it
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> threads_;
};
