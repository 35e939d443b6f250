#pragma once
// A thread a test starts for work that may wait on the window's thread.
// At its end (or finish()) it answers the window's events until the work is
// done, up to a limit, then joins it, or leaves it behind when it is stuck:
// a failed check that returns early neither aborts the test (a joinable
// thread going) nor hangs it.

#include <QTest>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace vx::test {

class WorkerThread {
public:
    explicit WorkerThread(std::function<void()> work)
        : m_done(std::make_shared<std::atomic<bool>>(false)),
          m_thread([done = m_done, work = std::move(work)] {
              work();
              done->store(true);
          })
    {
    }
    ~WorkerThread() { finish(); }
    WorkerThread(const WorkerThread &) = delete;
    WorkerThread &operator=(const WorkerThread &) = delete;

    bool done() const { return m_done->load(); }
    // Whether the work ended within `msecs`.
    bool finish(int msecs = 60000)
    {
        if (!m_thread.joinable())
            return done();
        QTest::qWaitFor([this] { return done(); }, msecs);
        const bool ended = done();
        if (ended)
            m_thread.join();
        else
            m_thread.detach();
        return ended;
    }

private:
    std::shared_ptr<std::atomic<bool>> m_done;
    std::thread m_thread;
};

} // namespace vx::test
