#pragma once
// A queue that runs tasks one after another on its own thread.  Each task
// has a cancel flag it polls; cancelAll() raises the flags of every queued
// and running task and makes their notices stale.  Neither side waits for
// the other: results travel back with postToMain(), which drops a notice
// whose task was cancelled by the time it arrives, and the queue's owner
// never joins the worker.  Destroying the queue cancels everything and lets
// the worker go: it drops what is still queued, ends the running task when
// that task returns (a script inside one long call returns late) and then
// exits.  The worker has a stack of kStackSize bytes (mapping walks nest
// deeply).
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace vx {

class SerialTaskQueue;

class TaskContext {
public:
    quint64 runId = 0;
    bool isCancelled() const { return cancelled && cancelled->load(std::memory_order_relaxed); }
    // Runs `fn` on the main thread in `context`'s thread, later, unless this
    // task has been cancelled meanwhile or `context` is gone.  `context`
    // must outlive this call (a worker that may outlive its receiver posts
    // through a PostBox, crossthread.h).
    void postToMain(QObject *context, std::function<void()> fn) const;

private:
    friend class SerialTaskQueue;
    std::shared_ptr<std::atomic_bool> cancelled;
    std::shared_ptr<std::atomic<quint64>> validFrom; // ids below are stale
};

class SerialTaskQueue {
public:
    using Task = std::function<void(const TaskContext &)>;

    explicit SerialTaskQueue(QString name);
    // Cancels everything and lets the worker end on its own.
    ~SerialTaskQueue();
    SerialTaskQueue(const SerialTaskQueue &) = delete;
    SerialTaskQueue &operator=(const SerialTaskQueue &) = delete;

    quint64 enqueue(Task task);       // returns the task's run id
    void cancel(quint64 runId);
    void cancelAll();
    // Blocks until no task is queued or running; false on timeout.  For
    // tests and tools only: the program's windows never wait for a worker.
    bool waitUntilEmpty(int msecs = -1);
    int pendingCount() const;         // queued plus running
    bool isStale(quint64 runId) const;
    const QString &name() const { return m_name; }

    // The worker threads of every queue, also of queues already destroyed
    // whose last task has not returned yet.
    static int liveWorkers();
    // At the program's end only, after the last window closed: waits up to
    // msecs until no queue has a task queued or running; false when one
    // still runs (a script inside one long call).
    static bool waitForTasksAtExit(int msecs);

    static constexpr size_t kStackSize = size_t(16) << 20;

private:
    struct State;
    std::shared_ptr<State> m_state;
    QString m_name;
};

} // namespace vx
