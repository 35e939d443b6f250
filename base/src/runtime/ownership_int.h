// The core's own memory helpers beside the shared ownership vocabulary
// (ownership.h, which the script library and the program use too): blocks
// in huge pages, page-mapped arrays that grow, and PodVec, the growable
// array of plain entries behind the results tree and the indexes.  These
// stay inside the core: nothing above it lays out memory this way.
//
// Like the rest, every allocation goes through Alloc (or the page seam
// beside it), and a failure is a NULL or RC_OUT_OF_MEMORY.
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "base.h"
#include "ownership.h"

namespace vx {

// ---- Huge pages -------------------------------------------------------------------------------

constexpr size_t kHugePage = size_t{2} << 20;

// Marks the whole huge pages inside [pv, pv + cb) for huge pages.
inline void AdviseWholeHugePages(void *pv, size_t cb)
{
    if (pv == nullptr)
        return;
    uintptr_t start = (reinterpret_cast<uintptr_t>(pv) + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
    uintptr_t end = (reinterpret_cast<uintptr_t>(pv) + cb) & ~uintptr_t{kHugePage - 1};
    if (end > start)
        (void)madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
}

// Marks the whole huge pages inside a block of many megabytes for huge
// pages.  Such blocks (texts, indexes, record pools) are written once from
// front to back; in huge pages that costs a page fault per 2 MiB instead of
// per 4 KiB.  Smaller blocks are left alone: most of them would be the
// partial pages at their ends.
inline void AdviseHugePages(void *pv, size_t cb)
{
    if (cb >= 4 * kHugePage)
        AdviseWholeHugePages(pv, cb);
}

// A block of cb bytes from Alloc for memory that is read far more than it
// is written (read indexes, copy buffers): from half a huge page up it starts
// on a huge page and its whole huge pages are marked, so that its first use
// faults a few times rather than a thousand; smaller blocks start on a cache
// line.  *ppBlock receives what to give to Free; NULL when memory runs out.
inline void *AllocAlignedBlock(size_t cb, void **ppBlock)
{
    const size_t align = cb >= kHugePage / 2 ? kHugePage : 64;
    if (cb > SIZE_MAX - align)
        return nullptr;
    void *pBlock = Alloc(cb + align);
    if (pBlock == nullptr)
        return nullptr;
    void *pAligned = reinterpret_cast<void *>((reinterpret_cast<uintptr_t>(pBlock) + align - 1) & ~uintptr_t{align - 1});
    if (align == kHugePage)
        AdviseWholeHugePages(pAligned, cb);
    *ppBlock = pBlock;
    return pAligned;
}

// Page-mapped memory for arrays of many megabytes that grow: a block of 2
// MiB or more starts on a huge-page boundary in huge pages, and growing
// moves its pages instead of copying the bytes (a copy would touch every
// page a second time).  Through the allocation seam like Alloc; NULL when
// memory runs out.  The caller passes the sizes back.
void *AllocPages(size_t cb);
void *ReallocPages(void *pv, size_t cbOld, size_t cbNew);
void FreePages(void *pv, size_t cb);

// Page-mapped blocks that come and go with big trees, recycled: a block
// given back is kept in a store of the process (up to a quarter of the
// machine's memory, the oldest going first) with its pages marked free for
// the kernel, and a later block of the same size is taken from there before
// new pages are mapped; its bytes are then undefined.  A block of pages
// still in place is written at memory speed, where fresh pages fault and are
// cleared one by one.  The kernel may take the pages of a kept block when
// memory runs short, which costs its next user the faults alone.  The blocks
// are those of AllocPages, so ReallocPages and FreePages take them too.
// Through the allocation seam like AllocPages.
void *AllocRecycledPages(size_t cb);
void RecyclePages(void *pv, size_t cb);
// Gives every kept block back to the system (for measurements that want
// fresh memory, and for a program that knows it is done with big trees),
// and the bytes the store holds.
void ReleaseRecycledPages();
size_t QueryRecycledPages();

// Makes every page of [pv, pv + cb) present and writable now, in one call
// into the kernel where it can, so that the block's first writes do not
// each stop for a page fault.  For blocks that are carved up and written a
// little at a time by operations that should take the same time every time
// (the byte array's edits): the faults are paid together, once per block.
// Changes no byte.
void PrefaultBlock(void *pv, size_t cb);

// Hands a page-mapped block (of AllocPages or AllocRecycledPages) to a
// thread of the process that makes its pages present, as PrefaultBlock
// does, while the caller goes on: a block the caller will write next is
// then written without page faults, and their cost (on a virtual machine,
// the host's too) is paid off the writing thread.  The caller need not wait
// and may write into the block at any time.  False (and nothing happens)
// when the short queue is full, the thread cannot be started or the kernel
// cannot populate pages.  The thread starts with the first block handed to
// it.
bool PrefaultBlockAhead(void *pv, size_t cb);
// Before a block handed to PrefaultBlockAhead is unmapped or recycled:
// drops it from the queue, or waits until the thread is done with it.
// Returns at once when nothing is pending.
void PrefaultSettle(void *pv);
// Waits until the thread has populated the block or dropped it (for tests:
// the owner of a block never needs to wait).
void PrefaultWaitFor(void *pv);
// Whether the thread was started; the blocks handed to it and those it has
// populated since the process started (either pointer may be NULL).
bool QueryPrefaultWorker(size_t *pcHanded, size_t *pcPrefaulted);

// ---- Containers through the allocation seam ---------------------------------------------------

// Where a PodVec keeps its entries: the heap through Realloc, growing by
// half its size.  Another storage (with the same three members) can keep
// them elsewhere, such as page-mapped memory for arrays of many megabytes.
struct HeapStorage {
    static void *Grow(void *pv, size_t /*cbOld*/, size_t cbNew)
    {
        void *p = Realloc(pv, cbNew);
        AdviseHugePages(p, cbNew);
        return p;
    }
    static void Release(void *pv, size_t /*cb*/) { Free(pv); }
    static size_t NextCapacity(size_t cap, size_t /*cbEntry*/) { return cap < 8 ? 8 : cap + cap / 2; }
};

// A growable array of trivially copyable entries that grows geometrically
// and reports a failed allocation as RC_OUT_OF_MEMORY instead of throwing.
template <typename T, typename Storage = HeapStorage>
class PodVec {
    static_assert(std::is_trivially_copyable_v<T>, "PodVec holds plain entries");

public:
    PodVec() = default;
    PodVec(const PodVec &) = delete;
    PodVec &operator=(const PodVec &) = delete;
    PodVec(PodVec &&o) noexcept : m_p(o.m_p), m_n(o.m_n), m_cap(o.m_cap)
    {
        o.m_p = nullptr;
        o.m_n = o.m_cap = 0;
    }
    PodVec &operator=(PodVec &&o) noexcept
    {
        if (this != &o) {
            Storage::Release(m_p, m_cap * sizeof(T));
            m_p = o.m_p;
            m_n = o.m_n;
            m_cap = o.m_cap;
            o.m_p = nullptr;
            o.m_n = o.m_cap = 0;
        }
        return *this;
    }
    ~PodVec() { Storage::Release(m_p, m_cap * sizeof(T)); }

    size_t size() const { return m_n; }
    bool empty() const { return m_n == 0; }
    size_t capacity() const { return m_cap; }
    T *data() { return m_p; }
    const T *data() const { return m_p; }
    T &operator[](size_t i) { return m_p[i]; }
    const T &operator[](size_t i) const { return m_p[i]; }
    T &back() { return m_p[m_n - 1]; }
    void pop_back() { --m_n; }
    void clear() { m_n = 0; }
    void resize_down(size_t n)
    {
        if (n < m_n)
            m_n = n;
    }
    // Frees the storage.
    void release()
    {
        Storage::Release(m_p, m_cap * sizeof(T));
        m_p = nullptr;
        m_n = m_cap = 0;
    }

    RC reserve(size_t cap)
    {
        if (cap <= m_cap)
            return RC_SUCCESS;
        if (cap > SIZE_MAX / sizeof(T))
            return RC_OUT_OF_MEMORY;
        T *p = static_cast<T *>(Storage::Grow(m_p, m_cap * sizeof(T), cap * sizeof(T)));
        if (p == nullptr)
            return RC_OUT_OF_MEMORY;
        m_p = p;
        m_cap = cap;
        return RC_SUCCESS;
    }
    RC push_back(const T &v)
    {
        if (m_n == m_cap) {
            RC rc = reserve(_Grown());
            if (rc != RC_SUCCESS)
                return rc;
        }
        m_p[m_n++] = v;
        return RC_SUCCESS;
    }
    RC insert(size_t i, const T &v)
    {
        if (m_n == m_cap) {
            RC rc = reserve(_Grown());
            if (rc != RC_SUCCESS)
                return rc;
        }
        if (i < m_n)
            std::memmove(m_p + i + 1, m_p + i, (m_n - i) * sizeof(T));
        m_p[i] = v;
        ++m_n;
        return RC_SUCCESS;
    }
    void erase(size_t i)
    {
        std::memmove(m_p + i, m_p + i + 1, (m_n - i - 1) * sizeof(T));
        --m_n;
    }

private:
    size_t _Grown() const { return Storage::NextCapacity(m_cap, sizeof(T)); }

    T *m_p = nullptr;
    size_t m_n = 0;
    size_t m_cap = 0;
};

} // namespace vx
