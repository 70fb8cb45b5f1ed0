#pragma once

#include <mutex>

// A flag that the user's Stop sets and long jobs poll. It stays set until the
// next reset, so a caller can tell afterwards that its job was stopped.
class StopFlag {
public:
    void stop()
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    void reset()
    {
        std::lock_guard lock(mutex_);
        stopped_ = false;
    }
    bool isStopped() const
    {
        std::lock_guard lock(mutex_);
        return stopped_;
    }

private:
    mutable std::mutex mutex_;
    bool stopped_ = false;
};
