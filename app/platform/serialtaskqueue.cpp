#include "platform/serialtaskqueue.h"

#include <QMetaObject>

#include <pthread.h>

namespace vx {

void TaskContext::postToMain(QObject *context, std::function<void()> fn) const
{
    QPointer<QObject> guard(context);
    auto flag = cancelled;
    auto alive = queueAlive;
    auto *q = queue;
    const quint64 id = runId;
    QMetaObject::invokeMethod(
        context,
        [guard, flag, alive, q, id, fn = std::move(fn)] {
            if (!guard || (flag && flag->load()))
                return;
            if (auto a = alive.lock(); a && q->isStale(id))
                return;
            fn();
        },
        Qt::QueuedConnection);
}

SerialTaskQueue::SerialTaskQueue(QString name) : m_name(std::move(name))
{
    auto start = [](void *self) -> void * {
        static_cast<SerialTaskQueue *>(self)->run();
        return nullptr;
    };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kStackSize);
    m_threadStarted = pthread_create(&m_thread, &attr, start, this) == 0;
    pthread_attr_destroy(&attr);
    // Refused the large stack (a tight address-space limit): the default
    // stack still runs ordinary tasks.
    if (!m_threadStarted)
        m_threadStarted = pthread_create(&m_thread, nullptr, start, this) == 0;
    if (!m_threadStarted)
        qFatal("SerialTaskQueue: cannot start the worker thread of %s", qPrintable(m_name));
}

SerialTaskQueue::~SerialTaskQueue()
{
    cancelAll();
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_threadStarted)
        pthread_join(m_thread, nullptr);
}

quint64 SerialTaskQueue::enqueue(Task task)
{
    std::lock_guard lock(m_mutex);
    const quint64 id = ++m_lastId;
    m_queue.push_back(Entry{id, std::move(task), std::make_shared<std::atomic_bool>(false)});
    m_wake.notify_one();
    return id;
}

void SerialTaskQueue::cancel(quint64 runId)
{
    std::lock_guard lock(m_mutex);
    if (m_runningId == runId && m_runningFlag)
        m_runningFlag->store(true);
    for (Entry &e : m_queue)
        if (e.id == runId)
            e.cancelled->store(true);
}

void SerialTaskQueue::cancelAll()
{
    std::lock_guard lock(m_mutex);
    if (m_runningFlag)
        m_runningFlag->store(true);
    for (Entry &e : m_queue)
        e.cancelled->store(true);
    m_validFrom.store(m_lastId + 1);
}

bool SerialTaskQueue::isStale(quint64 runId) const
{
    return runId < m_validFrom.load();
}

int SerialTaskQueue::pendingCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_queue.size()) + (m_runningFlag ? 1 : 0);
}

bool SerialTaskQueue::waitUntilEmpty(int msecs)
{
    std::unique_lock lock(m_mutex);
    auto empty = [this] { return m_queue.empty() && !m_runningFlag; };
    if (msecs < 0) {
        m_idle.wait(lock, empty);
        return true;
    }
    return m_idle.wait_for(lock, std::chrono::milliseconds(msecs), empty);
}

void SerialTaskQueue::run()
{
    pthread_setname_np(pthread_self(), m_name.left(15).toUtf8().constData());
    for (;;) {
        Entry entry;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_queue.empty())
                return; // stopping with nothing left
            entry = std::move(m_queue.front());
            m_queue.pop_front();
            m_runningFlag = entry.cancelled;
            m_runningId = entry.id;
        }
        if (!entry.cancelled->load()) {
            TaskContext ctx;
            ctx.runId = entry.id;
            ctx.cancelled = entry.cancelled;
            ctx.queueAlive = m_alive;
            ctx.queue = this;
            entry.task(ctx);
        }
        {
            std::lock_guard lock(m_mutex);
            m_runningFlag.reset();
            m_runningId = 0;
            if (m_queue.empty())
                m_idle.notify_all();
        }
    }
}

} // namespace vx
