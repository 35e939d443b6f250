// The grammar objects the results name (structures, elements, masks): the
// tree holds one reference per object for as long as it lives, and its
// nodes borrow the pointer.  A mapping run records millions of results of a
// few dozen elements; a reference per node would cost an atomic increment
// per result and a locked release per result when the tree goes.
#include "results_int.h"

#include "mask.h"
#include "structure.h"
#include "structureelement.h"
#include "trace.h"

namespace {

// An entry is the object's address with its kind in the low bits (the
// records are at least 8-byte aligned); 0 is an empty slot.
enum HeldKind : uintptr_t { kStructure = 0, kElement = 1, kMask = 2 };

constexpr size_t kFirstSlots = 64;

HeldKind _KindOf(RESULT_TYPE type)
{
    switch (type) {
    case RESULT_STRUCTURE_ELEMENT_TYPE:
        return kElement;
    case RESULT_MASK_TYPE:
        return kMask;
    default:
        return kStructure;
    }
}

size_t _Slot(uintptr_t key, size_t cSlots)
{
    return static_cast<size_t>(((key >> 3) * 0x9E3779B97F4A7C15ull) >> 20) & (cSlots - 1);
}

// The slot of the key, or the empty slot where it would go.
size_t _Find(const RESULT_HELD &held, uintptr_t key)
{
    size_t i = _Slot(key, held.cSlots);
    while (held.pSlots[i] != 0 && held.pSlots[i] != key)
        i = (i + 1) & (held.cSlots - 1);
    return i;
}

// Room for one more entry, the table kept at most half full.
RC _Reserve(RESULT_HELD &held)
{
    if (held.pSlots != nullptr && (held.cUsed + 1) * 2 <= held.cSlots)
        return RC_SUCCESS;
    size_t cSlots = held.cSlots == 0 ? kFirstSlots : held.cSlots * 2;
    auto *pSlots = static_cast<uintptr_t *>(CAlloc(cSlots * sizeof(uintptr_t)));
    if (pSlots == nullptr)
        return RC_OUT_OF_MEMORY;
    RESULT_HELD grown{pSlots, cSlots, held.cUsed, 0};
    for (size_t i = 0; i < held.cSlots; ++i)
        if (held.pSlots[i] != 0)
            pSlots[_Find(grown, held.pSlots[i])] = held.pSlots[i];
    Free(held.pSlots);
    held = grown;
    return RC_SUCCESS;
}

RC _Reference(HeldKind kind, void *pObject)
{
    switch (kind) {
    case kElement: {
        HSTRUCTUREELEMENT h = nullptr;
        return StructureElementCreateReference(&h, static_cast<HSTRUCTUREELEMENT>(pObject));
    }
    case kMask: {
        HMASK h = nullptr;
        return MaskCreateReference(&h, static_cast<HMASK>(pObject));
    }
    default: {
        HSTRUCTURE h = nullptr;
        return StructureCreateReference(&h, static_cast<HSTRUCTURE>(pObject));
    }
    }
}

} // namespace

RC ResultsHoldObject(HRESULTS hResults, RESULT_TYPE type, void *pObject)
{
    RESULT_HELD &held = hResults->held;
    const uintptr_t key = reinterpret_cast<uintptr_t>(pObject) | _KindOf(type);
    if (key == held.lastKey)
        return RC_SUCCESS;
    RC rc = _Reserve(held);
    if (rc != RC_SUCCESS)
        return rc;
    size_t i = _Find(held, key);
    if (held.pSlots[i] == 0) {
        if ((rc = _Reference(_KindOf(type), pObject)) != RC_SUCCESS)
            return rc;
        held.pSlots[i] = key;
        ++held.cUsed;
    }
    held.lastKey = key;
    return RC_SUCCESS;
}

void ResultsReleaseObjects(HRESULTS hResults)
{
    RESULT_HELD &held = hResults->held;
    for (size_t i = 0; i < held.cSlots; ++i) {
        uintptr_t key = held.pSlots[i];
        if (key == 0)
            continue;
        void *pObject = reinterpret_cast<void *>(key & ~uintptr_t{7});
        RC rc = RC_SUCCESS;
        switch (static_cast<HeldKind>(key & 7)) {
        case kElement:
            rc = StructureElementDestroy(static_cast<HSTRUCTUREELEMENT>(pObject));
            break;
        case kMask:
            rc = MaskDestroy(static_cast<HMASK>(pObject));
            break;
        default:
            rc = StructureDestroy(static_cast<HSTRUCTURE>(pObject));
            break;
        }
        if (rc != RC_SUCCESS)
            TRACE_DESTROY_ERROR("Result object", "ResultsDestroy");
    }
    Free(held.pSlots);
    held = RESULT_HELD{};
}

UINT64 ResultsObjectsMemoryUsage(HRESULTS hResults)
{
    return hResults->held.cSlots == 0 ? 0 : hResults->held.cSlots * sizeof(uintptr_t) + RESULTS_ALLOC_OVERHEAD;
}
