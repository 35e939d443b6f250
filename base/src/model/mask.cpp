// Mask: a named bit mask of a number element, with its own fixed values.
#include "mask.h"
#include "elementkinds_int.h"
#include "mem.h"
#include "rc.h"
#include "trace.h"
#include "value.h"
#include "wykstring.h"
#include "ownership_int.h"

#include <atomic>
#include <cstring>
#include <new>

// Keeps a bit value, two texts, an optional wrapper of the caller and a list of fixed values in
// one reference-counted record behind an HMASK. MaskCreate hands out the first count,
// MaskCreateReference adds to it, and the MaskDestroy that takes the last one releases the
// contents. Setters prepare a new text before they let go of the old one, and changes of name,
// description, value or fixed values call GrammarModelChanged. Handles answered by the Query
// functions are the stored ones without a count of their own, so the mask must still hold them
// while they are used.
struct _Mask {
    std::atomic<int32_t> cReferences{1};
    HSTRING description; // a reference to the caller's String
    HSTRING name;        // a copy
    UINT64 value;
    void *wrapper;
    FNWRAPPERDESTROY wrapperDestroy;
    GROWARRAY fixedValues; // HVALUE, one reference each
};

namespace {

// The array stores the handles themselves, so the callback gets the address of a slot and has to
// read the HVALUE out of it.
RC _DestroyValueEntry(void *pEntry)
{
    return ValueDestroy(*static_cast<HVALUE *>(pEntry));
}

// Does no range check: callers keep index between 0 and cUsedEntries - 1. The handle stays the
// list's.
HVALUE _FixedValue(HMASK hMask, int index)
{
    return *static_cast<HVALUE *>(GrowArrayEntry(&hMask->fixedValues, index));
}

void _ReleaseString(HSTRING *ph)
{
    // A failed destroy is only reported. The handle is set to null all the same, so a second call
    // does nothing.
    if (*ph != nullptr && StringDestroy(*ph) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("String", "MaskDestroy");
    *ph = nullptr;
}

} // namespace

RC MaskCreate(HMASK *phMask)
{
    if (phMask == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HMASK h = vx::New<_Mask>();
    if (h == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    GrowArrayInit(&h->fixedValues, sizeof(HVALUE), GROWARRAY_DEFAULT_INCREMENT, _DestroyValueEntry);
    *phMask = h;
    return RC_SUCCESS;
}

RC MaskCreateReference(HMASK *phMask, HMASK hMask)
{
    if (phMask == nullptr || hMask == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    hMask->cReferences.fetch_add(1);
    *phMask = hMask;
    return RC_SUCCESS;
}

RC MaskDestroy(HMASK hMask)
{
    if (hMask == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // fetch_sub gives the count before the subtraction, so 1 means this call took the last
    // reference. With two holders the first call sees 2 and returns, the second sees 1 and
    // releases.
    if (hMask->cReferences.fetch_sub(1) != 1)
        return RC_SUCCESS;
    _ReleaseString(&hMask->name);
    _ReleaseString(&hMask->description);
    // A failing wrapper must not keep the mask and its values alive for
    // ever: its failure is reported, the mask goes all the same.
    RC rc = RC_SUCCESS;
    // A wrapper without a destroy function is left to its owner. rc carries the wrapper's code to
    // the end, when the mask is already gone, so an error from here does not mean that the handle
    // can still be used.
    if (hMask->wrapper != nullptr && hMask->wrapperDestroy != nullptr &&
        (rc = hMask->wrapperDestroy(hMask->wrapper)) != RC_SUCCESS)
        TRACE_RC(rc);
    if (GrowArrayClear(&hMask->fixedValues, TRUE) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("Value", "MaskDestroy");
    vx::Delete(hMask);
    return rc;
}

RC MaskDestroyCallback(void *hMask)
{
    RC rc = MaskDestroy(static_cast<HMASK>(hMask));
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// The copy gets its own name and its own fixed values but shares the description String by
// reference. The wrapper stays with the source alone. The out handle is written only on success.
RC MaskCreateCopy(HMASK *phCopy, HMASK hSource)
{
    if (phCopy == nullptr || hSource == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HMASK hCopy = nullptr;
    RC rc = MaskCreate(&hCopy);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    hCopy->value = hSource->value;
    if (hSource->name != nullptr)
        rc = StringCreateCopy(&hCopy->name, hSource->name);
    if (rc == RC_SUCCESS && hSource->description != nullptr)
        rc = StringCreateReference(&hCopy->description, hSource->description);
    for (int i = 0; rc == RC_SUCCESS && i < hSource->fixedValues.cUsedEntries; ++i) {
        HVALUE hValue = nullptr;
        // MaskAddFixedValue takes hValue over, also when it fails, so there is nothing to destroy
        // here whatever it returns.
        if ((rc = ValueCreateCopy(&hValue, _FixedValue(hSource, i))) == RC_SUCCESS)
            rc = MaskAddFixedValue(hCopy, hValue);
    }
    if (rc != RC_SUCCESS) {
        // The unfinished copy still has its first count of 1, so this one call releases whatever
        // was attached so far.
        MaskDestroy(hCopy);
        return TRACE_RC(rc);
    }
    *phCopy = hCopy;
    return RC_SUCCESS;
}

RC MaskSetName(HMASK hMask, HSTRING hName)
{
    if (hMask == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HSTRING hCopy = nullptr;
    RC rc;
    // A null hName skips the copy and so clears the name. Copying comes first: when it fails, the
    // old name is still in place.
    if (hName != nullptr && (rc = StringCreateCopy(&hCopy, hName)) != RC_SUCCESS)
        return TRACE_RC(rc);
    _ReleaseString(&hMask->name);
    hMask->name = hCopy;
    GrammarModelChanged();
    return RC_SUCCESS;
}

RC MaskSetDescription(HMASK hMask, HSTRING hDescription)
{
    if (hMask == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HSTRING hReference = nullptr;
    RC rc;
    // The new reference is taken before the old one is dropped. If both are the same String, the
    // other order could release it in between.
    if (hDescription != nullptr && (rc = StringCreateReference(&hReference, hDescription)) != RC_SUCCESS)
        return TRACE_RC(rc);
    _ReleaseString(&hMask->description);
    hMask->description = hReference;
    GrammarModelChanged();
    return RC_SUCCESS;
}

RC MaskSetValue(HMASK hMask, UINT64 value)
{
    if (hMask == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    hMask->value = value;
    GrammarModelChanged();
    return RC_SUCCESS;
}

RC MaskSetWrapper(HMASK hMask, void *pWrapper, FNWRAPPERDESTROY pfDestroy)
{
    if (hMask == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // A wrapper that fails to go is reported but does not stop the exchange. A null pWrapper just
    // detaches the old one.
    if (hMask->wrapper != nullptr && hMask->wrapperDestroy != nullptr &&
        hMask->wrapperDestroy(hMask->wrapper) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("wrapper", "MaskSetWrapper");
    hMask->wrapper = pWrapper;
    hMask->wrapperDestroy = pfDestroy;
    return RC_SUCCESS;
}

RC MaskQueryName(HMASK hMask, HSTRING *phName)
{
    if (hMask == nullptr || phName == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phName = hMask->name;
    return RC_SUCCESS;
}

RC MaskQueryDescription(HMASK hMask, HSTRING *phDescription)
{
    if (hMask == nullptr || phDescription == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phDescription = hMask->description;
    return RC_SUCCESS;
}

RC MaskQueryValue(HMASK hMask, UINT64 *pValue)
{
    if (hMask == nullptr || pValue == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pValue = hMask->value;
    return RC_SUCCESS;
}

RC MaskQueryWrapper(HMASK hMask, void **ppWrapper)
{
    if (hMask == nullptr || ppWrapper == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *ppWrapper = hMask->wrapper;
    return RC_SUCCESS;
}

RC MaskQueryFixedValueCount(HMASK hMask, int *pcValues)
{
    if (hMask == nullptr || pcValues == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pcValues = hMask->fixedValues.cUsedEntries;
    return RC_SUCCESS;
}

RC MaskQueryFixedValueByIndex(HMASK hMask, int index, HVALUE *phValue)
{
    if (hMask == nullptr || phValue == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // With 3 fixed values the indexes 0 to 2 are valid; 3 gives RC_OUT_OF_RANGE and leaves the out
    // handle as it was.
    if (index < 0 || index >= hMask->fixedValues.cUsedEntries)
        return TRACE_RC(RC_OUT_OF_RANGE);
    *phValue = _FixedValue(hMask, index);
    return RC_SUCCESS;
}

// Takes over the caller's reference to hValue: on success the list holds it, on failure it is
// destroyed here. The caller must not destroy it in either case.
RC MaskAddFixedValue(HMASK hMask, HVALUE hValue)
{
    if (hValue == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hMask == nullptr) {
        ValueDestroy(hValue);
        return TRACE_RC(RC_INVALID_PARAMETER);
    }
    GROWARRAY *p = &hMask->fixedValues;
    // Room is made before the count grows, so a failed allocation leaves the list unchanged.
    if (GrowArrayEnsure(p, p->cUsedEntries + 1) != RC_SUCCESS) {
        ValueDestroy(hValue);
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    *static_cast<HVALUE *>(GrowArrayEntry(p, p->cUsedEntries++)) = hValue;
    GrammarModelChanged();
    return RC_SUCCESS;
}

RC MaskRemoveFixedValue(HMASK hMask, int index)
{
    if (hMask == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    GROWARRAY *p = &hMask->fixedValues;
    if (index < 0 || index >= p->cUsedEntries)
        return TRACE_RC(RC_OUT_OF_RANGE);
    HVALUE hValue = _FixedValue(hMask, index);
    // Closes the gap by moving the later handles down one slot. With 5 entries and index 1, 5 - 1
    // - 1 = 3 handles move; for the last entry the size is 0.
    std::memmove(GrowArrayEntry(p, index), GrowArrayEntry(p, index + 1),
                 static_cast<size_t>(p->cUsedEntries - index - 1) * sizeof(HVALUE));
    --p->cUsedEntries;
    GrammarModelChanged();
    // Destroyed after the list is whole again, so code reached by the release no longer finds the
    // value in it.
    if (ValueDestroy(hValue) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("Value", "MaskRemoveFixedValue");
    return RC_SUCCESS;
}

RC MaskSetSignificantBits(HMASK hMask, int cBits)
{
    if (hMask == nullptr || cBits < 0)
        return TRACE_RC(RC_INVALID_PARAMETER);
    GrammarModelChanged();
    for (int i = 0; i < hMask->fixedValues.cUsedEntries; ++i) {
        // The first value that refuses the bit count ends the loop; those before it keep the new
        // count.
        RC rc = ValueSetNumberValidBits(_FixedValue(hMask, i), static_cast<unsigned int>(cBits));
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    return RC_SUCCESS;
}

int CompareMasks(HMASK hA, HMASK hB)
{
    // A null handle sorts before a mask, and two null handles are equal.
    if (hA == nullptr || hB == nullptr)
        return hA == hB ? 0 : (hA == nullptr ? -1 : 1);
    int c;
    if (hA->description != nullptr) {
        if (hB->description == nullptr)
            return 1;
        if ((c = StringCompare(hA->description, hB->description)) != 0)
            return c;
    }
    if ((c = StringCompare(hA->name, hB->name)) != 0)
        return c;
    // Compared, not subtracted: the difference of two UINT64 does not fit an int. 4294967296 - 0
    // cut to 32 bits would give 0, that is, equal.
    if (hA->value != hB->value)
        return hA->value < hB->value ? -1 : 1;
    if (hA->fixedValues.cUsedEntries > 0) {
        if (hA->fixedValues.cUsedEntries != hB->fixedValues.cUsedEntries)
            return hA->fixedValues.cUsedEntries - hB->fixedValues.cUsedEntries;
        for (int i = 0; i < hA->fixedValues.cUsedEntries; ++i) {
            if ((c = CompareFixedValues(_FixedValue(hA, i), _FixedValue(hB, i))) != 0)
                return c;
        }
    }
    return 0;
}
