// The results tree: nodes in pre-order, appends and cuts, and the queries
// on the whole and on one node.  Its parts are in resultpool.cpp (node
// records), resulttexts.cpp (texts held in nodes), resultindex.cpp (the
// position index) and resultlookups.cpp (look-ups by element and by name).
#include "results.h"
#include "results_int.h"

#include <new>

#include "mask.h"
#include "stringfactory.h"
#include "structure.h"
#include "structureelement.h"
#include "trace.h"
#include "value.h"
#include "wykstring.h"
#include "bytearray.h"
#include "ownership_int.h"

static_assert(sizeof(_Result) == 32, "a result node is 32 bytes");
static_assert(sizeof(RESULT_AUX) <= sizeof(_Result), "a side record fits one unit");

namespace {

constexpr int kProcessThreshold = 100;
constexpr int32_t kMaxChildrenHint = 64;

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

inline HRESULTS _Owner(HRESULT h) { return ResultOwnerOf(h); }

// The result's structure, element or mask as the queries hand it out.
void *_LookedUp(HRESULT h)
{
    if (!ResultHasObject(h))
        return nullptr;
    HRESULTS hOwner = _Owner(h);
    void *pObject = ResultObjectIn(hOwner, h);
    if (hOwner->pfLookup == nullptr)
        return pObject;
    return hOwner->pfLookup(hOwner->pLookupData, ResultTypeOf(h), pObject);
}

inline void _SetDetached(HRESULT h, HRESULTS hResults)
{
    h->packed = (h->packed & ~RESULT_FLAG_ATTACHED) | RESULT_FLAG_UP_IS_OWNER;
    h->up.store(ResultsUpOf(hResults, h), std::memory_order_relaxed);
}

// The side record comes from the blocks, the root's from the heap (it
// outlives every block).  An element's or mask's value moves into it.
RESULT_AUX *_Aux(HRESULTS hResults, HRESULT h)
{
    if (RESULT_AUX *pAux = ResultAuxOf(h); pAux != nullptr)
        return pAux;
    RESULT_AUX *pAux = nullptr;
    if (ResultOwnsBlock(h)) {
        pAux = static_cast<RESULT_AUX *>(CAlloc(sizeof(RESULT_AUX)));
        if (pAux != nullptr)
            hResults->cbSide += sizeof(RESULT_AUX) + RESULTS_ALLOC_OVERHEAD;
    } else if (void *pv = ResultsTakeUnits(hResults, RESULTS_AUX_UNITS); pv != nullptr) {
        pAux = static_cast<RESULT_AUX *>(std::memset(pv, 0, sizeof(RESULT_AUX)));
    }
    if (pAux == nullptr)
        return nullptr;
    if (ResultIsStructureStart(h))
        pAux->contentLength = 0;
    else
        pAux->value = h->value;
    h->pAux = pAux;
    h->packed |= RESULT_FLAG_AUX;
    return pAux;
}

// Child arrays of up to RESULTS_MAX_POOLED_CHILDREN entries come from the
// blocks (as whole units), longer ones and the root's through
// ResultsGrowArray.
inline bool _PooledChildren(HRESULT h, int32_t cAlloc)
{
    return cAlloc <= RESULTS_MAX_POOLED_CHILDREN && !ResultOwnsBlock(h);
}

void _FreeChildren(HRESULTS hResults, HRESULT h)
{
    RESULT_AUX *pAux = ResultAuxOf(h);
    if (pAux->cAllocChildren <= 0) {
        pAux->pChildren = nullptr;
        pAux->cAllocChildren = 0;
        return;
    }
    if (_PooledChildren(h, pAux->cAllocChildren)) {
        ResultsGiveUnits(hResults, pAux->pChildren, pAux->cAllocChildren / RESULTS_CHILDREN_PER_UNIT);
    } else {
        hResults->cbSide -= static_cast<UINT64>(pAux->cAllocChildren) * sizeof(HRESULT) + RESULTS_ALLOC_OVERHEAD;
        ResultsFreeArray(pAux->pChildren, static_cast<size_t>(pAux->cAllocChildren) * sizeof(HRESULT));
    }
    pAux->pChildren = nullptr;
    pAux->cAllocChildren = 0;
}

// The side record's rarer part (made on first use).
RESULT_AUX_MORE *_More(HRESULTS hResults, HRESULT h)
{
    RESULT_AUX *pAux = _Aux(hResults, h);
    if (pAux == nullptr)
        return nullptr;
    if (pAux->pMore != nullptr)
        return pAux->pMore;
    if (ResultOwnsBlock(h)) {
        pAux->pMore = static_cast<RESULT_AUX_MORE *>(CAlloc(sizeof(RESULT_AUX_MORE)));
        if (pAux->pMore != nullptr)
            hResults->cbSide += sizeof(RESULT_AUX_MORE) + RESULTS_ALLOC_OVERHEAD;
    } else if (void *pv = ResultsTakeUnits(hResults, RESULTS_AUX_MORE_UNITS); pv != nullptr) {
        pAux->pMore = static_cast<RESULT_AUX_MORE *>(std::memset(pv, 0, sizeof(RESULT_AUX_MORE)));
    }
    return pAux->pMore;
}

inline RESULT_AUX_MORE *_MoreOf(HRESULT h)
{
    const RESULT_AUX *pAux = ResultAuxOf(h);
    return pAux != nullptr ? pAux->pMore : nullptr;
}

// Sets where a node other than a structure start lies; one that does not
// fit the node's word goes to the side record's rarer part.  1 when memory
// runs out (nothing changes then).
RC _SetSpan(HRESULTS hResults, HRESULT h, FILEPOS start, FILEPOS length)
{
    const auto uStart = static_cast<UINT64>(start);
    const auto uLength = static_cast<UINT64>(length);
    if (uStart < (UINT64{1} << RESULT_SPAN_START_BITS) && uLength < RESULT_SPAN_ESCAPE) {
        h->span = (uStart << RESULT_SPAN_LENGTH_BITS) | uLength;
        return RC_SUCCESS;
    }
    RESULT_AUX_MORE *pMore = _More(hResults, h);
    if (pMore == nullptr)
        return RC_OUT_OF_MEMORY;
    pMore->wideStart = start;
    pMore->wideLength = length;
    h->span = RESULT_SPAN_ESCAPE;
    return RC_SUCCESS;
}

void _FreeAux(HRESULTS hResults, HRESULT h)
{
    RESULT_AUX *pAux = ResultAuxOf(h);
    if (pAux == nullptr)
        return;
    _FreeChildren(hResults, h);
    if (pAux->pMore != nullptr) {
        if (ResultOwnsBlock(h)) {
            hResults->cbSide -= sizeof(RESULT_AUX_MORE) + RESULTS_ALLOC_OVERHEAD;
            Free(pAux->pMore);
        } else {
            ResultsGiveUnits(hResults, pAux->pMore, RESULTS_AUX_MORE_UNITS);
        }
        pAux->pMore = nullptr;
    }
    if (ResultHoldsValue(h))
        h->value = pAux->value;
    else
        h->value.hValue = nullptr;
    h->packed &= ~RESULT_FLAG_AUX;
    if (ResultOwnsBlock(h)) {
        hResults->cbSide -= sizeof(RESULT_AUX) + RESULTS_ALLOC_OVERHEAD;
        Free(pAux);
    } else {
        ResultsGiveUnits(hResults, pAux, RESULTS_AUX_UNITS);
    }
}

// A child array (pAux->pChildren, NULL for a new one) with room for at
// least cNeed children.
RC _GrowChildren(HRESULTS hResults, HRESULT hParent, RESULT_AUX *pAux, int32_t cNeed)
{
    if (pAux->cAllocChildren >= INT32_MAX / 2 || cNeed >= INT32_MAX / 2)
        return RC_OUT_OF_RANGE;
    int32_t cFirst = hResults->cChildrenHint > 4 ? hResults->cChildrenHint : 4;
    int32_t cNew = pAux->cAllocChildren == 0 ? cFirst : pAux->cAllocChildren < 4 ? 4 : pAux->cAllocChildren * 2;
    while (cNew < cNeed)
        cNew *= 2;
    const size_t cbOld = static_cast<size_t>(pAux->cAllocChildren) * sizeof(HRESULT);
    HRESULT *p = nullptr;
    if (const int32_t cUnits = (cNew + RESULTS_CHILDREN_PER_UNIT - 1) / RESULTS_CHILDREN_PER_UNIT;
        _PooledChildren(hParent, cUnits * RESULTS_CHILDREN_PER_UNIT)) {
        cNew = cUnits * RESULTS_CHILDREN_PER_UNIT;
        if ((p = static_cast<HRESULT *>(ResultsTakeUnits(hResults, cUnits))) == nullptr)
            return RC_OUT_OF_MEMORY;
        if (pAux->pChildren != nullptr) {
            std::memcpy(p, pAux->pChildren, cbOld);
            ResultsGiveUnits(hResults, pAux->pChildren, pAux->cAllocChildren / RESULTS_CHILDREN_PER_UNIT);
        }
    } else if (pAux->pChildren != nullptr && _PooledChildren(hParent, pAux->cAllocChildren)) {
        // Outgrows the blocks: to the heap.
        if ((p = static_cast<HRESULT *>(ResultsGrowArray(nullptr, 0, static_cast<size_t>(cNew) * sizeof(HRESULT)))) ==
            nullptr)
            return RC_OUT_OF_MEMORY;
        std::memcpy(p, pAux->pChildren, cbOld);
        ResultsGiveUnits(hResults, pAux->pChildren, pAux->cAllocChildren / RESULTS_CHILDREN_PER_UNIT);
        hResults->cbSide += static_cast<UINT64>(cNew) * sizeof(HRESULT) + RESULTS_ALLOC_OVERHEAD;
    } else {
        if ((p = static_cast<HRESULT *>(
                 ResultsGrowArray(pAux->pChildren, cbOld, static_cast<size_t>(cNew) * sizeof(HRESULT)))) == nullptr)
            return RC_OUT_OF_MEMORY;
        if (pAux->pChildren == nullptr)
            hResults->cbSide += RESULTS_ALLOC_OVERHEAD;
        hResults->cbSide += static_cast<UINT64>(cNew - pAux->cAllocChildren) * sizeof(HRESULT);
    }
    pAux->pChildren = p;
    pAux->cAllocChildren = cNew;
    return RC_SUCCESS;
}

// Makes h the last child of hParent (whose side record exists).  Children
// that follow one another in the blocks, as a structure's elements do, are
// kept as a run without an array; the first child that does not follow
// turns the run into an array.
RC _AddChild(HRESULTS hResults, HRESULT hParent, HRESULT h)
{
    RESULT_AUX *pAux = ResultAuxOf(hParent);
    if (pAux->cAllocChildren <= 0) {
        if (pAux->cChildren == 0) {
            pAux->pFirstChild = h;
            pAux->cAllocChildren = RESULT_CHILDREN_RUN;
            pAux->cChildren = 1;
            return RC_SUCCESS;
        }
        const HRESULT hFirst = pAux->pFirstChild;
        const int32_t c = pAux->cChildren;
        if (reinterpret_cast<uintptr_t>(h) ==
            reinterpret_cast<uintptr_t>(hFirst) + static_cast<uintptr_t>(c) * sizeof(_Result)) {
            if (c == INT32_MAX / 2)
                return RC_OUT_OF_RANGE;
            ++pAux->cChildren;
            return RC_SUCCESS;
        }
        pAux->pChildren = nullptr;
        pAux->cAllocChildren = 0;
        RC rc = _GrowChildren(hResults, hParent, pAux, c + 1);
        if (rc != RC_SUCCESS) {
            pAux->pFirstChild = hFirst;
            pAux->cAllocChildren = RESULT_CHILDREN_RUN;
            return rc;
        }
        for (int32_t i = 0; i < c; ++i)
            pAux->pChildren[i] = hFirst + i;
    } else if (pAux->cChildren == pAux->cAllocChildren) {
        RC rc = _GrowChildren(hResults, hParent, pAux, pAux->cChildren + 1);
        if (rc != RC_SUCCESS)
            return rc;
    }
    pAux->pChildren[pAux->cChildren++] = h;
    return RC_SUCCESS;
}

// Adds (or with bRemove takes away) a length to a structure and, while the
// structure just changed is inline, to its parent.
void _PropagateLength(HRESULT hStructure, FILEPOS length, bool bRemove)
{
    for (HRESULT p = hStructure; p != nullptr;) {
        // Every structure start in the tree has a side record.
        RESULT_AUX *pAux = ResultAuxOf(p);
        if (pAux == nullptr || !ResultIsStructureStart(p))
            break;
        pAux->contentLength = bRemove ? _Sub(pAux->contentLength, length) : _Add(pAux->contentLength, length);
        if (!_IsInline(p))
            break;
        p = ResultParentOf(p);
    }
}

// _PropagateLength for a structure that is open: its parent is the one
// below it on the open stack (each open structure was appended to the one
// open before it), so the walk up reads neither `up` nor the block table.
// iOpen is the structure's place on the stack.
inline void _GrowOpen(HRESULTS hResults, size_t iOpen, FILEPOS length)
{
    HRESULT *pOpen = hResults->open.data();
    for (size_t i = iOpen + 1; i-- > 0;) {
        HRESULT p = pOpen[i];
        // Every open structure has a side record.
        p->pAux->contentLength = _Add(p->pAux->contentLength, length);
        if (!_IsInline(p))
            break;
    }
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
    if (!ResultHoldsValue(h))
        return rc;
    RESULT_VALUE_SLOT &slot = ResultValueSlotOf(h);
    switch (ResultValueFormOf(h)) {
    case RESULT_VALUE_OBJECT:
        if (slot.hValue != nullptr && ValueDestroy(slot.hValue) != RC_SUCCESS)
            rc = RC_INVALID_PARAMETER;
        break;
    case RESULT_VALUE_TEXT:
        ResultsTextFree(hResults, slot.pText);
        break;
    default:
        break;
    }
    RESULT_TYPE type = ResultTypeOf(h);
    if (type == RESULT_STRUCTURE_ELEMENT_TYPE || type == RESULT_MASK_TYPE)
        _SetValueForm(h, RESULT_VALUE_OBJECT);
    slot.hValue = nullptr;
    return rc;
}

inline bool _HasWrapperToRelease(const RESULT_AUX_MORE *pMore)
{
    return pMore != nullptr && pMore->pfRelease != nullptr && pMore->pWrapper != nullptr;
}

// Gives back the node's wrapper; when its release fails, the wrapper stays
// and that code comes back.
RC _ReleaseWrapper(HRESULTS hResults, HRESULT h)
{
    RESULT_AUX_MORE *pMore = _MoreOf(h);
    if (!_HasWrapperToRelease(pMore))
        return RC_SUCCESS;
    RC rc = pMore->pfRelease(pMore->pWrapper);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    pMore->pWrapper = nullptr;
    pMore->pfRelease = nullptr;
    --hResults->cWrappers;
    return RC_SUCCESS;
}

// Drops the node's own name, if it has one.
RC _ReleaseOwnName(HRESULT h)
{
    RESULT_AUX_MORE *pMore = _MoreOf(h);
    if (pMore == nullptr || pMore->hName == nullptr)
        return RC_SUCCESS;
    RC rc = StringDestroy(pMore->hName);
    pMore->hName = nullptr;
    if (rc != RC_SUCCESS)
        TRACE_DESTROY_ERROR("String", "ResultDestroy");
    return rc;
}

// Releases what a node holds and its record, at reference count zero.
RC _FreeNode(HRESULTS hResults, HRESULT h)
{
    RC rcFirst = _ReleaseWrapper(hResults, h);
    if (rcFirst != RC_SUCCESS)
        return rcFirst;
    rcFirst = _ReleaseOwnName(h);
    if (_ReleaseValue(hResults, h) != RC_SUCCESS) {
        TRACE_DESTROY_ERROR("Value", "ResultDestroy");
        if (rcFirst == RC_SUCCESS)
            rcFirst = RC_INVALID_PARAMETER;
    }
    _FreeAux(hResults, h);
    ResultsReturnRecord(hResults, h);
    return rcFirst;
}

// Drops one of the references handed out for the node, if it has any
// (false: the one left is the last).  Any thread that holds the node may
// call it; a holder's reference is counted before the node reaches another
// holder, so no count at all means none is left to drop.
bool _DropHandedOut(HRESULTS hResults, HRESULT h)
{
    if (hResults->cHandedOut.load(std::memory_order_acquire) == 0)
        return false;
    std::lock_guard<std::mutex> lock(hResults->refsLock);
    auto it = hResults->refs.find(h);
    if (it == hResults->refs.end())
        return false;
    if (--it->second == 0)
        hResults->refs.erase(it);
    hResults->cHandedOut.fetch_sub(1, std::memory_order_release);
    return true;
}

RC _Release(HRESULTS hResults, HRESULT h)
{
    if (_DropHandedOut(hResults, h))
        return RC_SUCCESS;
    return _FreeNode(hResults, h);
}

// ---- Appending and removing ------------------------------------------------------------------------

// Takes the node out of the tree: the position index, its parent (whose last
// child it is), the lengths it contributed, the open stack and the look-ups.
// The tree's reference is not dropped here.
void _Detach(HRESULTS hResults, HRESULT h)
{
    RESULT_TYPE type = ResultTypeOf(h);
    if (type != RESULT_MASK_TYPE)
        ResultsIndexRemove(hResults, h);
    ResultsTrackRemove(hResults, h);
    HRESULT hParent = ResultParentOf(h);
    if (hParent != nullptr) {
        RESULT_AUX *pAux = ResultAuxOf(hParent);
        if (pAux != nullptr && pAux->cChildren > 0 && ResultChildOf(hParent, pAux->cChildren - 1) == h)
            --pAux->cChildren;
        INT64 leadIn = ResultLeadInOf(h);
        if (leadIn != 0)
            _PropagateLength(hParent, leadIn, true);
        if (type == RESULT_STRUCTURE_ELEMENT_TYPE) {
            _PropagateLength(hParent, ResultLengthOf(h), true);
        } else if (type == RESULT_STRUCTURE_END_TYPE) {
            if (_IsInline(hParent) && ResultParentOf(hParent) != nullptr)
                _PropagateLength(ResultParentOf(hParent), ResultLengthOf(h), true);
        }
    }
    if (type == RESULT_STRUCTURE_START_TYPE && !hResults->open.empty() && hResults->open.back() == h)
        hResults->open.pop_back();
    _SetDetached(h, hResults);
    --hResults->cAttached;
}

// The common step of the appends: a node of the type under the parent, at the
// start (an element's start is its parent's current end, which the caller
// passes) and, unless it is a structure start, of the length, made the
// newest.  What the length adds to the structures above is the caller's to
// add.
RC _AppendResult(HRESULTS hResults, RESULT_TYPE type, FILEPOS start, FILEPOS length, HRESULT hParent,
                 HRESULT *phResult)
{
    // The open structures are the chain of parents of what is appended (a
    // mask's parent is one deeper).
    if (hResults->open.size() >= static_cast<size_t>(RESULT_MAX_LEVEL))
        return TRACE_RC(RC_OUT_OF_RANGE);
    // The parent's side record first, so that its children follow one
    // another in the blocks.
    if (_Aux(hResults, hParent) == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    HRESULT h = nullptr;
    RC rc = ResultsNewRecord(hResults, type, false, &h);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    if (type == RESULT_STRUCTURE_START_TYPE)
        h->span = static_cast<UINT64>(start);
    else
        rc = _SetSpan(hResults, h, start, length);
    if (rc != RC_SUCCESS ||
        (type != RESULT_MASK_TYPE && (rc = ResultsIndexInsert(hResults, h)) != RC_SUCCESS)) {
        _FreeAux(hResults, h);
        ResultsReturnRecord(hResults, h);
        return TRACE_RC(rc);
    }
    if ((rc = _AddChild(hResults, hParent, h)) != RC_SUCCESS) {
        if (type != RESULT_MASK_TYPE)
            ResultsIndexRemove(hResults, h);
        _FreeAux(hResults, h);
        ResultsReturnRecord(hResults, h);
        return TRACE_RC(rc);
    }
    h->indexInParent = ResultAuxOf(hParent)->cChildren - 1;
    h->packed = (h->packed & ~RESULT_FLAG_UP_IS_OWNER) | RESULT_FLAG_ATTACHED;
    h->up.store(ResultsUpOf(hResults, hParent), std::memory_order_relaxed);
    ++hResults->cAttached;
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

// ---- Dropping the whole tree at once ---------------------------------------------------------------------

// Whether the tree may go at once instead of node by node: every live
// record is in the tree and no reference to a node is handed out, so no
// one but the tree's own thread can reach a node; and no node has a
// wrapper to release (a release may fail, which stops a cut at that node).
bool _OnlyTheTreeHoldsNodes(HRESULTS hResults)
{
    return hResults->cHandedOut.load(std::memory_order_acquire) == 0 && hResults->cLive == hResults->cAttached &&
           hResults->cWrappers == 0;
}

// A child array of the node's own (from the heap or pages, not from the
// blocks, which go whole).
void _FreeOwnChildArray(HRESULTS hResults, HRESULT h)
{
    const RESULT_AUX *pAux = ResultAuxOf(h);
    if (pAux != nullptr && pAux->cAllocChildren > 0 && !_PooledChildren(h, pAux->cAllocChildren))
        _FreeChildren(hResults, h);
}

// Releases what each node below hTop holds outside the blocks, the text
// store and the tree's objects (none has a wrapper to release): its own
// name, its Value and a child array of its own, which goes once its
// children are done with.  The walk goes through each parent's children in
// turn, down into a child's children and back up to the parent, in
// creation order; it allocates nothing.  The first failure comes back; the
// walk goes on.
RC _ReleaseEveryNodeBelow(HRESULTS hResults, HRESULT hTop)
{
    RC rcFirst = RC_SUCCESS;
    auto note = [&rcFirst](RC rc) {
        if (rcFirst == RC_SUCCESS)
            rcFirst = rc;
    };
    HRESULT hParent = hTop;
    int i = 0;
    for (;;) {
        if (i < ResultChildCountOf(hParent)) {
            HRESULT h = ResultChildOf(hParent, i);
            if ((h->packed & RESULT_FLAG_AUX) != 0)
                note(_ReleaseOwnName(h));
            if (HVALUE hValue = ResultValueObjectOf(h); hValue != nullptr && ValueDestroy(hValue) != RC_SUCCESS) {
                TRACE_DESTROY_ERROR("Value", "ResultsDestroy");
                note(RC_INVALID_PARAMETER);
            }
            if (ResultChildCountOf(h) > 0) {
                hParent = h;
                i = 0;
            } else {
                _FreeOwnChildArray(hResults, h);
                ++i;
            }
            continue;
        }
        if (hParent == hTop)
            return rcFirst;
        _FreeOwnChildArray(hResults, hParent);
        i = hParent->indexInParent + 1;
        hParent = ResultParentOf(hParent);
    }
}

// ResultsCut back to the root (bWithRoot: of the root too) when only the
// tree holds its nodes: what the nodes hold is released in one pass, and
// the blocks, the index, the texts and the look-ups go whole.
RC _DropWholeTree(HRESULTS hResults, bool bWithRoot)
{
    HRESULT hRoot = hResults->root;
    RC rcFirst = _ReleaseEveryNodeBelow(hResults, hRoot);
    RESULT_AUX *pRootAux = ResultAuxOf(hRoot);
    ResultsFreeBlocks(hResults);
    ResultsDropTexts(hResults);
    ResultsFreeTracking(hResults);
    hResults->cLive = 1;
    hResults->cAttached = 1;
    hResults->open.clear();
    if (!bWithRoot) {
        // A hand-over that got past the root goes on after it.
        if (hResults->cursor != nullptr)
            hResults->cursor = hRoot;
        // As the cuts leave it: no children, nothing of theirs in its length.
        pRootAux->cChildren = 0;
        pRootAux->contentLength = 0;
        hResults->open.push_back(hRoot); // the root was there: room kept
        hResults->newest = hRoot;
        ResultsIndexKeepRootOnly(hResults, hRoot);
        return rcFirst;
    }
    ResultsIndexKeepRootOnly(hResults, nullptr);
    hResults->cursor = nullptr;
    hResults->root = nullptr;
    hResults->newest = nullptr;
    hResults->cAttached = 0;
    if (RC rc = _ReleaseOwnName(hRoot); rc != RC_SUCCESS && rcFirst == RC_SUCCESS)
        rcFirst = rc;
    _FreeAux(hResults, hRoot);
    ResultsReturnRecord(hResults, hRoot);
    return rcFirst;
}
} // namespace

void ResultsFree(HRESULTS hResults)
{
    if (hResults->pfLookupRelease != nullptr)
        hResults->pfLookupRelease(hResults->pLookupData);
    ResultsFreeIndex(hResults);
    ResultsFreeTracking(hResults);
    ResultsFreeTexts(hResults);
    ResultsFreeBlocks(hResults);
    ResultsReleaseObjects(hResults);
    vx::Delete(hResults);
}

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
    HRESULTS hResults = vx::New<_Results>();
    if (hResults == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    HRESULT hRoot = nullptr;
    RC rc = ResultsNewRecord(hResults, RESULT_STRUCTURE_START_TYPE, true, &hRoot);
    if (rc == RC_SUCCESS && (rc = hResults->open.push_back(hRoot)) == RC_SUCCESS &&
        (rc = ResultsIndexInsert(hResults, hRoot)) == RC_SUCCESS && _Aux(hResults, hRoot) == nullptr)
        rc = RC_OUT_OF_MEMORY;
    if (rc != RC_SUCCESS) {
        if (hRoot != nullptr) {
            _FreeAux(hResults, hRoot);
            ResultsReturnRecord(hResults, hRoot);
        }
        ResultsFree(hResults);
        return TRACE_RC(rc);
    }
    hRoot->packed |= RESULT_FLAG_ATTACHED;
    hResults->cAttached = 1;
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
    ResultsFreeTracking(hResults);
    // Nodes held from outside keep the records alive; the last of them frees
    // the Results.
    if (hResults->cLive == 0)
        ResultsFree(hResults);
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

RC ResultsSetObjectLookup(HRESULTS hResults, FNRESULTOBJECTLOOKUP pfLookup, void *pUserData,
                          FNRESULTLOOKUPRELEASE pfRelease)
{
    if (hResults == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hResults->pfLookupRelease != nullptr)
        hResults->pfLookupRelease(hResults->pLookupData);
    hResults->pfLookup = pfLookup;
    hResults->pLookupData = pfLookup != nullptr ? pUserData : nullptr;
    hResults->pfLookupRelease = pfLookup != nullptr ? pfRelease : nullptr;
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
    RC rc = ResultsNewRecord(hResults, type, false, phResult);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC ResultCreateReference(HRESULT *phResult, HRESULT hResult)
{
    if (phResult == nullptr || hResult == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HRESULTS hOwner = _Owner(hResult);
    {
        std::lock_guard<std::mutex> lock(hOwner->refsLock);
        try {
            ++hOwner->refs[hResult];
        } catch (const std::bad_alloc &) {
            return TRACE_RC(RC_OUT_OF_MEMORY);
        }
        hOwner->cHandedOut.fetch_add(1, std::memory_order_relaxed);
    }
    *phResult = hResult;
    return RC_SUCCESS;
}

RC ResultDestroy(HRESULT hResult)
{
    if (hResult == nullptr)
        return RC_INVALID_PARAMETER;
    HRESULTS hOwner = _Owner(hResult);
    if (_DropHandedOut(hOwner, hResult))
        return RC_SUCCESS;
    if (_IsAttached(hResult)) {
        // The tree's own reference was given away: take the node out the way
        // a cut does, which drops the reference the tree is left with.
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
        startBits = _Add(ResultStartOf(hParent), ResultLengthOf(hParent));
    RC rc = hResults->open.reserve(hResults->open.size() + 1);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    HRESULT h = nullptr;
    if ((rc = _AppendResult(hResults, RESULT_STRUCTURE_START_TYPE, startBits, 0, hParent, &h)) != RC_SUCCESS)
        return rc;
    h->iteration = iteration;
    if (bInline)
        h->packed |= RESULT_FLAG_INLINE;
    HSTRING hNameRef = nullptr;
    if (_Aux(hResults, h) == nullptr)
        rc = RC_OUT_OF_MEMORY;
    else if (hStructure != nullptr)
        rc = ResultsNameObject(hResults, h, hStructure);
    if (rc == RC_SUCCESS && hName != nullptr) {
        if (_More(hResults, h) == nullptr)
            rc = RC_OUT_OF_MEMORY;
        else if ((rc = StringCreateReference(&hNameRef, hName)) == RC_SUCCESS)
            h->pAux->pMore->hName = hNameRef;
    }
    if (rc == RC_SUCCESS)
        rc = ResultsTrackAppend(hResults, h);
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
    FILEPOS contentEnd = _Add(ResultStartOf(hParent), ResultLengthOf(hParent));
    RC rc = ResultsAddStructureStart(hResults, hStructure, startBits, iteration, hName, TRUE, phResult);
    if (rc != RC_SUCCESS)
        return rc;
    if (startBits > contentEnd) {
        RESULT_AUX_MORE *pMore = _More(hResults, *phResult);
        if (pMore == nullptr) {
            _UndoAppend(hResults, *phResult);
            *phResult = nullptr;
            return TRACE_RC(RC_OUT_OF_MEMORY);
        }
        pMore->leadIn = _Sub(startBits, contentEnd);
        _PropagateLength(hParent, pMore->leadIn, false);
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
    FILEPOS contentEnd = _Add(ResultStartOf(hStructure), ResultLengthOf(hStructure));
    if (endBits <= contentEnd)
        return RC_SUCCESS;
    FILEPOS gap = _Sub(endBits, contentEnd);
    HRESULT h = nullptr;
    RC rc = _AppendResult(hResults, RESULT_STRUCTURE_END_TYPE, contentEnd, gap, hStructure, &h);
    if (rc != RC_SUCCESS)
        return rc;
    h->iteration = hStructure->iteration;
    // The structure start holds the tree's reference already.
    h->packed |= hStructure->packed & RESULT_OBJECT_MASK;
    if (_IsInline(hStructure) && ResultParentOf(hStructure) != nullptr)
        _PropagateLength(ResultParentOf(hStructure), gap, false);
    if (phResult != nullptr)
        *phResult = h;
    return RC_SUCCESS;
}

namespace {
// ResultsAddStructureElement under the innermost open structure, hParent,
// whose content ends at contentEnd.
RC _AppendElement(HRESULTS hResults, HRESULT hParent, FILEPOS contentEnd, HSTRUCTUREELEMENT hElement,
                  FILEPOS lengthBits, int iteration, HVALUE hValue, HRESULT *phResult)
{
    HRESULT h = nullptr;
    RC rc = _AppendResult(hResults, RESULT_STRUCTURE_ELEMENT_TYPE, contentEnd, lengthBits, hParent, &h);
    if (rc != RC_SUCCESS)
        return rc;
    // Undoing the append below takes away what the node holds.
    _GrowOpen(hResults, hResults->open.size() - 1, lengthBits);
    h->iteration = iteration;
    HVALUE hValueRef = nullptr;
    if (hElement != nullptr)
        rc = ResultsNameObject(hResults, h, hElement);
    if (rc == RC_SUCCESS && hValue != nullptr && (rc = ValueCreateReference(&hValueRef, hValue)) == RC_SUCCESS)
        ResultValueSlotOf(h).hValue = hValueRef;
    if (rc == RC_SUCCESS)
        rc = ResultsTrackAppend(hResults, h);
    if (rc != RC_SUCCESS) {
        _UndoAppend(hResults, h);
        return TRACE_RC(rc);
    }
    if (phResult != nullptr)
        *phResult = h;
    return RC_SUCCESS;
}
} // namespace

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
    return _AppendElement(hResults, hParent, _Add(ResultStartOf(hParent), ResultLengthOf(hParent)), hElement,
                          lengthBits, iteration, hValue, phResult);
}

RC ResultsAddStructureElementAt(HRESULTS hResults, HSTRUCTUREELEMENT hElement, FILEPOS startBits, FILEPOS lengthBits,
                                int iteration, HVALUE hValue, HRESULT *phResult)
{
    if (hResults == nullptr || phResult == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HRESULT hParent = _InnermostOpen(hResults);
    if (hParent == nullptr)
        return TRACE_RC(RC_WRONG_CONTEXT);
    FILEPOS contentEnd = _Add(ResultStartOf(hParent), ResultLengthOf(hParent));
    if (startBits == contentEnd) {
        *phResult = nullptr;
        return _AppendElement(hResults, hParent, contentEnd, hElement, lengthBits, iteration, hValue, phResult);
    }
    // The parent grows to cover the result, by the bits before it when it
    // starts behind the content, by nothing when it lies within (after a
    // grammar reference whose results cover the rest).
    FILEPOS end = _Add(startBits, lengthBits);
    FILEPOS growth = end > contentEnd ? _Sub(end, contentEnd) : 0;
    FILEPOS extra = _Sub(growth, lengthBits);
    HRESULT h = nullptr;
    RC rc = _AppendElement(hResults, hParent, contentEnd, hElement, lengthBits, iteration, hValue, &h);
    if (rc != RC_SUCCESS)
        return rc;
    RESULT_AUX_MORE *pMore = nullptr;
    if (extra != 0 && (pMore = _More(hResults, h)) == nullptr) {
        _UndoAppend(hResults, h);
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    // Move it to its place, in the position index too.
    ResultsIndexRemove(hResults, h);
    if ((rc = _SetSpan(hResults, h, startBits, lengthBits)) != RC_SUCCESS ||
        (rc = ResultsIndexInsert(hResults, h)) != RC_SUCCESS) {
        _SetSpan(hResults, h, contentEnd, lengthBits);
        ResultsIndexInsert(hResults, h);
        _UndoAppend(hResults, h);
        return TRACE_RC(rc);
    }
    if (pMore != nullptr) {
        pMore->leadIn = extra;
        _GrowOpen(hResults, hResults->open.size() - 1, extra);
    }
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
    RC rc = _AppendResult(hResults, RESULT_MASK_TYPE, 0, 0, hElement, &h);
    if (rc != RC_SUCCESS)
        return rc;
    HVALUE hValueRef = nullptr;
    if (hMask != nullptr)
        rc = ResultsNameObject(hResults, h, hMask);
    if (rc == RC_SUCCESS && hValue != nullptr && (rc = ValueCreateReference(&hValueRef, hValue)) == RC_SUCCESS)
        ResultValueSlotOf(h).hValue = hValueRef;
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
    if ((hTarget == nullptr || hTarget == hResults->root) && hResults->root != nullptr &&
        _OnlyTheTreeHoldsNodes(hResults))
        return _DropWholeTree(hResults, hTarget != nullptr);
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
        ResultsFreeTracking(hResults);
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
        HRESULT hHeld = nullptr;
        if (ResultCreateReference(&hHeld, h) != RC_SUCCESS) {
            rcLoop = TRACE_RC(RC_OUT_OF_MEMORY);
            break;
        }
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

RC ResultsQueryPrev(HRESULTS hResults, HRESULT hResult, HRESULT *phPrev, BOOL *pbFound)
{
    if (hResults == nullptr || phPrev == nullptr || pbFound == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HRESULT hPrev = hResult == nullptr ? hResults->newest : ResultPrevInOrder(hResult);
    *phPrev = hPrev;
    *pbFound = hPrev != nullptr ? TRUE : FALSE;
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
    *pStart = ResultStartOf(hResult);
    return RC_SUCCESS;
}

RC ResultQueryStart(HRESULT hResult, FILEPOS *pStart)
{
    if (hResult == nullptr || pStart == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pStart = ResultStartOf(hResult) / 8;
    return RC_SUCCESS;
}

RC ResultQueryLengthBits(HRESULT hResult, FILEPOS *pLength)
{
    if (hResult == nullptr || pLength == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pLength = _Add(ResultLengthOf(hResult), ResultGapOf(hResult));
    return RC_SUCCESS;
}

RC ResultQueryLength(HRESULT hResult, FILEPOS *pLength)
{
    if (hResult == nullptr || pLength == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    FILEPOS bits = _Add(ResultLengthOf(hResult), ResultGapOf(hResult));
    *pLength = bits / 8 + (bits % 8 != 0 ? (bits > 0 ? 1 : 0) : 0);
    return RC_SUCCESS;
}

RC ResultQueryName(HRESULT hResult, HSTRING *phName)
{
    if (hResult == nullptr || phName == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phName = nullptr;
    if (const RESULT_AUX_MORE *pMore = _MoreOf(hResult); pMore != nullptr && pMore->hName != nullptr) {
        *phName = pMore->hName;
        return RC_SUCCESS;
    }
    RC rc = RC_SUCCESS;
    switch (ResultTypeOf(hResult)) {
    case RESULT_STRUCTURE_START_TYPE:
    case RESULT_STRUCTURE_END_TYPE:
        rc = StructureQueryName(static_cast<HSTRUCTURE>(_LookedUp(hResult)), phName);
        break;
    case RESULT_STRUCTURE_ELEMENT_TYPE:
        if (ResultHasObject(hResult))
            rc = StructureElementQueryName(static_cast<HSTRUCTUREELEMENT>(_LookedUp(hResult)), phName);
        break;
    case RESULT_MASK_TYPE:
        if (ResultHasObject(hResult))
            rc = MaskQueryName(static_cast<HMASK>(_LookedUp(hResult)), phName);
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
        *phStructure = static_cast<HSTRUCTURE>(_LookedUp(hResult));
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
    *phMask = static_cast<HMASK>(_LookedUp(hResult));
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
                     ? static_cast<HSTRUCTUREELEMENT>(_LookedUp(hResult))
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

RC ResultQueryParent(HRESULT hResult, HRESULT *phParent, int *pIndex)
{
    if (hResult == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HRESULT hParent = ResultParentOf(hResult);
    if (phParent != nullptr)
        *phParent = hParent;
    if (pIndex != nullptr)
        *pIndex = hParent != nullptr ? hResult->indexInParent : 0;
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
        if (ResultStartOf(h) / 8 + cb > offset) {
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
    ResultValueSlotOf(hResult).hValue = hNew;
    return RC_SUCCESS;
}

RC ResultSetWrapper(HRESULT hResult, void *pWrapper, FNRESULTWRAPPERRELEASE pfRelease)
{
    if (hResult == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (_MoreOf(hResult) == nullptr && pWrapper == nullptr && pfRelease == nullptr)
        return RC_SUCCESS;
    HRESULTS hOwner = _Owner(hResult);
    RESULT_AUX_MORE *pMore = _More(hOwner, hResult);
    if (pMore == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    if (_HasWrapperToRelease(pMore))
        --hOwner->cWrappers;
    pMore->pWrapper = pWrapper;
    pMore->pfRelease = pfRelease;
    if (_HasWrapperToRelease(pMore))
        ++hOwner->cWrappers;
    return RC_SUCCESS;
}

RC ResultQueryWrapper(HRESULT hResult, void **ppWrapper)
{
    if (hResult == nullptr || ppWrapper == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const RESULT_AUX_MORE *pMore = _MoreOf(hResult);
    *ppWrapper = pMore != nullptr ? pMore->pWrapper : nullptr;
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
    ResultValueSlotOf(*phResult).numberBits = pNumber->bits;
    return RC_SUCCESS;
}

RC ResultsAddElementTextAt(HRESULTS hResults, HSTRUCTUREELEMENT hElement, FILEPOS startBits, FILEPOS lengthBits,
                           int iteration, const RESULT_TEXT_VIEW *pText, HRESULT *phResult)
{
    if (hResults == nullptr || pText == nullptr || phResult == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Short texts (most fields of a format) are held in the node itself.
    RESULT_VALUE_SLOT shortText;
    bool bShort = false;
    RC rc = ResultsTextMakeShort(hResults, *pText, &shortText, &bShort);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    if (bShort) {
        if ((rc = ResultsAddStructureElementAt(hResults, hElement, startBits, lengthBits, iteration, nullptr,
                                               phResult)) != RC_SUCCESS)
            return rc;
        _SetValueForm(*phResult, RESULT_VALUE_SHORT_TEXT);
        ResultValueSlotOf(*phResult) = shortText;
        return RC_SUCCESS;
    }
    RESULT_TEXT *p = nullptr;
    rc = ResultsTextAlloc(hResults, *pText, &p);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    if ((rc = ResultsAddStructureElementAt(hResults, hElement, startBits, lengthBits, iteration, nullptr, phResult)) !=
        RC_SUCCESS) {
        ResultsTextFree(hResults, p);
        return rc;
    }
    _SetValueForm(*phResult, RESULT_VALUE_TEXT);
    ResultValueSlotOf(*phResult).pText = p;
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
    pNumber->bits = ResultValueSlotOf(hResult).numberBits;
    pNumber->cValidBits = static_cast<int32_t>(ResultLengthOf(hResult));
    return true;
}

bool ResultTextOf(HRESULT hResult, RESULT_TEXT_VIEW *pText)
{
    switch (ResultValueFormOf(hResult)) {
    case RESULT_VALUE_TEXT:
        *pText = ResultsTextView(_Owner(hResult), ResultValueSlotOf(hResult).pText);
        return true;
    case RESULT_VALUE_SHORT_TEXT:
        *pText = ResultsShortTextView(_Owner(hResult), ResultValueSlotOf(hResult));
        return true;
    default:
        return false;
    }
}

RC ResultQueryValueObject(HRESULT hResult, HVALUE *phValue)
{
    if (hResult == nullptr || phValue == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RESULT_VALUE_FORM form = ResultValueFormOf(hResult);
    if (form == RESULT_VALUE_OBJECT) {
        *phValue = ResultValueObjectOf(hResult);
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
    ResultValueSlotOf(hResult).hValue = hValue;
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

RC ResultSetByteOrder(HRESULT hResult, ENDIAN_TYPE order)
{
    if (hResult == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RESULT_AUX_MORE *pMore = _More(_Owner(hResult), hResult);
    if (pMore == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    pMore->byteOrder = order;
    return RC_SUCCESS;
}

ENDIAN_TYPE ResultQueryByteOrder(HRESULT hResult)
{
    const RESULT_AUX_MORE *pMore = hResult != nullptr ? _MoreOf(hResult) : nullptr;
    return pMore != nullptr ? pMore->byteOrder : ENDIAN_TYPE_UNDEFINED;
}

UINT64 ResultsQueryMemoryUsage(HRESULTS hResults)
{
    if (hResults == nullptr)
        return 0;
    UINT64 cb = sizeof(_Results) + RESULTS_ALLOC_OVERHEAD;
    cb += hResults->cbBlocks + static_cast<UINT64>(hResults->blocks.size()) * RESULTS_ALLOC_OVERHEAD;
    cb += hResults->blocks.capacity() * sizeof(RESULT_BLOCK);
    cb += hResults->index.capacity() * sizeof(RESULT_INDEX_ENTRY) + RESULTS_ALLOC_OVERHEAD;
    cb += hResults->indexBuckets.capacity() * sizeof(void *) + hResults->freeBucketPlaces.capacity() * sizeof(uint32_t);
    cb += hResults->blocksByAddress.capacity() * sizeof(uint32_t);
    cb += hResults->open.capacity() * sizeof(HRESULT);
    cb += hResults->cbSide;
    if (hResults->root != nullptr)
        cb += sizeof(_Result) + RESULTS_ALLOC_OVERHEAD;
    cb += ResultsLookupsMemoryUsage(hResults);
    cb += ResultsObjectsMemoryUsage(hResults);
    return cb;
}
