// The byte array's reader/writer lock (see arraylock_int.h).
#include "arraylock_int.h"

#include "trace.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>
#if VX_ARRAYLOCK_FAST
#include <linux/membarrier.h>
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace vx {

namespace arraylock {

namespace {

// The slot of every thread before its first read.
constinit ReaderSlot g_unregistered{kNoQuickHold};

} // namespace

constinit thread_local ReaderSlot *t_pReader __attribute__((tls_model("initial-exec"))) = &g_unregistered;
constinit thread_local std::atomic<uintptr_t> *t_pQuickRead __attribute__((tls_model("local-exec"))) = nullptr;

} // namespace arraylock

#if !VX_ARRAYLOCK_PLAIN

using arraylock::Held;
using arraylock::kMaxHeld;
using arraylock::kNoQuickHold;
using arraylock::ReaderSlot;
using arraylock::t_pReader;

namespace {

// The bookkeeping of a thread without a slot of the table.
thread_local ReaderSlot t_own{kNoQuickHold};

std::atomic<bool> g_bFastAllowed{true};

#if VX_ARRAYLOCK_FAST

// Threads past this many at once read through the counter only.
constexpr size_t kSlots = 256;
ReaderSlot g_aSlots[kSlots];
// Slots below this have been used; edits look at these.
std::atomic<size_t> g_cSlotsUsed{0};

// Waits a little longer each time: spins first, since reads are short.
void _Backoff(int *pcRounds)
{
    int c = (*pcRounds)++;
    if (c < 64) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    } else if (c < 256) {
        sched_yield();
    } else {
        struct timespec ts{0, 50000};
        nanosleep(&ts, nullptr);
    }
}

long _Membarrier(int cmd)
{
#ifdef __NR_membarrier
    return syscall(__NR_membarrier, cmd, 0, 0);
#else
    (void)cmd;
    return -1;
#endif
}

// 0 not asked yet, 1 registered, -1 not available.
std::atomic<int> g_membarrier{0};

bool _MembarrierReady()
{
    if (!g_bFastAllowed.load(std::memory_order_relaxed))
        return false;
    int state = g_membarrier.load(std::memory_order_acquire);
    if (state == 0) {
        static std::mutex s_mutex;
        std::lock_guard<std::mutex> guard(s_mutex);
        state = g_membarrier.load(std::memory_order_relaxed);
        if (state == 0) {
            long mask = _Membarrier(MEMBARRIER_CMD_QUERY);
            state = mask >= 0 && (mask & MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0 &&
                            _Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0
                        ? 1
                        : -1;
            g_membarrier.store(state, std::memory_order_release);
        }
    }
    return state == 1;
}

// A full barrier on every processor that runs one of our threads.
void _BarrierOnEveryThread()
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (_Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0) {
        // Registered, so only a filter installed since can refuse it; going
        // on could free memory under a reader.
        TRACE_FATAL("membarrier failed after registration: errno %d", errno);
        std::abort();
    }
}

ReaderSlot *_ClaimSlot()
{
    for (size_t i = 0; i < kSlots; ++i) {
        ReaderSlot &slot = g_aSlots[i];
        if (slot.bTaken.load(std::memory_order_relaxed) || slot.bTaken.exchange(true, std::memory_order_acquire))
            continue;
        size_t cUsed = g_cSlotsUsed.load(std::memory_order_relaxed);
        while (cUsed < i + 1 && !g_cSlotsUsed.compare_exchange_weak(cUsed, i + 1, std::memory_order_release,
                                                                    std::memory_order_relaxed)) {
        }
        slot.bInTable = true;
        return &slot;
    }
    return nullptr;
}

#endif // VX_ARRAYLOCK_FAST

// A hold taken the quick way becomes entry 0 of aHeld, so that the thread
// can nest it or hold other locks.  Its announcement is copied to the
// entry's place before the quick one is taken back: an edit that looks at
// the places in order sees it in one or the other.
void _NoteQuickHold(ReaderSlot *p)
{
    const uintptr_t announced = p->aAnnounced[0].load(std::memory_order_relaxed);
    if (announced == 0 || announced == kNoQuickHold)
        return;
    p->aHeld[0] = Held{reinterpret_cast<const ArrayLock *>(announced & ~uintptr_t{1}), 1, (announced & 1) == 0};
    p->cNoted = 1;
    p->aAnnounced[1].store(announced, std::memory_order_relaxed);
    p->aAnnounced[0].store(kNoQuickHold, std::memory_order_release);
}

// After the last noted hold went: the quick way is open again.
void _ReopenQuickWay(ReaderSlot *p)
{
    if (p->cNoted == 0 && p->bInTable)
        p->aAnnounced[0].store(0, std::memory_order_relaxed);
}

// Sets the thread up on its first read.
ReaderSlot *_Reader();

} // namespace

// Gives back what a thread still holds when it ends, and its slot.
struct ThreadExit {
    bool bArmed = false;
    ~ThreadExit()
    {
        if (!bArmed)
            return;
        ReaderSlot *p = t_pReader;
        _NoteQuickHold(p);
        for (int k = 0; k < kMaxHeld; ++k) {
            Held &held = p->aHeld[k];
            if (held.pLock == nullptr)
                continue;
            ArrayLock *pLock = const_cast<ArrayLock *>(held.pLock);
            p->aAnnounced[k + 1].store(0, std::memory_order_release);
            if (!held.bFast)
                pLock->_CounterUnlockShared();
            held = Held{};
        }
        p->cNoted = 0;
        arraylock::t_pQuickRead = nullptr;
        if (p != &t_own) {
            p->bInTable = false;
            p->aAnnounced[0].store(kNoQuickHold, std::memory_order_relaxed);
            p->bTaken.store(false, std::memory_order_release);
        }
        // Reads from destructors that run after this one still work, through
        // the counter.
        t_pReader = &t_own;
    }
};

namespace {

thread_local ThreadExit t_exit;

ReaderSlot *_Reader()
{
    ReaderSlot *p = t_pReader;
    if (p != &arraylock::g_unregistered)
        return p;
    p = nullptr;
#if VX_ARRAYLOCK_FAST
    p = _ClaimSlot();
    if (p != nullptr) {
        p->aAnnounced[0].store(0, std::memory_order_relaxed);
        arraylock::t_pQuickRead = &p->quickRead;
    }
#endif
    if (p == nullptr)
        p = &t_own;
    t_pReader = p;
    t_exit.bArmed = true;
    return p;
}

} // namespace

void ArrayLock::_CounterStepBack()
{
    // An edit is on: step back, waking it when this was the last reader it
    // waited for.
    uint32_t s = m_state.fetch_sub(1, std::memory_order_relaxed) - 1;
    if (s == kWriter)
        m_state.notify_all();
}

void ArrayLock::_CounterLockShared()
{
    while (!_CounterTryLockShared()) {
        uint32_t s;
        while (((s = m_state.load(std::memory_order_relaxed)) & kWriter) != 0)
            m_state.wait(s, std::memory_order_relaxed);
    }
}

void ArrayLock::_MaybeTurnFast()
{
#if VX_ARRAYLOCK_FAST
    // Under the counter's shared side, so no edit is on and the next one sees
    // the switch when it takes the counter.
    if (!m_bFast.load(std::memory_order_relaxed) && _MembarrierReady())
        m_bFast.store(true, std::memory_order_release);
#endif
}

void ArrayLock::_LockSharedSlow()
{
    ReaderSlot *p = _Reader();
    _NoteQuickHold(p);
    int iFree = -1;
    for (int k = 0; k < kMaxHeld; ++k) {
        Held &held = p->aHeld[k];
        if (held.pLock == this) {
            // Held already: an edit cannot be on, and one that waits for this
            // thread must not be waited for in turn.
            ++held.cDepth;
            return;
        }
        if (held.pLock == nullptr && iFree < 0)
            iFree = k;
    }
    if (iFree < 0) {
        _CounterLockShared(); // not noted: does not nest
        _CountSlowRead();
        return;
    }
    // While anything is noted, the quick way stays shut.
    if (p->cNoted == 0 && p->bInTable)
        p->aAnnounced[0].store(kNoQuickHold, std::memory_order_relaxed);
    ++p->cNoted;
    [[maybe_unused]] std::atomic<uintptr_t> &announced = p->aAnnounced[iFree + 1]; // unused when never fast
#if VX_ARRAYLOCK_FAST
    if (p->bInTable) {
        announced.store(_Self(), std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (m_bFast.load(std::memory_order_acquire)) {
            p->aHeld[iFree] = Held{this, 1, true};
            return;
        }
        announced.store(0, std::memory_order_relaxed);
    }
#endif
    _CounterLockShared();
    p->aHeld[iFree] = Held{this, 1, false};
    _CountSlowRead();
}

void ArrayLock::_UnlockSharedSlow()
{
    ReaderSlot *p = t_pReader;
    _NoteQuickHold(p);
    for (int k = 0; k < kMaxHeld; ++k) {
        Held &held = p->aHeld[k];
        if (held.pLock != this)
            continue;
        if (--held.cDepth > 0)
            return;
        const bool bFast = held.bFast;
        held = Held{};
        --p->cNoted;
        p->aAnnounced[k + 1].store(0, std::memory_order_release);
        if (!bFast)
            _CounterUnlockShared();
        _ReopenQuickWay(p);
        return;
    }
    _CounterUnlockShared();
}

void ArrayLock::lock()
{
    uint32_t s = m_state.load(std::memory_order_relaxed);
    for (;;) {
        if ((s & kWriter) != 0) {
            m_state.wait(s, std::memory_order_relaxed);
            s = m_state.load(std::memory_order_relaxed);
        } else if (m_state.compare_exchange_weak(s, s | kWriter, std::memory_order_acquire,
                                                 std::memory_order_relaxed)) {
            break;
        }
    }
    while ((s = m_state.load(std::memory_order_acquire)) != kWriter)
        m_state.wait(s, std::memory_order_acquire);
#if VX_ARRAYLOCK_FAST
    // Only a reader holding the counter turns the lock fast, so the mode
    // stays as seen here until the unlock.
    if (m_bFast.load(std::memory_order_relaxed)) {
        m_bFast.store(false, std::memory_order_relaxed);
        _BarrierOnEveryThread();
        const size_t cSlots = g_cSlotsUsed.load(std::memory_order_acquire);
        for (size_t i = 0; i < cSlots; ++i) {
            for (int k = 0; k <= kMaxHeld; ++k) {
                int cRounds = 0;
                while (g_aSlots[i].aAnnounced[k].load(std::memory_order_acquire) == _Self())
                    _Backoff(&cRounds);
            }
            int cRounds = 0;
            while (g_aSlots[i].quickRead.load(std::memory_order_acquire) == _Self())
                _Backoff(&cRounds);
        }
    }
    m_cSlowReads.store(0, std::memory_order_relaxed);
#endif
}

void ArrayLock::unlock()
{
    m_state.fetch_and(~kWriter, std::memory_order_release);
    m_state.notify_all();
}

void ArrayLockAllowFastMode(bool bAllow)
{
    g_bFastAllowed.store(bAllow, std::memory_order_relaxed);
}

#else

void ArrayLockAllowFastMode(bool) {}

#endif // !VX_ARRAYLOCK_PLAIN

bool ArrayLockFastModeAvailable()
{
#if VX_ARRAYLOCK_FAST
    return _MembarrierReady();
#else
    return false;
#endif
}

size_t ArrayLockSlotsTaken()
{
    size_t cTaken = 0;
#if VX_ARRAYLOCK_FAST
    for (const ReaderSlot &slot : g_aSlots)
        cTaken += slot.bTaken.load(std::memory_order_acquire) ? 1 : 0;
#endif
    return cTaken;
}

} // namespace vx
