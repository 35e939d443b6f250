// Structure: the element list, its name index, derived elements, copies,
// comparisons and the editor's candidate lists.
//
// The name index owns a reference to each key: a derived nested structure
// answers its base's name String, which its base may release at any time.
// Entries are removed by identity, so an index entry whose key text went
// stale (the base was renamed) still goes with its element.
#include "elementnumber.h"
#include "elementscript.h"
#include "elementstring.h"
#include "grammar.h"
#include "grammar_int.h"
#include "grammarmanager.h"
#include "grammarmanager_int.h"
#include "lengthdata_int.h"
#include "rc.h"
#include "structure.h"
#include "structure_int.h"
#include "structureelement.h"
#include "structureelement_int.h"
#include "trace.h"
#include "wykstring.h"

#include <cstdio>
#include <cstring>

namespace {

// Guards the functions that change the list. A NULL handle and a structure whose contents are gone
// get different codes, and both are traced here, which is why callers pass the code on without
// tracing it again.
RC _CheckLive(HSTRUCTURE h)
{
    if (h == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (!StructureIsLive(h))
        return TRACE_RC(RC_INVALID_CONTEXT);
    return RC_SUCCESS;
}

// Searches by identity, not by name, so it also finds elements without a name or with a stale
// index entry. An element that is not in the list, NULL included, gives -1.
int _IndexOf(HSTRUCTURE h, HSTRUCTUREELEMENT hElement)
{
    for (int i = 0; i < StructureElementCountOf(h); ++i) {
        if (StructureElements(h)[i] == hElement)
            return i;
    }
    return -1;
}

// Inserts the pointer only: the name index, the links and the reference count are the caller's
// business. The index must lie in 0..n and is not checked here.
RC _Place(HSTRUCTURE h, HSTRUCTUREELEMENT hElement, int index)
{
    int n = StructureElementCountOf(h);
    // Growing comes first, so running out of memory leaves the list as it was. The entry pointer
    // is fetched afterwards because growing may move the block.
    if (GrowArrayEnsure(&h->elements, n + 1) != RC_SUCCESS)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    HSTRUCTUREELEMENT *p = StructureElements(h);
    // Shifts from the end so that no entry is overwritten before it has moved. Placing X at 1 in
    // [A, B, C] copies C to 3, then B to 2, and X goes into slot 1: [A, X, B, C].
    for (int i = n; i > index; --i)
        p[i] = p[i - 1];
    p[index] = hElement;
    h->elements.cUsedEntries = n + 1;
    return RC_SUCCESS;
}

// Closes the gap without releasing the element; the list's reference is then in the caller's
// hands. The count drops by one whatever the index, so the index must be a valid one.
void _Unplace(HSTRUCTURE h, int index)
{
    HSTRUCTUREELEMENT *p = StructureElements(h);
    int n = StructureElementCountOf(h);
    for (int i = index; i + 1 < n; ++i)
        p[i] = p[i + 1];
    h->elements.cUsedEntries = n - 1;
}

// The name index compares UTF-16 forms, and its comparison cannot report a
// failure (it would take a failed conversion for equal names): keys and
// probes get their form here, where a failure can be returned.
RC _IndexForm(HSTRING hName)
{
    const uint16_t *pUnits = nullptr;
    return StringQueryUnicodeString(hName, &pUnits, nullptr);
}

RC _HasName(HSTRUCTURE h, HSTRING hName, bool *pbHas)
{
    *pbHas = false;
    // No name, or no index to look in, counts as "not taken" and is no error, so unnamed elements
    // can be joined without a name check.
    if (hName == nullptr || h->nameIndex == nullptr)
        return RC_SUCCESS;
    RC rc = _IndexForm(hName);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    BOOL bFound = FALSE;
    SortColQueryElementByKey(h->nameIndex, hName, nullptr, nullptr, &bFound);
    *pbHas = bFound != FALSE;
    return RC_SUCCESS;
}

// Takes a structure-type element's structure into this structure, unless
// that would embed a structure in itself.
RC _CheckEmbedding(HSTRUCTURE h, HSTRUCTUREELEMENT hElement)
{
    // Only the check happens here; the embedded structure gets its enclosing link later, in
    // _JoinAndPlace. Elements that embed nothing always pass.
    HSTRUCTURE hEmbedded = StructureElementOwnStructure(hElement);
    if (hEmbedded == nullptr)
        return RC_SUCCESS;
    // Identity catches a structure put directly into itself; the search behind it catches deeper
    // nesting, as when h already sits somewhere inside the embedded structure. Without this check,
    // walks down the nesting would never end.
    bool bLoop = hEmbedded == h;
    if (!bLoop && StructureFindLoop(hEmbedded, h, &bLoop) != RC_SUCCESS)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    if (bLoop) {
        TRACE_FATAL("Not allowed to embed a structure in itself");
        return TRACE_RC(RC_INVALID_PARAMETER);
    }
    return RC_SUCCESS;
}

// Called after a joining element was renamed. It looks up whichever element here now answers to
// hName and acts only if that is a structure without a name of its own, one that shows its base's
// name. Any other element, or none, is left alone and counts as success.
RC _FollowerTakesOwnName(HSTRUCTURE h, HSTRING hName)
{
    HSTRUCTUREELEMENT hOther = nullptr;
    BOOL bFound = FALSE;
    RC rc = StructureQueryElementByName(h, hName, &hOther, &bFound);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    HSTRUCTURE hFollower = bFound ? StructureElementOwnStructure(hOther) : nullptr;
    if (hFollower == nullptr || hFollower->name != nullptr)
        return RC_SUCCESS;
    HSTRING hOwnName = nullptr;
    const char *pszName = StringGetUtf8String(hName);
    if (pszName == nullptr)
        return TRACE_RC(RC_CONVERT_STRING);
    // The name to avoid is in the index at this point, since the lookup above found it, so the
    // answer carries a counter: for "Chunk-1" the next free name is "Chunk-1-1".
    if ((rc = StructureQueryNewElementName(h, pszName, FALSE, &hOwnName)) != RC_SUCCESS)
        return TRACE_RC(rc);
    rc = StructureSetName(hFollower, hOwnName);
    StringDestroy(hOwnName);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// Joins an element to the structure (ID, unique name, name index, enclosing
// links) and places it at the index.  The caller has announced the change
// and handed over one external reference; on failure nothing is left of
// the join and the reference is the caller's again.
RC _JoinAndPlace(HSTRUCTURE h, HSTRUCTUREELEMENT hElement, int index)
{
    RC rc = StructureElementAssureUniqueID(hElement, StructureLiveGrammar(h));
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // For an element that embeds a structure this is the structure's name, so renaming the element
    // below can also show in other structures derived from that one.
    HSTRING hName = StructureElementIndexName(hElement);
    bool bHas = false;
    if ((rc = _HasName(h, hName, &bHas)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // A name already taken is replaced rather than refused: a second "Length" joins as "Length-1".
    // This has to happen before the index insertion, which expects a name that is still free.
    if (bHas) {
        HSTRING hNewName = nullptr;
        const char *pszName = StringGetUtf8String(hName);
        if (pszName == nullptr)
            return TRACE_RC(RC_CONVERT_STRING);
        if ((rc = StructureQueryNewElementName(h, pszName, FALSE, &hNewName)) != RC_SUCCESS)
            return TRACE_RC(rc);
        rc = StructureElementSetName(hElement, hNewName);
        StringDestroy(hNewName);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        // A structure here that shows the joining structure's name through
        // its base has followed the rename; that one takes a name of its
        // own, so that the index holds every name once.
        if ((rc = _FollowerTakesOwnName(h, StructureElementIndexName(hElement))) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    // The index entry goes in before the list entry, and each later failure undoes the steps taken
    // so far, so the index and the list keep naming the same elements.
    if ((rc = StructureIndexInsert(h, hElement)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // _Place has traced its own failure, so after the index entry is taken out again the code is
    // returned as it is.
    if ((rc = _Place(h, hElement, index)) != RC_SUCCESS) {
        StructureIndexRemove(h, hElement);
        return rc;
    }
    HSTRUCTURE hEmbedded = StructureElementOwnStructure(hElement);
    // Undone in reverse order on failure: first the list slot, then the index entry. The index
    // passed to _Unplace is still right because nothing else was placed in between.
    if (hEmbedded != nullptr && (rc = StructureSetEnclosingStructure(hEmbedded, h)) != RC_SUCCESS) {
        _Unplace(h, index);
        StructureIndexRemove(h, hElement);
        return TRACE_RC(rc);
    }
    // A custom element brings its script into the grammar.
    ELEMENT_TYPE type = ELEMENT_NONE;
    StructureElementQueryType(hElement, &type);
    HGRAMMAR hGrammar = StructureLiveGrammar(h);
    if (type == ELEMENT_CUSTOM && hGrammar != nullptr && hElement->kind.custom.script != nullptr) {
        HSCRIPT hScript = hElement->kind.custom.script;
        UNIQUE_ID id = 0;
        HSCRIPT hKnown = nullptr;
        SCRIPT_TYPE scriptType = SCRIPT_TYPE_NONE;
        ScriptQueryUniqueID(hScript, &id);
        ScriptQueryType(hScript, &scriptType);
        GrammarQueryScriptByUniqueID(hGrammar, id, &hKnown);
        // Only a data type script is added, and only when it has no ID yet or the grammar knows
        // none by that ID, so several custom elements can share one script. A failure is traced
        // but does not undo the join.
        if ((id == 0 || hKnown == nullptr) && scriptType == SCRIPT_TYPE_DATA_TYPE &&
            (rc = GrammarAddScript(hGrammar, hScript)) != RC_SUCCESS)
            TRACE_RC(rc);
    }
    // Set last, so the failure returns above leave the element without an enclosing structure.
    // _CheckInsertable uses this link to tell whether an element is still free to be inserted.
    StructureElementSetEnclosingLink(hElement, h);
    return RC_SUCCESS;
}

// Inserts with the announcements of the list.
RC _Insert(HSTRUCTURE h, HSTRUCTUREELEMENT hElement, int index)
{
    RC rc = StructureWillChange(h, STRUCTURE_CHANGE_ELEMENTS);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // The list holds an external reference of its own for each element. It is taken here, so the
    // caller keeps the one it came with and still has to release it, as
    // StructureInsertElementOfType does after inserting.
    HSTRUCTUREELEMENT hRef = nullptr;
    StructureElementCreateReference(&hRef, hElement);
    if ((rc = _JoinAndPlace(h, hElement, index)) != RC_SUCCESS) {
        StructureElementDestroy(hRef);
        return TRACE_RC(rc);
    }
    return StructureDidChange(h, STRUCTURE_CHANGE_ELEMENTS);
}

// An element can sit in one structure at a time, because it has a single enclosing link and an
// index entry per list. Moving one means removing it from its old structure first. An element
// whose contents are gone gets the same code.
RC _CheckInsertable(HSTRUCTURE h, HSTRUCTUREELEMENT hElement)
{
    HSTRUCTURE hCurrent = nullptr;
    StructureElementQueryEnclosingStructure(hElement, &hCurrent);
    if (hCurrent != nullptr || !StructureElementIsLive(hElement)) {
        TRACE_HIGH("Element is already in a structure");
        return TRACE_RC(RC_INVALID_CONTEXT);
    }
    return _CheckEmbedding(h, hElement);
}

// Tells whether a neighbour can take up or give away bytes: it must be marked unused and have a
// fixed length, since an expression cannot be added to a number. NULL, which _Merge passes at
// either end of the list, is not free.
bool _IsFree(HSTRUCTUREELEMENT hElement)
{
    if (hElement == nullptr)
        return false;
    BOOL bUnused = FALSE;
    StructureElementQueryUnused(hElement, &bUnused);
    HSTRING hExpression = nullptr;
    StructureElementQueryLength(hElement, nullptr, &hExpression, nullptr);
    return bUnused && hExpression == nullptr;
}

// Adds the element's length to a running sum. Equal units add directly; different ones move the
// sum to bits: 3 bytes plus 4 bits become 24 + 4 = 28 bits. Once in bits the sum stays there, and
// later byte lengths are converted as well.
void _AddLength(INT64 *pSum, LENGTH_UNIT *pUnit, HSTRUCTUREELEMENT hElement)
{
    INT64 length = 0;
    LENGTH_UNIT unit = LENGTH_UNIT_BYTES;
    StructureElementQueryLength(hElement, &length, nullptr, &unit);
    if (unit == *pUnit) {
        *pSum += length;
    } else {
        *pSum = LengthDataBits(*pSum, *pUnit) + LengthDataBits(length, unit);
        *pUnit = LENGTH_UNIT_BITS;
    }
}

// Declared ahead because _Merge and _Remove call each other. _Merge passes false for bMerge, so
// removing a neighbour does not start another merge.
RC _Remove(HSTRUCTURE h, int index, bool bRelease, bool bMerge);

// Hands a removed fixed length to unused neighbours.
RC _Merge(HSTRUCTURE h, int index)
{
    // Runs while the element is still in the list, since the neighbours are found through its
    // index. The aim is that the elements after the removed one keep their position.
    HSTRUCTUREELEMENT hElement = StructureElements(h)[index];
    HSTRING hExpression = nullptr;
    StructureElementQueryLength(hElement, nullptr, &hExpression, nullptr);
    // A length given by an expression has no fixed number to hand on, so the neighbours stay as
    // they are.
    if (hExpression != nullptr)
        return RC_SUCCESS;
    int n = StructureElementCountOf(h);
    HSTRUCTUREELEMENT hPrevious = index > 0 ? StructureElements(h)[index - 1] : nullptr;
    HSTRUCTUREELEMENT hFollowing = index + 1 < n ? StructureElements(h)[index + 1] : nullptr;
    bool bPreviousFree = _IsFree(hPrevious);
    bool bFollowingFree = _IsFree(hFollowing);
    RC rc;
    // Only the following element is free, so it grows backwards over the gap: unused 3 bytes after
    // a removed 2 bytes become 5.
    if (bFollowingFree && !bPreviousFree) {
        INT64 sum = 0;
        LENGTH_UNIT unit = LENGTH_UNIT_BYTES;
        StructureElementQueryLength(hFollowing, &sum, nullptr, &unit);
        _AddLength(&sum, &unit, hElement);
        return StructureElementSetLength(hFollowing, sum, nullptr, unit);
    }
    // With no free neighbour the gap simply closes, and whatever follows moves up.
    if (!bPreviousFree)
        return RC_SUCCESS;
    // The removed element is the last one, so the unused element before it would become the end of
    // the structure. Deleting it shifts the element itself down by one, which is why _Remove looks
    // its index up again.
    if (hFollowing == nullptr) {
        // A structure does not end in fill bytes.
        return _Remove(h, index - 1, true, false);
    }
    // The previous element is free and takes everything: with 4 unused bytes before, 2 removed and
    // 3 unused after, it ends up with 9 and the following element is deleted. If the following
    // element is in use, the sum is 4 + 2 = 6 and only the length changes.
    INT64 sum = 0;
    LENGTH_UNIT unit = LENGTH_UNIT_BYTES;
    StructureElementQueryLength(hPrevious, &sum, nullptr, &unit);
    _AddLength(&sum, &unit, hElement);
    if (bFollowingFree)
        _AddLength(&sum, &unit, hFollowing);
    if ((rc = StructureElementSetLength(hPrevious, sum, nullptr, unit)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // The removed element is still in the list, so the following one is still at index + 1. It
    // goes only after the previous element has taken over its length, so a failing length change
    // loses nothing.
    if (bFollowingFree)
        return _Remove(h, index + 1, true, false);
    return RC_SUCCESS;
}

// The common path of removing and deleting. With bRelease the list's reference is dropped; without
// it that reference passes to the caller. With bMerge the unused neighbours take up the freed
// length first.
RC _Remove(HSTRUCTURE h, int index, bool bRelease, bool bMerge)
{
    RC rc = _CheckLive(h);
    if (rc != RC_SUCCESS)
        return rc;
    if (index < 0 || index >= StructureElementCountOf(h))
        return TRACE_RC(RC_OUT_OF_RANGE);
    // Spans the whole operation, including the length changes and the nested removal that merging
    // may cause. The result of Resume() at the end is the result of the call.
    ChangeSuspension suspension(StructureLiveGrammar(h));
    if ((rc = StructureWillChange(h, STRUCTURE_CHANGE_ELEMENTS)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // Kept as a pointer because the index may no longer fit after merging.
    HSTRUCTUREELEMENT hElement = StructureElements(h)[index];
    if (bMerge && (rc = _Merge(h, index)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // Merging may have removed the previous element.
    index = _IndexOf(h, hElement);
    // The element has left the list while its neighbours were being changed, so there is nothing
    // left to take out here.
    if (index < 0)
        return TRACE_RC(RC_GRAMMAR_STRUCTURE);
    // The index entry names the element itself, so it has to go before the reference is released.
    // The enclosing link is cleared as well, so that an element others still hold can be inserted
    // again elsewhere.
    StructureIndexRemove(h, hElement);
    _Unplace(h, index);
    StructureElementSetEnclosingLink(hElement, nullptr);
    // The element is already out of the list by now, so a failing release is only traced and the
    // removal goes on.
    if (bRelease && StructureElementDestroy(hElement) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("StructureElement", "StructureDeleteElementAtIndex");
    if ((rc = StructureDidChange(h, STRUCTURE_CHANGE_ELEMENTS)) != RC_SUCCESS)
        return TRACE_RC(rc);
    return suspension.Resume();
}

// Stores the bare pointer without taking a reference, so the arrays filled through it hold
// borrowed handles. The array's entries must be of pointer size.
RC _AppendPointer(GROWARRAY *pArray, void *p)
{
    if (GrowArrayEnsure(pArray, pArray->cUsedEntries + 1) != RC_SUCCESS)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    static_cast<void **>(pArray->pEntries)[pArray->cUsedEntries++] = p;
    return RC_SUCCESS;
}

// Compares names, not handles: two different structures of the same name match. A structure
// without a name matches nothing.
bool _NameMatches(HSTRING hName, HSTRUCTURE hStructure)
{
    HSTRING hOther = nullptr;
    if (hStructure == nullptr)
        return false;
    StructureQueryName(hStructure, &hOther);
    return hOther != nullptr && StringCompare(hName, hOther) == 0;
}

// Walks from hStart, itself included, along the given link (base or buildingBlock). Callers that
// must leave out the structure itself therefore start at its link, not at the structure.
bool _InChain(HSTRING hName, HSTRUCTURE hStart, HSTRUCTURE _Structure::*pLink)
{
    return ChainFind(hStart, pLink, [&](HSTRUCTURE p) { return _NameMatches(hName, p); }) != nullptr;
}

HSTRING _NameOrTrace(HSTRUCTURE h)
{
    HSTRING hName = nullptr;
    StructureQueryName(h, &hName);
    if (hName == nullptr)
        TRACE_HIGH("StructureQueryIsAncestor: Structure with no name");
    return hName;
}

// Serves both the count and the fetch, so that index and count follow the same filter. With nodes
// [A, h, B, C] and B refused by keep, the count is 2 and index 1 gives C. The handle returned
// carries no reference.
template <typename Keep>
RC _Candidates(HSTRUCTURE h, Keep &&keep, int wanted, int *pcCount, HSTRUCTURE *phCandidate)
{
    HGRAMMAR hGrammar = StructureLiveGrammar(h);
    int count = 0;
    int matches = 0;
    if (hGrammar != nullptr)
        GrammarQueryNodeCount(hGrammar, &count);
    for (int i = 0; i < count; ++i) {
        HSTRUCTURE hCandidate = nullptr;
        GrammarQueryNodeByIndex(hGrammar, i, &hCandidate);
        if (hCandidate == nullptr || hCandidate == h || !keep(hCandidate))
            continue;
        // Counting callers pass -1, which matches no position, so their walk goes through all the
        // nodes.
        if (matches == wanted && phCandidate != nullptr) {
            *phCandidate = hCandidate;
            return RC_SUCCESS;
        }
        ++matches;
    }
    if (pcCount != nullptr)
        *pcCount = matches;
    // A fetch that gets here ran out of matches, including the case of a structure without a live
    // grammar, where no node is visited.
    if (phCandidate != nullptr)
        return TRACE_RC(RC_OUT_OF_RANGE);
    return RC_SUCCESS;
}

// Expressions when either side has one, else the numbers: a count changed
// from 3 to 5 must not compare equal (the writer would drop it).
int _CompareRepeat(const REPEAT_DATA &a, INT64 numberB, HSTRING hExpressionB)
{
    if (a.expression != nullptr || hExpressionB != nullptr)
        return StringCompare(a.expression, hExpressionB);
    return a.number < numberB ? -1 : (a.number > numberB ? 1 : 0);
}

// Keeps a candidate parent only if h is not among its bases; deriving h from a structure that
// derives from h would close a circle. The answer starts as FALSE, so a candidate whose query
// fails is kept.
bool _NotAncestorOf(HSTRUCTURE h, HSTRUCTURE hCandidate)
{
    BOOL b = FALSE;
    StructureQueryIsAncestor(h, hCandidate, &b);
    return !b;
}

// The same circle check along the buildingBlock links.
bool _NotBuildingBlockOf(HSTRUCTURE h, HSTRUCTURE hCandidate)
{
    BOOL b = FALSE;
    StructureQueryIsBuildingBlock(h, hCandidate, &b);
    return !b;
}

} // namespace

// ---- Name index ------------------------------------------------------------------

void StructureIndexRemove(HSTRUCTURE hStructure, HSTRUCTUREELEMENT hElement)
{
    // Looks for the element itself and not for its name, so it also works after a rename. An
    // element that was never indexed, having no name, simply is not found; bFound is not examined.
    if (hStructure->nameIndex == nullptr)
        return;
    BOOL bFound = FALSE;
    if (SortColDeleteElementByValue(hStructure->nameIndex, hElement, nullptr, &bFound) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("name index entry", "StructureIndexRemove");
}

RC StructureIndexInsert(HSTRUCTURE hStructure, HSTRUCTUREELEMENT hElement)
{
    HSTRING hName = StructureElementIndexName(hElement);
    // An element without a name is left out of the index. It can still be reached by position, but
    // StructureQueryElementByName will not find it.
    if (hName == nullptr || hStructure->nameIndex == nullptr)
        return RC_SUCCESS;
    // The index entry needs a reference of its own to the key. After a successful insertion it
    // belongs to the entry, so only the failure path below gives it back.
    HSTRING hKey = nullptr;
    RC rc = StringCreateReference(&hKey, hName);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    if ((rc = _IndexForm(hKey)) != RC_SUCCESS ||
        (rc = SortColInsertElement(hStructure->nameIndex, hKey, hElement, nullptr)) != RC_SUCCESS) {
        StringDestroy(hKey);
        return TRACE_RC(rc);
    }
    return RC_SUCCESS;
}

// ---- Queries ----------------------------------------------------------------------

RC StructureQueryElementCount(HSTRUCTURE hStructure, int *pcElements)
{
    if (hStructure == nullptr || pcElements == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pcElements = StructureElementCountOf(hStructure);
    return RC_SUCCESS;
}

// Hands out a borrowed pointer: the list keeps its reference, and the caller must take one to hold
// the element beyond its removal. A NULL structure is reported as out of range.
RC StructureQueryElementByIndex(HSTRUCTURE hStructure, int index, HSTRUCTUREELEMENT *phElement)
{
    if (phElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hStructure == nullptr || index < 0 || index >= StructureElementCountOf(hStructure))
        return TRACE_RC(RC_OUT_OF_RANGE);
    *phElement = StructureElements(hStructure)[index];
    return RC_SUCCESS;
}

RC StructureQueryElementByName(HSTRUCTURE hStructure, HSTRING hName, HSTRUCTUREELEMENT *phElement, BOOL *pbFound)
{
    if (hStructure == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    void *pValue = nullptr;
    BOOL bFound = FALSE;
    // Not finding the name is a success with bFound FALSE and a NULL element; an error means that
    // the lookup itself failed. Either out may be NULL, and a NULL name is never found.
    if (hName != nullptr && hStructure->nameIndex != nullptr) {
        RC rc = _IndexForm(hName);
        if (rc == RC_SUCCESS)
            rc = SortColQueryElementByKey(hStructure->nameIndex, hName, &pValue, nullptr, &bFound);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    if (phElement != nullptr)
        *phElement = bFound ? static_cast<HSTRUCTUREELEMENT>(pValue) : nullptr;
    if (pbFound != nullptr)
        *pbFound = bFound;
    return RC_SUCCESS;
}

RC StructureQueryIndexForElement(HSTRUCTURE hStructure, HSTRUCTUREELEMENT hElement, int *pIndex, BOOL *pbFound)
{
    if (hStructure == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    int index = _IndexOf(hStructure, hElement);
    // Not found has two forms. With pbFound the call succeeds and the index becomes the element
    // count, the position where an append would go; without pbFound the caller could not tell, so
    // it gets RC_NOT_FOUND.
    if (index < 0) {
        if (pbFound == nullptr)
            return TRACE_RC(RC_NOT_FOUND);
        *pbFound = FALSE;
        if (pIndex != nullptr)
            *pIndex = StructureElementCountOf(hStructure);
        return RC_SUCCESS;
    }
    if (pbFound != nullptr)
        *pbFound = TRUE;
    if (pIndex != nullptr)
        *pIndex = index;
    return RC_SUCCESS;
}

RC StructureQueryContainsElement(HSTRUCTURE hStructure, HSTRUCTUREELEMENT hElement, BOOL *pbContains)
{
    if (hStructure == nullptr || pbContains == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pbContains = _IndexOf(hStructure, hElement) >= 0 ? TRUE : FALSE;
    return RC_SUCCESS;
}

// ---- Insertion ----------------------------------------------------------------------

RC StructureInsertElementAtIndex(HSTRUCTURE hStructure, HSTRUCTUREELEMENT hElement, int index)
{
    if (hElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = _CheckLive(hStructure);
    if (rc != RC_SUCCESS)
        return rc;
    // An index equal to the count is valid and appends. All checks come before _Insert, so a
    // refused insertion announces nothing.
    if (index < 0 || index > StructureElementCountOf(hStructure))
        return TRACE_RC(RC_OUT_OF_RANGE);
    if ((rc = _CheckInsertable(hStructure, hElement)) != RC_SUCCESS)
        return rc;
    return _Insert(hStructure, hElement, index);
}

RC StructureAppendElement(HSTRUCTURE hStructure, HSTRUCTUREELEMENT hElement, int *pIndex)
{
    if (hStructure == nullptr || hElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    int index = StructureElementCountOf(hStructure);
    RC rc = StructureInsertElementAtIndex(hStructure, hElement, index);
    if (rc != RC_SUCCESS)
        return rc;
    // Looked up again instead of returning the count taken earlier, because the change
    // announcements run in between and may have altered the list. It is -1 if the element is gone
    // by then.
    if (pIndex != nullptr)
        *pIndex = _IndexOf(hStructure, hElement);
    return RC_SUCCESS;
}

RC StructureInsertElementOfType(HSTRUCTURE hStructure, ELEMENT_TYPE type, const char *pszText, int index)
{
    RC rc = _CheckLive(hStructure);
    if (rc != RC_SUCCESS)
        return rc;
    if (pszText == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HSTRING hName = nullptr;
    // The default name is put in angle brackets: "Number" gives "<Number>", and if that is taken
    // "<Number-1>".
    if ((rc = StructureQueryNewElementName(hStructure, pszText, TRUE, &hName)) != RC_SUCCESS)
        return TRACE_RC(rc);
    HSTRUCTUREELEMENT hElement = nullptr;
    // An element of structure type takes its name from the structure it embeds, so the structure
    // is created and named first and the element is then built around it.
    if (type == ELEMENT_STRUCTURE) {
        HSTRUCTURE hNew = nullptr;
        rc = StructureCreate(&hNew, StructureLiveGrammar(hStructure));
        if (rc == RC_SUCCESS)
            rc = StructureSetName(hNew, hName);
        if (rc == RC_SUCCESS)
            rc = StructureElementCreateStructure(&hElement, hNew);
        if (hNew != nullptr) {
            if (rc == RC_SUCCESS)
                rc = StructureInsertElementAtIndex(hStructure, hElement, index);
            // Releases the reference from StructureCreate whether or not the steps above worked;
            // after a successful insertion the structure lives on through its element.
            StructureDestroy(hNew);
        }
    } else {
        rc = StructureElementCreate(&hElement, type, hName, TRUE);
        ORDER_TYPE order = ORDER_TYPE_FIXED;
        StructureQueryOrder(hStructure, &order);
        // In a structure of variable order a new element starts with a minimum repeat count of 0,
        // which makes it optional.
        if (rc == RC_SUCCESS && order == ORDER_TYPE_VARIABLE)
            rc = StructureElementSetRepeatMin(hElement, 0, nullptr);
        if (rc == RC_SUCCESS && type == ELEMENT_STRING) {
            HSTRINGFACTORY hFactory = nullptr;
            HGRAMMAR hGrammar = StructureLiveGrammar(hStructure);
            if (hGrammar != nullptr)
                GrammarQueryStringFactory(hGrammar, &hFactory);
            // Without a live grammar, or when it has no factory, the element stays as it was
            // created.
            if (hFactory != nullptr)
                rc = StructureElementStringSetStringFactory(hElement, hFactory);
        }
        if (rc == RC_SUCCESS && type == ELEMENT_SCRIPT)
            rc = StructureElementScriptSetLanguage(hElement, SCRIPT_LANGUAGE_LUA);
        if (rc == RC_SUCCESS)
            rc = StructureInsertElementAtIndex(hStructure, hElement, index);
    }
    // Drops the creation reference on every path. The list took its own in _Insert, so after a
    // success the element lives on; after a failure this frees it.
    if (hElement != nullptr)
        StructureElementDestroy(hElement);
    StringDestroy(hName);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC StructureAppendElementOfType(HSTRUCTURE hStructure, ELEMENT_TYPE type, const char *pszText, int *pIndex)
{
    if (hStructure == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    int index = StructureElementCountOf(hStructure);
    RC rc = StructureInsertElementOfType(hStructure, type, pszText, index);
    if (rc != RC_SUCCESS)
        return rc;
    if (pIndex != nullptr)
        *pIndex = index;
    return RC_SUCCESS;
}

// Puts hNew into the byte range of hSplit, starting offset bytes into it, and shortens, divides or
// replaces hSplit so that the range stays covered. Without hSplit it appends hNew, after fill
// bytes if offset is positive. Offsets and resulting lengths are in bytes.
RC StructureInsertElement(HSTRUCTURE hStructure, HSTRUCTUREELEMENT hSplit, HSTRUCTUREELEMENT hNew, INT64 offset)
{
    if (hNew == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = _CheckLive(hStructure);
    if (rc != RC_SUCCESS)
        return rc;
    if ((rc = _CheckInsertable(hStructure, hNew)) != RC_SUCCESS)
        return rc;
    int splitIndex = -1;
    if (hSplit != nullptr && (splitIndex = _IndexOf(hStructure, hSplit)) < 0) {
        TRACE_HIGH("Element to split is not in the structure");
        return TRACE_RC(RC_INVALID_CONTEXT);
    }
    HGRAMMAR hGrammar = StructureLiveGrammar(hStructure);
    // The steps below change several lengths and list positions, and the fill and append calls
    // make announcements of their own. The suspension spans them all until Resume().
    ChangeSuspension suspension(hGrammar);
    if ((rc = StructureWillChange(hStructure, STRUCTURE_CHANGE_ELEMENTS)) != RC_SUCCESS)
        return TRACE_RC(rc);
    if (hSplit == nullptr) {
        // A gap before the new element is bridged with an unused binary element of offset bytes:
        // offset 16 appends 16 fill bytes and then hNew. With offset 0 or less hNew follows the
        // last element directly.
        if (offset > 0) {
            HSTRING hName = nullptr;
            HSTRUCTUREELEMENT hFill = nullptr;
            rc = StructureQueryNewElementName(hStructure, "Binary Fill Bytes", TRUE, &hName);
            if (rc == RC_SUCCESS)
                rc = StructureElementCreate(&hFill, ELEMENT_BINARY, hName, TRUE);
            if (rc == RC_SUCCESS)
                rc = StructureElementBinarySetLength(hFill, offset, nullptr, LENGTH_UNIT_BYTES);
            if (rc == RC_SUCCESS)
                rc = StructureElementSetUnused(hFill, TRUE);
            if (rc == RC_SUCCESS)
                rc = StructureAppendElement(hStructure, hFill, nullptr);
            if (hFill != nullptr)
                StructureElementDestroy(hFill);
            if (hName != nullptr)
                StringDestroy(hName);
            if (rc != RC_SUCCESS)
                return TRACE_RC(rc);
        }
        if ((rc = StructureAppendElement(hStructure, hNew, nullptr)) != RC_SUCCESS)
            return TRACE_RC(rc);
    } else {
        INT64 splitLength = 0;
        INT64 newLength = 0;
        StructureElementQueryLength(hSplit, &splitLength, nullptr, nullptr);
        StructureElementQueryLength(hNew, &newLength, nullptr, nullptr);
        // _JoinAndPlace expects one reference handed over for the list. hRef is that reference,
        // and each path on which hNew fails to join gives it back.
        HSTRUCTUREELEMENT hRef = nullptr;
        StructureElementCreateReference(&hRef, hNew);
        // The new element starts inside the split one, which keeps its first offset bytes. With a
        // split length of 10, a new length of 3 and offset 4, the result is 4 bytes of hSplit, 3
        // of hNew and 10 - 4 - 3 = 3 for the tail.
        if (offset > 0) {
            if ((rc = StructureElementSetLength(hSplit, offset, nullptr, LENGTH_UNIT_BYTES)) == RC_SUCCESS)
                rc = _JoinAndPlace(hStructure, hNew, splitIndex + 1);
            if (rc != RC_SUCCESS) {
                StructureElementDestroy(hRef);
                return TRACE_RC(rc);
            }
            // A tail is needed only if the new element ends before the old one did: 4 + 3 < 10
            // gives one, 4 + 6 = 10 gives none. It is a clone of hSplit, so it keeps its
            // properties; joining gives it another name if its own is taken.
            if (offset + newLength < splitLength) {
                HSTRUCTUREELEMENT hClone = nullptr;
                rc = StructureElementCreateClone(&hClone, hSplit);
                if (rc == RC_SUCCESS)
                    rc = StructureElementSetLength(hClone, splitLength - offset - newLength, nullptr,
                                                   LENGTH_UNIT_BYTES);
                // The clone's creation reference becomes the list's, so it is destroyed only when
                // something failed and not after a success.
                if (rc == RC_SUCCESS)
                    rc = _JoinAndPlace(hStructure, hClone, _IndexOf(hStructure, hNew) + 1);
                if (rc != RC_SUCCESS && hClone != nullptr)
                    StructureElementDestroy(hClone);
                if (rc != RC_SUCCESS)
                    return TRACE_RC(rc);
            }
        } else if (newLength < splitLength) {
            if ((rc = StructureElementSetLength(hSplit, splitLength - newLength, nullptr, LENGTH_UNIT_BYTES)) ==
                RC_SUCCESS)
                rc = _JoinAndPlace(hStructure, hNew, splitIndex);
            if (rc != RC_SUCCESS) {
                StructureElementDestroy(hRef);
                return TRACE_RC(rc);
            }
        } else {
            // The new element covers the split one completely and replaces it. The old one leaves
            // the index before the join, so hNew can take over its name without getting a counter.
            StructureIndexRemove(hStructure, hSplit);
            _Unplace(hStructure, splitIndex);
            StructureElementSetEnclosingLink(hSplit, nullptr);
            if ((rc = _JoinAndPlace(hStructure, hNew, splitIndex)) != RC_SUCCESS) {
                // Put the split element back as it was.
                if (_Place(hStructure, hSplit, splitIndex) == RC_SUCCESS) {
                    StructureIndexInsert(hStructure, hSplit);
                    StructureElementSetEnclosingLink(hSplit, hStructure);
                }
                StructureElementDestroy(hRef);
                return TRACE_RC(rc);
            }
            // The release below gives up only the list's reference. If others still hold the
            // element it would live on with its wrapper, so the wrapper is given back explicitly
            // first.
            if (StructureElementSetWrapper(hSplit, nullptr, nullptr, nullptr) != RC_SUCCESS)
                TRACE_DESTROY_ERROR("wrapper", "StructureInsertElement");
            StructureElementDestroy(hSplit);
        }
    }
    if ((rc = StructureDidChange(hStructure, STRUCTURE_CHANGE_ELEMENTS)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // The held back changes go out before the grammar hears of the new element, so the
    // notification arrives when the list is complete and announced.
    if ((rc = suspension.Resume()) != RC_SUCCESS)
        return TRACE_RC(rc);
    if (hGrammar != nullptr)
        return GrammarNotifyInsertedElement(hGrammar, hNew);
    return RC_SUCCESS;
}

// ---- Removal -------------------------------------------------------------------------

RC StructureRemoveElementAtIndex(HSTRUCTURE hStructure, int index)
{
    // The element is not released: the list's reference passes to the caller, who has to destroy
    // it or hand it on. Unused neighbours still take up its length.
    return _Remove(hStructure, index, false, true);
}

RC StructureDeleteElementAtIndex(HSTRUCTURE hStructure, int index)
{
    return _Remove(hStructure, index, true, true);
}

RC StructureDeleteElement(HSTRUCTURE hStructure, HSTRUCTUREELEMENT hElement, BOOL *pbFound)
{
    if (hStructure == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    int index = _IndexOf(hStructure, hElement);
    // An element that is not in the list is a success with *pbFound FALSE; a caller that passes no
    // pbFound cannot tell the two outcomes apart.
    if (pbFound != nullptr)
        *pbFound = index >= 0 ? TRUE : FALSE;
    if (index < 0)
        return RC_SUCCESS;
    return StructureDeleteElementAtIndex(hStructure, index);
}

// Deletes the element that embeds this structure from the enclosing structure's list. A structure
// that is embedded nowhere is a success with *pbFound FALSE.
RC StructureDeleteFromStructure(HSTRUCTURE hStructure, BOOL *pbFound)
{
    if (hStructure == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (pbFound != nullptr)
        *pbFound = FALSE;
    HSTRUCTURE hEnclosing = hStructure->enclosing;
    if (hEnclosing == nullptr)
        return RC_SUCCESS;
    for (int i = 0; i < StructureElementCountOf(hEnclosing); ++i) {
        if (StructureElementOwnStructure(StructureElements(hEnclosing)[i]) == hStructure) {
            if (pbFound != nullptr)
                *pbFound = TRUE;
            // Leaves the loop at once, since the deletion, and the merging with it, shifts the
            // list being walked. It may also drop the last reference to hStructure, which must not
            // be used after this.
            return StructureDeleteElementAtIndex(hEnclosing, i);
        }
    }
    return RC_SUCCESS;
}

// ---- Derived elements ------------------------------------------------------------------

RC StructureFillDerivedElements(HSTRUCTURE hStructure, HSTRING hStopName, HSTRUCTUREELEMENT *phStop)
{
    RC rc = _CheckLive(hStructure);
    if (rc != RC_SUCCESS)
        return rc;
    if (phStop != nullptr)
        *phStop = nullptr;
    HSTRUCTURE hBase = hStructure->base;
    if (hBase == nullptr)
        return RC_SUCCESS;
    int start = 0;
    int own = StructureElementCountOf(hStructure);
    // Filling continues behind the last own element: with base elements a, b, c, d and b as the
    // last own one, start becomes 2 and c and d are added. An empty structure starts at 0 and
    // takes them all.
    if (own > 0) {
        HSTRING hLast = nullptr;
        StructureElementQueryName(StructureElements(hStructure)[own - 1], &hLast);
        start = -1;
        for (int i = 0; i < StructureElementCountOf(hBase) && hLast != nullptr; ++i) {
            HSTRING hName = nullptr;
            StructureElementQueryName(StructureElements(hBase)[i], &hName);
            if (hName != nullptr && StringCompare(hName, hLast) == 0) {
                start = i + 1;
                break;
            }
        }
        // The last own element has no name or no counterpart in the base, so there is no place to
        // continue from and nothing is added.
        if (start < 0)
            return RC_SUCCESS;
    }
    for (int i = start; i < StructureElementCountOf(hBase); ++i) {
        HSTRUCTUREELEMENT hBaseElement = StructureElements(hBase)[i];
        HSTRING hName = nullptr;
        StructureElementQueryName(hBaseElement, &hName);
        // Stops in front of the named base element and hands it out as a borrowed pointer. In the
        // example above, stopping at d adds c only. If the name does not come up, all remaining
        // elements are added and *phStop stays NULL.
        if (hStopName != nullptr && hName != nullptr && StringCompare(hName, hStopName) == 0) {
            if (phStop != nullptr)
                *phStop = hBaseElement;
            return RC_SUCCESS;
        }
        // An element of this name that the structure has already (written
        // before its place in the base's order) stands for the base's: a
        // copy next to it would take a name with a counter, which the
        // file then keeps as an element of its own, one more on every
        // read of what was written.
        bool bHas = false;
        if ((rc = _HasName(hStructure, hName, &bHas)) != RC_SUCCESS)
            return TRACE_RC(rc);
        if (bHas)
            continue;
        HSTRUCTUREELEMENT hChild = nullptr;
        if ((rc = StructureElementCreateChild(&hChild, hBaseElement)) != RC_SUCCESS)
            return TRACE_RC(rc);
        // The list takes its own reference, so the one from the creation is released whether or
        // not the append worked. Elements added before a failure stay in the structure.
        rc = StructureAppendElement(hStructure, hChild, nullptr);
        StructureElementDestroy(hChild);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    return RC_SUCCESS;
}

// ---- Floating structures -----------------------------------------------------------------

RC StructureAddFloatingStructure(HSTRUCTURE hStructure, HSTRUCTURE hFloating)
{
    if (hStructure == nullptr || hFloating == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = StructureWillChange(hStructure, STRUCTURE_CHANGE_FLOATING_STRUCTURE);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    int n = hStructure->floatings.cUsedEntries;
    if (GrowArrayEnsure(&hStructure->floatings, n + 1) != RC_SUCCESS)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    // This list holds internal references, unlike the element list with its external ones. Nothing
    // checks for duplicates: adding a structure twice lists it twice.
    HSTRUCTURE hRef = nullptr;
    StructureCreateReferenceInternal(&hRef, hFloating);
    static_cast<HSTRUCTURE *>(hStructure->floatings.pEntries)[n] = hRef;
    hStructure->floatings.cUsedEntries = n + 1;
    return StructureDidChange(hStructure, STRUCTURE_CHANGE_FLOATING_STRUCTURE);
}

RC StructureQueryFloatingStructures(HSTRUCTURE hStructure, int *pcFloating, HSTRUCTURE const **ppFloating)
{
    if (hStructure == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (pcFloating != nullptr)
        *pcFloating = hStructure->floatings.cUsedEntries;
    // Points straight into the structure's own array. The entries are borrowed, and the pointer
    // may become stale as soon as another floating structure is added.
    if (ppFloating != nullptr)
        *ppFloating = static_cast<HSTRUCTURE const *>(hStructure->floatings.pEntries);
    return RC_SUCCESS;
}

// ---- Copy and compare ----------------------------------------------------------------------

RC StructureCreateCopy(HSTRUCTURE *phCopy, HSTRUCTURE hSource)
{
    if (phCopy == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = _CheckLive(hSource);
    if (rc != RC_SUCCESS)
        return rc;
    HSTRUCTURE hCopy = nullptr;
    if ((rc = StructureCreate(&hCopy, StructureLiveGrammar(hSource))) != RC_SUCCESS)
        return TRACE_RC(rc);
    HSTRING hName = nullptr;
    INT64 number = 0;
    HSTRING hExpression = nullptr;
    LENGTH_UNIT unit = LENGTH_UNIT_BYTES;
    UINT64 alignment = 0;
    int32_t lengthOffset = 0;
    ORDER_TYPE order = ORDER_TYPE_FIXED;
    StructureQueryName(hSource, &hName);
    StructureQueryLength(hSource, &number, &hExpression, nullptr, &unit);
    StructureQueryAlignment(hSource, &alignment);
    StructureQueryLengthOffset(hSource, &lengthOffset);
    StructureQueryOrder(hSource, &order);
    // The chain stops at the first setter that fails and leaves its code in rc. number and
    // hExpression are used again for the repeat counts below, so each query must come after the
    // setter that used the previous values.
    if ((rc = StructureSetName(hCopy, hName)) == RC_SUCCESS &&
        (rc = StructureSetDescription(hCopy, hSource->description)) == RC_SUCCESS &&
        (rc = StructureSetLength(hCopy, number, hExpression, unit)) == RC_SUCCESS &&
        (rc = StructureSetAlignment(hCopy, alignment)) == RC_SUCCESS &&
        (rc = StructureSetLengthOffset(hCopy, lengthOffset)) == RC_SUCCESS) {
        StructureQueryRepeatMin(hSource, &number, &hExpression, nullptr);
        rc = StructureSetRepeatMin(hCopy, number, hExpression);
    }
    if (rc == RC_SUCCESS) {
        StructureQueryRepeatMax(hSource, &number, &hExpression, nullptr);
        rc = StructureSetRepeatMax(hCopy, number, hExpression);
    }
    if (rc == RC_SUCCESS)
        rc = StructureSetOrder(hCopy, order);
    if (rc == RC_SUCCESS)
        rc = StructureSetBuildingBlock(hCopy, hSource->buildingBlock);
    if (rc == RC_SUCCESS)
        rc = StructureSetParent(hCopy, hSource->base, FALSE);
    // Encoding, endianness, sign and colours are copied only where the source sets them itself.
    // Copying them always would turn values the source merely takes over into settings of the
    // copy.
    if (rc == RC_SUCCESS && hSource->encodingSetHere)
        rc = StructureSetDefaultEncoding(hCopy, hSource->encoding);
    if (rc == RC_SUCCESS && hSource->endianSetHere)
        rc = StructureSetDefaultEndianness(hCopy, hSource->endian);
    if (rc == RC_SUCCESS && hSource->signSetHere)
        rc = StructureSetDefaultSigned(hCopy, hSource->sign);
    if (rc == RC_SUCCESS && hSource->strokeSetHere)
        rc = StructureSetStrokeColor(hCopy, &hSource->stroke);
    if (rc == RC_SUCCESS && hSource->fillSetHere)
        rc = StructureSetFillColor(hCopy, &hSource->fill);
    if (rc == RC_SUCCESS)
        rc = StructureSetFloating(hCopy, hSource->floating);
    for (int i = 0; rc == RC_SUCCESS && i < hSource->floatings.cUsedEntries; ++i)
        rc = StructureAddFloatingStructure(hCopy, static_cast<HSTRUCTURE *>(hSource->floatings.pEntries)[i]);
    // Up to here a failure destroys the copy and leaves *phCopy untouched.
    if (rc != RC_SUCCESS) {
        StructureDestroy(hCopy);
        return TRACE_RC(rc);
    }
    // From here on a failure ends the loop but keeps the copy: *phCopy then holds the elements
    // copied so far while the call returns the error, so the caller must release the copy in that
    // case too.
    for (int i = 0; i < StructureElementCountOf(hSource); ++i) {
        HSTRUCTUREELEMENT hElementCopy = nullptr;
        rc = StructureElementCreateCopy(&hElementCopy, StructureElements(hSource)[i]);
        if (rc == RC_SUCCESS) {
            rc = StructureAppendElement(hCopy, hElementCopy, nullptr);
            StructureElementDestroy(hElementCopy);
        }
        if (rc != RC_SUCCESS)
            break;
    }
    *phCopy = hCopy;
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// Asks whether hA states something that hB does not already answer, and is therefore not
// symmetric: only what hA sets itself is compared with the value in effect for hB. 0 means no
// difference was found. NULL handles are traced and also answer 0.
int CompareStructures(HSTRUCTURE hA, HSTRUCTURE hB)
{
    if (hA == nullptr || hB == nullptr) {
        TRACE_RC(RC_INVALID_PARAMETER);
        return 0;
    }
    HSTRING hNameA = nullptr;
    HSTRING hNameB = nullptr;
    StructureQueryName(hA, &hNameA);
    StructureQueryName(hB, &hNameB);
    int c = CompareDescriptionsAndNames(hA->description, hB->description, hNameA, hNameB);
    if (c != 0)
        return c;
    if (hA->orderSetHere) {
        ORDER_TYPE orderB = ORDER_TYPE_FIXED;
        StructureQueryOrder(hB, &orderB);
        if (hA->order != orderB)
            return static_cast<int>(hA->order) - static_cast<int>(orderB);
    }
    if (hA->length.setHere) {
        // The value in effect for hB is put into a LENGTH_DATA so that both sides go through
        // CompareLengthData. The expression in it is borrowed and must not be released.
        LENGTH_DATA lengthB = NonSetLengthData;
        StructureQueryLength(hB, &lengthB.length, &lengthB.expression, nullptr, &lengthB.unit);
        if ((c = CompareLengthData(&hA->length, &lengthB)) != 0)
            return c;
    }
    if (hA->repeatMin.setHere) {
        INT64 numberB = 0;
        HSTRING hExpressionB = nullptr;
        StructureQueryRepeatMin(hB, &numberB, &hExpressionB, nullptr);
        if ((c = _CompareRepeat(hA->repeatMin, numberB, hExpressionB)) != 0)
            return c;
    }
    if (hA->repeatMax.setHere) {
        INT64 numberB = 0;
        HSTRING hExpressionB = nullptr;
        StructureQueryRepeatMax(hB, &numberB, &hExpressionB, nullptr);
        if ((c = _CompareRepeat(hA->repeatMax, numberB, hExpressionB)) != 0)
            return c;
    }
    // Compared only if both sides have one. Different IDs decide at once; with equal IDs the
    // contents still have to match.
    if (hA->repeatCountElement != nullptr && hB->repeatCountElement != nullptr) {
        UNIQUE_ID idA = 0;
        UNIQUE_ID idB = 0;
        StructureElementQueryUniqueID(hA->repeatCountElement, &idA);
        StructureElementQueryUniqueID(hB->repeatCountElement, &idB);
        if (idA != idB)
            return idA < idB ? -1 : 1;
        if ((c = CompareStructureElements(hA->repeatCountElement, hB->repeatCountElement)) != 0)
            return c;
    }
    // Elements are paired by name and their order does not matter. Extra elements of hB go
    // unnoticed: A {x} against B {x, y} gives 0, the other way round gives 1. An element without a
    // name finds no partner and also gives 1.
    for (int i = 0; i < StructureElementCountOf(hA); ++i) {
        HSTRUCTUREELEMENT hElementA = StructureElements(hA)[i];
        HSTRING hName = nullptr;
        HSTRUCTUREELEMENT hElementB = nullptr;
        BOOL bFound = FALSE;
        StructureElementQueryName(hElementA, &hName);
        StructureQueryElementByName(hB, hName, &hElementB, &bFound);
        if (!bFound)
            return 1;
        if ((c = CompareStructureElements(hElementA, hElementB)) != 0)
            return c;
    }
    return 0;
}

// ---- Names and chains ------------------------------------------------------------------------

RC StructureQueryNewElementName(HSTRUCTURE hStructure, const char *pszText, BOOL bBracketed, HSTRING *phName)
{
    if (hStructure == nullptr || pszText == nullptr || phName == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HSTRINGFACTORY hFactory = nullptr;
    HGRAMMAR hGrammar = StructureLiveGrammar(hStructure);
    if (hGrammar != nullptr)
        GrammarQueryStringFactory(hGrammar, &hFactory);
    // Text that does not fit the buffer is cut by snprintf, closing bracket and counter included.
    char szName[256];
    std::snprintf(szName, sizeof(szName), bBracketed ? "<%s>" : "%s", pszText);
    HSTRING hName = nullptr;
    RC rc = StringCreateFromUtf8String(&hName, hFactory, szName);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // The index compares UTF-16 forms; build the candidate's first so that a
    // failure to build it is an error, not an endless row of "taken" names.
    // With n names in the structure, one of the first n + 1 candidates is
    // free.
    const int cMax = StructureElementCountOf(hStructure) + 1;
    for (int n = 1;; ++n) {
        const uint16_t *pUnits = nullptr;
        if ((rc = StringQueryUnicodeString(hName, &pUnits, nullptr)) != RC_SUCCESS)
            break;
        bool bHas = false;
        if ((rc = _HasName(hStructure, hName, &bHas)) != RC_SUCCESS)
            break;
        // Ownership of the string passes to the caller, who must destroy it. On all other paths it
        // is destroyed here and *phName stays untouched.
        if (!bHas) {
            *phName = hName;
            return RC_SUCCESS;
        }
        // Ends the search when even the extra candidate is taken: with 3 elements cMax is 4, and
        // the loop gives up after the fifth candidate, "x-4". Text so long that its counter is cut
        // off repeats the same candidate and ends here too.
        if (n > cMax) {
            rc = RC_INVALID_CONTEXT;
            break;
        }
        // Built from pszText each time and not from the last candidate, so the row runs "x",
        // "x-1", "x-2" and never "x-1-2". The same string object is refilled, which is why its
        // UTF-16 form is asked for again in every round.
        std::snprintf(szName, sizeof(szName), bBracketed ? "<%s-%d>" : "%s-%d", pszText, n);
        if ((rc = StringSetUtf8StringWithLength(hName, szName, static_cast<int>(std::strlen(szName)))) !=
            RC_SUCCESS)
            break;
    }
    StringDestroy(hName);
    return TRACE_RC(rc);
}

RC StructureQueryNewNameValid(HSTRUCTURE hStructure, HSTRING hName, BOOL *pbValid)
{
    if (hStructure == nullptr || pbValid == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HSTRING hOwn = nullptr;
    StructureQueryName(hStructure, &hOwn);
    *pbValid = TRUE;
    // The structure's own name sits in the enclosing index too and would look taken, so keeping it
    // is accepted before the index is asked.
    if (hOwn != nullptr && StringCompare(hOwn, hName) == 0)
        return RC_SUCCESS;
    bool bHas = false;
    // The rivals for the name are the neighbours in the enclosing structure, not the elements
    // inside this one. A structure that is not enclosed has no rivals, and any name is valid.
    RC rc = hStructure->enclosing != nullptr ? _HasName(hStructure->enclosing, hName, &bHas) : RC_SUCCESS;
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    if (bHas)
        *pbValid = FALSE;
    return RC_SUCCESS;
}

RC StructureQueryIsBaseStructure(HSTRUCTURE hStructure, BOOL *pbTopLevel)
{
    // Tells whether the structure lies directly in the root structure. The base link, from which a
    // structure derives, plays no part.
    if (hStructure == nullptr || pbTopLevel == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pbTopLevel = (hStructure->enclosing != nullptr && hStructure->enclosing->root) ? TRUE : FALSE;
    return RC_SUCCESS;
}

RC StructureQueryIsStartStructure(HSTRUCTURE hStructure, BOOL *pbStart)
{
    if (hStructure == nullptr || pbStart == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HGRAMMAR hGrammar = StructureLiveGrammar(hStructure);
    HSTRUCTURE hStart = nullptr;
    if (hGrammar != nullptr)
        GrammarQueryStartNode(hGrammar, &hStart);
    *pbStart = (hStart != nullptr && hStart == hStructure) ? TRUE : FALSE;
    return RC_SUCCESS;
}

RC StructureQueryIsAncestor(HSTRUCTURE hA, HSTRUCTURE hB, BOOL *pbAncestor)
{
    if (hA == nullptr || hB == nullptr || pbAncestor == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pbAncestor = FALSE;
    // Without a name hA cannot be recognised in the chain, so the answer is FALSE with a success
    // code. The walk starts at hB's base, so hB itself is not looked at.
    HSTRING hName = _NameOrTrace(hA);
    if (hName != nullptr && _InChain(hName, hB->base, &_Structure::base))
        *pbAncestor = TRUE;
    return RC_SUCCESS;
}

RC StructureQueryIsEnclosing(HSTRUCTURE hA, HSTRUCTURE hB, BOOL *pbEnclosing)
{
    if (hA == nullptr || hB == nullptr || pbEnclosing == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pbEnclosing = FALSE;
    HSTRING hName = _NameOrTrace(hA);
    if (hName != nullptr && _InChain(hName, hB->enclosing, &_Structure::base))
        *pbEnclosing = TRUE;
    return RC_SUCCESS;
}

RC StructureQueryIsBuildingBlock(HSTRUCTURE hA, HSTRUCTURE hB, BOOL *pbBuildingBlock)
{
    if (hA == nullptr || hB == nullptr || pbBuildingBlock == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pbBuildingBlock = FALSE;
    HSTRING hName = nullptr;
    StructureQueryName(hA, &hName);
    // Starts at hB's building block and follows the building blocks from there. A structure
    // without a name answers FALSE, here without a trace.
    if (hName != nullptr && _InChain(hName, hB->buildingBlock, &_Structure::buildingBlock))
        *pbBuildingBlock = TRUE;
    return RC_SUCCESS;
}

RC StructureQueryPotentialParentStructureCount(HSTRUCTURE hStructure, int *pcCount)
{
    if (hStructure == nullptr || pcCount == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Counts the grammar's nodes other than hStructure that do not already derive from it. The
    // by-index query uses the same filter, so its valid indexes run from 0 to this count minus 1.
    return _Candidates(
        hStructure, [&](HSTRUCTURE c) { return _NotAncestorOf(hStructure, c); }, -1, pcCount, nullptr);
}

RC StructureQueryPotentialParentStructureByIndex(HSTRUCTURE hStructure, int index, HSTRUCTURE *phCandidate)
{
    if (hStructure == nullptr || phCandidate == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Negative positions are refused before the walk, because _Candidates uses -1 for counting.
    if (index < 0)
        return TRACE_RC(RC_OUT_OF_RANGE);
    return _Candidates(
        hStructure, [&](HSTRUCTURE c) { return _NotAncestorOf(hStructure, c); }, index, nullptr, phCandidate);
}

RC StructureQueryPotentialBuildingBlockCount(HSTRUCTURE hStructure, int *pcCount)
{
    if (hStructure == nullptr || pcCount == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return _Candidates(
        hStructure, [&](HSTRUCTURE c) { return _NotBuildingBlockOf(hStructure, c); }, -1, pcCount, nullptr);
}

RC StructureQueryPotentialBuildingBlockByIndex(HSTRUCTURE hStructure, int index, HSTRUCTURE *phCandidate)
{
    if (hStructure == nullptr || phCandidate == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (index < 0)
        return TRACE_RC(RC_OUT_OF_RANGE);
    return _Candidates(
        hStructure, [&](HSTRUCTURE c) { return _NotBuildingBlockOf(hStructure, c); }, index, nullptr,
        phCandidate);
}

RC StructureQueryPotentialParentStructures(HSTRUCTURE hStructure, GROWARRAY *pArray)
{
    if (hStructure == nullptr || pArray == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HGRAMMAR hGrammar = StructureLiveGrammar(hStructure);
    // Without a live grammar there is nothing to offer; the array stays as it is and the call
    // succeeds.
    if (hGrammar == nullptr)
        return RC_SUCCESS;
    HGRAMMARMANAGER hManager = nullptr;
    GrammarQueryGrammarManager(hGrammar, &hManager);
    RC rc;
    if (hManager != nullptr) {
        GROWARRAY grammars;
        GrowArrayInit(&grammars, sizeof(HGRAMMAR), GROWARRAY_DEFAULT_INCREMENT, nullptr);
        rc = GrammarManagerQueryRegisteredGrammars(hManager, &grammars);
        // Other grammars offer only their start structure, and these come before the candidates of
        // the own grammar. A failure ends the loop through rc, so the local array is still cleared
        // below.
        for (int i = 0; rc == RC_SUCCESS && i < grammars.cUsedEntries; ++i) {
            HGRAMMAR hOther = static_cast<HGRAMMAR *>(grammars.pEntries)[i];
            if (hOther == hGrammar)
                continue;
            HSTRUCTURE hStart = nullptr;
            GrammarQueryStartNode(hOther, &hStart);
            rc = _AppendPointer(pArray, hStart);
        }
        GrowArrayClear(&grammars, FALSE);
        if (rc != RC_SUCCESS)
            return rc;
    }
    int count = 0;
    StructureQueryPotentialParentStructureCount(hStructure, &count);
    // Each fetch walks the grammar's nodes again from the start, so the work grows with the square
    // of their number. Entries appended before a failure stay in the caller's array.
    for (int i = 0; i < count; ++i) {
        HSTRUCTURE hCandidate = nullptr;
        StructureQueryPotentialParentStructureByIndex(hStructure, i, &hCandidate);
        if ((rc = _AppendPointer(pArray, hCandidate)) != RC_SUCCESS)
            return rc;
    }
    return RC_SUCCESS;
}

// Searches from the end, so if several elements embed the same structure the last one counts. -1
// means that no element of hEnclosing embeds it.
int StructureEmbeddingIndex(HSTRUCTURE hEnclosing, HSTRUCTURE hNested)
{
    for (int i = StructureElementCountOf(hEnclosing) - 1; i >= 0; --i) {
        if (StructureElementOwnStructure(StructureElements(hEnclosing)[i]) == hNested)
            return i;
    }
    return -1;
}

RC StructureQueryPotentialCountElements(HSTRUCTURE hStructure, GROWARRAY *pArray)
{
    if (hStructure == nullptr || pArray == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HSTRUCTURE hCurrent = hStructure;
    // Climbs from the structure to the outermost one, collecting on each level. The guard bounds
    // the climb, so a chain of enclosing links that runs in a circle cannot keep it going for
    // ever.
    for (int guard = 0; hCurrent->enclosing != nullptr && guard < kMaxChainLinks; ++guard) {
        HSTRUCTURE hEnclosing = hCurrent->enclosing;
        int embedding = StructureEmbeddingIndex(hEnclosing, hCurrent);
        if (embedding < 0)
            break;
        // Only elements in front of the embedding one qualify, since their values come before the
        // structure whose repeats they are to count. Nearest first: if the structure sits at index
        // 2, indexes 1 and 0 are tried in that order, and then the next level out.
        for (int i = embedding - 1; i >= 0; --i) {
            HSTRUCTUREELEMENT hElement = StructureElements(hEnclosing)[i];
            ELEMENT_TYPE type = ELEMENT_NONE;
            NUMBER_TYPE numberType = NUMBER_TYPE_NONE;
            StructureElementQueryType(hElement, &type);
            // Keeps integer number elements only. The element type is tested first, so the number
            // query runs for number elements alone; one whose query fails is skipped and not
            // reported.
            if (type != ELEMENT_NUMBER || StructureElementNumberQueryType(hElement, &numberType) != RC_SUCCESS ||
                numberType != NUMBER_INTEGER)
                continue;
            RC rc = _AppendPointer(pArray, hElement);
            if (rc != RC_SUCCESS)
                return rc;
        }
        hCurrent = hEnclosing;
    }
    return RC_SUCCESS;
}

RC StructureDump(HSTRUCTURE hStructure, FNSORTCOLDUMP pfDump, void *pUserData)
{
    if (hStructure == nullptr || pfDump == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // A structure without an index has nothing to dump, which counts as success and leaves the
    // callback uncalled.
    if (hStructure->nameIndex == nullptr)
        return RC_SUCCESS;
    return SortColDump(hStructure->nameIndex, pfDump, pUserData);
}
