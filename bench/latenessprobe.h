// The lateness of a 5 ms timer on the main thread, the measure of how
// well the window's thread keeps painting while work runs elsewhere.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace vxbench {

// Lateness of a 5 ms timer: each interval beyond 5 ms, in milliseconds.
class LatenessProbe {
public:
    LatenessProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last >= 0)
                m_late.push_back(std::max(0.0, double(now - m_last) / 1e6 - 5.0));
            m_last = now;
        });
    }
    void start()
    {
        m_late.clear();
        m_last = -1;
        m_clock.start();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    double p99() const
    {
        if (m_late.empty())
            return 0;
        std::vector<double> v = m_late;
        const size_t at = std::min(v.size() - 1, size_t(double(v.size()) * 0.99));
        std::nth_element(v.begin(), v.begin() + qsizetype(at), v.end());
        return v[at];
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    std::vector<double> m_late;
};

// Runs the event loop until `done` holds.  Between events the thread sleeps,
// as the program's own loop does: a loop that polls would keep a core busy
// and take it from the worker being waited for.  A 5 ms timer looks at
// `done` even when nothing is posted.
template <class Done>
void waitUntil(Done done)
{
    QTimer look;
    look.start(5);
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Runs the event loop for msecs, sleeping between events.
inline void idle(int msecs)
{
    QElapsedTimer t;
    t.start();
    waitUntil([&t, msecs] { return t.elapsed() >= msecs; });
}

// Runs the event loop for msecs.
inline void spin(int msecs)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < msecs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace vxbench
