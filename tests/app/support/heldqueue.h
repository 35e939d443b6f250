#pragma once
// Holds a task queue busy with one task of the test's until released (or
// until the holder goes): whatever the program queues behind it waits, so
// a test sees that work was handed to the queue and not done in place.
#include "platform/serialtaskqueue.h"

#include <QThread>

#include <atomic>
#include <memory>

namespace vx::test {

class HeldQueue {
public:
    explicit HeldQueue(SerialTaskQueue &queue) : m_released(std::make_shared<std::atomic_bool>(false))
    {
        queue.enqueue([released = m_released](const TaskContext &) {
            while (!released->load())
                QThread::msleep(1);
        });
    }
    ~HeldQueue() { release(); }
    HeldQueue(const HeldQueue &) = delete;
    HeldQueue &operator=(const HeldQueue &) = delete;

    void release() { m_released->store(true); }

private:
    std::shared_ptr<std::atomic_bool> m_released;
};

} // namespace vx::test
