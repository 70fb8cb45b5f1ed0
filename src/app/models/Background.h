#pragma once

#include <QMetaObject>
#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <functional>
#include <utility>

// The one pool for slow work off the GUI thread (loading, downloads, replies,
// embeddings). Results come back as queued calls on a model: they arrive in
// the order they were sent and are dropped once the model is gone.
namespace Background {

// Never joined: quitting leaves running jobs behind instead of waiting.
QThreadPool& pool();
void run(std::function<void()> job);
// Waits until no job runs; for tests and benchmarks.
void waitForIdle();

// A way back to a model on the GUI thread. Made there, before the job starts,
// it can be copied into the job and used from any thread.
class Home {
public:
    explicit Home(QObject* model) : model_(model) {}

    // Runs the function on the GUI thread later, unless the model is gone.
    template <typename Function>
    void post(Function&& function) const
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [model = model_, function = std::forward<Function>(function)]() mutable {
                if (model)
                    function();
            },
            Qt::QueuedConnection);
    }

private:
    QPointer<QObject> model_;
};

} // namespace Background
