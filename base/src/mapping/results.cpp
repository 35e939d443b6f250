// The results tree: nodes in pre-order, a position index, and look-ups by
// element and by element name that follow appends and cuts.
#include "results.h"
#include "results_int.h"

#include <new>
#include <string_view>
#include <unordered_map>

#include "mask.h"
#include "stringfactory.h"
#include "structure.h"
#include "structureelement.h"
#include "trace.h"
#include "value.h"
#include "wykstring.h"
#include "bytearray.h"

namespace {

// Node records come in blocks; a freed record is kept for the next append.
constexpr int kRecordsPerBlock = 1024;
// A malloc'ed block costs its header as well; counted in the memory figure.
constexpr UINT64 kAllocOverhead = 16;
constexpr int kProcessThreshold = 100;
constexpr int32_t kMaxChildrenHint = 64;

struct FREE_RECORD {
    FREE_RECORD *pNext;
};

struct RESULT_TRACK {
    PodVec<HRESULT> stack;
};

struct ELEMENT_INFO {
    RESULT_TRACK *pName = nullptr;
    RESULT_TRACK *pElement = nullptr;
};

struct STRUCTURE_INFO {
    HSTRUCTUREELEMENT hReferencing = nullptr;
    RESULT_TRACK *pElement = nullptr;
};

using VxString = std::basic_string<char, std::char_traits<char>, VxAllocator<char>>;

struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    size_t operator()(const VxString &s) const { return std::hash<std::string_view>{}(std::string_view(s)); }
};
struct NameEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

template <typename K, typename V>
using PtrMap = std::unordered_map<K, V, std::hash<K>, std::equal_to<K>, VxAllocator<std::pair<const K, V>>>;

// Look-ups replacing backward scans; made when the first look-up is asked.
struct TRACKING {
    std::unordered_map<VxString, RESULT_TRACK, NameHash, NameEqual, VxAllocator<std::pair<const VxString, RESULT_TRACK>>>
        names;
    PtrMap<HSTRUCTUREELEMENT, RESULT_TRACK> elements;
    PtrMap<HSTRUCTUREELEMENT, ELEMENT_INFO> elementInfo;
    PtrMap<HSTRUCTURE, STRUCTURE_INFO> structureInfo;
};

// The texts of string results live in chunks that the Results carves from
// the front; results are removed newest first, so a removed text is as a rule
// the last one carved and its room is taken back at once.
constexpr size_t kTextChunkBytes = 64 * 1024;

struct TEXT_CHUNK {
    TEXT_CHUNK *pPrev;
    size_t used;
    size_t cap;
};

// An encoding of texts as a read named it, and the factory's own name for it.
struct TEXT_FORMAT {
    HSTRINGFACTORY hFactory; // one reference (unless NULL)
    ENCODING given;
    char *pszGiven; // a copy: the pointer alone could name another encoding later
    ENCODING canonical;
};

// A position-index entry holding several results that start at one bit; the
// low bit of an index entry marks it.
struct BUCKET {
    int32_t cUsed;
    int32_t cAllocated;
    HRESULT aResults[1];
};

} // namespace

// Followed by cb bytes (padded to 4).
struct RESULT_TEXT {
    uint32_t iFormat;
    int32_t cb;
};

struct _Results {
    std::atomic<int32_t> cRef{1};
    int32_t cLive = 0;
    int32_t cBlockLive = 0;
    int32_t cFree = 0;
    bool bDying = false;
    HBYTEARRAY hArray = nullptr;
    HRESULT root = nullptr;
    HRESULT newest = nullptr;
    HRESULT cursor = nullptr;
    PodVec<uintptr_t> index;
    PodVec<HRESULT> open;
    PodVec<void *> blocks;
    FREE_RECORD *pFree = nullptr;
    // The untouched rest of the newest block, carved from the front (its
    // records count as free too).
    _Result *pFresh = nullptr;
    _Result *pFreshEnd = nullptr;
    // Children the structure closed last had: the first child array of the
    // next one is made that large (iterations of one structure are alike).
    int32_t cChildrenHint = 0;
    TRACKING *pTracking = nullptr;
    UINT64 cbSide = 0;
    // The texts of string results.
    PodVec<TEXT_FORMAT> textFormats;
    uint32_t iLastFormat = 0;
    TEXT_CHUNK *pTextTop = nullptr;
    TEXT_CHUNK *pTextSpare = nullptr;
    INT64 cTexts = 0;
};

static_assert(sizeof(_Result) == 64, "a result node is 64 bytes");

namespace {

// ---- Small helpers ---------------------------------------------------------------------

inline FILEPOS _Add(FILEPOS a, FILEPOS b)
{
    // Wrapping, so that removing a length restores exactly what adding it
    // changed, whatever a script passed.
    return static_cast<FILEPOS>(static_cast<UINT64>(a) + static_cast<UINT64>(b));
}
inline FILEPOS _Sub(FILEPOS a, FILEPOS b)
{
    return static_cast<FILEPOS>(static_cast<UINT64>(a) - static_cast<UINT64>(b));
}

inline bool _IsAttached(HRESULT h) { return (h->packed & RESULT_FLAG_ATTACHED) != 0; }
inline bool _IsInline(HRESULT h)
{
    return (h->packed & (RESULT_TYPE_MASK | RESULT_FLAG_INLINE)) ==
           ((static_cast<uint32_t>(RESULT_STRUCTURE_START_TYPE) << RESULT_TYPE_SHIFT) | RESULT_FLAG_INLINE);
}

HRESULTS _Owner(HRESULT h)
{
    while ((h->packed & RESULT_FLAG_UP_IS_OWNER) == 0)
        h = static_cast<HRESULT>(h->pUp);
    return static_cast<HRESULTS>(h->pUp);
}

inline void _SetDetached(HRESULT h, HRESULTS hResults)
{
    h->packed = (h->packed & ~RESULT_FLAG_ATTACHED) | RESULT_FLAG_UP_IS_OWNER;
    h->pUp = hResults;
}

RESULT_AUX *_Aux(HRESULTS hResults, HRESULT h)
{
    if (h->pAux == nullptr) {
        h->pAux = static_cast<RESULT_AUX *>(CAlloc(sizeof(RESULT_AUX)));
        if (h->pAux != nullptr)
            hResults->cbSide += sizeof(RESULT_AUX) + kAllocOverhead;
    }
    return h->pAux;
}

// Room for one more child.
RC _ReserveChild(HRESULTS hResults, HRESULT hParent)
{
    RESULT_AUX *pAux = _Aux(hResults, hParent);
    if (pAux == nullptr)
        return RC_OUT_OF_MEMORY;
    if (pAux->cChildren < pAux->cAllocChildren)
        return RC_SUCCESS;
    if (pAux->cAllocChildren >= INT32_MAX / 2)
        return RC_OUT_OF_RANGE;
    int32_t cFirst = hResults->cChildrenHint > 4 ? hResults->cChildrenHint : 4;
    int32_t cNew = pAux->cAllocChildren == 0 ? cFirst : pAux->cAllocChildren < 4 ? 4 : pAux->cAllocChildren * 2;
    auto *p = static_cast<HRESULT *>(Realloc(pAux->pChildren, static_cast<size_t>(cNew) * sizeof(HRESULT)));
    if (p == nullptr)
        return RC_OUT_OF_MEMORY;
    if (pAux->pChildren == nullptr)
        hResults->cbSide += kAllocOverhead;
    hResults->cbSide += static_cast<UINT64>(cNew - pAux->cAllocChildren) * sizeof(HRESULT);
    pAux->pChildren = p;
    pAux->cAllocChildren = cNew;
    return RC_SUCCESS;
}

// Adds (or with bRemove takes away) a length to a structure and, while the
// structure just changed is inline, to its parent.
void _PropagateLength(HRESULT hStructure, FILEPOS length, bool bRemove)
{
    for (HRESULT p = hStructure; p != nullptr;) {
        p->length = bRemove ? _Sub(p->length, length) : _Add(p->length, length);
        if (!_IsInline(p))
            break;
        p = ResultParentOf(p);
    }
}

// ---- Records -----------------------------------------------------------------------------

RC _NewRecord(HRESULTS hResults, RESULT_TYPE type, bool bOwnBlock, HRESULT *phResult)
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
            auto *pBlock = static_cast<_Result *>(Alloc(sizeof(_Result) * kRecordsPerBlock));
            if (pBlock == nullptr)
                return RC_OUT_OF_MEMORY;
            hResults->blocks.push_back(pBlock);
            // Carved as needed: a block is touched once, record by record.
            hResults->pFresh = pBlock;
            hResults->pFreshEnd = pBlock + kRecordsPerBlock;
            hResults->cFree += kRecordsPerBlock;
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

void _FreeResults(HRESULTS hResults);

// ---- Texts ---------------------------------------------------------------------------------

inline char *_ChunkData(TEXT_CHUNK *p) { return reinterpret_cast<char *>(p + 1); }
inline size_t _TextSize(int32_t cb) { return sizeof(RESULT_TEXT) + ((static_cast<size_t>(cb) + 3) & ~size_t{3}); }
inline const char *_TextBytes(const RESULT_TEXT *p) { return reinterpret_cast<const char *>(p + 1); }

void _FreeChunk(HRESULTS hResults, TEXT_CHUNK *p)
{
    hResults->cbSide -= sizeof(TEXT_CHUNK) + p->cap + kAllocOverhead;
    Free(p);
}

// Frees every chunk but one, kept empty for the next run.
void _ResetTexts(HRESULTS hResults)
{
    TEXT_CHUNK *pKeep = hResults->pTextSpare;
    for (TEXT_CHUNK *p = hResults->pTextTop; p != nullptr;) {
        TEXT_CHUNK *pPrev = p->pPrev;
        if (pKeep == nullptr && p->cap == kTextChunkBytes) {
            pKeep = p;
        } else {
            _FreeChunk(hResults, p);
        }
        p = pPrev;
    }
    hResults->pTextTop = nullptr;
    if (pKeep != nullptr) {
        pKeep->used = 0;
        pKeep->pPrev = nullptr;
    }
    hResults->pTextSpare = pKeep;
}

void _FreeTexts(HRESULTS hResults)
{
    _ResetTexts(hResults);
    if (hResults->pTextSpare != nullptr)
        _FreeChunk(hResults, hResults->pTextSpare);
    hResults->pTextSpare = nullptr;
    for (size_t i = 0; i < hResults->textFormats.size(); ++i) {
        TEXT_FORMAT &f = hResults->textFormats[i];
        if (f.hFactory != nullptr && StringFactoryDestroy(f.hFactory) != RC_SUCCESS)
            TRACE_DESTROY_ERROR("StringFactory", "ResultsDestroy");
        Free(f.pszGiven);
    }
    hResults->textFormats.release();
}

// The format entry of the factory and encoding (made on first use).
RC _TextFormat(HRESULTS hResults, HSTRINGFACTORY hFactory, ENCODING encoding, uint32_t *piFormat)
{
    PodVec<TEXT_FORMAT> &formats = hResults->textFormats;
    auto matches = [&](const TEXT_FORMAT &f) {
        return f.hFactory == hFactory && f.given == encoding && std::strcmp(f.pszGiven, encoding) == 0;
    };
    if (hResults->iLastFormat < formats.size() && matches(formats[hResults->iLastFormat])) {
        *piFormat = hResults->iLastFormat;
        return RC_SUCCESS;
    }
    for (size_t i = 0; i < formats.size(); ++i) {
        if (matches(formats[i])) {
            hResults->iLastFormat = static_cast<uint32_t>(i);
            *piFormat = hResults->iLastFormat;
            return RC_SUCCESS;
        }
    }
    if (formats.size() >= UINT32_MAX - 1)
        return RC_OUT_OF_RANGE;
    TEXT_FORMAT f = {nullptr, encoding, nullptr, nullptr};
    RC rc = StringFactoryQueryUniversalEncodingString(hFactory, &f.canonical, encoding);
    if (rc != RC_SUCCESS)
        return rc;
    size_t cb = std::strlen(encoding) + 1;
    f.pszGiven = static_cast<char *>(Alloc(cb));
    if (f.pszGiven == nullptr)
        return RC_OUT_OF_MEMORY;
    std::memcpy(f.pszGiven, encoding, cb);
    if ((rc = formats.reserve(formats.size() + 1)) != RC_SUCCESS ||
        (hFactory != nullptr && (rc = StringFactoryCreateReference(&f.hFactory, hFactory)) != RC_SUCCESS)) {
        Free(f.pszGiven);
        return rc;
    }
    formats.push_back(f);
    hResults->iLastFormat = static_cast<uint32_t>(formats.size() - 1);
    *piFormat = hResults->iLastFormat;
    return RC_SUCCESS;
}

RC _TextAlloc(HRESULTS hResults, const RESULT_TEXT_VIEW &view, RESULT_TEXT **ppText)
{
    if (view.cb < 0 || (view.cb > 0 && view.pBytes == nullptr) || view.encoding == ENCODING_INVALID)
        return RC_INVALID_PARAMETER;
    uint32_t iFormat = 0;
    RC rc = _TextFormat(hResults, view.hFactory, view.encoding, &iFormat);
    if (rc != RC_SUCCESS)
        return rc;
    size_t need = _TextSize(view.cb);
    TEXT_CHUNK *pTop = hResults->pTextTop;
    if (pTop == nullptr || pTop->cap - pTop->used < need) {
        TEXT_CHUNK *pNew = hResults->pTextSpare;
        if (pNew != nullptr && pNew->cap >= need) {
            hResults->pTextSpare = nullptr;
        } else {
            size_t cap = need > kTextChunkBytes ? need : kTextChunkBytes;
            pNew = static_cast<TEXT_CHUNK *>(Alloc(sizeof(TEXT_CHUNK) + cap));
            if (pNew == nullptr)
                return RC_OUT_OF_MEMORY;
            pNew->cap = cap;
            hResults->cbSide += sizeof(TEXT_CHUNK) + cap + kAllocOverhead;
        }
        pNew->used = 0;
        pNew->pPrev = pTop;
        hResults->pTextTop = pTop = pNew;
    }
    auto *p = reinterpret_cast<RESULT_TEXT *>(_ChunkData(pTop) + pTop->used);
    pTop->used += need;
    p->iFormat = iFormat;
    p->cb = view.cb;
    if (view.cb > 0)
        std::memcpy(p + 1, view.pBytes, static_cast<size_t>(view.cb));
    ++hResults->cTexts;
    *ppText = p;
    return RC_SUCCESS;
}

void _TextFree(HRESULTS hResults, RESULT_TEXT *p)
{
    TEXT_CHUNK *pTop = hResults->pTextTop;
    size_t size = _TextSize(p->cb);
    if (pTop != nullptr && reinterpret_cast<char *>(p) + size == _ChunkData(pTop) + pTop->used) {
        pTop->used -= size;
        if (pTop->used == 0 && pTop->pPrev != nullptr) {
            hResults->pTextTop = pTop->pPrev;
            if (hResults->pTextSpare != nullptr)
                _FreeChunk(hResults, hResults->pTextSpare);
            pTop->pPrev = nullptr;
            hResults->pTextSpare = pTop;
        }
    }
    // Texts taken away out of order leave their room until none is left.
    if (--hResults->cTexts == 0)
        _ResetTexts(hResults);
}

RESULT_TEXT_VIEW _TextView(HRESULTS hResults, const RESULT_TEXT *p)
{
    const TEXT_FORMAT &f = hResults->textFormats[p->iFormat];
    return RESULT_TEXT_VIEW{f.hFactory, f.canonical, _TextBytes(p), p->cb};
}


// Element and mask results only: the bits mean other things on others.
inline void _SetValueForm(HRESULT h, RESULT_VALUE_FORM form)
{
    h->packed = (h->packed & ~RESULT_VALUE_MASK) | (static_cast<uint32_t>(form) << RESULT_VALUE_SHIFT);
}

// Drops the value a node holds, in whatever form; the node then has none.
RC _ReleaseValue(HRESULTS hResults, HRESULT h)
{
    RC rc = RC_SUCCESS;
    switch (ResultValueFormOf(h)) {
    case RESULT_VALUE_OBJECT:
        if (h->hValue != nullptr && ValueDestroy(h->hValue) != RC_SUCCESS)
            rc = RC_INVALID_PARAMETER;
        break;
    case RESULT_VALUE_TEXT:
        _TextFree(hResults, h->pText);
        break;
    default:
        break;
    }
    RESULT_TYPE type = ResultTypeOf(h);
    if (type == RESULT_STRUCTURE_ELEMENT_TYPE || type == RESULT_MASK_TYPE)
        _SetValueForm(h, RESULT_VALUE_OBJECT);
    h->hValue = nullptr;
    return rc;
}

// Gives the record back; the blocks go once no record of them is in use.
void _ReturnRecord(HRESULTS hResults, HRESULT h)
{
    bool bOwnBlock = ResultTypeOf(h) == RESULT_STRUCTURE_START_TYPE && (h->packed & RESULT_FLAG_OWN_BLOCK) != 0;
    h->~_Result();
    if (bOwnBlock) {
        Free(h);
    } else {
        auto *pFree = reinterpret_cast<FREE_RECORD *>(h);
        pFree->pNext = hResults->pFree;
        hResults->pFree = pFree;
        ++hResults->cFree;
        if (--hResults->cBlockLive == 0) {
            for (size_t i = 0; i < hResults->blocks.size(); ++i)
                Free(hResults->blocks[i]);
            hResults->blocks.release();
            hResults->pFree = nullptr;
            hResults->pFresh = hResults->pFreshEnd = nullptr;
            hResults->cFree = 0;
        }
    }
    --hResults->cLive;
    if (hResults->bDying && hResults->cLive == 0)
        _FreeResults(hResults);
}

// Releases what a node holds and its record, at reference count zero.
RC _FreeNode(HRESULTS hResults, HRESULT h)
{
    RESULT_AUX *pAux = h->pAux;
    RC rcFirst = RC_SUCCESS;
    if (pAux != nullptr && pAux->pfRelease != nullptr && pAux->pWrapper != nullptr) {
        RC rc = pAux->pfRelease(pAux->pWrapper);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        pAux->pWrapper = nullptr;
        pAux->pfRelease = nullptr;
    }
    if (pAux != nullptr && pAux->hName != nullptr) {
        RC rc = StringDestroy(pAux->hName);
        if (rc != RC_SUCCESS) {
            TRACE_DESTROY_ERROR("String", "ResultDestroy");
            rcFirst = rc;
        }
    }
    if (h->pObject != nullptr) {
        RC rc = RC_SUCCESS;
        switch (ResultTypeOf(h)) {
        case RESULT_STRUCTURE_START_TYPE:
        case RESULT_STRUCTURE_END_TYPE:
            rc = StructureDestroy(static_cast<HSTRUCTURE>(h->pObject));
            break;
        case RESULT_STRUCTURE_ELEMENT_TYPE:
            rc = StructureElementDestroy(static_cast<HSTRUCTUREELEMENT>(h->pObject));
            break;
        case RESULT_MASK_TYPE:
            rc = MaskDestroy(static_cast<HMASK>(h->pObject));
            break;
        default:
            break;
        }
        if (rc != RC_SUCCESS) {
            TRACE_DESTROY_ERROR("Result object", "ResultDestroy");
            if (rcFirst == RC_SUCCESS)
                rcFirst = rc;
        }
    }
    if (_ReleaseValue(hResults, h) != RC_SUCCESS) {
        TRACE_DESTROY_ERROR("Value", "ResultDestroy");
        if (rcFirst == RC_SUCCESS)
            rcFirst = RC_INVALID_PARAMETER;
    }
    if (pAux != nullptr) {
        if (pAux->pChildren != nullptr) {
            hResults->cbSide -= static_cast<UINT64>(pAux->cAllocChildren) * sizeof(HRESULT) + kAllocOverhead;
            Free(pAux->pChildren);
        }
        hResults->cbSide -= sizeof(RESULT_AUX) + kAllocOverhead;
        Free(pAux);
    }
    _ReturnRecord(hResults, h);
    return rcFirst;
}

RC _Release(HRESULTS hResults, HRESULT h)
{
    if (h->cRef.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return RC_SUCCESS;
    return _FreeNode(hResults, h);
}

// ---- Position index -------------------------------------------------------------------------

inline bool _IsBucket(uintptr_t e) { return (e & 1u) != 0; }
inline BUCKET *_Bucket(uintptr_t e) { return reinterpret_cast<BUCKET *>(e & ~static_cast<uintptr_t>(1)); }
inline UINT64 _EntryKey(uintptr_t e)
{
    return static_cast<UINT64>(_IsBucket(e) ? _Bucket(e)->aResults[0]->start : reinterpret_cast<HRESULT>(e)->start);
}

// The entry of the key (found) or the place where it would go.  The last
// entry is tested first: appends at rising positions cost one comparison.
size_t _IndexFind(const PodVec<uintptr_t> &index, UINT64 key, bool *pbFound)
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

RC _IndexInsert(HRESULTS hResults, HRESULT h)
{
    bool bFound = false;
    size_t i = _IndexFind(hResults->index, static_cast<UINT64>(h->start), &bFound);
    if (!bFound)
        return hResults->index.insert(i, reinterpret_cast<uintptr_t>(h));
    uintptr_t e = hResults->index[i];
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
    auto *b = static_cast<BUCKET *>(Alloc(sizeof(BUCKET) + sizeof(HRESULT)));
    if (b == nullptr)
        return RC_OUT_OF_MEMORY;
    hResults->cbSide += sizeof(BUCKET) + sizeof(HRESULT) + kAllocOverhead;
    b->cAllocated = 2;
    b->cUsed = 2;
    b->aResults[0] = reinterpret_cast<HRESULT>(e);
    b->aResults[1] = h;
    hResults->index[i] = reinterpret_cast<uintptr_t>(b) | 1u;
    return RC_SUCCESS;
}

void _IndexRemove(HRESULTS hResults, HRESULT h)
{
    bool bFound = false;
    size_t i = _IndexFind(hResults->index, static_cast<UINT64>(h->start), &bFound);
    if (!bFound)
        return;
    uintptr_t e = hResults->index[i];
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
        hResults->cbSide -= sizeof(BUCKET) + static_cast<UINT64>(b->cAllocated - 1) * sizeof(HRESULT) + kAllocOverhead;
        Free(b);
    }
}

// Among results that start at one bit: the newest element result, else the
// newest structure end, else the newest.
HRESULT _Resolve(uintptr_t e)
{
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

void _FreeIndex(HRESULTS hResults)
{
    for (size_t i = 0; i < hResults->index.size(); ++i)
        if (_IsBucket(hResults->index[i]))
            Free(_Bucket(hResults->index[i]));
    hResults->index.release();
}

// ---- Look-ups by element and by name --------------------------------------------------------

RC _ElementNameView(HSTRUCTUREELEMENT hElement, std::string_view *pName)
{
    HSTRING hName = nullptr;
    RC rc = StructureElementQueryName(hElement, &hName);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    *pName = std::string_view();
    if (hName == nullptr)
        return RC_SUCCESS;
    const char *psz = nullptr;
    if ((rc = StringQueryUTF8String(hName, &psz)) != RC_SUCCESS)
        return TRACE_RC(rc);
    *pName = std::string_view(psz != nullptr ? psz : "");
    return RC_SUCCESS;
}

// The element's entry (made on first use).  Throws std::bad_alloc.
RC _ElementInfo(TRACKING *t, HSTRUCTUREELEMENT hElement, ELEMENT_INFO **ppInfo)
{
    auto it = t->elementInfo.find(hElement);
    if (it != t->elementInfo.end()) {
        *ppInfo = &it->second;
        return RC_SUCCESS;
    }
    ELEMENT_INFO info;
    if (!t->names.empty()) {
        std::string_view name;
        RC rc = _ElementNameView(hElement, &name);
        if (rc != RC_SUCCESS)
            return rc;
        auto itName = t->names.find(name);
        if (itName != t->names.end())
            info.pName = &itName->second;
    }
    auto itElement = t->elements.find(hElement);
    if (itElement != t->elements.end())
        info.pElement = &itElement->second;
    *ppInfo = &t->elementInfo.emplace(hElement, info).first->second;
    return RC_SUCCESS;
}

RC _StructureInfo(TRACKING *t, HSTRUCTURE hStructure, STRUCTURE_INFO **ppInfo)
{
    auto it = t->structureInfo.find(hStructure);
    if (it != t->structureInfo.end()) {
        *ppInfo = &it->second;
        return RC_SUCCESS;
    }
    STRUCTURE_INFO info;
    RC rc = StructureQueryReferencingElement(hStructure, &info.hReferencing);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    auto itElement = t->elements.find(info.hReferencing);
    if (itElement != t->elements.end())
        info.pElement = &itElement->second;
    *ppInfo = &t->structureInfo.emplace(hStructure, info).first->second;
    return RC_SUCCESS;
}

void _TrackPop(RESULT_TRACK *pTrack, HRESULT h)
{
    PodVec<HRESULT> &s = pTrack->stack;
    for (size_t k = s.size(); k-- > 0;) {
        if (s[k] == h) {
            s.erase(k);
            return;
        }
    }
}

// Follows a new node in the look-ups that exist.
RC _TrackAppend(HRESULTS hResults, HRESULT h)
{
    TRACKING *t = hResults->pTracking;
    if (t == nullptr || h->pObject == nullptr)
        return RC_SUCCESS;
    try {
        RESULT_TYPE type = ResultTypeOf(h);
        if (type == RESULT_STRUCTURE_ELEMENT_TYPE) {
            if (t->names.empty() && t->elements.empty())
                return RC_SUCCESS;
            ELEMENT_INFO *pInfo = nullptr;
            RC rc = _ElementInfo(t, static_cast<HSTRUCTUREELEMENT>(h->pObject), &pInfo);
            if (rc != RC_SUCCESS)
                return rc;
            if (pInfo->pName != nullptr && (rc = pInfo->pName->stack.push_back(h)) != RC_SUCCESS)
                return rc;
            if (pInfo->pElement != nullptr && (rc = pInfo->pElement->stack.push_back(h)) != RC_SUCCESS) {
                if (pInfo->pName != nullptr)
                    pInfo->pName->stack.pop_back();
                return rc;
            }
        } else if (type == RESULT_STRUCTURE_START_TYPE) {
            if (t->elements.empty())
                return RC_SUCCESS;
            STRUCTURE_INFO *pInfo = nullptr;
            RC rc = _StructureInfo(t, static_cast<HSTRUCTURE>(h->pObject), &pInfo);
            if (rc != RC_SUCCESS)
                return rc;
            if (pInfo->pElement != nullptr && (rc = pInfo->pElement->stack.push_back(h)) != RC_SUCCESS)
                return rc;
        }
    } catch (const std::bad_alloc &) {
        return RC_OUT_OF_MEMORY;
    }
    return RC_SUCCESS;
}

void _TrackRemove(HRESULTS hResults, HRESULT h)
{
    TRACKING *t = hResults->pTracking;
    if (t == nullptr || h->pObject == nullptr)
        return;
    RESULT_TYPE type = ResultTypeOf(h);
    if (type == RESULT_STRUCTURE_ELEMENT_TYPE) {
        auto it = t->elementInfo.find(static_cast<HSTRUCTUREELEMENT>(h->pObject));
        if (it == t->elementInfo.end())
            return;
        if (it->second.pName != nullptr)
            _TrackPop(it->second.pName, h);
        if (it->second.pElement != nullptr)
            _TrackPop(it->second.pElement, h);
    } else if (type == RESULT_STRUCTURE_START_TYPE) {
        auto it = t->structureInfo.find(static_cast<HSTRUCTURE>(h->pObject));
        if (it != t->structureInfo.end() && it->second.pElement != nullptr)
            _TrackPop(it->second.pElement, h);
    }
}

RC _Tracking(HRESULTS hResults, TRACKING **ppTracking)
{
    if (hResults->pTracking == nullptr) {
        void *p = Alloc(sizeof(TRACKING));
        if (p == nullptr)
            return RC_OUT_OF_MEMORY;
        hResults->pTracking = new (p) TRACKING;
    }
    *ppTracking = hResults->pTracking;
    return RC_SUCCESS;
}

void _FreeTracking(HRESULTS hResults)
{
    if (hResults->pTracking == nullptr)
        return;
    hResults->pTracking->~TRACKING();
    Free(hResults->pTracking);
    hResults->pTracking = nullptr;
}

// Starts following the name: its entry, the elements seen so far that carry
// it, and the element results already in the tree, in creation order.
RC _TrackName(HRESULTS hResults, std::string_view name, RESULT_TRACK **ppTrack)
{
    TRACKING *t = nullptr;
    RC rc = _Tracking(hResults, &t);
    if (rc != RC_SUCCESS)
        return rc;
    RESULT_TRACK *pTrack = &t->names.emplace(VxString(name.data(), name.size()), RESULT_TRACK()).first->second;
    for (auto &entry : t->elementInfo) {
        std::string_view other;
        if ((rc = _ElementNameView(entry.first, &other)) != RC_SUCCESS)
            return rc;
        if (other == name)
            entry.second.pName = pTrack;
    }
    for (HRESULT h = hResults->root; h != nullptr; h = ResultNextInOrder(h)) {
        if (ResultTypeOf(h) != RESULT_STRUCTURE_ELEMENT_TYPE || h->pObject == nullptr)
            continue;
        ELEMENT_INFO *pInfo = nullptr;
        if ((rc = _ElementInfo(t, static_cast<HSTRUCTUREELEMENT>(h->pObject), &pInfo)) != RC_SUCCESS)
            return rc;
        if (pInfo->pName == pTrack && (rc = pTrack->stack.push_back(h)) != RC_SUCCESS)
            return rc;
    }
    *ppTrack = pTrack;
    return RC_SUCCESS;
}

RC _TrackElement(HRESULTS hResults, HSTRUCTUREELEMENT hElement, RESULT_TRACK **ppTrack)
{
    TRACKING *t = nullptr;
    RC rc = _Tracking(hResults, &t);
    if (rc != RC_SUCCESS)
        return rc;
    RESULT_TRACK *pTrack = &t->elements.emplace(hElement, RESULT_TRACK()).first->second;
    auto itInfo = t->elementInfo.find(hElement);
    if (itInfo != t->elementInfo.end())
        itInfo->second.pElement = pTrack;
    for (auto &entry : t->structureInfo)
        if (entry.second.hReferencing == hElement)
            entry.second.pElement = pTrack;
    for (HRESULT h = hResults->root; h != nullptr; h = ResultNextInOrder(h)) {
        if (h->pObject == nullptr)
            continue;
        RESULT_TYPE type = ResultTypeOf(h);
        bool bMatch = false;
        if (type == RESULT_STRUCTURE_ELEMENT_TYPE) {
            bMatch = h->pObject == hElement;
        } else if (type == RESULT_STRUCTURE_START_TYPE) {
            STRUCTURE_INFO *pInfo = nullptr;
            if ((rc = _StructureInfo(t, static_cast<HSTRUCTURE>(h->pObject), &pInfo)) != RC_SUCCESS)
                return rc;
            bMatch = pInfo->pElement == pTrack;
        }
        if (bMatch && (rc = pTrack->stack.push_back(h)) != RC_SUCCESS)
            return rc;
    }
    *ppTrack = pTrack;
    return RC_SUCCESS;
}

// ---- Appending and removing ------------------------------------------------------------------------

// Takes the node out of the tree: the position index, its parent (whose last
// child it is), the lengths it contributed, the open stack and the look-ups.
// The tree's reference is not dropped here.
void _Detach(HRESULTS hResults, HRESULT h)
{
    RESULT_TYPE type = ResultTypeOf(h);
    if (type != RESULT_MASK_TYPE)
        _IndexRemove(hResults, h);
    _TrackRemove(hResults, h);
    HRESULT hParent = ResultParentOf(h);
    if (hParent != nullptr) {
        RESULT_AUX *pAux = hParent->pAux;
        if (pAux != nullptr && pAux->cChildren > 0 && pAux->pChildren[pAux->cChildren - 1] == h)
            --pAux->cChildren;
        INT64 leadIn = h->pAux != nullptr ? h->pAux->leadIn : 0;
        if (leadIn != 0)
            _PropagateLength(hParent, leadIn, true);
        if (type == RESULT_STRUCTURE_ELEMENT_TYPE) {
            _PropagateLength(hParent, h->length, true);
        } else if (type == RESULT_STRUCTURE_END_TYPE) {
            if (pAux != nullptr)
                pAux->gap = 0;
            if (_IsInline(hParent) && ResultParentOf(hParent) != nullptr)
                _PropagateLength(ResultParentOf(hParent), h->length, true);
        }
    }
    if (type == RESULT_STRUCTURE_START_TYPE && !hResults->open.empty() && hResults->open.back() == h)
        hResults->open.pop_back();
    _SetDetached(h, hResults);
}

// The common step of the appends: a node of the type under the parent, at the
// start (an element's start is its parent's current end), made the newest.
RC _AppendResult(HRESULTS hResults, RESULT_TYPE type, FILEPOS start, HRESULT hParent, HRESULT *phResult)
{
    if (ResultLevelOf(hParent) + 1 > static_cast<int>(RESULT_LEVEL_MASK))
        return TRACE_RC(RC_OUT_OF_RANGE);
    RC rc = _ReserveChild(hResults, hParent);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    HRESULT h = nullptr;
    if ((rc = _NewRecord(hResults, type, false, &h)) != RC_SUCCESS)
        return TRACE_RC(rc);
    h->start = type == RESULT_STRUCTURE_ELEMENT_TYPE ? _Add(hParent->start, hParent->length) : start;
    if (type != RESULT_MASK_TYPE && (rc = _IndexInsert(hResults, h)) != RC_SUCCESS) {
        _ReturnRecord(hResults, h);
        return TRACE_RC(rc);
    }
    RESULT_AUX *pAux = hParent->pAux;
    h->indexInParent = pAux->cChildren;
    pAux->pChildren[pAux->cChildren++] = h;
    h->packed = (h->packed & ~(RESULT_FLAG_UP_IS_OWNER | RESULT_LEVEL_MASK)) | RESULT_FLAG_ATTACHED |
                static_cast<uint32_t>(ResultLevelOf(hParent) + 1);
    h->pUp = hParent;
    hResults->newest = h;
    *phResult = h;
    return RC_SUCCESS;
}

// Undoes an append whose later step failed.
void _UndoAppend(HRESULTS hResults, HRESULT h)
{
    HRESULT hPrev = ResultPrevInOrder(h);
    _Detach(hResults, h);
    hResults->newest = hPrev;
    _Release(hResults, h);
}

HRESULT _InnermostOpen(HRESULTS hResults)
{
    return hResults->open.empty() ? nullptr : hResults->open.back();
}

void _FreeResults(HRESULTS hResults)
{
    _FreeIndex(hResults);
    _FreeTracking(hResults);
    _FreeTexts(hResults);
    for (size_t i = 0; i < hResults->blocks.size(); ++i)
        Free(hResults->blocks[i]);
    hResults->~_Results();
    Free(hResults);
}

} // namespace

// ---- Order ---------------------------------------------------------------------------------

HRESULT ResultNextInOrder(HRESULT h)
{
    if (h == nullptr || !_IsAttached(h))
        return nullptr;
    if (ResultChildCountOf(h) > 0)
        return ResultChildOf(h, 0);
    for (;;) {
        HRESULT p = ResultParentOf(h);
        if (p == nullptr)
            return nullptr;
        if (h->indexInParent + 1 < ResultChildCountOf(p))
            return ResultChildOf(p, h->indexInParent + 1);
        h = p;
    }
}

HRESULT ResultPrevInOrder(HRESULT h)
{
    if (h == nullptr)
        return nullptr;
    HRESULT p = ResultParentOf(h);
    if (p == nullptr)
        return nullptr;
    if (h->indexInParent == 0)
        return p;
    HRESULT s = ResultChildOf(p, h->indexInParent - 1);
    while (ResultChildCountOf(s) > 0)
        s = ResultChildOf(s, ResultChildCountOf(s) - 1);
    return s;
}

// ---- Lifetime ----------------------------------------------------------------------------------

RC ResultsCreate(HRESULTS *phResults)
{
    if (phResults == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    void *p = Alloc(sizeof(_Results));
    if (p == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    HRESULTS hResults = new (p) _Results;
    HRESULT hRoot = nullptr;
    RC rc = _NewRecord(hResults, RESULT_STRUCTURE_START_TYPE, true, &hRoot);
    if (rc == RC_SUCCESS && (rc = hResults->open.push_back(hRoot)) == RC_SUCCESS &&
        (rc = _IndexInsert(hResults, hRoot)) == RC_SUCCESS && _Aux(hResults, hRoot) == nullptr)
        rc = RC_OUT_OF_MEMORY;
    if (rc != RC_SUCCESS) {
        if (hRoot != nullptr) {
            if (hRoot->pAux != nullptr)
                Free(hRoot->pAux);
            hRoot->pAux = nullptr;
            _ReturnRecord(hResults, hRoot);
        }
        _FreeResults(hResults);
        return TRACE_RC(rc);
    }
    hRoot->packed |= RESULT_FLAG_ATTACHED;
    hResults->root = hRoot;
    hResults->newest = hRoot;
    *phResults = hResults;
    return RC_SUCCESS;
}

RC ResultsCreateReference(HRESULTS *phResults, HRESULTS hResults)
{
    if (phResults == nullptr || hResults == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    hResults->cRef.fetch_add(1, std::memory_order_relaxed);
    *phResults = hResults;
    return RC_SUCCESS;
}

RC ResultsDestroy(HRESULTS hResults)
{
    if (hResults == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hResults->cRef.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return RC_SUCCESS;
    RC rcFirst = RC_SUCCESS;
    if (hResults->root != nullptr) {
        RC rc = ResultsCut(hResults, hResults->root);
        if (rc != RC_SUCCESS)
            rcFirst = rc;
    }
    if (hResults->hArray != nullptr) {
        if (ByteArrayDestroy(hResults->hArray) != RC_SUCCESS)
            TRACE_DESTROY_ERROR("ByteArray", "ResultsDestroy");
        hResults->hArray = nullptr;
    }
    hResults->open.release();
    _FreeTracking(hResults);
    // Nodes held from outside keep the records alive; the last of them frees
    // the Results.
    if (hResults->cLive == 0)
        _FreeResults(hResults);
    else
        hResults->bDying = true;
    return rcFirst;
}

RC ResultsSetByteArray(HRESULTS hResults, HBYTEARRAY hArray)
{
    if (hResults == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HBYTEARRAY hNew = nullptr;
    if (hArray != nullptr) {
        RC rc = ByteArrayCreateReference(&hNew, hArray);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    if (hResults->hArray != nullptr && ByteArrayDestroy(hResults->hArray) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("ByteArray", "ResultsSetByteArray");
    hResults->hArray = hNew;
    return RC_SUCCESS;
}

RC ResultsQueryByteArray(HRESULTS hResults, HBYTEARRAY *phArray)
{
    if (hResults == nullptr || phArray == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phArray = hResults->hArray;
    return RC_SUCCESS;
}

RC ResultCreate(HRESULT *phResult, HRESULTS hResults, RESULT_TYPE type)
{
    if (phResult == nullptr || hResults == nullptr || type < RESULT_STRUCTURE_START_TYPE || type > RESULT_MASK_TYPE)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = _NewRecord(hResults, type, false, phResult);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC ResultCreateReference(HRESULT *phResult, HRESULT hResult)
{
    if (phResult == nullptr || hResult == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    hResult->cRef.fetch_add(1, std::memory_order_relaxed);
    *phResult = hResult;
    return RC_SUCCESS;
}

RC ResultDestroy(HRESULT hResult)
{
    if (hResult == nullptr)
        return RC_INVALID_PARAMETER;
    int32_t before = hResult->cRef.fetch_sub(1, std::memory_order_acq_rel);
    if (before > 1)
        return RC_SUCCESS;
    if (before < 1) {
        hResult->cRef.fetch_add(1, std::memory_order_relaxed);
        TRACE_FATAL("Result released more often than referenced");
        return RC_SUCCESS;
    }
    HRESULTS hOwner = _Owner(hResult);
    if (_IsAttached(hResult)) {
        // The tree's own reference was given away: take the node out the way
        // a cut does, which drops the reference the tree is left with.
        hResult->cRef.store(1, std::memory_order_relaxed);
        return ResultsCut(hOwner, hResult);
    }
    return _FreeNode(hOwner, hResult);
}

RC ResultDestroyCallback(void *hResult)
{
    RC rc = ResultDestroy(static_cast<HRESULT>(hResult));
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// ---- Appending -------------------------------------------------------------------------------

RC ResultsAddStructureStart(HRESULTS hResults, HSTRUCTURE hStructure, FILEPOS startBits, int iteration,
                            HSTRING hName, BOOL bInline, HRESULT *phResult)
{
    if (hResults == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (phResult != nullptr)
        *phResult = nullptr;
    HRESULT hParent = _InnermostOpen(hResults);
    if (hParent == nullptr)
        return TRACE_RC(RC_WRONG_CONTEXT);
    if (bInline && startBits == 0)
        startBits = _Add(hParent->start, hParent->length);
    RC rc = hResults->open.reserve(hResults->open.size() + 1);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    HRESULT h = nullptr;
    if ((rc = _AppendResult(hResults, RESULT_STRUCTURE_START_TYPE, startBits, hParent, &h)) != RC_SUCCESS)
        return rc;
    h->iteration = iteration;
    if (bInline)
        h->packed |= RESULT_FLAG_INLINE;
    HSTRUCTURE hRef = nullptr;
    HSTRING hNameRef = nullptr;
    if (_Aux(hResults, h) == nullptr)
        rc = RC_OUT_OF_MEMORY;
    else if (hStructure != nullptr && (rc = StructureCreateReference(&hRef, hStructure)) == RC_SUCCESS)
        h->pObject = hRef;
    if (rc == RC_SUCCESS && hName != nullptr && (rc = StringCreateReference(&hNameRef, hName)) == RC_SUCCESS)
        h->pAux->hName = hNameRef;
    if (rc == RC_SUCCESS)
        rc = _TrackAppend(hResults, h);
    if (rc != RC_SUCCESS) {
        _UndoAppend(hResults, h);
        return TRACE_RC(rc);
    }
    hResults->open.push_back(h);
    if (phResult != nullptr)
        *phResult = h;
    return RC_SUCCESS;
}

RC ResultsAddInlineStructureStartAt(HRESULTS hResults, HSTRUCTURE hStructure, FILEPOS startBits, int iteration,
                                    HSTRING hName, HRESULT *phResult)
{
    if (hResults == nullptr || phResult == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HRESULT hParent = _InnermostOpen(hResults);
    if (hParent == nullptr)
        return TRACE_RC(RC_WRONG_CONTEXT);
    FILEPOS contentEnd = _Add(hParent->start, hParent->length);
    RC rc = ResultsAddStructureStart(hResults, hStructure, startBits, iteration, hName, TRUE, phResult);
    if (rc != RC_SUCCESS)
        return rc;
    if (startBits > contentEnd) {
        (*phResult)->pAux->leadIn = _Sub(startBits, contentEnd);
        _PropagateLength(hParent, (*phResult)->pAux->leadIn, false);
    }
    return RC_SUCCESS;
}

RC ResultsAddStructureEnd(HRESULTS hResults, FILEPOS endBits, HRESULT *phResult)
{
    if (hResults == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (phResult != nullptr)
        *phResult = nullptr;
    if (hResults->open.size() < 2)
        return TRACE_RC(RC_WRONG_CONTEXT);
    HRESULT hStructure = hResults->open.back();
    hResults->open.pop_back();
    // A structure of many children (a long array) is no model for the next.
    int32_t cChildren = ResultChildCountOf(hStructure);
    hResults->cChildrenHint = cChildren <= kMaxChildrenHint ? cChildren : 0;
    FILEPOS contentEnd = _Add(hStructure->start, hStructure->length);
    if (endBits <= contentEnd)
        return RC_SUCCESS;
    FILEPOS gap = _Sub(endBits, contentEnd);
    HRESULT h = nullptr;
    RC rc = _AppendResult(hResults, RESULT_STRUCTURE_END_TYPE, contentEnd, hStructure, &h);
    if (rc != RC_SUCCESS)
        return rc;
    h->iteration = hStructure->iteration;
    HSTRUCTURE hRef = nullptr;
    if (hStructure->pObject != nullptr &&
        (rc = StructureCreateReference(&hRef, static_cast<HSTRUCTURE>(hStructure->pObject))) != RC_SUCCESS) {
        _UndoAppend(hResults, h);
        return TRACE_RC(rc);
    }
    h->pObject = hRef;
    h->length = gap;
    hStructure->pAux->gap = gap;
    if (_IsInline(hStructure) && ResultParentOf(hStructure) != nullptr)
        _PropagateLength(ResultParentOf(hStructure), gap, false);
    if (phResult != nullptr)
        *phResult = h;
    return RC_SUCCESS;
}

RC ResultsAddStructureElement(HRESULTS hResults, HSTRUCTUREELEMENT hElement, FILEPOS lengthBits, int iteration,
                              HVALUE hValue, HRESULT *phResult)
{
    if (hResults == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (phResult != nullptr)
        *phResult = nullptr;
    HRESULT hParent = _InnermostOpen(hResults);
    if (hParent == nullptr)
        return TRACE_RC(RC_WRONG_CONTEXT);
    HRESULT h = nullptr;
    RC rc = _AppendResult(hResults, RESULT_STRUCTURE_ELEMENT_TYPE, 0, hParent, &h);
    if (rc != RC_SUCCESS)
        return rc;
    h->iteration = iteration;
    HSTRUCTUREELEMENT hRef = nullptr;
    HVALUE hValueRef = nullptr;
    if (hElement != nullptr && (rc = StructureElementCreateReference(&hRef, hElement)) == RC_SUCCESS)
        h->pObject = hRef;
    if (rc == RC_SUCCESS && hValue != nullptr && (rc = ValueCreateReference(&hValueRef, hValue)) == RC_SUCCESS)
        h->hValue = hValueRef;
    if (rc == RC_SUCCESS)
        rc = _TrackAppend(hResults, h);
    if (rc != RC_SUCCESS) {
        _UndoAppend(hResults, h);
        return TRACE_RC(rc);
    }
    h->length = lengthBits;
    _PropagateLength(hParent, lengthBits, false);
    if (phResult != nullptr)
        *phResult = h;
    return RC_SUCCESS;
}

RC ResultsAddStructureElementAt(HRESULTS hResults, HSTRUCTUREELEMENT hElement, FILEPOS startBits, FILEPOS lengthBits,
                                int iteration, HVALUE hValue, HRESULT *phResult)
{
    if (hResults == nullptr || phResult == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HRESULT hParent = _InnermostOpen(hResults);
    if (hParent == nullptr)
        return TRACE_RC(RC_WRONG_CONTEXT);
    FILEPOS contentEnd = _Add(hParent->start, hParent->length);
    if (startBits == contentEnd)
        return ResultsAddStructureElement(hResults, hElement, lengthBits, iteration, hValue, phResult);
    // The parent grows to cover the result, by the bits before it when it
    // starts behind the content, by nothing when it lies within (after a
    // grammar reference whose results cover the rest).
    FILEPOS end = _Add(startBits, lengthBits);
    FILEPOS growth = end > contentEnd ? _Sub(end, contentEnd) : 0;
    FILEPOS extra = _Sub(growth, lengthBits);
    HRESULT h = nullptr;
    RC rc = ResultsAddStructureElement(hResults, hElement, lengthBits, iteration, hValue, &h);
    if (rc != RC_SUCCESS)
        return rc;
    if (_Aux(hResults, h) == nullptr) {
        _UndoAppend(hResults, h);
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    // Move it to its place, in the position index too.
    _IndexRemove(hResults, h);
    h->start = startBits;
    if ((rc = _IndexInsert(hResults, h)) != RC_SUCCESS) {
        h->start = contentEnd;
        _IndexInsert(hResults, h);
        _UndoAppend(hResults, h);
        return TRACE_RC(rc);
    }
    h->pAux->leadIn = extra;
    _PropagateLength(hParent, extra, false);
    *phResult = h;
    return RC_SUCCESS;
}

RC ResultsAddStructureElementMask(HRESULTS hResults, HMASK hMask, HVALUE hValue)
{
    if (hResults == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (_InnermostOpen(hResults) == nullptr)
        return TRACE_RC(RC_WRONG_CONTEXT);
    // Masks hang under their element, so the element is the parent of any
    // mask that is newest.
    HRESULT hElement = hResults->newest;
    while (hElement != nullptr && ResultTypeOf(hElement) == RESULT_MASK_TYPE)
        hElement = ResultParentOf(hElement);
    if (hElement == nullptr || ResultTypeOf(hElement) != RESULT_STRUCTURE_ELEMENT_TYPE)
        return TRACE_RC(RC_INVALID_CONTEXT);
    HRESULT h = nullptr;
    RC rc = _AppendResult(hResults, RESULT_MASK_TYPE, 0, hElement, &h);
    if (rc != RC_SUCCESS)
        return rc;
    HMASK hRef = nullptr;
    HVALUE hValueRef = nullptr;
    if (hMask != nullptr && (rc = MaskCreateReference(&hRef, hMask)) == RC_SUCCESS)
        h->pObject = hRef;
    if (rc == RC_SUCCESS && hValue != nullptr && (rc = ValueCreateReference(&hValueRef, hValue)) == RC_SUCCESS)
        h->hValue = hValueRef;
    if (rc != RC_SUCCESS) {
        _UndoAppend(hResults, h);
        return TRACE_RC(rc);
    }
    return RC_SUCCESS;
}

// ---- Removing and handing over -------------------------------------------------------------------

RC ResultsCut(HRESULTS hResults, HRESULT hTarget)
{
    if (hResults == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hTarget != nullptr && (!_IsAttached(hTarget) || _Owner(hTarget) != hResults))
        return TRACE_RC(RC_INVALID_PARAMETER);
    HRESULT hStop = hTarget != nullptr ? hTarget : hResults->root;
    bool bCursorGone = false;
    RC rc = RC_SUCCESS;
    while (hResults->newest != nullptr) {
        HRESULT h = hResults->newest;
        if (h == hResults->root && hTarget != hResults->root)
            break;
        hResults->newest = ResultPrevInOrder(h);
        if (h == hResults->cursor)
            bCursorGone = true;
        _Detach(hResults, h);
        if (h == hResults->root) {
            hResults->root = nullptr;
            hResults->open.clear();
        }
        if ((rc = _Release(hResults, h)) != RC_SUCCESS) {
            TRACE_RC(rc);
            break;
        }
        if (h == hStop)
            break;
    }
    if (bCursorGone)
        hResults->cursor = hResults->newest;
    // Back to the root (a new run follows): the look-up tables start afresh,
    // so that they hold nothing of a grammar edited meanwhile.
    if (hResults->newest == hResults->root)
        _FreeTracking(hResults);
    return rc;
}

RC ResultsProcess(HRESULTS hResults, FNPROCESS_RESULT pfConsumer, void *pUserData, BOOL bForce)
{
    if (hResults == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (pfConsumer == nullptr || hResults->root == nullptr)
        return RC_SUCCESS;
    int cTop = ResultChildCountOf(hResults->root);
    if (cTop == 0)
        return RC_SUCCESS;
    if (!bForce && cTop < kProcessThreshold)
        return RC_SUCCESS;
    RC rcLoop = RC_SUCCESS;
    for (;;) {
        HRESULT h = hResults->cursor == nullptr ? hResults->root : ResultNextInOrder(hResults->cursor);
        if (h == nullptr)
            break;
        // The consumer may append or cut; the reference keeps the node's
        // record from being reused meanwhile.
        h->cRef.fetch_add(1, std::memory_order_relaxed);
        RC rc = pfConsumer(h, pUserData);
        bool bStillThere = _IsAttached(h);
        ResultDestroy(h);
        if (rc != RC_SUCCESS) {
            rcLoop = TRACE_RC(rc);
            break;
        }
        if (!bStillThere)
            break;
        hResults->cursor = h;
    }
    if (!bForce)
        return rcLoop;
    hResults->cursor = nullptr;
    RC rc = pfConsumer(nullptr, pUserData);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// ---- Queries on the whole ----------------------------------------------------------------------------

RC ResultsQueryRootResult(HRESULTS hResults, HRESULT *phRoot)
{
    if (hResults == nullptr || phRoot == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phRoot = hResults->root;
    return RC_SUCCESS;
}

RC ResultsQueryCount(HRESULTS hResults, int *pcCount)
{
    if (hResults == nullptr || pcCount == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pcCount = hResults->root != nullptr ? ResultChildCountOf(hResults->root) : 0;
    return RC_SUCCESS;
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

RC ResultsQueryPrev(HRESULTS hResults, HRESULT hResult, HRESULT *phPrev, BOOL *pbFound)
{
    if (hResults == nullptr || phPrev == nullptr || pbFound == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HRESULT hPrev = hResult == nullptr ? hResults->newest : ResultPrevInOrder(hResult);
    *phPrev = hPrev;
    *pbFound = hPrev != nullptr ? TRUE : FALSE;
    return RC_SUCCESS;
}

RC ResultsQueryResultByElement(HRESULTS hResults, HSTRUCTUREELEMENT hElement, HRESULT *phResult)
{
    if (hResults == nullptr || phResult == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phResult = nullptr;
    if (hElement == nullptr)
        return RC_SUCCESS;
    try {
        RESULT_TRACK *pTrack = nullptr;
        if (hResults->pTracking != nullptr) {
            auto it = hResults->pTracking->elements.find(hElement);
            if (it != hResults->pTracking->elements.end())
                pTrack = &it->second;
        }
        if (pTrack == nullptr) {
            RC rc = _TrackElement(hResults, hElement, &pTrack);
            if (rc != RC_SUCCESS) {
                if (hResults->pTracking != nullptr)
                    hResults->pTracking->elements.erase(hElement);
                _FreeTracking(hResults);
                return TRACE_RC(rc);
            }
        }
        if (!pTrack->stack.empty())
            *phResult = pTrack->stack.back();
    } catch (const std::bad_alloc &) {
        _FreeTracking(hResults);
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    return RC_SUCCESS;
}

RC ResultsFindNewestElementResultByName(HRESULTS hResults, const char *pszName, size_t cbName, HRESULT *phResult)
{
    if (hResults == nullptr || pszName == nullptr || phResult == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phResult = nullptr;
    std::string_view name(pszName, cbName);
    try {
        RESULT_TRACK *pTrack = nullptr;
        if (hResults->pTracking != nullptr) {
            auto it = hResults->pTracking->names.find(name);
            if (it != hResults->pTracking->names.end())
                pTrack = &it->second;
        }
        if (pTrack == nullptr) {
            RC rc = _TrackName(hResults, name, &pTrack);
            if (rc != RC_SUCCESS) {
                // A look-up table left half made would miss results: start
                // over the next time.
                _FreeTracking(hResults);
                return TRACE_RC(rc);
            }
        }
        if (!pTrack->stack.empty())
            *phResult = pTrack->stack.back();
    } catch (const std::bad_alloc &) {
        _FreeTracking(hResults);
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    return RC_SUCCESS;
}

// ---- Queries on one node --------------------------------------------------------------------------------

RC ResultQueryType(HRESULT hResult, int *pType)
{
    if (hResult == nullptr || pType == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pType = ResultTypeOf(hResult);
    return RC_SUCCESS;
}

RC ResultQueryLevel(HRESULT hResult, int *pLevel)
{
    if (hResult == nullptr || pLevel == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pLevel = ResultLevelOf(hResult);
    return RC_SUCCESS;
}

RC ResultQueryIteration(HRESULT hResult, int *pIteration, BOOL *pbOnly)
{
    if (hResult == nullptr || pIteration == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pIteration = hResult->iteration;
    if (pbOnly != nullptr) {
        HRESULT hNext = ResultNextInOrder(hResult);
        *pbOnly = hResult->iteration <= 0 && (hNext == nullptr || hNext->iteration == 0) ? TRUE : FALSE;
    }
    return RC_SUCCESS;
}

RC ResultQueryStartBits(HRESULT hResult, FILEPOS *pStart)
{
    if (hResult == nullptr || pStart == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pStart = hResult->start;
    return RC_SUCCESS;
}

RC ResultQueryStart(HRESULT hResult, FILEPOS *pStart)
{
    if (hResult == nullptr || pStart == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pStart = hResult->start / 8;
    return RC_SUCCESS;
}

RC ResultQueryLengthBits(HRESULT hResult, FILEPOS *pLength)
{
    if (hResult == nullptr || pLength == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pLength = _Add(hResult->length, ResultGapOf(hResult));
    return RC_SUCCESS;
}

RC ResultQueryLength(HRESULT hResult, FILEPOS *pLength)
{
    if (hResult == nullptr || pLength == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    FILEPOS bits = _Add(hResult->length, ResultGapOf(hResult));
    *pLength = bits / 8 + (bits % 8 != 0 ? (bits > 0 ? 1 : 0) : 0);
    return RC_SUCCESS;
}

RC ResultQueryName(HRESULT hResult, HSTRING *phName)
{
    if (hResult == nullptr || phName == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phName = nullptr;
    if (hResult->pAux != nullptr && hResult->pAux->hName != nullptr) {
        *phName = hResult->pAux->hName;
        return RC_SUCCESS;
    }
    RC rc = RC_SUCCESS;
    switch (ResultTypeOf(hResult)) {
    case RESULT_STRUCTURE_START_TYPE:
    case RESULT_STRUCTURE_END_TYPE:
        rc = StructureQueryName(static_cast<HSTRUCTURE>(hResult->pObject), phName);
        break;
    case RESULT_STRUCTURE_ELEMENT_TYPE:
        if (hResult->pObject != nullptr)
            rc = StructureElementQueryName(static_cast<HSTRUCTUREELEMENT>(hResult->pObject), phName);
        break;
    case RESULT_MASK_TYPE:
        if (hResult->pObject != nullptr)
            rc = MaskQueryName(static_cast<HMASK>(hResult->pObject), phName);
        break;
    default:
        break;
    }
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC ResultQueryStructure(HRESULT hResult, HSTRUCTURE *phStructure, int *pIteration)
{
    if (hResult == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RESULT_TYPE type = ResultTypeOf(hResult);
    if (type != RESULT_STRUCTURE_START_TYPE && type != RESULT_STRUCTURE_END_TYPE)
        return RC_INVALID_CONTEXT;
    if (phStructure != nullptr)
        *phStructure = static_cast<HSTRUCTURE>(hResult->pObject);
    if (pIteration != nullptr)
        *pIteration = hResult->iteration;
    return RC_SUCCESS;
}

RC ResultQueryMask(HRESULT hResult, HMASK *phMask)
{
    if (hResult == nullptr || phMask == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (ResultTypeOf(hResult) != RESULT_MASK_TYPE)
        return RC_INVALID_CONTEXT;
    *phMask = static_cast<HMASK>(hResult->pObject);
    return RC_SUCCESS;
}

RC ResultQueryStructureElement(HRESULT hResult, HSTRUCTUREELEMENT *phElement, HVALUE *phValue, int *pIteration)
{
    if (hResult == nullptr || phElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Only element results hold an element; handing out a structure or a mask
    // as one would let a script call element functions on it.
    HVALUE hValue = nullptr;
    if (phValue != nullptr) {
        RC rc = ResultQueryValueObject(hResult, &hValue);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    *phElement = ResultTypeOf(hResult) == RESULT_STRUCTURE_ELEMENT_TYPE
                     ? static_cast<HSTRUCTUREELEMENT>(hResult->pObject)
                     : nullptr;
    if (phValue != nullptr)
        *phValue = hValue;
    if (pIteration != nullptr)
        *pIteration = hResult->iteration;
    return RC_SUCCESS;
}

RC ResultQueryValue(HRESULT hResult, HVALUE *phValue)
{
    if (hResult == nullptr || phValue == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RESULT_TYPE type = ResultTypeOf(hResult);
    if (type == RESULT_STRUCTURE_ELEMENT_TYPE || type == RESULT_MASK_TYPE) {
        HVALUE hValue = nullptr;
        RC rc = ResultQueryValueObject(hResult, &hValue);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        *phValue = hValue;
    }
    return RC_SUCCESS;
}

RC ResultQueryResults(HRESULT hResult, HRESULTS *phResults)
{
    if (hResult == nullptr || phResults == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phResults = _Owner(hResult);
    return RC_SUCCESS;
}

RC ResultQueryChildCount(HRESULT hResult, int *pcChildren)
{
    if (hResult == nullptr || pcChildren == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pcChildren = ResultChildCountOf(hResult);
    return RC_SUCCESS;
}

RC ResultQueryChildByIndex(HRESULT hResult, int index, HRESULT *phChild)
{
    if (hResult == nullptr || phChild == nullptr || index < 0 || index >= ResultChildCountOf(hResult))
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phChild = ResultChildOf(hResult, index);
    return RC_SUCCESS;
}

RC ResultQueryChildIndexByOffset(HRESULT hResult, FILEPOS offset, int *pIndex, BOOL *pbFound)
{
    if (hResult == nullptr || pIndex == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    int c = ResultChildCountOf(hResult);
    for (int i = 0; i < c; ++i) {
        HRESULT h = ResultChildOf(hResult, i);
        FILEPOS cb = 0;
        ResultQueryLength(h, &cb);
        if (h->start / 8 + cb > offset) {
            *pIndex = i;
            if (pbFound != nullptr)
                *pbFound = TRUE;
            return RC_SUCCESS;
        }
    }
    if (pbFound != nullptr)
        *pbFound = FALSE;
    return RC_SUCCESS;
}

RC ResultSetValue(HRESULT hResult, HVALUE hValue)
{
    if (hResult == nullptr || ResultTypeOf(hResult) != RESULT_STRUCTURE_ELEMENT_TYPE)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HVALUE hNew = nullptr;
    if (hValue != nullptr) {
        RC rc = ValueCreateReference(&hNew, hValue);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    if (_ReleaseValue(_Owner(hResult), hResult) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("Value", "ResultSetValue");
    hResult->hValue = hNew;
    return RC_SUCCESS;
}

RC ResultSetWrapper(HRESULT hResult, void *pWrapper, FNRESULTWRAPPERRELEASE pfRelease)
{
    if (hResult == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hResult->pAux == nullptr && pWrapper == nullptr && pfRelease == nullptr)
        return RC_SUCCESS;
    RESULT_AUX *pAux = _Aux(_Owner(hResult), hResult);
    if (pAux == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    pAux->pWrapper = pWrapper;
    pAux->pfRelease = pfRelease;
    return RC_SUCCESS;
}

RC ResultQueryWrapper(HRESULT hResult, void **ppWrapper)
{
    if (hResult == nullptr || ppWrapper == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *ppWrapper = hResult->pAux != nullptr ? hResult->pAux->pWrapper : nullptr;
    return RC_SUCCESS;
}

// ---- Internal ---------------------------------------------------------------------------------------------

HRESULT ResultsQueryInnermostOpen(HRESULTS hResults)
{
    return hResults != nullptr ? _InnermostOpen(hResults) : nullptr;
}

RC ResultsAddElementNumberAt(HRESULTS hResults, HSTRUCTUREELEMENT hElement, FILEPOS startBits, FILEPOS lengthBits,
                             int iteration, const VALUE_NUMBER *pNumber, HRESULT *phResult)
{
    if (hResults == nullptr || pNumber == nullptr || phResult == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RESULT_VALUE_FORM form = pNumber->type == VALUE_TYPE_UNSIGNED ? RESULT_VALUE_UNSIGNED
                             : pNumber->type == VALUE_TYPE_SIGNED ? RESULT_VALUE_SIGNED
                             : pNumber->type == VALUE_TYPE_FLOAT  ? RESULT_VALUE_FLOAT
                                                                  : RESULT_VALUE_OBJECT;
    if (form == RESULT_VALUE_OBJECT || pNumber->cValidBits != lengthBits) {
        // Only the node's length tells the valid bits.
        HVALUE hValue = nullptr;
        RC rc = ValueNumberMakeInt(pNumber, &hValue);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        rc = ResultsAddStructureElementAt(hResults, hElement, startBits, lengthBits, iteration, hValue, phResult);
        ValueDestroy(hValue);
        return rc;
    }
    RC rc = ResultsAddStructureElementAt(hResults, hElement, startBits, lengthBits, iteration, nullptr, phResult);
    if (rc != RC_SUCCESS)
        return rc;
    _SetValueForm(*phResult, form);
    (*phResult)->numberBits = pNumber->bits;
    return RC_SUCCESS;
}

RC ResultsAddElementTextAt(HRESULTS hResults, HSTRUCTUREELEMENT hElement, FILEPOS startBits, FILEPOS lengthBits,
                           int iteration, const RESULT_TEXT_VIEW *pText, HRESULT *phResult)
{
    if (hResults == nullptr || pText == nullptr || phResult == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RESULT_TEXT *p = nullptr;
    RC rc = _TextAlloc(hResults, *pText, &p);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    if ((rc = ResultsAddStructureElementAt(hResults, hElement, startBits, lengthBits, iteration, nullptr, phResult)) !=
        RC_SUCCESS) {
        _TextFree(hResults, p);
        return rc;
    }
    _SetValueForm(*phResult, RESULT_VALUE_TEXT);
    (*phResult)->pText = p;
    return RC_SUCCESS;
}

bool ResultNumberOf(HRESULT hResult, VALUE_NUMBER *pNumber)
{
    VALUE_TYPE type;
    switch (ResultValueFormOf(hResult)) {
    case RESULT_VALUE_UNSIGNED:
        type = VALUE_TYPE_UNSIGNED;
        break;
    case RESULT_VALUE_SIGNED:
        type = VALUE_TYPE_SIGNED;
        break;
    case RESULT_VALUE_FLOAT:
        type = VALUE_TYPE_FLOAT;
        break;
    default:
        return false;
    }
    pNumber->type = type;
    pNumber->bits = hResult->numberBits;
    pNumber->cValidBits = static_cast<int32_t>(hResult->length);
    return true;
}

bool ResultTextOf(HRESULT hResult, RESULT_TEXT_VIEW *pText)
{
    if (ResultValueFormOf(hResult) != RESULT_VALUE_TEXT)
        return false;
    *pText = _TextView(_Owner(hResult), hResult->pText);
    return true;
}

RC ResultQueryValueObject(HRESULT hResult, HVALUE *phValue)
{
    if (hResult == nullptr || phValue == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RESULT_VALUE_FORM form = ResultValueFormOf(hResult);
    if (form == RESULT_VALUE_OBJECT) {
        *phValue = hResult->hValue;
        return RC_SUCCESS;
    }
    HVALUE hValue = nullptr;
    RC rc;
    VALUE_NUMBER number;
    RESULT_TEXT_VIEW text;
    if (ResultNumberOf(hResult, &number))
        rc = ValueNumberMakeInt(&number, &hValue);
    else if (ResultTextOf(hResult, &text))
        rc = ResultTextMakeValue(&text, &hValue);
    else
        rc = RC_INVALID_CONTEXT;
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // From now on the node holds the Value itself: every caller sees the
    // same object.
    _ReleaseValue(_Owner(hResult), hResult);
    hResult->hValue = hValue;
    *phValue = hValue;
    return RC_SUCCESS;
}

RC ResultCopyValueTo(HRESULT hResult, HVALUE hDest, bool *pbCopied)
{
    if (hResult == nullptr || hDest == nullptr || pbCopied == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pbCopied = false;
    VALUE_NUMBER number;
    RC rc;
    if (ResultNumberOf(hResult, &number)) {
        if ((rc = ValueNumberCopyToInt(&number, hDest)) != RC_SUCCESS)
            return TRACE_RC(rc);
        *pbCopied = true;
        return RC_SUCCESS;
    }
    HVALUE hValue = nullptr;
    if ((rc = ResultQueryValueObject(hResult, &hValue)) != RC_SUCCESS)
        return TRACE_RC(rc);
    if (hValue == nullptr)
        return RC_SUCCESS;
    if ((rc = ValueCopy(hDest, hValue)) != RC_SUCCESS)
        return TRACE_RC(rc);
    *pbCopied = true;
    return RC_SUCCESS;
}

RC ResultTextMakeValue(const RESULT_TEXT_VIEW *pText, HVALUE *phValue)
{
    HSTRING hText = nullptr;
    RC rc;
    if (pText->cb > 0 && (rc = StringCreateFromCodepageStringWithLength(&hText, pText->hFactory, pText->encoding,
                                                                       pText->pBytes, pText->cb)) != RC_SUCCESS)
        return TRACE_RC(rc);
    HVALUE hValue = nullptr;
    if ((rc = ValueCreate(&hValue)) != RC_SUCCESS || (rc = ValueSetStringRef(hValue, hText)) != RC_SUCCESS) {
        if (hText != nullptr)
            StringDestroy(hText);
        if (hValue != nullptr)
            ValueDestroy(hValue);
        return TRACE_RC(rc);
    }
    *phValue = hValue;
    return RC_SUCCESS;
}

RC ResultTextToString(const RESULT_TEXT_VIEW *pText, HSTRING *phString, HSTRINGFACTORY *phMadeWith)
{
    if (pText == nullptr || phString == nullptr || phMadeWith == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc;
    if (*phString != nullptr && *phMadeWith != pText->hFactory) {
        StringDestroy(*phString);
        *phString = nullptr;
    }
    if (*phString == nullptr) {
        if ((rc = StringCreate(phString, pText->hFactory)) != RC_SUCCESS)
            return TRACE_RC(rc);
        *phMadeWith = pText->hFactory;
    }
    // The Value a read makes of no bytes holds no String: no text.
    rc = pText->cb > 0 ? StringSetCodepageStringWithLength(*phString, pText->encoding, pText->pBytes, pText->cb)
                       : StringSetEmpty(*phString);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC ResultSetByteOrder(HRESULT hResult, ENDIAN_TYPE order)
{
    if (hResult == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RESULT_AUX *pAux = _Aux(_Owner(hResult), hResult);
    if (pAux == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    pAux->byteOrder = order;
    return RC_SUCCESS;
}

ENDIAN_TYPE ResultQueryByteOrder(HRESULT hResult)
{
    return hResult != nullptr && hResult->pAux != nullptr ? hResult->pAux->byteOrder : ENDIAN_TYPE_UNDEFINED;
}

UINT64 ResultsQueryMemoryUsage(HRESULTS hResults)
{
    if (hResults == nullptr)
        return 0;
    UINT64 cb = sizeof(_Results) + kAllocOverhead;
    cb += static_cast<UINT64>(hResults->blocks.size()) * (sizeof(_Result) * kRecordsPerBlock + kAllocOverhead);
    cb += hResults->blocks.capacity() * sizeof(void *);
    cb += hResults->index.capacity() * sizeof(uintptr_t) + kAllocOverhead;
    cb += hResults->open.capacity() * sizeof(HRESULT);
    cb += hResults->cbSide;
    if (hResults->root != nullptr)
        cb += sizeof(_Result) + kAllocOverhead;
    if (TRACKING *t = hResults->pTracking) {
        // Map nodes: the entry, the next pointer and the cached hash.
        constexpr UINT64 kNode = 2 * sizeof(void *) + kAllocOverhead;
        cb += sizeof(TRACKING) + (t->names.size() + t->elements.size()) * (sizeof(RESULT_TRACK) + 32 + kNode);
        cb += t->elementInfo.size() * (sizeof(ELEMENT_INFO) + sizeof(void *) + kNode);
        cb += t->structureInfo.size() * (sizeof(STRUCTURE_INFO) + sizeof(void *) + kNode);
        cb += (t->names.bucket_count() + t->elements.bucket_count() + t->elementInfo.bucket_count() +
               t->structureInfo.bucket_count()) *
              sizeof(void *);
        for (auto &e : t->names)
            cb += e.second.stack.capacity() * sizeof(HRESULT);
        for (auto &e : t->elements)
            cb += e.second.stack.capacity() * sizeof(HRESULT);
    }
    return cb;
}

void ResultsQueryRecordPool(HRESULTS hResults, int *pcFree, int *pcBlocks)
{
    if (pcFree != nullptr)
        *pcFree = hResults != nullptr ? hResults->cFree : 0;
    if (pcBlocks != nullptr)
        *pcBlocks = hResults != nullptr ? static_cast<int>(hResults->blocks.size()) : 0;
}
