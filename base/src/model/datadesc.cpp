// Element kinds: the list of operation tables and the dispatch over it, and
// the kinds the structure code itself relies on: structure-type elements
// (embedding) and structure references (which share the offset's data
// layout and its Clean and Copy).
//
// A new kind adds its table to s_apTables; the order is the order in which
// type codes are searched.
#include "elementkinds_int.h"
#include "grammar.h"
#include "lengthdata_int.h"
#include "rc.h"
#include "structure.h"
#include "structure_int.h"
#include "structureelement.h"
#include "structureelement_int.h"
#include "trace.h"
#include "wykstring.h"

#include <cstring>

namespace {

// ---- Structure-type elements ------------------------------------------------------

RC _DataDescCleanStructure(ELEMENT_KIND_DATA *pData)
{
    // Clear the link first: the release below may come back to ask.
    HSTRUCTURE hStructure = pData->structure.structure;
    pData->structure.structure = nullptr;
    if (hStructure != nullptr && StructureDestroy(hStructure) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("Structure", "DataDescCleanStructure");
    // A failed release is traced but not returned, since an error from here would make
    // CleanDataDesc stop before it zeroes the record.
    return RC_SUCCESS;
}

// Gives the destination its own copy of the embedded structure rather than a second reference to
// the source's. A source without a structure leaves the destination as it was, including any
// structure it already holds.
RC _DataDescCopyStructure(ELEMENT_KIND_DATA *pDest, const ELEMENT_KIND_DATA *pSource)
{
    if (pSource->structure.structure == nullptr)
        return RC_SUCCESS;
    HSTRUCTURE hCopy = nullptr;
    RC rc = StructureCreateCopy(&hCopy, pSource->structure.structure);
    // The handle is tested before the return code because a copy can come back together with an
    // error. In that case the copy is still installed below and the error is returned afterwards,
    // so the element owns it and it does not leak.
    if (hCopy == nullptr)
        return TRACE_RC(rc);
    HSTRUCTURE hOld = pDest->structure.structure;
    pDest->structure.structure = hCopy; // the creation reference becomes the element's
    if (hOld != nullptr)
        StructureDestroy(hOld);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// Only the B side falls back to inheritance: when pB has no structure of its own, the one found
// along hB's parent chain is compared instead. If either side still has none, the result is 0, the
// same as for equal structures.
int _DataDescCompareWithParentStructure(const ELEMENT_KIND_DATA *pA, const ELEMENT_KIND_DATA *pB,
                                        HSTRUCTUREELEMENT hB)
{
    HSTRUCTURE hStructureB = pB->structure.structure;
    if (hStructureB == nullptr)
        StructureElementStructureQueryStructure(hB, &hStructureB);
    if (pA->structure.structure == nullptr || hStructureB == nullptr)
        return 0;
    return CompareStructures(pA->structure.structure, hStructureB);
}

// The element ends up with the structure type but no embedded structure, because
// DataDescConvertBegin zeroes the record. StructureElementStructureSetStructure fills the link
// later and accepts the element only once this type is set.
RC _DataDescConvertStructure(ELEMENT_KIND_DATA *pData)
{
    ELEMENT_KIND_DATA old;
    BOOL bDone = FALSE;
    RC rc = DataDescConvertBegin(pData, ELEMENT_STRUCTURE, &old, &bDone);
    if (rc != RC_SUCCESS || bDone)
        return rc;
    pData->type = ELEMENT_STRUCTURE;
    return RC_SUCCESS;
}

// ---- Structure references (offset layout) -------------------------------------------

RC _DataDescCleanStructureRef(ELEMENT_KIND_DATA *pData)
{
    // Both kinds keep their data in pData->offset, so the offset routine releases exactly what a
    // structure reference holds.
    return DataDescCleanOffset(pData);
}

RC _DataDescCopyStructureRef(ELEMENT_KIND_DATA *pDest, const ELEMENT_KIND_DATA *pSource)
{
    return DataDescCopyOffset(pDest, pSource);
}

// Turns any other kind into a structure reference, carrying over the settings that still make
// sense. What is not copied explicitly from the old record stays zero.
RC _DataDescConvertStructureRef(ELEMENT_KIND_DATA *pData)
{
    if (pData->type == ELEMENT_STRUCTURE_REF)
        return RC_SUCCESS;
    // Offset and structure reference use the same record, so changing the tag is enough. Going
    // through DataDescConvertBegin would clean the record and lose its lengths, referenced
    // structure and other links.
    if (pData->type == ELEMENT_OFFSET) {
        pData->type = ELEMENT_STRUCTURE_REF;
        return RC_SUCCESS;
    }
    ELEMENT_KIND_DATA old;
    BOOL bDone = FALSE;
    RC rc = DataDescConvertBegin(pData, ELEMENT_STRUCTURE_REF, &old, &bDone);
    if (rc != RC_SUCCESS || bDone)
        return rc;
    // This is null when the old kind has no length prefix, so it may be dereferenced only inside
    // the branches below, whose kinds all have one. It points into the local snapshot, not into
    // pData.
    const LENGTH_DATA *pOldLength = DataDescLengthPrefix(&old);
    // Keeps a carried-over length between 1 and 8: a binary of length 16 becomes 8, a length of 0
    // or -3 becomes 1, and 4 stays 4.
    auto clamp = [](INT64 n) -> INT64 { return n <= 0 ? 1 : (n > 8 ? 8 : n); };
    if (old.type == ELEMENT_BINARY && pOldLength->setHere) {
        pData->offset.length.length = clamp(pOldLength->length);
        pData->offset.length.setHere = TRUE;
    } else if (old.type == ELEMENT_NUMBER) {
        // A number whose length was not set on the element itself leaves the new length at zero
        // and unset, so it does not turn into a local setting. The display format is taken over in
        // either case, along with its own flag.
        if (pOldLength->setHere) {
            pData->offset.length.length = clamp(pOldLength->length);
            pData->offset.length.setHere = TRUE;
        }
        pData->offset.display = old.number.display;
        pData->offset.displaySetHere = old.number.displaySetHere;
    } else if (old.type == ELEMENT_STRING) {
        pData->offset.length.length = pOldLength->length;
        pData->offset.length.setHere = pOldLength->setHere;
    }
    pData->type = ELEMENT_STRUCTURE_REF;
    return RC_SUCCESS;
}

// Compares by the names of the referenced structures, not by their content, so two different
// structures with equal names count as the same. A missing reference or a failed name query gives
// 0. The element handle is unused, so nothing inherited is looked up here.
int _DataDescCompareWithParentStructureRef(const ELEMENT_KIND_DATA *pA, const ELEMENT_KIND_DATA *pB,
                                           HSTRUCTUREELEMENT)
{
    HSTRUCTURE hA = pA->offset.referencedStructure;
    HSTRUCTURE hB = pB->offset.referencedStructure;
    if (hA == nullptr || hB == nullptr)
        return 0;
    HSTRING hNameA = nullptr;
    HSTRING hNameB = nullptr;
    if (StructureQueryName(hA, &hNameA) != RC_SUCCESS || StructureQueryName(hB, &hNameB) != RC_SUCCESS)
        return 0;
    return StringCompare(hNameA, hNameB);
}

} // namespace

// The empty init slot makes DataDescInitElement succeed without doing anything. The empty read
// slot is never reached, as StructureElementReadValue sorts this type out before it looks for a
// table.
const DataDescCallbacks DataDescCallbacksStructure = {ELEMENT_STRUCTURE,
                                                      nullptr,
                                                      _DataDescCleanStructure,
                                                      _DataDescCopyStructure,
                                                      _DataDescCompareWithParentStructure,
                                                      _DataDescConvertStructure,
                                                      nullptr,
                                                      nullptr};

// Has its own clean, copy, compare and convert entries, though clean and copy only forward to the
// offset routines. As with embedded structures, there is no init or read function.
const DataDescCallbacks DataDescCallbacksStructRef = {ELEMENT_STRUCTURE_REF,
                                                      nullptr,
                                                      _DataDescCleanStructureRef,
                                                      _DataDescCopyStructureRef,
                                                      _DataDescCompareWithParentStructureRef,
                                                      _DataDescConvertStructureRef,
                                                      nullptr,
                                                      nullptr};

namespace {

const DataDescCallbacks *const s_apTables[] = {
    &DataDescCallbacksBinary, &DataDescCallbacksCustom,    &DataDescCallbacksGrammar,
    &DataDescCallbacksNumber, &DataDescCallbacksOffset,    &DataDescCallbacksScript,
    &DataDescCallbacksString, &DataDescCallbacksStructure, &DataDescCallbacksStructRef};

// Offsets and structure references share the record that names the
// structure they point at.
bool _RefersToStructure(HSTRUCTUREELEMENT h)
{
    return h->kind.type == ELEMENT_STRUCTURE_REF || h->kind.type == ELEMENT_OFFSET;
}

} // namespace

// ---- Dispatch ----------------------------------------------------------------------

const DataDescCallbacks *DataDescQueryCallbacks(ELEMENT_TYPE type)
{
    // A linear search that returns the first table with a matching type. A type without a table
    // gives null, which the callers in this file report as RC_NOT_FOUND.
    for (const DataDescCallbacks *p : s_apTables) {
        if (p->type == type)
            return p;
    }
    return nullptr;
}

RC DataDescInitElement(HSTRUCTUREELEMENT hElement, BOOL bNew)
{
    const DataDescCallbacks *p = DataDescQueryCallbacks(hElement->kind.type);
    if (p == nullptr)
        return TRACE_RC(RC_NOT_FOUND);
    // The init slot is optional, and a kind without one counts as initialised.
    if (p->pfInit == nullptr)
        return RC_SUCCESS;
    RC rc = p->pfInit(&hElement->kind, hElement, bNew);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// Releases what the kind owns through its clean function, then zeroes the entire record, type
// included. A caller that wants to keep using the record must set a type again. If the clean
// function fails, the record is not zeroed and keeps its type.
RC CleanDataDesc(ELEMENT_KIND_DATA *pData)
{
    const DataDescCallbacks *p = DataDescQueryCallbacks(pData->type);
    if (p == nullptr)
        return TRACE_RC(RC_NOT_FOUND);
    if (p->pfClean != nullptr) {
        RC rc = p->pfClean(pData);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    std::memset(static_cast<void *>(pData), 0, sizeof(*pData));
    return RC_SUCCESS;
}

// Common first step of the convert functions. If the record already has the wanted type, *pbDone
// is TRUE, nothing is touched and *pOld is not filled. Otherwise *pOld receives the previous
// contents and *pData comes back zeroed, with the caller responsible for setting the new type
// last.
RC DataDescConvertBegin(ELEMENT_KIND_DATA *pData, ELEMENT_TYPE type, ELEMENT_KIND_DATA *pOld, BOOL *pbDone)
{
    *pbDone = pData->type == type ? TRUE : FALSE;
    if (*pbDone)
        return RC_SUCCESS;
    // This is a bytewise snapshot that takes no references. The clean below releases what the
    // record owned, so afterwards only plain values in *pOld, such as lengths, flags and display,
    // may be used, not its handles.
    std::memcpy(static_cast<void *>(pOld), pData, sizeof(*pData));
    // A record without a kind skips the cleaning, because CleanDataDesc fails with RC_NOT_FOUND
    // for a type that has no table.
    if (pData->type != ELEMENT_NONE) {
        RC rc = CleanDataDesc(pData);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    // Needed for the path that skipped CleanDataDesc, so that both paths hand back an all-zero
    // record.
    std::memset(static_cast<void *>(pData), 0, sizeof(*pData));
    return RC_SUCCESS;
}

// Finds the length inside whichever member of the record the type selects, and returns null for
// kinds without one. The pointer refers into *pData and is valid only while the record keeps its
// type.
LENGTH_DATA *DataDescLengthPrefix(ELEMENT_KIND_DATA *pData)
{
    switch (pData->type) {
    case ELEMENT_BINARY:
        return &pData->binary.length;
    case ELEMENT_NUMBER:
        return &pData->number.length;
    case ELEMENT_STRING:
        return &pData->string.length;
    case ELEMENT_OFFSET:
    case ELEMENT_STRUCTURE_REF:
        return &pData->offset.length;
    default:
        return nullptr;
    }
}

// Releases both lengths, the stored name and the three links, but leaves plain fields such as
// endianness and display alone. CleanDataDesc zeroes those afterwards. Structure references come
// through here as well.
RC DataDescCleanOffset(ELEMENT_KIND_DATA *pData)
{
    OFFSET_DATA &d = pData->offset;
    LengthDataClean(&d.length);
    LengthDataClean(&d.additional);
    if (d.referencedName != nullptr && StringDestroy(d.referencedName) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("String", "DataDescCleanOffset");
    // Cleared even if the release failed, so a second clean does not release the same string
    // again.
    d.referencedName = nullptr;
    OffsetDataClearLinks(&d);
    return RC_SUCCESS;
}

// Copies endianness, display, null handling, both lengths and the referenced structure into an
// existing record. The stored name, the relative-to element and the size element are not taken
// over. An error while copying a length returns early, with the plain fields already changed.
RC DataDescCopyOffset(ELEMENT_KIND_DATA *pDest, const ELEMENT_KIND_DATA *pSource)
{
    OFFSET_DATA &d = pDest->offset;
    const OFFSET_DATA &s = pSource->offset;
    d.endian = s.endian;
    d.endianSetHere = s.endianSetHere;
    // A copy keeps what the source sets here (display, following nulls).
    d.display = s.display;
    d.displaySetHere = s.displaySetHere;
    d.followNull = s.followNull;
    d.followNullSetHere = s.followNullSetHere;
    // The destination's own lengths are cleaned before CopyLengthData writes over them, since it
    // may already hold values.
    LengthDataClean(&d.length);
    LengthDataClean(&d.additional);
    RC rc = CopyLengthData(&d.length, &s.length, nullptr);
    if (rc == RC_SUCCESS)
        rc = CopyLengthData(&d.additional, &s.additional, nullptr);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // A structure the destination already refers to is kept. Otherwise the destination takes its
    // own reference, which OffsetDataClearLinks later gives back, so source and copy can be
    // destroyed in either order.
    if (s.referencedStructure != nullptr && d.referencedStructure == nullptr)
        StructureCreateReference(&d.referencedStructure, s.referencedStructure);
    return RC_SUCCESS;
}

// Drops the size element, the relative-to element and the referenced structure. All three fields
// are emptied before the first release, so code that reaches this record again during a release
// finds no half-cleared links and cannot release one twice. A failed release is traced and the
// remaining ones still run.
void OffsetDataClearLinks(OFFSET_DATA *pData)
{
    HSTRUCTURE hStructure = pData->referencedStructure;
    HSTRUCTUREELEMENT hRelative = pData->relativeTo;
    HSTRUCTUREELEMENT hSize = pData->sizeElement;
    pData->referencedStructure = nullptr;
    pData->relativeTo = nullptr;
    pData->sizeElement = nullptr;
    if (hSize != nullptr && StructureElementDestroyStrong(hSize) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("StructureElement", "OffsetDataClearLinks");
    if (hRelative != nullptr && StructureElementDestroyStrong(hRelative) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("StructureElement", "OffsetDataClearLinks");
    if (hStructure != nullptr && StructureDestroy(hStructure) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("Structure", "OffsetDataClearLinks");
}

// Orders by length, then unit, then expression, and the first difference decides. Lengths 4 and 8
// give -1 whatever their units are. Whether a length was set locally or inherited plays no part,
// as setHere is not compared.
int CompareLengthData(const LENGTH_DATA *pA, const LENGTH_DATA *pB)
{
    if (pA->length < pB->length)
        return -1;
    if (pA->length > pB->length)
        return 1;
    // Only the sign of this difference carries meaning; its size depends on the numeric values of
    // the units.
    if (pA->unit != pB->unit)
        return static_cast<int>(pA->unit) - static_cast<int>(pB->unit);
    return CompareStringHandles(pA->expression, pB->expression);
}

const char *StructureElementTypeName(ELEMENT_TYPE type, BOOL bCapitalised)
{
    struct NAMES {
        const char *pszLower;
        const char *pszCapitalised;
    };
    // Indexed directly by the numeric value of the type, so the entries must stay in the order of
    // the enumeration. Kinds without a name of their own hold the unknown pair to keep later
    // entries in place.
    static const NAMES s_aNames[] = {{"unknown", "<unknown>"},   {"binary", "Binary"},
                                     {"unknown", "<unknown>"},   {"unknown", "<unknown>"},
                                     {"number", "Number"},       {"string", "String"},
                                     {"offset", "Offset"},       {"unknown", "<unknown>"},
                                     {"structure", "Structure"}, {"structureref", "Structure Ref"}};
    // A value outside the range falls back to entry 0, the unknown name. A kind added after
    // ELEMENT_STRUCTURE_REF would also land there until both this limit and the table are
    // extended.
    int i = (type >= ELEMENT_NONE && type <= ELEMENT_STRUCTURE_REF) ? static_cast<int>(type) : 0;
    return bCapitalised ? s_aNames[i].pszCapitalised : s_aNames[i].pszLower;
}

// Reads one element's value by handing over to the reader for its type. Results are collected in
// locals and passed out at the end, so each output pointer may be null. If the type query itself
// fails, the outputs are not written at all.
RC StructureElementReadValue(MAPPING_RUNTIME_DATA *pRuntime, HSTRUCTUREELEMENT hElement, FILEPOS start,
                             FILEPOS available, HVALUE *phValue, INT64 *pcBits, BOOL *pbStop)
{
    HVALUE hValue = nullptr;
    INT64 cBits = 0;
    BOOL bStop = FALSE;
    ELEMENT_TYPE type = ELEMENT_NONE;
    RC rc = StructureElementQueryType(hElement, &type);
    if (rc != RC_SUCCESS)
        return rc;
    if (type == ELEMENT_STRUCTURE || type == ELEMENT_STRUCTURE_REF || type == ELEMENT_NONE) {
        TRACE_FATAL("Invalid element type '%d'", static_cast<int>(type));
    } else if (type == ELEMENT_OFFSET) {
        // The offset table has no read slot: offsets are read here.
        if ((rc = StructureElementReadValueOffset(pRuntime, hElement, start, available, &hValue, &cBits, &bStop)) !=
            RC_SUCCESS)
            TRACE_RC(rc);
    } else {
        // A kind with a table but no read function is not an error: the value stays null and the
        // bit count 0.
        const DataDescCallbacks *p = DataDescQueryCallbacks(type);
        if (p == nullptr)
            rc = TRACE_RC(RC_NOT_FOUND);
        else if (p->pfReadValue != nullptr && (rc = p->pfReadValue(pRuntime, hElement, start, available, &hValue,
                                                                   &cBits, &bStop)) != RC_SUCCESS)
            TRACE_RC(rc);
    }
    if (phValue != nullptr)
        *phValue = hValue;
    if (pcBits != nullptr)
        *pcBits = cBits;
    if (pbStop != nullptr)
        *pbStop = bStop;
    return rc;
}

// ---- Structure-type and structure-reference element functions -------------------------

RC StructureElementStructureQueryStructure(HSTRUCTUREELEMENT hElement, HSTRUCTURE *phStructure)
{
    if (phStructure == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phStructure = nullptr;
    // An element without its own structure inherits one through its parent links. If none is
    // found, the call still succeeds and the caller sees a null handle, so both the return code
    // and the handle need checking.
    HSTRUCTUREELEMENT p = ChainFind(hElement, &_StructureElement::parent,
                                    [](HSTRUCTUREELEMENT e) { return StructureElementOwnStructure(e) != nullptr; });
    if (p != nullptr)
        *phStructure = StructureElementOwnStructure(p);
    return RC_SUCCESS;
}

// Makes the element embed the given structure. Unlike the setter for references, this one does not
// accept null, so it cannot be used to remove a structure.
RC StructureElementStructureSetStructure(HSTRUCTUREELEMENT hElement, HSTRUCTURE hStructure)
{
    if (hElement == nullptr || hStructure == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hElement->kind.type != ELEMENT_STRUCTURE)
        return TRACE_RC(RC_INVALID_CONTEXT);
    if (hElement->kind.structure.structure == hStructure)
        return RC_SUCCESS;
    // The new reference is taken before the old structure is released, so a failure here leaves
    // the element unchanged.
    HSTRUCTURE hNew = nullptr;
    RC rc = StructureCreateReference(&hNew, hStructure);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    HSTRUCTURE hOld = hElement->kind.structure.structure;
    hElement->kind.structure.structure = hNew;
    GrammarModelChanged();
    if (hOld != nullptr && StructureDestroy(hOld) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("Structure", "StructureElementStructureSetStructure");
    // Runs last, when the element already points at the new structure. An error returned from here
    // therefore does not mean that the old structure is still in place.
    return StructureAdoptReferencingElement(hStructure, hElement);
}

RC StructureElementStructureRefQueryStructure(HSTRUCTUREELEMENT hElement, HSTRUCTURE *phStructure)
{
    if (phStructure == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phStructure = nullptr;
    // Skips elements that are of a fitting kind but have no structure set, so a child with an
    // empty link inherits from its parent. An element that has only a stored name is skipped too;
    // StructureElementStructureRefQueryName would stop at it.
    HSTRUCTUREELEMENT p = ChainFind(hElement, &_StructureElement::parent, [](HSTRUCTUREELEMENT e) {
        return _RefersToStructure(e) && e->kind.offset.referencedStructure != nullptr;
    });
    if (p != nullptr)
        *phStructure = p->kind.offset.referencedStructure;
    return RC_SUCCESS;
}

// Works for offsets as well as structure references, and null removes the link. Setting the
// structure that is already there returns at once, without any change notification.
RC StructureElementStructureRefSetStructure(HSTRUCTUREELEMENT hElement, HSTRUCTURE hStructure)
{
    if (hElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (!_RefersToStructure(hElement))
        return TRACE_RC(RC_INVALID_CONTEXT);
    OFFSET_DATA &d = hElement->kind.offset;
    if (d.referencedStructure == hStructure)
        return RC_SUCCESS;
    // Announced before anything is modified. If this call reports an error, the link stays as it
    // was and no closing notification is sent.
    RC rc = StructureElementWillChange(hElement, STRUCTURE_ELEMENT_CHANGE_REFERENCED_STRUCTURE);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    HSTRUCTURE hNew = nullptr;
    if (hStructure != nullptr)
        StructureCreateReference(&hNew, hStructure);
    // The field gets its new value before the old structure is released, so code called during the
    // release does not see a link to a structure that is going away.
    HSTRUCTURE hOld = d.referencedStructure;
    d.referencedStructure = hNew;
    if (hOld != nullptr && StructureDestroy(hOld) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("Structure", "StructureElementStructureRefSetStructure");
    return StructureElementDidChange(hElement, STRUCTURE_ELEMENT_CHANGE_REFERENCED_STRUCTURE);
}

RC StructureElementStructureRefQueryName(HSTRUCTUREELEMENT hElement, HSTRING *phName)
{
    if (phName == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phName = nullptr;
    // Stops at the nearest element that has either a structure or a stored name, so a child with
    // just a name hides its parent's structure.
    HSTRUCTUREELEMENT p = ChainFind(hElement, &_StructureElement::parent, [](HSTRUCTUREELEMENT e) {
        return _RefersToStructure(e) &&
               (e->kind.offset.referencedStructure != nullptr || e->kind.offset.referencedName != nullptr);
    });
    if (p == nullptr)
        return RC_SUCCESS;
    // A linked structure takes precedence over the stored name, so its current name is reported.
    // In the other case the caller receives the handle the element itself stores, not a copy, and
    // must not destroy it.
    if (p->kind.offset.referencedStructure != nullptr)
        StructureQueryName(p->kind.offset.referencedStructure, phName);
    else
        *phName = p->kind.offset.referencedName;
    return RC_SUCCESS;
}

// Points the element at a structure by name. An element inside a structure is resolved at once
// through the grammar; one without an enclosing structure just stores a copy of the name. The old
// link and the old name are dropped first in both cases.
RC StructureElementStructureRefSetName(HSTRUCTUREELEMENT hElement, HSTRING hName)
{
    if (hElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (!_RefersToStructure(hElement))
        return TRACE_RC(RC_INVALID_CONTEXT);
    RC rc = StructureElementWillChange(hElement, STRUCTURE_ELEMENT_CHANGE_REFERENCED_STRUCTURE);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    OFFSET_DATA &d = hElement->kind.offset;
    HSTRUCTURE hOld = d.referencedStructure;
    // With the link already empty, StructureElementStructureRefSetStructure below does not take
    // its early return, even if the name leads back to the same structure as before.
    d.referencedStructure = nullptr;
    if (hOld != nullptr)
        StructureDestroy(hOld);
    if (d.referencedName != nullptr)
        StringDestroy(d.referencedName);
    d.referencedName = nullptr;
    HSTRUCTURE hEnclosing = nullptr;
    StructureElementQueryEnclosingStructure(hElement, &hEnclosing);
    if (hEnclosing != nullptr) {
        HSTRING hLookup = hName;
        // Without a given name, the element's own name is used for the lookup.
        if (hLookup == nullptr)
            hLookup = hElement->name;
        HGRAMMAR hGrammar = nullptr;
        StructureQueryGrammar(hEnclosing, &hGrammar);
        HSTRUCTURE hFound = nullptr;
        BOOL bFound = FALSE;
        // Without a grammar or a name the lookup is skipped and bFound stays FALSE, which leads to
        // the trace message below rather than to an error.
        if (hGrammar != nullptr && hLookup != nullptr &&
            (rc = GrammarQueryNodeByName(hGrammar, hLookup, &hFound, &bFound)) != RC_SUCCESS)
            return TRACE_RC(rc);
        if (bFound) {
            // The setter sends its own pair of referenced-structure notifications, nested inside
            // the pair sent by this function. The name change is wrapped around it, and the chain
            // stops at the first failure.
            if ((rc = StructureElementWillChange(hElement, STRUCTURE_ELEMENT_CHANGE_NAME)) != RC_SUCCESS ||
                (rc = StructureElementStructureRefSetStructure(hElement, hFound)) != RC_SUCCESS ||
                (rc = StructureElementDidChange(hElement, STRUCTURE_ELEMENT_CHANGE_NAME)) != RC_SUCCESS)
                return TRACE_RC(rc);
        } else {
            // Both the lookup name and its UTF-8 text can be null, and the format string needs a
            // real string.
            const char *psz = hLookup != nullptr ? StringGetUtf8String(hLookup) : nullptr;
            TRACE_HIGH("Structure with name '%s' not found in grammar - maybe forward reference",
                       psz != nullptr ? psz : "");
        }
    } else if (hName != nullptr && (rc = StringCreateCopy(&d.referencedName, hName)) != RC_SUCCESS) {
        return TRACE_RC(rc);
    }
    return StructureElementDidChange(hElement, STRUCTURE_ELEMENT_CHANGE_REFERENCED_STRUCTURE);
}
