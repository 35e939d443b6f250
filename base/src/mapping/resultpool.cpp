// The results tree's record pool: node records come in blocks, a freed
// record is kept for the next append, and the blocks go once no record of
// them is in use.  A mapping run appends and cuts millions of nodes; one
// malloc per node would cost more than the read.  The side records of
// structures and their child arrays come from the same blocks, as runs of
// record-sized units with a free list per run length: a record of 25
// fields would otherwise cost two mallocs, and their pages, per record.
//
// The first blocks hold RESULTS_RECORDS_PER_BLOCK records each, so that a
// small tree stays small.  A tree that outgrows them gets blocks as large as
// all before it (up to RESULTS_MAX_BLOCK_BYTES), page-mapped in huge pages:
// a big mapping writes gigabytes of records once, front to back, and with
// small pages it would spend much of its time in page faults (each block
// fills whole huge pages).  When the tree goes, those blocks are recycled
// (vx::RecyclePages): the next run's tree, as a rule of the same size,
// writes into pages still in place instead of having every page faulted in
// and cleared again.  While the walk fills one paged block, the next is
// already taken and its pages faulted in by the process's prefault thread
// (vx::PrefaultBlockAhead), so that fresh pages cost the walk no fault.
#include "results_int.h"
#include "ownership_int.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

namespace {

constexpr size_t kSmallBlocks = 32;
// Blocks from this size on are page-mapped; they fill whole huge pages.
constexpr size_t kPagedBlockBytes = size_t{1} << 20;
constexpr size_t kHugePageBytes = size_t{2} << 20;

// Records in the next block.
size_t _NextBlockRecords(HRESULTS hResults)
{
    if (hResults->blocks.size() < kSmallBlocks)
        return RESULTS_RECORDS_PER_BLOCK;
    size_t cb = std::clamp(hResults->cbBlocks, kHugePageBytes, RESULTS_MAX_BLOCK_BYTES);
    cb = (cb + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    return cb / sizeof(_Result);
}

} // namespace

struct RESULT_FREE_RECORD {
    RESULT_FREE_RECORD *pNext;
};

// The block table every Results shares: a node's `up` names a block by its
// place here.  A place is written when its block is made and read by
// whoever holds a node of the block, which keeps the block (and the place)
// alive; taking and giving back places is guarded.
RESULT_BLOCK_SLOT g_aResultBlockSlots[RESULT_BLOCK_SLOTS];

namespace {

std::mutex g_blockSlotsLock;
uint32_t g_cBlockSlotsUsed = 1; // place 0 is never handed out
PodVec<uint32_t> g_freeBlockSlots;

} // namespace

uint32_t ResultsTakeBlockSlot(HRESULTS hResults, void *pBase, uint32_t place)
{
    std::lock_guard<std::mutex> lock(g_blockSlotsLock);
    uint32_t slot = 0;
    if (!g_freeBlockSlots.empty()) {
        slot = g_freeBlockSlots.back();
        g_freeBlockSlots.pop_back();
    } else if (g_cBlockSlotsUsed < RESULT_BLOCK_SLOTS) {
        // Room for every place to come back later.
        if (g_freeBlockSlots.reserve(g_cBlockSlotsUsed + 1) != RC_SUCCESS)
            return 0;
        slot = g_cBlockSlotsUsed++;
    } else {
        return 0;
    }
    g_aResultBlockSlots[slot] = RESULT_BLOCK_SLOT{static_cast<char *>(pBase), hResults, place};
    return slot;
}

void ResultsGiveBlockSlot(uint32_t slot)
{
    std::lock_guard<std::mutex> lock(g_blockSlotsLock);
    g_aResultBlockSlots[slot] = RESULT_BLOCK_SLOT{nullptr, nullptr, 0};
    g_freeBlockSlots.push_back(slot); // room reserved when the place was first taken
}

namespace {

// Blocks of a few megabytes are page-mapped in huge pages, recycled from
// tree to tree (the next run's tree takes them with their pages in place);
// the small first ones come from the heap.
void *_AllocBlock(size_t cb) { return cb >= kPagedBlockBytes ? vx::AllocRecycledPages(cb) : Alloc(cb); }
void _FreeBlock(const RESULT_BLOCK &b)
{
    if (b.slot != 0)
        ResultsGiveBlockSlot(b.slot);
    if (b.cb >= kPagedBlockBytes) {
        // A block that was the spare may still be in the prefault queue.
        vx::PrefaultSettle(b.pv);
        vx::RecyclePages(b.pv, b.cb);
    } else {
        Free(b.pv);
    }
}

void _DropSpareBlock(HRESULTS hResults)
{
    if (hResults->spareBlock.pv != nullptr)
        _FreeBlock(hResults->spareBlock);
    hResults->spareBlock = RESULT_BLOCK{nullptr, 0, 0};
}

// The block the next _NewBlock will take, of the size it will want, with its
// pages faulted in by the prefault thread meanwhile: the walk then writes
// into pages already present instead of stopping for a fault every huge
// page.  Only trees past the small heap blocks get one.  Without memory for
// it the tree simply goes on without.
void _PrepareSpareBlock(HRESULTS hResults)
{
    if (hResults->spareBlock.pv != nullptr || hResults->blocks.size() >= RESULTS_MAX_BLOCKS)
        return;
    const size_t cb = sizeof(_Result) * _NextBlockRecords(hResults);
    if (cb < kPagedBlockBytes)
        return;
    void *pv = vx::AllocRecycledPages(cb);
    if (pv == nullptr)
        return;
    (void)vx::PrefaultBlockAhead(pv, cb);
    hResults->spareBlock = RESULT_BLOCK{pv, cb, 0};
}

// A block of cb bytes for _NewBlock: the spare when it is of that size.
void *_TakeBlock(HRESULTS hResults, size_t cb)
{
    if (hResults->spareBlock.pv != nullptr && hResults->spareBlock.cb == cb) {
        void *pv = hResults->spareBlock.pv;
        hResults->spareBlock = RESULT_BLOCK{nullptr, 0, 0};
        return pv;
    }
    _DropSpareBlock(hResults);
    return _AllocBlock(cb);
}

// A new block to carve from; what the last one had left becomes a free run.
RC _NewBlock(HRESULTS hResults)
{
    // The position index names a node by its block's place.
    if (hResults->blocks.size() >= RESULTS_MAX_BLOCKS)
        return RC_OUT_OF_MEMORY;
    RC rc = hResults->blocks.reserve(hResults->blocks.size() + 1);
    if (rc == RC_SUCCESS)
        rc = hResults->blocksByAddress.reserve(hResults->blocks.size() + 1);
    if (rc != RC_SUCCESS)
        return rc;
    const size_t cRecords = _NextBlockRecords(hResults);
    auto *pBlock = static_cast<_Result *>(_TakeBlock(hResults, sizeof(_Result) * cRecords));
    if (pBlock == nullptr)
        return RC_OUT_OF_MEMORY;
    const auto place = static_cast<uint32_t>(hResults->blocks.size());
    const uint32_t slot = ResultsTakeBlockSlot(hResults, pBlock, place);
    if (slot == 0) {
        _FreeBlock(RESULT_BLOCK{pBlock, sizeof(_Result) * cRecords, 0});
        return RC_OUT_OF_MEMORY;
    }
    if (hResults->pFresh != hResults->pFreshEnd) {
        int cLeft = static_cast<int>(hResults->pFreshEnd - hResults->pFresh);
        auto *pRun = reinterpret_cast<RESULT_FREE_RECORD *>(hResults->pFresh);
        pRun->pNext = hResults->apFreeRuns[cLeft];
        hResults->apFreeRuns[cLeft] = pRun;
    }
    hResults->blocks.push_back(RESULT_BLOCK{pBlock, sizeof(_Result) * cRecords, slot});
    size_t at = hResults->blocksByAddress.size();
    while (at > 0 && hResults->blocks[hResults->blocksByAddress[at - 1]].pv > static_cast<void *>(pBlock))
        --at;
    hResults->blocksByAddress.insert(at, place); // room reserved above
    hResults->cbBlocks += sizeof(_Result) * cRecords;
    // Carved as needed: a block is touched once, record by record.
    hResults->pFresh = pBlock;
    hResults->pFreshEnd = pBlock + cRecords;
    hResults->cFree += static_cast<int32_t>(cRecords);
    if (sizeof(_Result) * cRecords >= kPagedBlockBytes)
        _PrepareSpareBlock(hResults);
    return RC_SUCCESS;
}

} // namespace

void *ResultsTakeUnits(HRESULTS hResults, int cUnits)
{
    void *pv = nullptr;
    RESULT_FREE_RECORD *&pRun = hResults->apFreeRuns[cUnits];
    if (pRun != nullptr) {
        pv = pRun;
        pRun = pRun->pNext;
    } else {
        if (hResults->pFreshEnd - hResults->pFresh < cUnits && _NewBlock(hResults) != RC_SUCCESS)
            return nullptr;
        pv = hResults->pFresh;
        hResults->pFresh += cUnits;
    }
    hResults->cFree -= cUnits;
    hResults->cBlockLive += cUnits;
    return pv;
}

void ResultsGiveUnits(HRESULTS hResults, void *pv, int cUnits)
{
    auto *pRun = static_cast<RESULT_FREE_RECORD *>(pv);
    pRun->pNext = hResults->apFreeRuns[cUnits];
    hResults->apFreeRuns[cUnits] = pRun;
    hResults->cFree += cUnits;
    if ((hResults->cBlockLive -= cUnits) == 0)
        ResultsFreeBlocks(hResults);
}

void ResultsFreeBlocks(HRESULTS hResults)
{
    for (size_t i = 0; i < hResults->blocks.size(); ++i)
        _FreeBlock(hResults->blocks[i]);
    _DropSpareBlock(hResults);
    hResults->blocks.release();
    hResults->blocksByAddress.release();
    hResults->hLastUp = nullptr;
    hResults->cbBlocks = 0;
    for (RESULT_FREE_RECORD *&p : hResults->apFreeRuns)
        p = nullptr;
    hResults->pFresh = hResults->pFreshEnd = nullptr;
    hResults->cFree = 0;
    hResults->cBlockLive = 0;
}

namespace {

// What `up` holds for a record of the blocks that names the record itself.
uint32_t _OwnUp(HRESULTS hResults, const void *pv)
{
    // Most records are carved from the newest block.
    if (const size_t n = hResults->blocks.size(); n != 0) {
        const RESULT_BLOCK &b = hResults->blocks[n - 1];
        const auto offset = static_cast<size_t>(static_cast<const char *>(pv) - static_cast<const char *>(b.pv));
        if (offset < b.cb)
            return (b.slot << RESULT_UP_UNIT_BITS) | static_cast<uint32_t>(offset / sizeof(_Result));
    }
    uint32_t place = 0, unit = 0;
    if (!ResultsFindUnit(hResults, pv, &place, &unit))
        return 0;
    return (hResults->blocks[place].slot << RESULT_UP_UNIT_BITS) | unit;
}

} // namespace

uint32_t ResultsUpOf(HRESULTS hResults, HRESULT h)
{
    if (hResults->hLastUp == h)
        return hResults->lastUp;
    const uint32_t up = ResultOwnsBlock(h) ? h->up.load(std::memory_order_relaxed) : _OwnUp(hResults, h);
    hResults->hLastUp = h;
    hResults->lastUp = up;
    return up;
}

bool ResultsFindUnit(HRESULTS hResults, const void *pv, uint32_t *pBlock, uint32_t *pUnit)
{
    const auto *p = static_cast<const char *>(pv);
    auto within = [&](uint32_t place) {
        const RESULT_BLOCK &b = hResults->blocks[place];
        const char *pBegin = static_cast<const char *>(b.pv);
        if (p < pBegin || p >= pBegin + b.cb)
            return false;
        *pBlock = place;
        *pUnit = static_cast<uint32_t>(static_cast<size_t>(p - pBegin) / sizeof(_Result));
        return true;
    };
    const size_t n = hResults->blocks.size();
    // Most nodes come from the newest block.
    if (n == 0)
        return false;
    if (within(static_cast<uint32_t>(n - 1)))
        return true;
    size_t lo = 0, hi = n;
    while (hi - lo > 1) {
        size_t mid = lo + (hi - lo) / 2;
        if (static_cast<const char *>(hResults->blocks[hResults->blocksByAddress[mid]].pv) <= p)
            lo = mid;
        else
            hi = mid;
    }
    return within(hResults->blocksByAddress[lo]);
}

void *ResultsGrowArray(void *pv, size_t cbOld, size_t cbNew)
{
    if (cbNew < RESULTS_PAGED_ARRAY_BYTES)
        return Realloc(pv, cbNew);
    if (cbOld >= RESULTS_PAGED_ARRAY_BYTES)
        return vx::ReallocPages(pv, cbOld, cbNew);
    void *pNew = vx::AllocRecycledPages(cbNew);
    if (pNew == nullptr)
        return nullptr;
    if (cbOld > 0)
        std::memcpy(pNew, pv, cbOld);
    Free(pv);
    return pNew;
}

void ResultsFreeArray(void *pv, size_t cb)
{
    if (cb >= RESULTS_PAGED_ARRAY_BYTES)
        vx::RecyclePages(pv, cb);
    else
        Free(pv);
}

RC ResultsNewRecord(HRESULTS hResults, RESULT_TYPE type, bool bOwnBlock, HRESULT *phResult)
{
    void *pMemory = bOwnBlock ? Alloc(sizeof(_Result)) : ResultsTakeUnits(hResults, 1);
    if (pMemory == nullptr)
        return RC_OUT_OF_MEMORY;
    uint32_t up = 0;
    if (bOwnBlock) {
        if (const uint32_t slot = ResultsTakeBlockSlot(hResults, pMemory, 0); slot != 0) {
            up = slot << RESULT_UP_UNIT_BITS;
        } else {
            Free(pMemory);
            return RC_OUT_OF_MEMORY;
        }
    } else {
        // Not through ResultsUpOf: what it remembers is as a rule the
        // parent the record is appended to next.
        up = _OwnUp(hResults, pMemory);
    }
    auto *h = new (pMemory) _Result;
    h->up.store(up, std::memory_order_relaxed);
    h->iteration = 0;
    h->indexInParent = 0;
    h->packed = (static_cast<uint32_t>(type) << RESULT_TYPE_SHIFT) | RESULT_FLAG_UP_IS_OWNER |
                (bOwnBlock ? RESULT_FLAG_OWN_BLOCK : 0u);
    h->span = 0;
    h->pAux = nullptr;
    ++hResults->cLive;
    *phResult = h;
    return RC_SUCCESS;
}

void ResultsReturnRecord(HRESULTS hResults, HRESULT h)
{
    bool bOwnBlock = ResultOwnsBlock(h);
    const uint32_t up = h->up.load(std::memory_order_relaxed);
    h->~_Result();
    if (bOwnBlock) {
        if (hResults->hLastUp == h)
            hResults->hLastUp = nullptr;
        ResultsGiveBlockSlot(up >> RESULT_UP_UNIT_BITS);
        Free(h);
    } else {
        ResultsGiveUnits(hResults, h, 1);
    }
    --hResults->cLive;
    if (hResults->bDying && hResults->cLive == 0)
        ResultsFree(hResults);
}

void ResultsQueryRecordPool(HRESULTS hResults, int *pcFree, int *pcBlocks)
{
    if (pcFree != nullptr)
        *pcFree = hResults != nullptr ? hResults->cFree : 0;
    if (pcBlocks != nullptr)
        *pcBlocks = hResults != nullptr ? static_cast<int>(hResults->blocks.size()) : 0;
}

void ResultsQuerySpareBlock(HRESULTS hResults, void **ppv, size_t *pcb)
{
    *ppv = hResults->spareBlock.pv;
    *pcb = hResults->spareBlock.cb;
}
