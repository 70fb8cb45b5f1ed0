#include "models/BackgroundWriter.h"

#include "base/AtomicFile.h"
#include "models/Background.h"
#include "models/ErrorText.h"

#include <QScopeGuard>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

struct BackgroundWriter::State {
    using Lock = std::unique_lock<std::mutex>;

    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::pair<QString, QByteArray>> waiting;
    // The last bytes given, when their write failed: flush() tries again.
    std::optional<std::pair<QString, QByteArray>> failed;
    // A thread is inside AtomicFile::write: the next write waits for it.
    bool writing = false;
    // A job is started and has not yet found nothing waiting.
    bool queued = false;

    void waitForWriter(Lock& lock)
    {
        done.wait(lock, [this] { return !writing; });
    }

    // Writes the given bytes with the lock released; the lock is held again
    // on return, also when the write throws.
    void writeUnlocked(Lock& lock, const std::pair<QString, QByteArray>& file)
    {
        writing = true;
        lock.unlock();
        const auto relock = qScopeGuard([&] {
            lock.lock();
            writing = false;
            done.notify_all();
        });
        AtomicFile::write(file.first, file.second);
    }

    // Writes what waits, once the write under way is done; false when nothing waited.
    bool writeWaiting(Lock& lock)
    {
        waitForWriter(lock);
        if (!waiting)
            return false;
        const auto file = *std::exchange(waiting, std::nullopt);
        try {
            writeUnlocked(lock, file);
        } catch (const std::exception&) {
            if (!waiting)
                failed = file;
            throw;
        }
        return true;
    }
};

BackgroundWriter::BackgroundWriter(QObject* owner, std::function<void(const QString&)> failed)
    : state_(std::make_shared<State>()), owner_(owner), failed_(std::move(failed))
{
}

void BackgroundWriter::write(const QString& path, const QByteArray& bytes)
{
    {
        std::lock_guard lock(state_->mutex);
        state_->waiting.emplace(path, bytes);
        state_->failed.reset();
        if (state_->queued)
            return; // the job takes these next
        state_->queued = true;
    }
    Background::run([state = state_, home = Background::Home(owner_), failed = failed_] {
        State::Lock lock(state->mutex);
        for (;;) {
            try {
                if (!state->writeWaiting(lock))
                    break;
            } catch (const std::exception& error) {
                home.post([failed, message = errorText(error)] { failed(message); });
            }
        }
        state->queued = false;
    });
}

void BackgroundWriter::writeNow(const QString& path, const QByteArray& bytes)
{
    State::Lock lock(state_->mutex);
    state_->waitForWriter(lock);
    state_->waiting.reset();
    state_->failed.reset();
    state_->writeUnlocked(lock, {path, bytes});
}

void BackgroundWriter::flush()
{
    State::Lock lock(state_->mutex);
    while (state_->writeWaiting(lock)) {
    }
    if (state_->failed) {
        state_->waiting = std::exchange(state_->failed, std::nullopt);
        state_->writeWaiting(lock);
    }
}
