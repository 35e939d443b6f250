// SortCol: an array of {key, value} pairs in compare order.
//
// The search tests the last entry first because most collections are filled
// in ascending order (block positions, result positions): an append then costs
// one comparison.  The probe sequence is kept exactly as documented, since
// callers that insert equal keys by index rely on which equal entry is met.
#include "sortcol.h"
#include "mem.h"
#include "rc.h"
#include "trace.h"
#include "ownership_int.h"

#include <atomic>
#include <cstring>
#include <new>

namespace {

struct SortColEntry {
    void *pKey;
    void *pValue;
};

} // namespace

struct _SortCol {
    std::atomic<int> cReferences;
    BOOL bCheckLastFirst;
    FNSORTCOLCOMPARE pfCompare;
    FNSORTCOLDESTROY pfKeyDestroy;
    FNSORTCOLDESTROY pfValueDestroy;
    GROWARRAY entries; // of SortColEntry
};

namespace {

SortColEntry *_Entries(HSORTCOL h)
{
    return static_cast<SortColEntry *>(h->entries.pEntries);
}

int _Count(HSORTCOL h)
{
    return h->entries.cUsedEntries;
}

struct SearchResult {
    bool bFound;
    int index;
};

SearchResult _Search(HSORTCOL h, const void *pKey)
{
    int n = _Count(h);
    if (n == 0)
        return {false, 0};
    const SortColEntry *pe = _Entries(h);
    if (h->bCheckLastFirst) {
        int c = h->pfCompare(pKey, pe[n - 1].pKey);
        if (c > 0)
            return {false, n};
        if (c == 0)
            return {true, n - 1};
    }
    long long lo = 0;
    long long hi = n - 1;
    long long mid = hi / 2;
    bool bLastGreater = false;
    for (;;) {
        int c = h->pfCompare(pKey, pe[mid].pKey);
        if (c == 0)
            return {true, static_cast<int>(mid)};
        bLastGreater = c > 0;
        if (bLastGreater)
            lo = mid + 1;
        else
            hi = mid;
        if (lo > hi)
            break;
        long long next = (lo + hi) / 2;
        if (next == mid)
            break;
        mid = next;
    }
    return {false, static_cast<int>(bLastGreater ? lo : hi)};
}

// Destroys the key and then the value of an entry through the callbacks.
// A failed key destroy leaves both untouched (*pbKeyGone false); a failed
// value destroy comes after the key is gone.
RC _DestroyPair(HSORTCOL h, const SortColEntry &e, bool *pbKeyGone)
{
    *pbKeyGone = false;
    if (h->pfKeyDestroy != nullptr && e.pKey != nullptr) {
        RC rc = h->pfKeyDestroy(e.pKey);
        if (rc != RC_SUCCESS)
            return rc;
    }
    *pbKeyGone = true;
    if (h->pfValueDestroy != nullptr && e.pValue != nullptr) {
        RC rc = h->pfValueDestroy(e.pValue);
        if (rc != RC_SUCCESS)
            return rc;
    }
    return RC_SUCCESS;
}

void _RemoveAt(HSORTCOL h, int index)
{
    SortColEntry *pe = _Entries(h);
    int n = _Count(h);
    std::memmove(pe + index, pe + index + 1, sizeof(SortColEntry) * static_cast<size_t>(n - index - 1));
    h->entries.cUsedEntries = n - 1;
}

RC _InsertAt(HSORTCOL h, int index, void *pKey, void *pValue)
{
    int n = _Count(h);
    if (index < 0 || index > n)
        return TRACE_RC(RC_OUT_OF_RANGE);
    if (n == INT32_MAX)
        return RC_OUT_OF_MEMORY;
    RC rc = GrowArrayEnsure(&h->entries, n + 1);
    if (rc != RC_SUCCESS)
        return rc;
    SortColEntry *pe = _Entries(h);
    std::memmove(pe + index + 1, pe + index, sizeof(SortColEntry) * static_cast<size_t>(n - index));
    pe[index] = {pKey, pValue};
    h->entries.cUsedEntries = n + 1;
    return RC_SUCCESS;
}

} // namespace

extern "C" {

RC SortColCreate(HSORTCOL *phSortCol, FNSORTCOLCOMPARE pfCompare, FNSORTCOLDESTROY pfKeyDestroy,
                 FNSORTCOLDESTROY pfValueDestroy)
{
    if (phSortCol == nullptr || pfCompare == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phSortCol = nullptr;
    _SortCol *p = vx::New<_SortCol>();
    if (p == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    p->cReferences.store(1);
    p->bCheckLastFirst = TRUE;
    p->pfCompare = pfCompare;
    p->pfKeyDestroy = pfKeyDestroy;
    p->pfValueDestroy = pfValueDestroy;
    GrowArrayInit(&p->entries, sizeof(SortColEntry), GROWARRAY_DEFAULT_INCREMENT, nullptr);
    *phSortCol = p;
    return RC_SUCCESS;
}

RC SortColCreateReference(HSORTCOL hSortCol)
{
    if (hSortCol == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    hSortCol->cReferences.fetch_add(1);
    return RC_SUCCESS;
}

RC SortColDestroy(HSORTCOL hSortCol)
{
    if (hSortCol == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hSortCol->cReferences.fetch_sub(1) != 1)
        return RC_SUCCESS;
    RC rc = SortColEmpty(hSortCol);
    if (rc != RC_SUCCESS) {
        // Kept alive with the caller's reference restored, so that another
        // destroy (the entries are gone by now) can free it.
        hSortCol->cReferences.fetch_add(1);
        return TRACE_RC(rc);
    }
    GrowArrayClear(&hSortCol->entries, FALSE);
    vx::Delete(hSortCol);
    return RC_SUCCESS;
}

RC SortColEmpty(HSORTCOL hSortCol)
{
    if (hSortCol == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rcFirst = RC_SUCCESS;
    int n = _Count(hSortCol);
    SortColEntry *pe = _Entries(hSortCol);
    for (int i = 0; i < n; ++i) {
        bool bKeyGone;
        RC rc = _DestroyPair(hSortCol, pe[i], &bKeyGone);
        if (rc != RC_SUCCESS) {
            rcFirst = TRACE_RC(rc);
            break;
        }
    }
    GrowArrayEmpty(&hSortCol->entries);
    return rcFirst;
}

RC SortColQueryElementCount(HSORTCOL hSortCol, int *pcElements)
{
    if (hSortCol == nullptr || pcElements == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pcElements = _Count(hSortCol);
    return RC_SUCCESS;
}

RC SortColQueryElementByIndex(HSORTCOL hSortCol, int index, void **ppValue)
{
    if (hSortCol == nullptr || ppValue == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Out of range is an answer, not a fault: callers probe with it.
    if (index < 0 || index >= _Count(hSortCol))
        return RC_OUT_OF_RANGE;
    *ppValue = _Entries(hSortCol)[index].pValue;
    return RC_SUCCESS;
}

RC SortColQueryKeyByIndex(HSORTCOL hSortCol, int index, void **ppKey)
{
    if (hSortCol == nullptr || ppKey == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (index < 0 || index >= _Count(hSortCol))
        return RC_OUT_OF_RANGE;
    *ppKey = _Entries(hSortCol)[index].pKey;
    return RC_SUCCESS;
}

RC SortColQueryElementByKey(HSORTCOL hSortCol, const void *pKey, void **ppValue, int *pIndex, BOOL *pbFound)
{
    if (hSortCol == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    SearchResult r = _Search(hSortCol, pKey);
    if (ppValue != nullptr)
        *ppValue = r.bFound ? _Entries(hSortCol)[r.index].pValue : nullptr;
    if (pIndex != nullptr)
        *pIndex = r.index;
    if (pbFound != nullptr)
        *pbFound = r.bFound ? TRUE : FALSE;
    return RC_SUCCESS;
}

RC SortColInsertElement(HSORTCOL hSortCol, void *pKey, void *pValue, int *pIndex)
{
    if (hSortCol == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    SearchResult r = _Search(hSortCol, pKey);
    if (!r.bFound) {
        RC rc = _InsertAt(hSortCol, r.index, pKey, pValue);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        if (pIndex != nullptr)
            *pIndex = r.index;
        return RC_SUCCESS;
    }
    // Replace the equal entry.  The collection owns the new pair from here
    // on, whatever the old pair's callbacks answer.  An old key or value that
    // is the very object being inserted is not destroyed.
    SortColEntry &e = _Entries(hSortCol)[r.index];
    SortColEntry old = e;
    e = {pKey, pValue};
    if (pIndex != nullptr)
        *pIndex = r.index;
    RC rcFirst = RC_SUCCESS;
    if (hSortCol->pfKeyDestroy != nullptr && old.pKey != nullptr && old.pKey != pKey) {
        RC rc = hSortCol->pfKeyDestroy(old.pKey);
        if (rc != RC_SUCCESS)
            rcFirst = TRACE_RC(rc);
    }
    if (hSortCol->pfValueDestroy != nullptr && old.pValue != nullptr && old.pValue != pValue) {
        RC rc = hSortCol->pfValueDestroy(old.pValue);
        if (rc != RC_SUCCESS && rcFirst == RC_SUCCESS)
            rcFirst = TRACE_RC(rc);
    }
    return rcFirst;
}

RC SortColInsertElementAtIndex(HSORTCOL hSortCol, int index, void *pKey, void *pValue)
{
    if (hSortCol == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return _InsertAt(hSortCol, index, pKey, pValue);
}

RC SortColAppendElement(HSORTCOL hSortCol, void *pKey, void *pValue)
{
    if (hSortCol == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = _InsertAt(hSortCol, _Count(hSortCol), pKey, pValue);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC SortColDeleteElementByIndex(HSORTCOL hSortCol, int index)
{
    if (hSortCol == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (index < 0 || index >= _Count(hSortCol))
        return TRACE_RC(RC_OUT_OF_RANGE);
    bool bKeyGone;
    RC rc = _DestroyPair(hSortCol, _Entries(hSortCol)[index], &bKeyGone);
    // A failed key destroy leaves the entry whole; once the key is gone the
    // entry must go too, or it would keep a dangling key.
    if (bKeyGone)
        _RemoveAt(hSortCol, index);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC SortColDeleteElementByValue(HSORTCOL hSortCol, const void *pValue, int *pIndex, BOOL *pbFound)
{
    if (hSortCol == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    int n = _Count(hSortCol);
    const SortColEntry *pe = _Entries(hSortCol);
    int index = 0;
    while (index < n && pe[index].pValue != pValue)
        ++index;
    if (pbFound != nullptr)
        *pbFound = index < n ? TRUE : FALSE;
    if (index == n)
        return RC_SUCCESS;
    if (pIndex != nullptr)
        *pIndex = index;
    RC rc = SortColDeleteElementByIndex(hSortCol, index);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC SortColDeleteElementByKey(HSORTCOL hSortCol, const void *pKey, int *pIndex, BOOL *pbFound)
{
    if (hSortCol == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    SearchResult r = _Search(hSortCol, pKey);
    if (pbFound != nullptr)
        *pbFound = r.bFound ? TRUE : FALSE;
    if (!r.bFound)
        return RC_SUCCESS;
    if (pIndex != nullptr)
        *pIndex = r.index;
    RC rc = SortColDeleteElementByIndex(hSortCol, r.index);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC SortColDump(HSORTCOL hSortCol, FNSORTCOLDUMP pfDump, void *pUserData)
{
    if (hSortCol == nullptr || pfDump == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The count is read again each time: a callback may delete entries.
    for (int i = 0; i < _Count(hSortCol); ++i) {
        RC rc = pfDump(_Entries(hSortCol)[i].pValue, pUserData);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    return RC_SUCCESS;
}

} // extern "C"
