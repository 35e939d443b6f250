/*
 * Runs each queue's tasks in order on one detached thread. The queue object and its worker share a
 * State, whose mutex guards the task list and the running task's fields, while cancel flags and
 * the stale bound are atomics that tasks and posted notices read without it. Process-wide counts
 * of threads and tasks sit behind a second mutex, which is taken inside a State's mutex but never
 * the other way round.
 */
#include "platform/serialtaskqueue.h"

#include <QMetaObject>

#include <pthread.h>

#include "platform/crossthread.h"

namespace vx {

namespace {

// The workers and the tasks of every queue, for the program's end.
struct Workers {
    std::mutex mutex;
    std::condition_variable changed;
    int live = 0;    // threads
    int pending = 0; // tasks queued, running or being dropped
};

Workers &workers()
{
    static Workers *w = new Workers; // never destroyed: workers may end after static destructors ran
    return *w;
}

void countTasks(int delta)
{
    Workers &w = workers();
    std::lock_guard lock(w.mutex);
    w.pending += delta;
    if (w.pending == 0)
        w.changed.notify_all();
}

} // namespace

// What the worker and the queue share; the worker holds it until it exits.
struct SerialTaskQueue::State {
    struct Entry {
        quint64 id;
        Task task;
        // Shared with the task's context and its posted notices, which may outlive this entry.
        std::shared_ptr<std::atomic_bool> cancelled;
    };

    QString name;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<Entry> queue;
    // Non-null exactly while a task taken off the queue has not been finished; the emptiness
    // checks rely on it.
    std::shared_ptr<std::atomic_bool> runningFlag;
    quint64 runningId = 0;
    quint64 lastId = 0;
    std::shared_ptr<std::atomic<quint64>> validFrom = std::make_shared<std::atomic<quint64>>(1);
    bool stop = false;

    // The caller holds the mutex. Queued entries stay in the queue for the worker to take off
    // unrun. With lastId 5 the bound becomes 6: ids 1 to 5 are stale, and the next task, 6, is
    // valid.
    void cancelAllLocked()
    {
        if (runningFlag)
            runningFlag->store(true);
        for (Entry &e : queue)
            e.cancelled->store(true);
        validFrom->store(lastId + 1);
    }

    void run();
};

void TaskContext::postToMain(QObject *context, std::function<void()> fn) const
{
    // The notice copies these rather than `this`, since the context is gone once the task has
    // returned. The bound also catches a cancelAll() made after the task ended, when the queue no
    // longer holds its flag.
    auto flag = cancelled;
    auto valid = validFrom;
    const quint64 id = runId;
    postTo(context, [flag, valid, id, fn = std::move(fn)] {
        if ((flag && flag->load()) || (valid && id < valid->load()))
            return;
        fn();
    });
}

SerialTaskQueue::SerialTaskQueue(QString name) : m_state(std::make_shared<State>()), m_name(std::move(name))
{
    m_state->name = m_name;
    auto start = [](void *arg) -> void * {
        auto *held = static_cast<std::shared_ptr<State> *>(arg);
        std::shared_ptr<State> state = std::move(*held);
        delete held;
        state->run();
        // The worker's hold on the state is released before the thread is counted as ended.
        state.reset();
        Workers &w = workers();
        std::lock_guard lock(w.mutex);
        --w.live;
        w.changed.notify_all();
        return nullptr;
    };
    {
        // Counted before the thread exists, so that a worker that ends at once cannot lower the
        // count first.
        std::lock_guard lock(workers().mutex);
        ++workers().live;
    }
    // The new thread takes over this heap copy and deletes it; a failed create leaves it untouched
    // for the second attempt.
    auto *arg = new std::shared_ptr<State>(m_state);
    pthread_t thread{};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kStackSize);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    bool started = pthread_create(&thread, &attr, start, arg) == 0;
    // Refused the large stack (a tight address-space limit): the default
    // stack still runs ordinary tasks.
    if (!started) {
        pthread_attr_destroy(&attr);
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        started = pthread_create(&thread, &attr, start, arg) == 0;
    }
    pthread_attr_destroy(&attr);
    if (!started)
        qFatal("SerialTaskQueue: cannot start the worker thread of %s", qPrintable(m_name));
}

SerialTaskQueue::~SerialTaskQueue()
{
    std::lock_guard lock(m_state->mutex);
    m_state->cancelAllLocked();
    m_state->stop = true;
    m_state->wake.notify_all();
}

quint64 SerialTaskQueue::enqueue(Task task)
{
    std::lock_guard lock(m_state->mutex);
    const quint64 id = ++m_state->lastId;
    m_state->queue.push_back(State::Entry{id, std::move(task), std::make_shared<std::atomic_bool>(false)});
    // Counted while the mutex still keeps the worker from taking the task, so its decrement cannot
    // come first.
    countTasks(1);
    m_state->wake.notify_one();
    return id;
}

void SerialTaskQueue::cancel(quint64 runId)
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->runningId == runId && m_state->runningFlag)
        m_state->runningFlag->store(true);
    for (State::Entry &e : m_state->queue)
        if (e.id == runId)
            e.cancelled->store(true);
}

void SerialTaskQueue::cancelAll()
{
    std::lock_guard lock(m_state->mutex);
    m_state->cancelAllLocked();
}

bool SerialTaskQueue::isStale(quint64 runId) const
{
    // Only cancelAll() and the destructor move this bound; a task ended by cancel() alone does not
    // become stale.
    return runId < m_state->validFrom->load();
}

int SerialTaskQueue::pendingCount() const
{
    std::lock_guard lock(m_state->mutex);
    return int(m_state->queue.size()) + (m_state->runningFlag ? 1 : 0);
}

bool SerialTaskQueue::waitUntilEmpty(int msecs)
{
    std::unique_lock lock(m_state->mutex);
    // A task must not wait here on its own queue without a timeout: its own running flag keeps
    // this false.
    auto empty = [this] { return m_state->queue.empty() && !m_state->runningFlag; };
    if (msecs < 0) {
        m_state->idle.wait(lock, empty);
        return true;
    }
    return m_state->idle.wait_for(lock, std::chrono::milliseconds(msecs), empty);
}

int SerialTaskQueue::liveWorkers()
{
    std::lock_guard lock(workers().mutex);
    return workers().live;
}

bool SerialTaskQueue::waitForTasksAtExit(int msecs)
{
    Workers &w = workers();
    std::unique_lock lock(w.mutex);
    return w.changed.wait_for(lock, std::chrono::milliseconds(msecs), [&w] { return w.pending == 0; });
}

void SerialTaskQueue::State::run()
{
    pthread_setname_np(pthread_self(), name.left(15).toUtf8().constData());
    for (;;) {
        Entry entry;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] { return stop || !queue.empty(); });
            if (stop) {
                // The owner is gone: what is still queued is dropped here
                // (a task's destructor answers for it), outside the lock.
                std::deque<Entry> dropped;
                dropped.swap(queue);
                lock.unlock();
                const int n = int(dropped.size());
                // The tasks are destroyed before they are counted off, so waitForTasksAtExit()
                // also covers their destructors.
                dropped.clear();
                countTasks(-n);
                return;
            }
            entry = std::move(queue.front());
            queue.pop_front();
            // Set under the same lock as the removal, so no one sees the task as neither queued
            // nor running.
            runningFlag = entry.cancelled;
            runningId = entry.id;
        }
        // A task cancelled while queued is never called; one cancelled after this check has to
        // poll its flag.
        if (!entry.cancelled->load()) {
            TaskContext ctx;
            ctx.runId = entry.id;
            ctx.cancelled = entry.cancelled;
            ctx.validFrom = validFrom;
            entry.task(ctx);
        }
        entry.task = nullptr; // the task's own references go before the queue counts it done
        countTasks(-1);
        {
            std::lock_guard lock(mutex);
            runningFlag.reset();
            runningId = 0;
            if (queue.empty())
                idle.notify_all();
        }
    }
}

} // namespace vx
