// The grammar objects the results name (structures, elements, masks): the
// tree holds one reference per object for as long as it lives, and its
// nodes name an object by its place in the tree's list (23 bits of the node
// instead of a pointer of 64).  A mapping run records millions of results of a
// few dozen elements; a reference per node would cost an atomic increment
// per result and a locked release per result when the tree goes.
#include "results_int.h"

#include "mask.h"
#include "structure.h"
#include "structureelement.h"
#include "trace.h"

namespace {

// A key is the object's address with its kind in the low bits (the
// records are at least 8-byte aligned).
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
    while (held.pSlots[i] != 0 && held.pKeys[held.pSlots[i] - 1] != key)
        i = (i + 1) & (held.cSlots - 1);
    return i;
}

// Room for one more entry: the keys grow by doubling, the table is kept at
// most half full.
RC _Reserve(RESULT_HELD &held)
{
    if (held.cUsed == held.cAllocKeys) {
        size_t cNew = held.cAllocKeys == 0 ? kFirstSlots / 2 : held.cAllocKeys * 2;
        auto *pKeys = static_cast<uintptr_t *>(Realloc(held.pKeys, cNew * sizeof(uintptr_t)));
        if (pKeys == nullptr)
            return RC_OUT_OF_MEMORY;
        held.pKeys = pKeys;
        auto *pFollowing = static_cast<uint32_t *>(Realloc(held.pFollowing, cNew * sizeof(uint32_t)));
        if (pFollowing == nullptr)
            return RC_OUT_OF_MEMORY;
        held.pFollowing = pFollowing;
        held.cAllocKeys = cNew;
    }
    if (held.pSlots != nullptr && (held.cUsed + 1) * 2 <= held.cSlots)
        return RC_SUCCESS;
    size_t cSlots = held.cSlots == 0 ? kFirstSlots : held.cSlots * 2;
    auto *pSlots = static_cast<uint32_t *>(CAlloc(cSlots * sizeof(uint32_t)));
    if (pSlots == nullptr)
        return RC_OUT_OF_MEMORY;
    uint32_t *pOld = held.pSlots;
    const size_t cOld = held.cSlots;
    held.pSlots = pSlots;
    held.cSlots = cSlots;
    for (size_t i = 0; i < cOld; ++i)
        if (pOld[i] != 0)
            pSlots[_Find(held, held.pKeys[pOld[i] - 1])] = pOld[i];
    Free(pOld);
    return RC_SUCCESS;
}

HeldKind _KindOfNode(HRESULT h) { return _KindOf(ResultTypeOf(h)); }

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

RC ResultsNameObject(HRESULTS hResults, HRESULT h, void *pObject)
{
    RESULT_HELD &held = hResults->held;
    const uintptr_t key = reinterpret_cast<uintptr_t>(pObject) | _KindOfNode(h);
    uint32_t place = held.lastPlace;
    if (key == held.lastKey && place != 0) {
        // The same object again.
    } else if (const uint32_t next = place != 0 ? held.pFollowing[place - 1] : 0;
               next != 0 && held.pKeys[next - 1] == key) {
        // The object that followed the last one before.
        place = next;
        held.lastKey = key;
        held.lastPlace = place;
    } else {
        const uint32_t previous = place;
        RC rc = _Reserve(held);
        if (rc != RC_SUCCESS)
            return rc;
        size_t i = _Find(held, key);
        if (held.pSlots[i] == 0) {
            if (held.cUsed >= RESULT_OBJECT_MASK)
                return RC_OUT_OF_RANGE;
            if ((rc = _Reference(_KindOfNode(h), pObject)) != RC_SUCCESS)
                return rc;
            held.pFollowing[held.cUsed] = 0;
            held.pKeys[held.cUsed++] = key;
            held.pSlots[i] = static_cast<uint32_t>(held.cUsed);
        }
        place = held.pSlots[i];
        if (previous != 0)
            held.pFollowing[previous - 1] = place;
        held.lastKey = key;
        held.lastPlace = place;
    }
    h->packed = (h->packed & ~RESULT_OBJECT_MASK) | place;
    return RC_SUCCESS;
}

void ResultsReleaseObjects(HRESULTS hResults)
{
    RESULT_HELD &held = hResults->held;
    for (size_t i = 0; i < held.cUsed; ++i) {
        uintptr_t key = held.pKeys[i];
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
    Free(held.pKeys);
    Free(held.pFollowing);
    held = RESULT_HELD{};
}

UINT64 ResultsObjectsMemoryUsage(HRESULTS hResults)
{
    const RESULT_HELD &held = hResults->held;
    return (held.cSlots == 0 ? 0 : held.cSlots * sizeof(uint32_t) + RESULTS_ALLOC_OVERHEAD) +
           (held.cAllocKeys == 0 ? 0
                                 : held.cAllocKeys * (sizeof(uintptr_t) + sizeof(uint32_t)) + 2 * RESULTS_ALLOC_OVERHEAD);
}
