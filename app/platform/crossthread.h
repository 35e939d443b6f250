// Handing work from a worker thread to the thread of a QObject.
//
// postTo() queues a call on the receiver's thread; Qt drops it when the
// receiver is deleted first.  Under ThreadSanitizer the hand-over is
// announced to it: Qt's event queue locks with futexes it cannot see, so
// without the announcement everything a worker wrote before posting would be
// reported as a race when the receiver reads it.
//
// A worker that outlives its receiver posts through a PostBox: the owner
// closes the box before it goes, and a post after that is dropped.  The box
// is counted (shared_ptr), so the worker never holds a dangling receiver.
#pragma once

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <mutex>
#include <type_traits>
#include <utility>

#include "sanitizers.h"

#if VX_UNDER_TSAN
#define VX_TSAN_ANNOTATE 1
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
#endif

namespace vx {

namespace crossthread {
// The address the hand-overs synchronise on.
inline char handOver;

#ifdef VX_TSAN_ANNOTATE
// The queued call announced both ways: what the worker wrote before posting
// is seen by the receiver's thread, and what the call did there is seen by
// whichever thread destroys it last (Qt drops its last reference to a queued
// call on either thread, through counts it cannot see).
template <typename F>
struct AnnouncedCall {
    F fn;
    void operator()()
    {
        __tsan_acquire(&handOver);
        fn();
        __tsan_release(&handOver);
    }
    AnnouncedCall(F &&f) : fn(std::move(f)) {}
    // Qt moves the call into a queued object it allocates after postTo()
    // announced the hand-over: the copy it keeps is announced once made.
    AnnouncedCall(AnnouncedCall &&other) : fn(std::move(other.fn)) { __tsan_release(&handOver); }
    AnnouncedCall(const AnnouncedCall &other) : fn(other.fn) { __tsan_release(&handOver); }
    ~AnnouncedCall() { __tsan_acquire(&handOver); }
};
#endif
} // namespace crossthread

template <typename F>
void postTo(QObject *receiver, F &&fn)
{
#ifdef VX_TSAN_ANNOTATE
    __tsan_release(&crossthread::handOver);
    QMetaObject::invokeMethod(receiver, crossthread::AnnouncedCall<std::decay_t<F>>(std::decay_t<F>(std::forward<F>(fn))),
                              Qt::QueuedConnection);
#else
    QMetaObject::invokeMethod(receiver, std::forward<F>(fn), Qt::QueuedConnection);
#endif
}

class PostBox {
public:
    explicit PostBox(QObject *receiver) : m_receiver(receiver) {}
    // From now on posts are dropped (the owner's destructor calls it).
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_receiver = nullptr;
    }
    // Queues fn on the receiver's thread; false when the box is closed.
    bool post(std::function<void()> fn)
    {
        std::lock_guard lock(m_mutex);
        if (m_receiver == nullptr)
            return false;
        postTo(m_receiver, std::move(fn));
        return true;
    }

private:
    std::mutex m_mutex;
    QObject *m_receiver;
};

} // namespace vx
