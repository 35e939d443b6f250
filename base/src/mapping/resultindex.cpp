// The results tree's position index: the results in order of their start
// bit, for the queries by position and by index.  Several results that start
// at one bit share a bucket; a structure and its first child, which start
// at one bit in every structure that begins with an element, share a
// tagged entry instead.
#include "results_int.h"

#include <cstring>

#include "ownership_int.h"
#include "trace.h"

namespace {

constexpr size_t kIndexChunkBytes = RESULTS_INDEX_CHUNK * sizeof(RESULT_INDEX_ENTRY);

// A paged chunk given back; the prefault thread may still have it.
void _RecycleIndexChunk(RESULT_INDEX_ENTRY *p)
{
    vx::PrefaultSettle(p);
    vx::RecyclePages(p, kIndexChunkBytes);
}

} // namespace

void ResultsIndexArray::_PrepareSpare()
{
    // Once the chunks are whole ones, the next chunk is taken ahead and its
    // pages faulted in off the walk's thread; without memory for it the
    // index goes on without.
    if (m_pSpare != nullptr || m_chunks.empty() || (m_chunks.size() == 1 && m_cFirst < RESULTS_INDEX_CHUNK))
        return;
    m_pSpare = static_cast<RESULT_INDEX_ENTRY *>(vx::AllocRecycledPages(kIndexChunkBytes));
    if (m_pSpare != nullptr)
        (void)vx::PrefaultBlockAhead(m_pSpare, kIndexChunkBytes);
}

RC ResultsIndexArray::_Grow()
{
    if (!m_chunks.empty() && m_chunks.size() == 1 && m_cFirst < RESULTS_INDEX_CHUNK) {
        // The first chunk doubles on the heap until it is a whole chunk.
        size_t cNew = m_cFirst * 2 < RESULTS_INDEX_CHUNK ? m_cFirst * 2 : RESULTS_INDEX_CHUNK;
        auto *p = static_cast<RESULT_INDEX_ENTRY *>(Realloc(m_chunks[0], cNew * sizeof(RESULT_INDEX_ENTRY)));
        if (p == nullptr)
            return RC_OUT_OF_MEMORY;
        m_chunks[0] = p;
        m_cFirst = cNew;
        _PrepareSpare();
        return RC_SUCCESS;
    }
    if (m_chunks.size() == m_chunks.capacity() && m_chunks.reserve(m_chunks.size() * 2 + 4) != RC_SUCCESS)
        return RC_OUT_OF_MEMORY;
    const bool bFirst = m_chunks.empty();
    RESULT_INDEX_ENTRY *p = nullptr;
    if (bFirst) {
        p = static_cast<RESULT_INDEX_ENTRY *>(Alloc(16 * sizeof(RESULT_INDEX_ENTRY)));
    } else if (m_pSpare != nullptr) {
        p = m_pSpare;
        m_pSpare = nullptr;
    } else {
        p = static_cast<RESULT_INDEX_ENTRY *>(vx::AllocRecycledPages(kIndexChunkBytes));
    }
    if (p == nullptr)
        return RC_OUT_OF_MEMORY;
    m_chunks.push_back(p); // room reserved above
    if (bFirst)
        m_cFirst = 16;
    _PrepareSpare();
    return RC_SUCCESS;
}

RC ResultsIndexArray::insert(size_t i, RESULT_INDEX_ENTRY v)
{
    if (i == m_n && m_n < capacity()) {
        (*this)[i] = v;
        ++m_n;
        return RC_SUCCESS;
    }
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
            std::memmove(&a[from + 1], &a[from], (j - 1 - from) * sizeof(RESULT_INDEX_ENTRY));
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
            std::memmove(&a[j], &a[j + 1], (chunkEnd - j - 1) * sizeof(RESULT_INDEX_ENTRY));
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
            _RecycleIndexChunk(m_chunks[k]);
    }
    if (m_pSpare != nullptr)
        _RecycleIndexChunk(m_pSpare);
    m_pSpare = nullptr;
    m_chunks.release();
    m_cFirst = 0;
    m_n = 0;
}

// A position-index entry holding several results that start at one bit.
struct RESULT_INDEX_BUCKET {
    int32_t cUsed;
    int32_t cAllocated;
    HRESULT aResults[1];
};

namespace {

using BUCKET = RESULT_INDEX_BUCKET;

// An entry is 32 bits: a tag in the low two bits and a place above them.
// No tag: one result, by its place in the record blocks (the block's place
// plus 1 above RESULTS_UNIT_BITS bits of the unit; 0 for the root).  The
// bucket tag: a bucket, by its place in indexBuckets.  The pair tag: a
// structure start (by its place) and its first child together (what
// Resolve gives for both is the child).
constexpr RESULT_INDEX_ENTRY kBucketTag = 1u;
constexpr RESULT_INDEX_ENTRY kPairTag = 2u;
constexpr RESULT_INDEX_ENTRY kEntryTags = 3u;
constexpr RESULT_INDEX_ENTRY kUnitMask = (RESULT_INDEX_ENTRY{1} << RESULTS_UNIT_BITS) - 1;

inline bool _IsBucket(RESULT_INDEX_ENTRY e) { return (e & kBucketTag) != 0; }
inline bool _IsPair(RESULT_INDEX_ENTRY e) { return (e & kPairTag) != 0; }
inline BUCKET *_Bucket(HRESULTS hResults, RESULT_INDEX_ENTRY e) { return hResults->indexBuckets[e >> 2]; }
// The result an entry that is no bucket names (a pair: the structure).
inline HRESULT _EntryNode(HRESULTS hResults, RESULT_INDEX_ENTRY e)
{
    const RESULT_INDEX_ENTRY id = e >> 2;
    if (id == 0)
        return hResults->hIndexedOwn;
    const RESULT_BLOCK &b = hResults->blocks[(id >> RESULTS_UNIT_BITS) - 1];
    return reinterpret_cast<HRESULT>(static_cast<char *>(b.pv) + (id & kUnitMask) * sizeof(_Result));
}
inline HRESULT _PairChild(HRESULTS hResults, RESULT_INDEX_ENTRY e) { return ResultChildOf(_EntryNode(hResults, e), 0); }
inline UINT64 _EntryKey(HRESULTS hResults, RESULT_INDEX_ENTRY e)
{
    return static_cast<UINT64>(
        ResultStartOf(_IsBucket(e) ? _Bucket(hResults, e)->aResults[0] : _EntryNode(hResults, e)));
}
static_assert(RESULTS_UNIT_BITS == RESULT_UP_UNIT_BITS, "a node's own `up` holds its unit as an entry does");

// The entry that names the node alone; 2 when the node is in no block
// (which no node of the tree is).
RC _NodeEntry(HRESULTS hResults, HRESULT h, RESULT_INDEX_ENTRY *pe)
{
    if (ResultOwnsBlock(h)) {
        hResults->hIndexedOwn = h;
        *pe = 0;
        return RC_SUCCESS;
    }
    if ((h->packed & RESULT_FLAG_UP_IS_OWNER) != 0) {
        // A node being appended: its `up` names its own block and unit.
        const uint32_t up = h->up.load(std::memory_order_relaxed);
        const uint32_t place = g_aResultBlockSlots[up >> RESULT_UP_UNIT_BITS].place;
        *pe = (((place + 1) << RESULTS_UNIT_BITS) | (up & RESULT_UP_UNIT_MASK)) << 2;
        return RC_SUCCESS;
    }
    uint32_t block = 0, unit = 0;
    if (!ResultsFindUnit(hResults, h, &block, &unit))
        return RC_INVALID_PARAMETER;
    *pe = (((block + 1) << RESULTS_UNIT_BITS) | unit) << 2;
    return RC_SUCCESS;
}
inline RESULT_INDEX_ENTRY _BucketEntry(size_t place) { return (static_cast<RESULT_INDEX_ENTRY>(place) << 2) | kBucketTag; }

// The entry of the key (found) or the place where it would go.  The last
// entry is tested first: appends at rising positions cost one comparison.
size_t _IndexFind(HRESULTS hResults, UINT64 key, bool *pbFound)
{
    const ResultsIndexArray &index = hResults->index;
    size_t n = index.size();
    *pbFound = false;
    if (n == 0)
        return 0;
    UINT64 last = _EntryKey(hResults, index[n - 1]);
    if (key >= last) {
        *pbFound = key == last;
        return key == last ? n - 1 : n;
    }
    size_t lo = 0, hi = n - 1;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (_EntryKey(hResults, index[mid]) < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    *pbFound = _EntryKey(hResults, index[lo]) == key;
    return lo;
}

// A new bucket of room for cAllocate results, with a place in indexBuckets
// (NULL when memory runs out).
BUCKET *_NewBucket(HRESULTS hResults, int32_t cAllocate, size_t *pPlace)
{
    if (hResults->freeBucketPlaces.empty()) {
        // Room to give the place back later without allocating.
        const size_t cPlaces = hResults->indexBuckets.size() + 1;
        if (cPlaces >= (size_t{1} << RESULTS_INDEX_ID_BITS) || hResults->indexBuckets.reserve(cPlaces) != RC_SUCCESS ||
            hResults->freeBucketPlaces.reserve(cPlaces) != RC_SUCCESS)
            return nullptr;
    }
    auto *b = static_cast<BUCKET *>(Alloc(sizeof(BUCKET) + (cAllocate - 1) * sizeof(HRESULT)));
    if (b == nullptr)
        return nullptr;
    hResults->cbSide += sizeof(BUCKET) + (cAllocate - 1) * sizeof(HRESULT) + RESULTS_ALLOC_OVERHEAD;
    b->cAllocated = cAllocate;
    b->cUsed = 0;
    if (!hResults->freeBucketPlaces.empty()) {
        *pPlace = hResults->freeBucketPlaces.back();
        hResults->freeBucketPlaces.pop_back();
        hResults->indexBuckets[*pPlace] = b;
    } else {
        *pPlace = hResults->indexBuckets.size();
        hResults->indexBuckets.push_back(b); // room reserved above
    }
    return b;
}

void _FreeBucket(HRESULTS hResults, RESULT_INDEX_ENTRY e)
{
    BUCKET *b = _Bucket(hResults, e);
    hResults->cbSide -= sizeof(BUCKET) + static_cast<UINT64>(b->cAllocated - 1) * sizeof(HRESULT) + RESULTS_ALLOC_OVERHEAD;
    Free(b);
    hResults->indexBuckets[e >> 2] = nullptr;
    hResults->freeBucketPlaces.push_back(e >> 2); // room reserved when the place was made
}

} // namespace

RC ResultsIndexInsert(HRESULTS hResults, HRESULT h)
{
    RESULT_INDEX_ENTRY eNode = 0;
    RC rc = _NodeEntry(hResults, h, &eNode);
    if (rc != RC_SUCCESS)
        return rc;
    const auto key = static_cast<UINT64>(ResultStartOf(h));
    bool bFound = false;
    const size_t i = hResults->bIndexLastKeyKnown && key > hResults->indexLastKey ? hResults->index.size()
                                                                                  : _IndexFind(hResults, key, &bFound);
    if (!bFound) {
        if ((rc = hResults->index.insert(i, eNode)) == RC_SUCCESS && i + 1 == hResults->index.size()) {
            hResults->indexLastKey = key;
            hResults->bIndexLastKeyKnown = true;
        }
        return rc;
    }
    RESULT_INDEX_ENTRY e = hResults->index[i];
    // The first child of the innermost open structure, appended where the
    // structure starts: the two share the structure's entry.
    if ((e & kEntryTags) == 0) {
        HRESULT hFirst = _EntryNode(hResults, e);
        if (ResultIsStructureStart(hFirst) && hFirst == ResultsQueryInnermostOpen(hResults) &&
            ResultChildCountOf(hFirst) == 0) {
            hResults->index[i] = e | kPairTag;
            return RC_SUCCESS;
        }
    }
    if (_IsBucket(e)) {
        BUCKET *b = _Bucket(hResults, e);
        if (b->cUsed == b->cAllocated) {
            int32_t cNew = b->cAllocated * 2;
            auto *bNew = static_cast<BUCKET *>(Realloc(b, sizeof(BUCKET) + (cNew - 1) * sizeof(HRESULT)));
            if (bNew == nullptr)
                return RC_OUT_OF_MEMORY;
            hResults->cbSide += static_cast<UINT64>(cNew - bNew->cAllocated) * sizeof(HRESULT);
            bNew->cAllocated = cNew;
            b = bNew;
            hResults->indexBuckets[e >> 2] = b;
        }
        b->aResults[b->cUsed++] = h;
        return RC_SUCCESS;
    }
    size_t place = 0;
    BUCKET *b = _NewBucket(hResults, _IsPair(e) ? 4 : 2, &place);
    if (b == nullptr)
        return RC_OUT_OF_MEMORY;
    b->aResults[b->cUsed++] = _EntryNode(hResults, e);
    if (_IsPair(e)) {
        // A third result at the start: the pair becomes a bucket.
        b->aResults[b->cUsed++] = _PairChild(hResults, e);
    }
    b->aResults[b->cUsed++] = h;
    hResults->index[i] = _BucketEntry(place);
    return RC_SUCCESS;
}

void ResultsIndexRemove(HRESULTS hResults, HRESULT h)
{
    hResults->bIndexLastKeyKnown = false;
    bool bFound = false;
    size_t i = _IndexFind(hResults, static_cast<UINT64>(ResultStartOf(h)), &bFound);
    if (!bFound)
        return;
    RESULT_INDEX_ENTRY e = hResults->index[i];
    if (_IsPair(e)) {
        // The child goes (the newer, as a rule), or the structure, which
        // leaves its child alone in the entry.
        // (The child is no child yet when its append fails halfway.)
        HRESULT hStructure = _EntryNode(hResults, e);
        RESULT_INDEX_ENTRY eChild = 0;
        if (h == hStructure) {
            if (_NodeEntry(hResults, _PairChild(hResults, e), &eChild) == RC_SUCCESS)
                hResults->index[i] = eChild;
        } else if (ResultChildCountOf(hStructure) == 0 || _PairChild(hResults, e) == h) {
            hResults->index[i] = e & ~kPairTag;
        }
        return;
    }
    if (!_IsBucket(e)) {
        if (_EntryNode(hResults, e) == h)
            hResults->index.erase(i);
        return;
    }
    BUCKET *b = _Bucket(hResults, e);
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
        RESULT_INDEX_ENTRY eLeft = 0;
        if (b->cUsed == 1 && _NodeEntry(hResults, b->aResults[0], &eLeft) == RC_SUCCESS)
            hResults->index[i] = eLeft;
        else
            hResults->index.erase(i);
        _FreeBucket(hResults, e);
    }
}

namespace {

// Among results that start at one bit: the newest element result, else the
// newest structure end, else the newest.
HRESULT _Resolve(HRESULTS hResults, RESULT_INDEX_ENTRY e)
{
    if (_IsPair(e))
        return _PairChild(hResults, e);
    if (!_IsBucket(e))
        return _EntryNode(hResults, e);
    BUCKET *b = _Bucket(hResults, e);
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
    for (size_t i = 0; i < hResults->indexBuckets.size(); ++i)
        Free(hResults->indexBuckets[i]);
    hResults->indexBuckets.release();
    hResults->freeBucketPlaces.release();
    hResults->index.release();
    hResults->bIndexLastKeyKnown = false;
}

void ResultsIndexKeepRootOnly(HRESULTS hResults, HRESULT hRoot)
{
    for (size_t i = 0; i < hResults->indexBuckets.size(); ++i) {
        if (BUCKET *b = hResults->indexBuckets[i]; b != nullptr) {
            hResults->cbSide -=
                sizeof(BUCKET) + static_cast<UINT64>(b->cAllocated - 1) * sizeof(HRESULT) + RESULTS_ALLOC_OVERHEAD;
            Free(b);
        }
    }
    hResults->indexBuckets.clear();
    hResults->freeBucketPlaces.clear();
    hResults->bIndexLastKeyKnown = false;
    // The root starts at bit 0: its entry is the first, and alone it needs
    // no tag.
    RESULT_INDEX_ENTRY eRoot = 0;
    if (hRoot != nullptr && hResults->index.size() > 0 && _NodeEntry(hResults, hRoot, &eRoot) == RC_SUCCESS) {
        hResults->index[0] = eRoot;
        hResults->index.truncate(1);
    } else {
        hResults->index.truncate(0);
    }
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
    *phResult = _Resolve(hResults, hResults->index[static_cast<size_t>(index)]);
    return RC_SUCCESS;
}

RC ResultsQueryResultByPosition(HRESULTS hResults, FILEPOS positionBits, HRESULT *phResult, int *pIndex,
                                BOOL *pbFound)
{
    if (hResults == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    bool bExact = false;
    UINT64 key = static_cast<UINT64>(positionBits);
    size_t i = _IndexFind(hResults, key, &bExact);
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
        *phResult = _Resolve(hResults, hResults->index[i]);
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

