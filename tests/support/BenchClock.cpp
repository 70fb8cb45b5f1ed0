/*
 * Chooses the clock anew on each call. The two have unrelated zero points, so both readings of a
 * difference need the same kind of worker count.
 */
#include "BenchClock.h"

#include "base/WorkerPool.h"

#include <chrono>
#include <ctime>

double benchSeconds()
{
    if (workerCount() > 1)
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}
