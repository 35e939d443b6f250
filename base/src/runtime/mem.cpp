// Memory functions with a fault-injection seam, and the growable arrays.
#include "mem.h"
#include "rc.h"
#include "ownership_int.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

namespace {

std::atomic<long long> s_cFailAfter{-1};
std::atomic<long long> s_cInjected{0};

bool _InjectFailure()
{
    long long c = s_cFailAfter.load(std::memory_order_relaxed);
    while (c >= 0) {
        if (c == 0) {
            s_cInjected.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
        if (s_cFailAfter.compare_exchange_weak(c, c - 1, std::memory_order_relaxed))
            return false;
    }
    return false;
}

// Grows any of the three array forms by the one rule: exactly N entries for a
// first allocation; afterwards N plus the growth step, or half as much again
// as there is when that is more, so that an array filled a little at a time
// (a memory stream the XML writer appends to) is reallocated, and perhaps
// copied, a logarithmic number of times rather than once per step; new
// entries zeroed.
template <typename Count, typename Entry>
RC _Ensure(Count &cAllocated, UINT64 ctEntrySize, Count ctIncrement, Entry *&pEntries, UINT64 cWanted)
{
    UINT64 cAllocatedNow = static_cast<UINT64>(cAllocated);
    if (cAllocatedNow >= cWanted && pEntries != nullptr)
        return RC_SUCCESS;
    UINT64 cNew = cWanted;
    if (cAllocatedNow < cWanted && pEntries != nullptr) {
        const UINT64 cStep = static_cast<UINT64>(ctIncrement > 0 ? ctIncrement : GROWARRAY_DEFAULT_INCREMENT);
        // A need so large that the step would wrap around is refused, not
        // grown to a small block.
        if (cWanted > std::numeric_limits<UINT64>::max() - cStep)
            return RC_OUT_OF_MEMORY;
        cNew = cWanted + cStep;
        // The geometric part stops at what the count and the address space
        // can hold, so it never turns a need that fits into a failure.
        const UINT64 cLimit = ctEntrySize == 0 ? 0
                                               : std::min<UINT64>(std::numeric_limits<Count>::max(),
                                                                  std::numeric_limits<size_t>::max() / ctEntrySize);
        if (cAllocatedNow <= cLimit) {
            const UINT64 cGeometric =
                cAllocatedNow / 2 > cLimit - cAllocatedNow ? cLimit : cAllocatedNow + cAllocatedNow / 2;
            cNew = std::max(cNew, cGeometric);
        }
    }
    if (cNew > static_cast<UINT64>(std::numeric_limits<Count>::max()) || ctEntrySize == 0 ||
        cNew > std::numeric_limits<size_t>::max() / ctEntrySize)
        return RC_OUT_OF_MEMORY;
    void *pv = pEntries == nullptr ? Alloc(cNew * ctEntrySize) : Realloc(pEntries, cNew * ctEntrySize);
    if (pv == nullptr)
        return RC_OUT_OF_MEMORY;
    UINT64 cOld = pEntries == nullptr ? 0 : cAllocatedNow;
    if (cNew > cOld)
        std::memset(static_cast<BYTE *>(pv) + cOld * ctEntrySize, 0, (cNew - cOld) * ctEntrySize);
    pEntries = static_cast<Entry *>(pv);
    cAllocated = static_cast<Count>(cNew);
    return RC_SUCCESS;
}

} // namespace

namespace vx {

namespace {

constexpr size_t kPage = 4096;
// Blocks from this size on start on a huge-page boundary.
constexpr size_t kHugeFrom = kHugePage;

size_t _PageRound(size_t cb) { return (cb + kPage - 1) & ~(kPage - 1); }

// cbMap bytes of address space reserved on a huge-page boundary (when it
// is that big); NULL when the system refuses.
void *_Reserve(size_t cbMap, int prot)
{
    if (cbMap < kHugeFrom) {
        void *pv = mmap(nullptr, cbMap, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return pv == MAP_FAILED ? nullptr : pv;
    }
    void *pv = mmap(nullptr, cbMap + kHugePage, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pv == MAP_FAILED)
        return nullptr;
    uintptr_t base = reinterpret_cast<uintptr_t>(pv);
    uintptr_t aligned = (base + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > base)
        munmap(pv, aligned - base);
    uintptr_t end = base + cbMap + kHugePage;
    if (end > aligned + cbMap)
        munmap(reinterpret_cast<void *>(aligned + cbMap), end - (aligned + cbMap));
    return reinterpret_cast<void *>(aligned);
}

void _AdviseHuge(void *pv, size_t cbMap)
{
    if (cbMap >= kHugeFrom)
        (void)madvise(pv, cbMap, MADV_HUGEPAGE);
}

} // namespace

void *AllocPages(size_t cb)
{
    if (cb == 0 || cb > SIZE_MAX - kHugePage || _InjectFailure())
        return nullptr;
    size_t cbMap = _PageRound(cb);
    void *pv = _Reserve(cbMap, PROT_READ | PROT_WRITE);
    if (pv != nullptr)
        _AdviseHuge(pv, cbMap);
    return pv;
}

void *ReallocPages(void *pv, size_t cbOld, size_t cbNew)
{
    if (pv == nullptr)
        return AllocPages(cbNew);
    if (cbNew == 0 || cbNew > SIZE_MAX - kHugePage || _InjectFailure())
        return nullptr;
    size_t cbOldMap = _PageRound(cbOld), cbNewMap = _PageRound(cbNew);
    if (cbNewMap == cbOldMap)
        return pv;
    if (cbNewMap < cbOldMap) {
        munmap(static_cast<char *>(pv) + cbNewMap, cbOldMap - cbNewMap);
        return pv;
    }
    // The pages move to a place of the new size that starts on a huge-page
    // boundary; the kernel moves whole huge pages as they are.
    void *pTarget = _Reserve(cbNewMap, PROT_NONE);
    if (pTarget == nullptr)
        return nullptr;
    void *pMoved = mremap(pv, cbOldMap, cbNewMap, MREMAP_MAYMOVE | MREMAP_FIXED, pTarget);
    if (pMoved == MAP_FAILED) {
        munmap(pTarget, cbNewMap);
        return nullptr;
    }
    _AdviseHuge(pMoved, cbNewMap);
    return pMoved;
}

void FreePages(void *pv, size_t cb)
{
    if (pv != nullptr && cb != 0)
        munmap(pv, _PageRound(cb));
}

// ---- Recycled blocks ---------------------------------------------------------------------------
//
// A store of page-mapped blocks given back, newest last.  Its blocks are
// marked free for the kernel (MADV_FREE): until memory runs short they keep
// their pages, and the next writer of the block takes them over without a
// fault, where a fresh block would have every page faulted in and cleared
// again (on a virtual machine whose host took the freed pages back, the
// host's own fault as well).  Under memory pressure the kernel takes the
// pages, and the block's next writer gets fresh ones as from mmap.

namespace {

constexpr size_t kMaxRecycled = 4096;

struct RECYCLED_BLOCK {
    void *pv;
    size_t cbMap;
};

std::mutex s_recycleLock;
RECYCLED_BLOCK s_aRecycled[kMaxRecycled];
size_t s_cRecycled = 0;
size_t s_cbRecycled = 0;

// A quarter of the machine's memory.
size_t _RecycleLimit()
{
    static const size_t s_cbLimit = [] {
        const long cPages = sysconf(_SC_PHYS_PAGES), cbPage = sysconf(_SC_PAGESIZE);
        return cPages > 0 && cbPage > 0 ? static_cast<size_t>(cPages) / 4 * static_cast<size_t>(cbPage) : size_t{0};
    }();
    return s_cbLimit;
}

// Takes the oldest block out of the store (the lock held); the caller unmaps it.
RECYCLED_BLOCK _TakeOldest()
{
    RECYCLED_BLOCK b = s_aRecycled[0];
    std::memmove(&s_aRecycled[0], &s_aRecycled[1], (s_cRecycled - 1) * sizeof(RECYCLED_BLOCK));
    --s_cRecycled;
    s_cbRecycled -= b.cbMap;
    return b;
}

} // namespace

void *AllocRecycledPages(size_t cb)
{
    if (cb == 0 || cb > SIZE_MAX - kHugePage)
        return nullptr;
    const size_t cbMap = _PageRound(cb);
    {
        std::lock_guard<std::mutex> lock(s_recycleLock);
        for (size_t i = s_cRecycled; i-- > 0;) {
            if (s_aRecycled[i].cbMap != cbMap)
                continue;
            if (_InjectFailure())
                return nullptr;
            void *pv = s_aRecycled[i].pv;
            std::memmove(&s_aRecycled[i], &s_aRecycled[i + 1], (s_cRecycled - i - 1) * sizeof(RECYCLED_BLOCK));
            --s_cRecycled;
            s_cbRecycled -= cbMap;
            return pv;
        }
    }
    return AllocPages(cb);
}

void RecyclePages(void *pv, size_t cb)
{
    if (pv == nullptr || cb == 0)
        return;
    const size_t cbMap = _PageRound(cb);
    if (cbMap > _RecycleLimit()) {
        munmap(pv, cbMap);
        return;
    }
    (void)madvise(pv, cbMap, MADV_FREE);
    RECYCLED_BLOCK aGone[8];
    size_t cGone = 0;
    {
        std::lock_guard<std::mutex> lock(s_recycleLock);
        // The oldest blocks make room; few go at a time, the rest when the
        // next block comes back.
        while ((s_cRecycled == kMaxRecycled || s_cbRecycled + cbMap > _RecycleLimit()) && s_cRecycled > 0 &&
               cGone < 8)
            aGone[cGone++] = _TakeOldest();
        if (s_cRecycled < kMaxRecycled && s_cbRecycled + cbMap <= _RecycleLimit()) {
            s_aRecycled[s_cRecycled++] = RECYCLED_BLOCK{pv, cbMap};
            s_cbRecycled += cbMap;
            pv = nullptr;
        }
    }
    for (size_t i = 0; i < cGone; ++i)
        munmap(aGone[i].pv, aGone[i].cbMap);
    if (pv != nullptr)
        munmap(pv, cbMap);
}

void ReleaseRecycledPages()
{
    for (;;) {
        RECYCLED_BLOCK b;
        {
            std::lock_guard<std::mutex> lock(s_recycleLock);
            if (s_cRecycled == 0)
                return;
            b = s_aRecycled[--s_cRecycled];
            s_cbRecycled -= b.cbMap;
        }
        munmap(b.pv, b.cbMap);
    }
}

size_t QueryRecycledPages()
{
    std::lock_guard<std::mutex> lock(s_recycleLock);
    return s_cbRecycled;
}

void PrefaultBlock(void *pv, size_t cb)
{
    if (pv == nullptr || cb == 0)
        return;
    // The pages that hold the block's bytes are mapped, so the range rounded
    // out to whole pages is too; populating them writes nothing.
    const uintptr_t start = reinterpret_cast<uintptr_t>(pv) & ~uintptr_t{kPage - 1};
    const uintptr_t end = (reinterpret_cast<uintptr_t>(pv) + cb + kPage - 1) & ~uintptr_t{kPage - 1};
    if (madvise(reinterpret_cast<void *>(start), end - start, MADV_POPULATE_WRITE) == 0)
        return;
    // Kernels before 5.14 do not know the advice: a write on each page
    // faults them in one after the other, still all at once.
    const uintptr_t last = reinterpret_cast<uintptr_t>(pv) + cb;
    for (uintptr_t p = reinterpret_cast<uintptr_t>(pv); p < last; p = (p | (kPage - 1)) + 1) {
        volatile BYTE *pByte = reinterpret_cast<volatile BYTE *>(p);
        *pByte = *pByte;
    }
}

// ---- Faulting blocks in ahead of their writer ------------------------------------------------
//
// One thread of the process, started with the first block handed to it,
// takes blocks from a short queue in turn and has the kernel make their
// pages present (MADV_POPULATE_WRITE).  It never writes a byte itself, so
// the block's owner may write into it at any time; only unmapping or
// recycling the block has to wait until the worker is done with it
// (PrefaultSettle).  Kernels that do not know the advice get nothing done
// here: a write of the worker's own would race the owner's writes.

namespace {

constexpr size_t kPrefaultQueue = 8;

struct PREFAULT_ITEM {
    void *pv;
    size_t cb;
};

struct PREFAULT_WORKER {
    std::mutex lock;
    std::condition_variable cvWork;
    std::condition_variable cvDone;
    PREFAULT_ITEM aQueue[kPrefaultQueue] = {};
    size_t cQueued = 0;
    void *pBusy = nullptr; // the block the worker populates now
    bool bStarted = false;
    bool bFailed = false; // no thread, or a kernel without the advice
};

// Blocks queued or being populated: a settle with none pending takes no lock.
std::atomic<size_t> s_cPrefaultPending{0};
std::atomic<size_t> s_cPrefaultHanded{0};
std::atomic<size_t> s_cPrefaulted{0};

// Never destroyed: the detached worker may wait on it while the process exits.
PREFAULT_WORKER *&_PrefaultWorkerSlot()
{
    static PREFAULT_WORKER *s_pWorker = new PREFAULT_WORKER;
    return s_pWorker;
}
PREFAULT_WORKER &_PrefaultWorker() { return *_PrefaultWorkerSlot(); }

void *_PrefaultWorkerMain(void *)
{
    PREFAULT_WORKER &w = _PrefaultWorker();
    std::unique_lock<std::mutex> lock(w.lock);
    for (;;) {
        w.cvWork.wait(lock, [&] { return w.cQueued != 0; });
        const PREFAULT_ITEM item = w.aQueue[0];
        std::memmove(&w.aQueue[0], &w.aQueue[1], (w.cQueued - 1) * sizeof(PREFAULT_ITEM));
        --w.cQueued;
        w.pBusy = item.pv;
        lock.unlock();
        const bool bDone = madvise(item.pv, item.cb, MADV_POPULATE_WRITE) == 0;
        const int error = bDone ? 0 : errno;
        lock.lock();
        if (error == EINVAL)
            w.bFailed = true;
        if (bDone)
            s_cPrefaulted.fetch_add(1, std::memory_order_relaxed);
        w.pBusy = nullptr;
        s_cPrefaultPending.fetch_sub(1, std::memory_order_release);
        w.cvDone.notify_all();
    }
}

// A child of fork has no worker: it gets a state of its own, with an empty
// queue, and starts its own worker when it hands a block over.  The lock is
// held across the fork, so that the worker is not amid a change of it.
void _PrefaultBeforeFork() { _PrefaultWorker().lock.lock(); }
void _PrefaultAfterForkInParent() { _PrefaultWorker().lock.unlock(); }
void _PrefaultAfterForkInChild()
{
    s_cPrefaultPending.store(0, std::memory_order_relaxed);
    if (auto *pFresh = new (std::nothrow) PREFAULT_WORKER) {
        // The parent's copy (its lock held, its waits of threads that are
        // not here) is left as it is.
        _PrefaultWorkerSlot() = pFresh;
        return;
    }
    PREFAULT_WORKER &w = _PrefaultWorker();
    w.cQueued = 0;
    w.pBusy = nullptr;
    w.bFailed = true; // its wait state may name the parent's worker
    w.lock.unlock();
}

} // namespace

bool PrefaultBlockAhead(void *pv, size_t cb)
{
    if (pv == nullptr || cb == 0 || (reinterpret_cast<uintptr_t>(pv) & (kPage - 1)) != 0)
        return false;
    PREFAULT_WORKER &w = _PrefaultWorker();
    std::lock_guard<std::mutex> lock(w.lock);
    if (w.bFailed || w.cQueued == kPrefaultQueue)
        return false;
    if (!w.bStarted) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, _PrefaultWorkerMain, nullptr) != 0) {
            w.bFailed = true;
            return false;
        }
        (void)pthread_setname_np(thread, "vx-prefault");
        (void)pthread_detach(thread);
        static const bool s_bForkHandled =
            pthread_atfork(_PrefaultBeforeFork, _PrefaultAfterForkInParent, _PrefaultAfterForkInChild) == 0;
        (void)s_bForkHandled;
        w.bStarted = true;
    }
    w.aQueue[w.cQueued++] = PREFAULT_ITEM{pv, _PageRound(cb)};
    s_cPrefaultPending.fetch_add(1, std::memory_order_relaxed);
    s_cPrefaultHanded.fetch_add(1, std::memory_order_relaxed);
    w.cvWork.notify_one();
    return true;
}

void PrefaultSettle(void *pv)
{
    if (pv == nullptr || s_cPrefaultPending.load(std::memory_order_acquire) == 0)
        return;
    PREFAULT_WORKER &w = _PrefaultWorker();
    std::unique_lock<std::mutex> lock(w.lock);
    for (size_t i = 0; i < w.cQueued; ++i) {
        if (w.aQueue[i].pv != pv)
            continue;
        std::memmove(&w.aQueue[i], &w.aQueue[i + 1], (w.cQueued - i - 1) * sizeof(PREFAULT_ITEM));
        --w.cQueued;
        s_cPrefaultPending.fetch_sub(1, std::memory_order_relaxed);
        return;
    }
    w.cvDone.wait(lock, [&] { return w.pBusy != pv; });
}

void PrefaultWaitFor(void *pv)
{
    if (pv == nullptr || s_cPrefaultPending.load(std::memory_order_acquire) == 0)
        return;
    PREFAULT_WORKER &w = _PrefaultWorker();
    std::unique_lock<std::mutex> lock(w.lock);
    w.cvDone.wait(lock, [&] {
        for (size_t i = 0; i < w.cQueued; ++i) {
            if (w.aQueue[i].pv == pv)
                return false;
        }
        return w.pBusy != pv;
    });
}

bool QueryPrefaultWorker(size_t *pcHanded, size_t *pcPrefaulted)
{
    if (pcHanded != nullptr)
        *pcHanded = s_cPrefaultHanded.load(std::memory_order_relaxed);
    if (pcPrefaulted != nullptr)
        *pcPrefaulted = s_cPrefaulted.load(std::memory_order_relaxed);
    PREFAULT_WORKER &w = _PrefaultWorker();
    std::lock_guard<std::mutex> lock(w.lock);
    return w.bStarted;
}

} // namespace vx

extern "C" {

void *Alloc(size_t cb)
{
    if (cb == 0 || _InjectFailure())
        return nullptr;
    return std::malloc(cb);
}

void *CAlloc(size_t cb)
{
    if (cb == 0 || _InjectFailure())
        return nullptr;
    return std::calloc(1, cb);
}

void *Realloc(void *pv, size_t cb)
{
    if (_InjectFailure())
        return nullptr;
    return std::realloc(pv, cb);
}

void Free(void *pv)
{
    std::free(pv);
}

RC FreeCallback(void *pv)
{
    std::free(pv);
    return RC_SUCCESS;
}

void MemorySetFailAfter(long long n)
{
    s_cFailAfter.store(n < 0 ? -1 : n, std::memory_order_relaxed);
    s_cInjected.store(0, std::memory_order_relaxed);
}

long long MemoryQueryInjectedFailures(void)
{
    return s_cInjected.load(std::memory_order_relaxed);
}

int RgbColorCompare(const RGB_COLOR *pFirst, const RGB_COLOR *pSecond)
{
    const float afFirst[] = {pFirst->red, pFirst->green, pFirst->blue};
    const float afSecond[] = {pSecond->red, pSecond->green, pSecond->blue};
    for (int i = 0; i < 3; ++i) {
        if (afFirst[i] == afSecond[i])
            continue;
        return afFirst[i] > afSecond[i] ? 1 : -1;
    }
    return 0;
}

int ComparePointersCallback(const void *pFirst, const void *pSecond)
{
    uintptr_t first = reinterpret_cast<uintptr_t>(pFirst);
    uintptr_t second = reinterpret_cast<uintptr_t>(pSecond);
    return first < second ? -1 : (first > second ? 1 : 0);
}

void GrowArrayInit(GROWARRAY *pArray, UINT64 ctEntrySize, int32_t ctIncrement, FNDESTROYENTRY pfDestroy)
{
    pArray->cUsedEntries = 0;
    pArray->cAllocatedEntries = 0;
    pArray->ctEntrySize = ctEntrySize;
    pArray->ctIncrement = ctIncrement > 0 ? ctIncrement : GROWARRAY_DEFAULT_INCREMENT;
    pArray->pEntries = nullptr;
    pArray->pfDestroy = pfDestroy;
}

RC GrowArrayEnsure(GROWARRAY *pArray, int32_t cEntries)
{
    if (cEntries < 0)
        return RC_OUT_OF_MEMORY;
    return _Ensure(pArray->cAllocatedEntries, pArray->ctEntrySize, pArray->ctIncrement, pArray->pEntries,
                   static_cast<UINT64>(cEntries));
}

void GrowArrayEmpty(GROWARRAY *pArray)
{
    pArray->cUsedEntries = 0;
}

RC GrowArrayClear(GROWARRAY *pArray, BOOL bWithContents)
{
    RC rcFirst = RC_SUCCESS;
    if (bWithContents && pArray->pfDestroy != nullptr) {
        for (int32_t i = 0; i < pArray->cUsedEntries; ++i) {
            RC rc = pArray->pfDestroy(GrowArrayEntry(pArray, i));
            if (rc != RC_SUCCESS && rcFirst == RC_SUCCESS)
                rcFirst = rc;
        }
    }
    Free(pArray->pEntries);
    pArray->pEntries = nullptr;
    pArray->cUsedEntries = 0;
    pArray->cAllocatedEntries = 0;
    return rcFirst;
}

void *GrowArrayEntry(const GROWARRAY *pArray, int32_t i)
{
    return static_cast<BYTE *>(pArray->pEntries) + static_cast<size_t>(i) * pArray->ctEntrySize;
}

void ByteBufferInit(BYTEBUFFER *pBuffer)
{
    pBuffer->cUsedEntries = 0;
    pBuffer->cAllocatedEntries = 0;
    pBuffer->ctEntrySize = 1;
    pBuffer->ctIncrement = GROWARRAY_DEFAULT_INCREMENT;
    pBuffer->pEntries = nullptr;
    pBuffer->pfDestroy = nullptr;
}

RC ByteBufferEnsure(BYTEBUFFER *pBuffer, UINT64 cEntries)
{
    return _Ensure(pBuffer->cAllocatedEntries, pBuffer->ctEntrySize, pBuffer->ctIncrement, pBuffer->pEntries, cEntries);
}

void ByteBufferClear(BYTEBUFFER *pBuffer)
{
    Free(pBuffer->pEntries);
    pBuffer->pEntries = nullptr;
    pBuffer->cUsedEntries = 0;
    pBuffer->cAllocatedEntries = 0;
}

void UnicodeBufferInit(UNICODEBUFFER *pBuffer)
{
    pBuffer->cUsedEntries = 0;
    pBuffer->cAllocatedEntries = 0;
    pBuffer->ctEntrySize = 2;
    pBuffer->ctIncrement = GROWARRAY_DEFAULT_INCREMENT;
    pBuffer->pEntries = nullptr;
    pBuffer->pfDestroy = nullptr;
}

RC UnicodeBufferEnsure(UNICODEBUFFER *pBuffer, int32_t cEntries)
{
    if (cEntries < 0)
        return RC_OUT_OF_MEMORY;
    return _Ensure(pBuffer->cAllocatedEntries, pBuffer->ctEntrySize, pBuffer->ctIncrement, pBuffer->pEntries,
                   static_cast<UINT64>(cEntries));
}

void UnicodeBufferClear(UNICODEBUFFER *pBuffer)
{
    Free(pBuffer->pEntries);
    pBuffer->pEntries = nullptr;
    pBuffer->cUsedEntries = 0;
    pBuffer->cAllocatedEntries = 0;
}

} // extern "C"
