#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

// Brings the pages of mapped ranges into the process's page tables, and reads
// each once, on a thread of its own, so that the first pass over freshly
// mapped weights does not stop for a fault every few pages. Only a head start:
// whatever it has not reached is faulted in by whoever reads it, as without
// it. The ranges must stay mapped until it is destroyed.
class FaultIn {
public:
    explicit FaultIn(std::vector<std::span<const std::byte>> ranges);
    ~FaultIn(); // stops, then waits for the thread
    FaultIn(const FaultIn&) = delete;
    FaultIn& operator=(const FaultIn&) = delete;

    // Ends the work after the piece in hand (a few milliseconds at most), so
    // that it leaves the memory bus to the products; returns at once.
    void stop() { stopping_.store(true, std::memory_order_relaxed); }
    // Waits until every page is in or stop() has ended the work.
    void wait();
    bool finished() const { return finished_.load(std::memory_order_acquire); }
    // Bytes brought in so far.
    int64_t doneBytes() const { return done_.load(std::memory_order_relaxed); }

private:
    void run();

    std::vector<std::span<const std::byte>> ranges_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> finished_{false};
    std::atomic<int64_t> done_{0};
    std::thread thread_;
};
