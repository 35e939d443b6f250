#pragma once
// Holds a task queue busy with one task of the test's until released (or
// until the holder goes): whatever the program queues behind it waits, so
// a test sees that work was handed to the queue and not done in place.
// And holds the mapping runs themselves once started, on their worker.
#include "mapping/mappingsession.h"
#include "platform/serialtaskqueue.h"

#include <QDeadlineTimer>
#include <QThread>

#include <atomic>
#include <memory>

namespace vx::test {

class HeldQueue {
public:
    explicit HeldQueue(SerialTaskQueue &queue)
        : m_released(std::make_shared<std::atomic_bool>(false)), m_running(std::make_shared<std::atomic_bool>(false))
    {
        queue.enqueue([released = m_released, running = m_running](const TaskContext &) {
            running->store(true);
            while (!released->load())
                QThread::msleep(1);
        });
    }
    ~HeldQueue() { release(); }
    HeldQueue(const HeldQueue &) = delete;
    HeldQueue &operator=(const HeldQueue &) = delete;

    void release() { m_released->store(true); }
    // The queue's worker is in the test's task: a task queued or cancelled
    // from now on (a new mapping run cancels those before it) waits.
    bool holding() const { return m_running->load(); }

private:
    std::shared_ptr<std::atomic_bool> m_released;
    std::shared_ptr<std::atomic_bool> m_running;
};

// While one lives (and until released), every mapping run waits on its
// worker once started: the program shows it running, as it shows a run
// that lasts.  A run waits a minute at most, so that a failing test never
// hangs.
class HeldRuns {
public:
    HeldRuns()
    {
        held().store(true);
        mapping::MappingSession::setRunStartedHookForTesting(&hold);
    }
    ~HeldRuns()
    {
        release();
        mapping::MappingSession::setRunStartedHookForTesting(nullptr);
    }
    HeldRuns(const HeldRuns &) = delete;
    HeldRuns &operator=(const HeldRuns &) = delete;

    void release() { held().store(false); }

private:
    static std::atomic_bool &held()
    {
        static std::atomic_bool flag{false};
        return flag;
    }
    static void hold()
    {
        const QDeadlineTimer deadline(60000);
        while (held().load() && !deadline.hasExpired())
            QThread::msleep(1);
    }
};

} // namespace vx::test
