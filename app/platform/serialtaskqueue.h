#pragma once
// A queue that runs tasks one after another on its own thread.  Each task
// has a cancel flag it polls; cancelAll() raises the flags of every queued
// and running task and makes their notices stale.  The worker never waits
// for the main thread: results travel back with postToMain(), which drops a
// notice whose task was cancelled by the time it arrives.  The worker has a
// stack of kStackSize bytes (mapping walks nest deeply).
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>

namespace vx {

class SerialTaskQueue;

class TaskContext {
public:
    quint64 runId = 0;
    bool isCancelled() const { return cancelled && cancelled->load(std::memory_order_relaxed); }
    // Runs `fn` on the main thread in `context`'s thread, later, unless this
    // task has been cancelled meanwhile or `context` is gone.
    void postToMain(QObject *context, std::function<void()> fn) const;

private:
    friend class SerialTaskQueue;
    std::shared_ptr<std::atomic_bool> cancelled;
    std::weak_ptr<void> queueAlive;
    SerialTaskQueue *queue = nullptr;
};

class SerialTaskQueue {
public:
    using Task = std::function<void(const TaskContext &)>;

    explicit SerialTaskQueue(QString name);
    // Cancels everything and joins the worker.
    ~SerialTaskQueue();
    SerialTaskQueue(const SerialTaskQueue &) = delete;
    SerialTaskQueue &operator=(const SerialTaskQueue &) = delete;

    quint64 enqueue(Task task);       // returns the task's run id
    void cancel(quint64 runId);
    void cancelAll();
    // Blocks until no task is queued or running; false on timeout.
    bool waitUntilEmpty(int msecs = -1);
    int pendingCount() const;         // queued plus running
    bool isStale(quint64 runId) const;
    const QString &name() const { return m_name; }

    static constexpr size_t kStackSize = size_t(16) << 20;

private:
    struct Entry {
        quint64 id;
        Task task;
        std::shared_ptr<std::atomic_bool> cancelled;
    };
    void run();

    QString m_name;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Entry> m_queue;
    std::shared_ptr<std::atomic_bool> m_runningFlag;
    quint64 m_runningId = 0;
    quint64 m_lastId = 0;
    std::atomic<quint64> m_validFrom{1};  // ids below are cancelled
    bool m_stop = false;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    pthread_t m_thread{};
    bool m_threadStarted = false;
};

} // namespace vx
