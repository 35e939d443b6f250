// The results tree's record pool: node records come in blocks, a freed
// record is kept for the next append, and the blocks go once no record of
// them is in use.  A mapping run appends and cuts millions of nodes; one
// malloc per node would cost more than the read.
//
// The first blocks hold RESULTS_RECORDS_PER_BLOCK records each, so that a
// small tree stays small.  A tree that outgrows them gets blocks as large as
// all before it (up to RESULTS_MAX_BLOCK_BYTES) in huge pages: a big
// mapping writes gigabytes of records once, front to back, and with small
// pages it would spend much of its time in page faults.
#include "results_int.h"
#include "ownership_int.h"

#include <algorithm>
#include <new>

namespace {

constexpr size_t kSmallBlocks = 32;

// Records in the next block.
size_t _NextBlockRecords(HRESULTS hResults)
{
    if (hResults->blocks.size() < kSmallBlocks)
        return RESULTS_RECORDS_PER_BLOCK;
    size_t cb = std::min(hResults->cbBlocks, RESULTS_MAX_BLOCK_BYTES);
    return cb / sizeof(_Result);
}

} // namespace

struct RESULT_FREE_RECORD {
    RESULT_FREE_RECORD *pNext;
};

RC ResultsNewRecord(HRESULTS hResults, RESULT_TYPE type, bool bOwnBlock, HRESULT *phResult)
{
    void *pMemory = nullptr;
    if (bOwnBlock) {
        pMemory = Alloc(sizeof(_Result));
        if (pMemory == nullptr)
            return RC_OUT_OF_MEMORY;
    } else {
        if (hResults->pFree == nullptr && hResults->pFresh == hResults->pFreshEnd) {
            RC rc = hResults->blocks.reserve(hResults->blocks.size() + 1);
            if (rc != RC_SUCCESS)
                return rc;
            const size_t cRecords = _NextBlockRecords(hResults);
            auto *pBlock = static_cast<_Result *>(Alloc(sizeof(_Result) * cRecords));
            if (pBlock == nullptr)
                return RC_OUT_OF_MEMORY;
            vx::AdviseHugePages(pBlock, sizeof(_Result) * cRecords);
            hResults->blocks.push_back(pBlock);
            hResults->cbBlocks += sizeof(_Result) * cRecords;
            // Carved as needed: a block is touched once, record by record.
            hResults->pFresh = pBlock;
            hResults->pFreshEnd = pBlock + cRecords;
            hResults->cFree += static_cast<int32_t>(cRecords);
        }
        if (hResults->pFree != nullptr) {
            pMemory = hResults->pFree;
            hResults->pFree = hResults->pFree->pNext;
        } else {
            pMemory = hResults->pFresh++;
        }
        --hResults->cFree;
        ++hResults->cBlockLive;
    }
    auto *h = new (pMemory) _Result;
    h->cRef.store(1, std::memory_order_relaxed);
    h->iteration = 0;
    h->indexInParent = 0;
    h->packed = (static_cast<uint32_t>(type) << RESULT_TYPE_SHIFT) | RESULT_FLAG_UP_IS_OWNER |
                (bOwnBlock ? RESULT_FLAG_OWN_BLOCK : 0u);
    h->start = 0;
    h->length = 0;
    h->pUp = hResults;
    h->pObject = nullptr;
    h->hValue = nullptr;
    h->pAux = nullptr;
    ++hResults->cLive;
    *phResult = h;
    return RC_SUCCESS;
}

void ResultsReturnRecord(HRESULTS hResults, HRESULT h)
{
    bool bOwnBlock = ResultTypeOf(h) == RESULT_STRUCTURE_START_TYPE && (h->packed & RESULT_FLAG_OWN_BLOCK) != 0;
    h->~_Result();
    if (bOwnBlock) {
        Free(h);
    } else {
        auto *pFree = reinterpret_cast<RESULT_FREE_RECORD *>(h);
        pFree->pNext = hResults->pFree;
        hResults->pFree = pFree;
        ++hResults->cFree;
        if (--hResults->cBlockLive == 0) {
            for (size_t i = 0; i < hResults->blocks.size(); ++i)
                Free(hResults->blocks[i]);
            hResults->blocks.release();
            hResults->cbBlocks = 0;
            hResults->pFree = nullptr;
            hResults->pFresh = hResults->pFreshEnd = nullptr;
            hResults->cFree = 0;
        }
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
