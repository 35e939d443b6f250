// ArrayLock: the reader/writer lock of a byte array, made for many short
// reads on other threads and edits now and then.
//
// A shared counter costs every read two locked instructions, and on x86 each
// is a full barrier: the cache misses of consecutive reads can then no
// longer overlap, which makes short random reads several times slower.  So
// the lock has two modes:
// - slow: readers add themselves to an atomic counter that an edit waits to
//   drain (the counter's top bit turns new readers away meanwhile);
// - fast: readers only announce themselves with a plain store in their
//   thread's slot of a process-wide table and check the mode; no locked
//   instruction.  An edit first switches the lock to slow, then issues
//   membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED), which runs a full barrier
//   on every processor running one of our threads, so every announcement
//   made before the switch is visible and every reader that comes later
//   sees the slow mode; it then waits until no slot announces this lock and
//   proceeds as in slow mode.
// The lock starts slow and stays slow while edits keep coming (an edit in
// slow mode makes no system call); once enough reads have gone by without an
// edit, a reader turns it fast.  Without membarrier (old kernel, seccomp) it
// never turns fast.  Under ThreadSanitizer, which cannot see the ordering
// that membarrier gives, it is always slow.
//
// A thread may take the shared side again while it holds it (the inner hold
// only counts), also in slow mode with an edit waiting, and may hold up to
// kMaxHeld locks at once; a further lock is held correctly but does not
// nest.  A thread that ends while it holds shared locks gives them back.
// The exclusive side does not nest, and a thread must not take it while it
// holds the shared side of the same lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <shared_mutex>

#include "sanitizers.h"

// VX_ARRAYLOCK_PLAIN (the CMake option of that name) swaps all of this for a
// plain std::shared_mutex: slower, but a lock that ThreadSanitizer and the
// other checking tools understand completely, so the byte array's own
// locking can be checked apart from this lock's.  It does not give back the
// holds of a thread that ends while holding the shared side.
#ifndef VX_ARRAYLOCK_PLAIN
#define VX_ARRAYLOCK_PLAIN 0
#endif
#if VX_ARRAYLOCK_PLAIN
#define VX_ARRAYLOCK_FAST 0
#elif VX_UNDER_TSAN
#define VX_ARRAYLOCK_FAST 0
#else
#define VX_ARRAYLOCK_FAST 1
#endif

namespace vx {

class ArrayLock;

namespace arraylock {

// Locks one thread notes at once, beyond the one it takes the quick way.
constexpr int kMaxHeld = 7;

// A hold noted in a thread's slot.
struct Held {
    const ArrayLock *pLock = nullptr;
    uint32_t cDepth = 0;
    bool bFast = false;
};

// aAnnounced[0] of a thread that must not take the quick way now (it holds
// noted locks, or has no slot in the table); no lock lies at this address.
constexpr uintptr_t kNoQuickHold = 2;

// One thread's shared holds.  The first cache line and quickRead are what
// edits look at; the rest belongs to the thread alone.
//
// aAnnounced[0] is 0 when the thread holds nothing, and then the thread
// takes a lock the quick way, with one store there and one to take it back:
// the lock itself for a fast hold, the lock with its lowest bit set for a
// hold of the counter (which edits do not look for).  Anything else
// (nesting, several locks) is noted in aHeld, whose entry k goes with
// aAnnounced[k + 1], while aAnnounced[0] keeps the quick way shut.
struct alignas(64) ReaderSlot {
    constexpr ReaderSlot() = default;
    constexpr explicit ReaderSlot(uintptr_t first) : aAnnounced{first} {}

    std::atomic<uintptr_t> aAnnounced[kMaxHeld + 1] = {};
    // The hold of a short read (TryLockSharedQuick), the lock itself or 0:
    // a place of its own, since such a hold never nests (the read calls
    // nothing while it holds it), so the read need not first see whether
    // the place is free, and the thread may hold other locks meanwhile.
    std::atomic<uintptr_t> quickRead{0};
    uint32_t cNoted = 0; // entries of aHeld in use
    bool bInTable = false;
    Held aHeld[kMaxHeld] = {};
    std::atomic<bool> bTaken{false};
};

// The calling thread's slot: a shared one that sends every read the slow
// way until the thread's first read.
extern constinit thread_local ReaderSlot *t_pReader __attribute__((tls_model("initial-exec")));

// quickRead of the calling thread's slot in the table, NULL while the thread
// has none (before its first read, without a free slot, once it ended).
// The core is linked into programs, never into a shared object, so the
// variable lies at a fixed distance from the thread pointer and is read with
// one instruction.
extern constinit thread_local std::atomic<uintptr_t> *t_pQuickRead __attribute__((tls_model("local-exec")));

} // namespace arraylock

#if VX_ARRAYLOCK_PLAIN

class ArrayLock {
public:
    ArrayLock() = default;
    ArrayLock(const ArrayLock &) = delete;
    ArrayLock &operator=(const ArrayLock &) = delete;

    // There is no quick way: every read takes the mutex.
    std::atomic<uintptr_t> *TryLockSharedQuick() { return nullptr; }
    static void UnlockSharedQuick(std::atomic<uintptr_t> *) {}

    void lock_shared() { m_mutex.lock_shared(); }
    void unlock_shared() { m_mutex.unlock_shared(); }
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }

    bool IsFast() const { return false; }
    static constexpr uint32_t kSlowReadsBeforeFast = 4096;

private:
    std::shared_mutex m_mutex;
};

#else

class ArrayLock {
public:
    ArrayLock() = default;
    ArrayLock(const ArrayLock &) = delete;
    ArrayLock &operator=(const ArrayLock &) = delete;

    // Takes the shared side the quickest way, for a short read, which works
    // while the lock is fast: the thread's quickRead when taken (give it back
    // with UnlockSharedQuick), NULL with nothing taken.  The caller must not
    // take this lock or any other before it gives the hold back.
    std::atomic<uintptr_t> *TryLockSharedQuick()
    {
#if VX_ARRAYLOCK_FAST
        std::atomic<uintptr_t> *p = arraylock::t_pQuickRead;
        if (p != nullptr) {
            p->store(_Self(), std::memory_order_relaxed);
            // The announcement must not sink below the mode check (the
            // processor may still delay it: that is what membarrier is for).
            std::atomic_signal_fence(std::memory_order_seq_cst);
            if (m_bFast.load(std::memory_order_acquire))
                return p;
            p->store(0, std::memory_order_relaxed);
        }
#endif
        return nullptr;
    }
    static void UnlockSharedQuick(std::atomic<uintptr_t> *p) { p->store(0, std::memory_order_release); }

    void lock_shared()
    {
        arraylock::ReaderSlot *p = arraylock::t_pReader;
        if (p->aAnnounced[0].load(std::memory_order_relaxed) == 0) {
#if VX_ARRAYLOCK_FAST
            p->aAnnounced[0].store(_Self(), std::memory_order_relaxed);
            std::atomic_signal_fence(std::memory_order_seq_cst);
            if (m_bFast.load(std::memory_order_acquire))
                return;
#endif
            if (_CounterTryLockShared()) {
                p->aAnnounced[0].store(_Self() | 1, std::memory_order_relaxed);
                _CountSlowRead();
                return;
            }
            p->aAnnounced[0].store(0, std::memory_order_relaxed);
        }
        _LockSharedSlow();
    }

    void unlock_shared()
    {
        arraylock::ReaderSlot *p = arraylock::t_pReader;
        const uintptr_t announced = p->aAnnounced[0].load(std::memory_order_relaxed);
        if (announced == _Self()) {
            p->aAnnounced[0].store(0, std::memory_order_release);
            return;
        }
        if (announced == (_Self() | 1)) {
            p->aAnnounced[0].store(0, std::memory_order_relaxed);
            _CounterUnlockShared();
            return;
        }
        _UnlockSharedSlow();
    }

    void lock();
    void unlock();

    // Whether readers currently take the lock without a locked instruction.
    bool IsFast() const { return m_bFast.load(std::memory_order_relaxed); }

    // Shared reads in slow mode, without an edit, after which a reader turns
    // the lock fast.
    static constexpr uint32_t kSlowReadsBeforeFast = 4096;

private:
    friend struct ThreadExit;

    uintptr_t _Self() const { return reinterpret_cast<uintptr_t>(this); }
    void _LockSharedSlow();
    void _UnlockSharedSlow();
    bool _CounterTryLockShared()
    {
        uint32_t s = m_state.fetch_add(1, std::memory_order_acquire);
        if ((s & kWriter) == 0)
            return true;
        _CounterStepBack();
        return false;
    }
    void _CounterStepBack();
    void _CounterLockShared();
    void _CounterUnlockShared()
    {
        uint32_t s = m_state.fetch_sub(1, std::memory_order_release);
        if (s == (kWriter | 1))
            m_state.notify_all();
    }
    // Under the counter's shared side.
    void _CountSlowRead()
    {
#if VX_ARRAYLOCK_FAST
        uint32_t cReads = m_cSlowReads.load(std::memory_order_relaxed) + 1;
        m_cSlowReads.store(cReads, std::memory_order_relaxed);
        if (cReads >= kSlowReadsBeforeFast)
            _MaybeTurnFast();
#endif
    }
    void _MaybeTurnFast();

    static constexpr uint32_t kWriter = 0x80000000u;
    // kWriter while an edit holds or wants the lock, plus the slow readers
    // inside.
    std::atomic<uint32_t> m_state{0};
    std::atomic<bool> m_bFast{false};
    // Slow reads since the last edit; an estimate (readers on several
    // threads may lose counts), written without read-modify-write.
    std::atomic<uint32_t> m_cSlowReads{0};
};

#endif // VX_ARRAYLOCK_PLAIN

// For tests: FALSE keeps every lock from turning fast from now on, as when
// membarrier is not available; TRUE allows it again.
void ArrayLockAllowFastMode(bool bAllow);
// For tests: whether locks may turn fast (this build, membarrier and
// ArrayLockAllowFastMode allow it).
bool ArrayLockFastModeAvailable();
// For tests: the slots of the table that threads hold now.
size_t ArrayLockSlotsTaken();

} // namespace vx
