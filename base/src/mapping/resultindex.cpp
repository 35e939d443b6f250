// The results tree's position index: the results in order of their start
// bit, for the queries by position and by index.  Several results that start
// at one bit share a bucket; a structure and its first child, which start
// at one bit in every structure that begins with an element, share a
// tagged entry instead.
#include "results_int.h"

#include <cstring>

#include "ownership_int.h"
#include "trace.h"

RC ResultsIndexArray::_Grow()
{
    if (!m_chunks.empty() && m_chunks.size() == 1 && m_cFirst < RESULTS_INDEX_CHUNK) {
        // The first chunk doubles on the heap until it is a whole chunk.
        size_t cNew = m_cFirst * 2 < RESULTS_INDEX_CHUNK ? m_cFirst * 2 : RESULTS_INDEX_CHUNK;
        auto *p = static_cast<uintptr_t *>(Realloc(m_chunks[0], cNew * sizeof(uintptr_t)));
        if (p == nullptr)
            return RC_OUT_OF_MEMORY;
        m_chunks[0] = p;
        m_cFirst = cNew;
        return RC_SUCCESS;
    }
    if (m_chunks.size() == m_chunks.capacity() && m_chunks.reserve(m_chunks.size() * 2 + 4) != RC_SUCCESS)
        return RC_OUT_OF_MEMORY;
    const bool bFirst = m_chunks.empty();
    auto *p = static_cast<uintptr_t *>(bFirst ? Alloc(16 * sizeof(uintptr_t))
                                              : vx::AllocRecycledPages(RESULTS_INDEX_CHUNK * sizeof(uintptr_t)));
    if (p == nullptr)
        return RC_OUT_OF_MEMORY;
    m_chunks.push_back(p); // room reserved above
    if (bFirst)
        m_cFirst = 16;
    return RC_SUCCESS;
}

RC ResultsIndexArray::insert(size_t i, uintptr_t v)
{
    if (m_n == capacity()) {
        RC rc = _Grow();
        if (rc != RC_SUCCESS)
            return rc;
    }
    ResultsIndexArray &a = *this;
    // Shift [i, n) up by one, one chunk's run at a time from the end: the
    // run's last entry steps into the next chunk, the rest within its own.
    for (size_t j = m_n; j > i;) {
        size_t chunkStart = ((j - 1) >> RESULTS_INDEX_CHUNK_SHIFT) << RESULTS_INDEX_CHUNK_SHIFT;
        size_t from = chunkStart > i ? chunkStart : i;
        a[j] = a[j - 1];
        if (j - 1 > from)
            std::memmove(&a[from + 1], &a[from], (j - 1 - from) * sizeof(uintptr_t));
        j = from;
    }
    a[i] = v;
    ++m_n;
    return RC_SUCCESS;
}

void ResultsIndexArray::erase(size_t i)
{
    ResultsIndexArray &a = *this;
    // Shift (i, n) down by one: within each chunk, then the next chunk's
    // first entry into this chunk's last place.
    for (size_t j = i; j + 1 < m_n;) {
        size_t chunkEnd = ((j >> RESULTS_INDEX_CHUNK_SHIFT) + 1) << RESULTS_INDEX_CHUNK_SHIFT;
        if (chunkEnd > m_n)
            chunkEnd = m_n;
        if (chunkEnd - j > 1)
            std::memmove(&a[j], &a[j + 1], (chunkEnd - j - 1) * sizeof(uintptr_t));
        if (chunkEnd < m_n)
            a[chunkEnd - 1] = a[chunkEnd];
        j = chunkEnd;
    }
    --m_n;
}

void ResultsIndexArray::release()
{
    for (size_t k = 0; k < m_chunks.size(); ++k) {
        if (k == 0)
            Free(m_chunks[0]);
        else
            vx::RecyclePages(m_chunks[k], RESULTS_INDEX_CHUNK * sizeof(uintptr_t));
    }
    m_chunks.release();
    m_cFirst = 0;
    m_n = 0;
}

namespace {

// A position-index entry holding several results that start at one bit; the
// low bit of an index entry marks it.
struct BUCKET {
    int32_t cUsed;
    int32_t cAllocated;
    HRESULT aResults[1];
};

inline bool _IsBucket(uintptr_t e) { return (e & 1u) != 0; }
inline BUCKET *_Bucket(uintptr_t e) { return reinterpret_cast<BUCKET *>(e & ~static_cast<uintptr_t>(1)); }
// An entry with the second lowest bit set is a structure start and its
// first child together (what Resolve gives for both is the child).
constexpr uintptr_t kIndexPairTag = 2u;
inline bool _IsPair(uintptr_t e) { return (e & kIndexPairTag) != 0; }
inline HRESULT _PairStructure(uintptr_t e) { return reinterpret_cast<HRESULT>(e & ~kIndexPairTag); }
inline HRESULT _PairChild(uintptr_t e) { return ResultChildOf(_PairStructure(e), 0); }
// The result an entry that is no bucket starts with.
inline HRESULT _EntryFirst(uintptr_t e) { return reinterpret_cast<HRESULT>(e & ~kIndexPairTag); }
inline UINT64 _EntryKey(uintptr_t e)
{
    return static_cast<UINT64>(ResultStartOf(_IsBucket(e) ? _Bucket(e)->aResults[0] : _EntryFirst(e)));
}

// The entry of the key (found) or the place where it would go.  The last
// entry is tested first: appends at rising positions cost one comparison.
size_t _IndexFind(const ResultsIndexArray &index, UINT64 key, bool *pbFound)
{
    size_t n = index.size();
    *pbFound = false;
    if (n == 0)
        return 0;
    UINT64 last = _EntryKey(index[n - 1]);
    if (key >= last) {
        *pbFound = key == last;
        return key == last ? n - 1 : n;
    }
    size_t lo = 0, hi = n - 1;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (_EntryKey(index[mid]) < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    *pbFound = _EntryKey(index[lo]) == key;
    return lo;
}

} // namespace

RC ResultsIndexInsert(HRESULTS hResults, HRESULT h)
{
    bool bFound = false;
    size_t i = _IndexFind(hResults->index, static_cast<UINT64>(ResultStartOf(h)), &bFound);
    if (!bFound)
        return hResults->index.insert(i, reinterpret_cast<uintptr_t>(h));
    uintptr_t e = hResults->index[i];
    // The first child of the innermost open structure, appended where the
    // structure starts: the two share the structure's entry.
    if (!_IsBucket(e) && !_IsPair(e) && ResultIsStructureStart(_EntryFirst(e)) &&
        _EntryFirst(e) == ResultsQueryInnermostOpen(hResults) && ResultChildCountOf(_EntryFirst(e)) == 0) {
        hResults->index[i] = e | kIndexPairTag;
        return RC_SUCCESS;
    }
    if (_IsBucket(e)) {
        BUCKET *b = _Bucket(e);
        if (b->cUsed == b->cAllocated) {
            int32_t cNew = b->cAllocated * 2;
            auto *bNew = static_cast<BUCKET *>(Realloc(b, sizeof(BUCKET) + (cNew - 1) * sizeof(HRESULT)));
            if (bNew == nullptr)
                return RC_OUT_OF_MEMORY;
            hResults->cbSide += static_cast<UINT64>(cNew - bNew->cAllocated) * sizeof(HRESULT);
            bNew->cAllocated = cNew;
            b = bNew;
            hResults->index[i] = reinterpret_cast<uintptr_t>(b) | 1u;
        }
        b->aResults[b->cUsed++] = h;
        return RC_SUCCESS;
    }
    const int32_t cAllocate = _IsPair(e) ? 4 : 2;
    auto *b = static_cast<BUCKET *>(Alloc(sizeof(BUCKET) + (cAllocate - 1) * sizeof(HRESULT)));
    if (b == nullptr)
        return RC_OUT_OF_MEMORY;
    hResults->cbSide += sizeof(BUCKET) + (cAllocate - 1) * sizeof(HRESULT) + RESULTS_ALLOC_OVERHEAD;
    b->cAllocated = cAllocate;
    b->cUsed = 2;
    b->aResults[0] = _EntryFirst(e);
    b->aResults[1] = h;
    if (_IsPair(e)) {
        // A third result at the start: the pair becomes a bucket.
        b->aResults[1] = _PairChild(e);
        b->aResults[2] = h;
        b->cUsed = 3;
    }
    hResults->index[i] = reinterpret_cast<uintptr_t>(b) | 1u;
    return RC_SUCCESS;
}

void ResultsIndexRemove(HRESULTS hResults, HRESULT h)
{
    bool bFound = false;
    size_t i = _IndexFind(hResults->index, static_cast<UINT64>(ResultStartOf(h)), &bFound);
    if (!bFound)
        return;
    uintptr_t e = hResults->index[i];
    if (_IsPair(e)) {
        // The child goes (the newer, as a rule), or the structure, which
        // leaves its child alone in the entry.
        // (The child is no child yet when its append fails halfway.)
        HRESULT hStructure = _PairStructure(e);
        if (h == hStructure)
            hResults->index[i] = reinterpret_cast<uintptr_t>(_PairChild(e));
        else if (ResultChildCountOf(hStructure) == 0 || _PairChild(e) == h)
            hResults->index[i] = reinterpret_cast<uintptr_t>(hStructure);
        return;
    }
    if (!_IsBucket(e)) {
        if (reinterpret_cast<HRESULT>(e) == h)
            hResults->index.erase(i);
        return;
    }
    BUCKET *b = _Bucket(e);
    for (int32_t k = b->cUsed - 1; k >= 0; --k) {
        if (b->aResults[k] != h)
            continue;
        for (int32_t m = k; m + 1 < b->cUsed; ++m)
            b->aResults[m] = b->aResults[m + 1];
        --b->cUsed;
        break;
    }
    if (b->cUsed <= 1) {
        // A single result needs no bucket.
        if (b->cUsed == 1)
            hResults->index[i] = reinterpret_cast<uintptr_t>(b->aResults[0]);
        else
            hResults->index.erase(i);
        hResults->cbSide -= sizeof(BUCKET) + static_cast<UINT64>(b->cAllocated - 1) * sizeof(HRESULT) + RESULTS_ALLOC_OVERHEAD;
        Free(b);
    }
}

namespace {

// Among results that start at one bit: the newest element result, else the
// newest structure end, else the newest.
HRESULT _Resolve(uintptr_t e)
{
    if (_IsPair(e))
        return _PairChild(e);
    if (!_IsBucket(e))
        return reinterpret_cast<HRESULT>(e);
    BUCKET *b = _Bucket(e);
    for (int32_t k = b->cUsed - 1; k >= 0; --k)
        if (ResultTypeOf(b->aResults[k]) == RESULT_STRUCTURE_ELEMENT_TYPE)
            return b->aResults[k];
    for (int32_t k = b->cUsed - 1; k >= 0; --k)
        if (ResultTypeOf(b->aResults[k]) == RESULT_STRUCTURE_END_TYPE)
            return b->aResults[k];
    return b->aResults[b->cUsed - 1];
}

} // namespace

void ResultsFreeIndex(HRESULTS hResults)
{
    for (size_t i = 0; i < hResults->index.size(); ++i)
        if (_IsBucket(hResults->index[i]))
            Free(_Bucket(hResults->index[i]));
    hResults->index.release();
}

RC ResultsQueryResultCount(HRESULTS hResults, int *pcCount)
{
    if (hResults == nullptr || pcCount == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pcCount = static_cast<int>(hResults->index.size());
    return RC_SUCCESS;
}

RC ResultsQueryResultByIndex(HRESULTS hResults, int index, HRESULT *phResult)
{
    if (hResults == nullptr || phResult == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (index < 0 || static_cast<size_t>(index) >= hResults->index.size())
        return TRACE_RC(RC_OUT_OF_RANGE);
    *phResult = _Resolve(hResults->index[static_cast<size_t>(index)]);
    return RC_SUCCESS;
}

RC ResultsQueryResultByPosition(HRESULTS hResults, FILEPOS positionBits, HRESULT *phResult, int *pIndex,
                                BOOL *pbFound)
{
    if (hResults == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    bool bExact = false;
    UINT64 key = static_cast<UINT64>(positionBits);
    size_t i = _IndexFind(hResults->index, key, &bExact);
    bool bFound = true;
    if (!bExact) {
        if (i == 0)
            bFound = false;
        else
            --i;
    }
    if (pbFound != nullptr)
        *pbFound = bFound ? TRUE : FALSE;
    if (pIndex != nullptr)
        *pIndex = bFound ? static_cast<int>(i) : 0;
    if (bFound && phResult != nullptr)
        *phResult = _Resolve(hResults->index[i]);
    return RC_SUCCESS;
}

RC ResultsQueryResultStack(HRESULTS hResults, FILEPOS positionBits, GROWARRAY *pResults, GROWARRAY *pIndexes)
{
    if (hResults == nullptr || pResults == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    GrowArrayEmpty(pResults);
    if (pIndexes != nullptr)
        GrowArrayEmpty(pIndexes);
    HRESULT hFound = nullptr;
    BOOL bFound = FALSE;
    RC rc = ResultsQueryResultByPosition(hResults, positionBits, &hFound, nullptr, &bFound);
    if (rc != RC_SUCCESS)
        return rc;
    if (!bFound || hFound == hResults->root)
        return RC_SUCCESS;
    int depth = 0;
    for (HRESULT h = hFound; h != nullptr && h != hResults->root; h = ResultParentOf(h))
        ++depth;
    if (GrowArrayEnsure(pResults, depth) != RC_SUCCESS ||
        (pIndexes != nullptr && GrowArrayEnsure(pIndexes, depth) != RC_SUCCESS))
        return TRACE_RC(RC_OUT_OF_MEMORY);
    int k = depth;
    for (HRESULT h = hFound; k > 0; h = ResultParentOf(h)) {
        --k;
        *static_cast<HRESULT *>(GrowArrayEntry(pResults, k)) = h;
        if (pIndexes != nullptr)
            *static_cast<int *>(GrowArrayEntry(pIndexes, k)) = h->indexInParent;
    }
    pResults->cUsedEntries = depth;
    if (pIndexes != nullptr)
        pIndexes->cUsedEntries = depth;
    return RC_SUCCESS;
}

