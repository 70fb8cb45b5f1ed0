#include "models/Background.h"

namespace Background {

QThreadPool& pool()
{
    // Leaked on purpose: the destructor of a pool waits for its jobs.
    static QThreadPool* const instance = new QThreadPool;
    return *instance;
}

void run(std::function<void()> job) { pool().start(std::move(job)); }

void waitForIdle() { pool().waitForDone(); }

} // namespace Background
