// ResultModifier: a counted wrapper around a handle made by a table of
// operations, and the element's (inherited) reference to one.
#include "resultmodifier.h"
#include "mem.h"
#include "rc.h"
#include "structureelement_int.h"
#include "trace.h"
#include "ownership_int.h"

#include <atomic>
#include <new>

// Counts the references to a handle that a caller's table of functions makes, encodes, decodes and
// destroys. The table is borrowed, so it has to outlive the modifier; a missing encode or decode
// entry counts as success. An element holds one counted reference, and the query follows the
// parent links to the nearest element that has one, answering with a borrowed handle.
struct _ResultModifier {
    std::atomic<int32_t> cReferences{1};
    void *pHandle;
    const RESULT_MODIFIER_FUNCTIONS *pFunctions; // borrowed
};

RC ResultModifierCreate(HRESULTMODIFIER *phModifier, const RESULT_MODIFIER_FUNCTIONS *pFunctions, void *pArgument)
{
    if (phModifier == nullptr || pFunctions == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HRESULTMODIFIER h = vx::New<_ResultModifier>();
    if (h == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    h->pFunctions = pFunctions;
    // A table without pfCreate still gives a modifier. When pfCreate fails, the record goes
    // without a call of pfDestroy, so pfCreate has to clean up after itself.
    if (pFunctions->pfCreate != nullptr) {
        RC rc = pFunctions->pfCreate(&h->pHandle, pArgument);
        if (rc != RC_SUCCESS) {
            vx::Delete(h);
            return TRACE_RC(rc);
        }
    }
    *phModifier = h;
    return RC_SUCCESS;
}

RC ResultModifierCreateReference(HRESULTMODIFIER *phModifier, HRESULTMODIFIER hModifier)
{
    if (phModifier == nullptr || hModifier == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    hModifier->cReferences.fetch_add(1);
    *phModifier = hModifier;
    return RC_SUCCESS;
}

RC ResultModifierDestroy(HRESULTMODIFIER hModifier)
{
    if (hModifier == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Only the call that finds the count at 1 goes on to the release.
    if (hModifier->cReferences.fetch_sub(1) != 1)
        return RC_SUCCESS;
    if (hModifier->pFunctions->pfDestroy != nullptr) {
        RC rc = hModifier->pFunctions->pfDestroy(hModifier->pHandle);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    vx::Delete(hModifier);
    return RC_SUCCESS;
}

RC ResultModifierEncode(HRESULTMODIFIER hModifier)
{
    if (hModifier == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hModifier->pFunctions->pfEncode == nullptr)
        return RC_SUCCESS;
    return hModifier->pFunctions->pfEncode(hModifier->pHandle);
}

RC ResultModifierDecode(HRESULTMODIFIER hModifier)
{
    if (hModifier == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hModifier->pFunctions->pfDecode == nullptr)
        return RC_SUCCESS;
    return hModifier->pFunctions->pfDecode(hModifier->pHandle);
}

RC StructureElementSetResultModifier(HSTRUCTUREELEMENT hElement, HRESULTMODIFIER hModifier)
{
    if (hElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Announced before anything is touched, so a refusal leaves the element with the modifier it
    // had.
    RC rc = StructureElementWillChange(hElement, STRUCTURE_ELEMENT_CHANGE_RESULT_MODIFIER);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    HRESULTMODIFIER hNew = nullptr;
    // A null hModifier leaves hNew null, and the element then shows its parent's modifier again.
    if (hModifier != nullptr && (rc = ResultModifierCreateReference(&hNew, hModifier)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // The new reference exists before the old one goes. Setting the modifier the element already
    // has, held by element and caller, takes its count from 2 to 3 and back to 2.
    HRESULTMODIFIER hOld = static_cast<HRESULTMODIFIER>(hElement->resultModifier);
    hElement->resultModifier = hNew;
    if (hOld != nullptr && ResultModifierDestroy(hOld) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("ResultModifier", "StructureElementSetResultModifier");
    return StructureElementDidChange(hElement, STRUCTURE_ELEMENT_CHANGE_RESULT_MODIFIER);
}

RC StructureElementQueryResultModifier(HSTRUCTUREELEMENT hElement, HRESULTMODIFIER *phModifier)
{
    if (phModifier == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phModifier = nullptr;
    HSTRUCTUREELEMENT p = ChainFind(hElement, &_StructureElement::parent,
                                    [](HSTRUCTUREELEMENT e) { return e->resultModifier != nullptr; });
    // Finding none is no error: the caller gets RC_SUCCESS and null.
    if (p != nullptr)
        *phModifier = static_cast<HRESULTMODIFIER>(p->resultModifier);
    return RC_SUCCESS;
}
