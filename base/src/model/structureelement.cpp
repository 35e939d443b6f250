// StructureElement: lifetime, change announcements, the common properties
// and their inheritance, copying, deriving and comparing.  Kind data and the
// kind tables are in datadesc.cpp.
//
// An element's contents are released when its external count reaches zero,
// or when a record that never had an external holder (a structure's fresh
// referencing element) loses its last internal one.  An internal-only
// element that some other object also holds internally (as parent element)
// is therefore not emptied behind its structure's back.
#include "structureelement.h"
#include "elementkinds_int.h"
#include "grammar.h"
#include "grammarscript.h"
#include "expressionevaluator.h"
#include "lengthdata_int.h"
#include "rc.h"
#include "structure.h"
#include "structure_int.h"
#include "structureelement_int.h"
#include "elementproperty_int.h"
#include "trace.h"
#include "wykstring.h"
#include "ownership_int.h"

#include <new>

namespace {

// Gives back one string reference and empties the field. A failed destroy is traced and not passed
// on, and the field is null afterwards even then, so a caller may store a new handle in it at
// once. A field that is already null is accepted.
void _ReleaseString(HSTRING *ph, const char *pszOperation)
{
    if (*ph != nullptr && StringDestroy(*ph) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("String", pszOperation);
    *ph = nullptr;
}

// Empties the element but does not free the record. Both callers, StructureElementDestroy and
// StructureElementDestroyInternal, run it between life.Enter and life.Leave and leave the freeing
// to _FreeElement. Failures on the way are traced and the remaining parts are still released,
// because a release has no caller that could undo it.
void _ReleaseContents(HSTRUCTUREELEMENT h)
{
    if (!h->life.BeginCleaning())
        return;
    RepeatDataRelease(&h->repeatMin, "StructureElementDestroy");
    RepeatDataRelease(&h->repeatMax, "StructureElementDestroy");
    _ReleaseString(&h->description, "StructureElementDestroy");
    _ReleaseString(&h->comment, "StructureElementDestroy");
    _ReleaseString(&h->name, "StructureElementDestroy");
    if (h->script != nullptr && ScriptDestroy(h->script) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("Script", "StructureElementDestroy");
    h->script = nullptr;
    // The link is cut before the reference is given back. Letting go of the parent may empty it in
    // turn, and code reached from there must not find a parent pointer here whose reference is
    // already gone.
    HSTRUCTUREELEMENT hParent = h->parent;
    h->parent = nullptr;
    if (hParent != nullptr && StructureElementDestroyInternal(hParent) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("StructureElement", "StructureElementDestroy");
    ElementValuesRelease(h);
    if (GrowArrayClear(&h->fixedValues, TRUE) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("Value", "StructureElementDestroy");
    RecordDropWrapper(h);
    // The enclosing link holds no reference (StructureElementSetEnclosingLink stores the bare
    // handle), so clearing it is all there is to do, unlike the parent above.
    h->enclosing = nullptr;
    if (h->kind.type != ELEMENT_NONE && CleanDataDesc(&h->kind) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("kind data", "StructureElementDestroy");
    h->life.EndCleaning();
}

// Runs when life.Leave returns true. The tag is wiped first, so that the record no longer carries
// STRUCTURE_ELEMENT_TAG when its memory goes back.
void _FreeElement(HSTRUCTUREELEMENT h)
{
    h->tag = 0;
    vx::Delete(h);
}

// Element code -> structure code.
STRUCTURE_CHANGE _StructureCodeOf(STRUCTURE_ELEMENT_CHANGE change)
{
    // Three groups of codes: colours, labels, and the rest, which count as a change of the
    // element's definition. A fill colour becomes STRUCTURE_CHANGE_ELEMENT_COLOR, a description
    // STRUCTURE_CHANGE_ELEMENT_LABEL, and a length code falls through to
    // STRUCTURE_CHANGE_ELEMENT_DEFINITION.
    switch (change) {
    case STRUCTURE_ELEMENT_CHANGE_FILL_COLOR:
    case STRUCTURE_ELEMENT_CHANGE_STROKE_COLOR:
        return STRUCTURE_CHANGE_ELEMENT_COLOR;
    case STRUCTURE_ELEMENT_CHANGE_DESCRIPTION:
    case STRUCTURE_ELEMENT_CHANGE_DISPLAY:
    case STRUCTURE_ELEMENT_CHANGE_DISPLAY_INHERITED:
    case STRUCTURE_ELEMENT_CHANGE_NAME:
    case STRUCTURE_ELEMENT_CHANGE_FIXED_VALUE_NAME:
        return STRUCTURE_CHANGE_ELEMENT_LABEL;
    default:
        break;
    }
    // STRUCTURE_ELEMENT_CHANGE_UNUSED is the upper bound of the accepted codes. A new code
    // numbered above it would be traced here and mapped to STRUCTURE_CHANGE_NONE, unless the
    // switch names it, so the bound has to move with the enumeration.
    if (change < 0 || change > STRUCTURE_ELEMENT_CHANGE_UNUSED) {
        TRACE_FATAL("Element change '%d' not handeled", static_cast<int>(change));
        return STRUCTURE_CHANGE_NONE;
    }
    // Comment, script and result modifier included: whoever maps the
    // grammar must hear of them too.
    return STRUCTURE_CHANGE_ELEMENT_DEFINITION;
}

// Grammar flags an element code adds to those of its structure code.  A
// name is shown like a label, but expressions, repeat counts and offsets
// name elements: what maps with the grammar must map again.
UINT64 _ExtraFlagsOf(STRUCTURE_ELEMENT_CHANGE change)
{
    // A rename therefore reaches the enclosing structure as STRUCTURE_CHANGE_ELEMENT_LABEL with
    // the remap flag added, while a new description has the same structure code and no added flag.
    return change == STRUCTURE_ELEMENT_CHANGE_NAME ? GRAMMAR_CHANGE_FLAG_REMAP : 0;
}

// Binds an edit to the element's two announcers, so that a setter supplies just the code and the
// edit itself as a lambda returning RC. StructureElementSetType, StructureElementSetLength and
// StructureElementSetLengthInherited call the announcers directly instead.
template <typename F>
RC _Change(HSTRUCTUREELEMENT h, STRUCTURE_ELEMENT_CHANGE change, F &&apply)
{
    return AnnouncedChange(h, change, StructureElementWillChange, StructureElementDidChange, apply);
}

// Common path of the external and the internal constructor. The new element comes back with
// exactly one reference, of the kind bInternal selects, and *phElement is written on success
// alone. A type without a kind table is refused before anything is allocated.
RC _Create(HSTRUCTUREELEMENT *phElement, ELEMENT_TYPE type, HSTRING hName, BOOL bNew, bool bInternal)
{
    if (phElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (DataDescQueryCallbacks(type) == nullptr)
        return TRACE_RC(RC_NOT_FOUND);
    HSTRUCTUREELEMENT h = vx::New<_StructureElement>();
    if (h == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    h->tag = STRUCTURE_ELEMENT_TAG;
    h->kind.type = type;
    GrowArrayInit(&h->fixedValues, sizeof(HVALUE), GROWARRAY_DEFAULT_INCREMENT, nullptr);
    // The given string is shared by reference here, whereas StructureElementSetName makes a copy.
    // For a structure element the name is not stored at all: StructureElementQueryName takes it
    // from the embedded structure, or from the parent element when there is none.
    if (hName != nullptr && type != ELEMENT_STRUCTURE)
        StringCreateReference(&h->name, hName);
    // The element starts with an external reference even when an internal one is wanted. If the
    // kind's initialisation fails, StructureElementDestroy takes the count from 1 to 0 and thereby
    // releases whatever was already filled in.
    h->life.cExternal.store(1);
    RC rc = DataDescInitElement(h, bNew);
    if (rc != RC_SUCCESS) {
        StructureElementDestroy(h);
        return TRACE_RC(rc);
    }
    if (bInternal) {
        // The internal count goes up before the external one goes down, so that the two are at no
        // moment both zero.
        h->life.cInternal.store(1);
        h->life.cExternal.store(0);
    }
    *phElement = h;
    return RC_SUCCESS;
}

// Minimum and maximum differ in the record and the change code alone. RepeatDataSet gets the
// element's announcers as arguments because the repeat records are shared with Structure, which
// announces under its own codes.
RC _SetRepeat(HSTRUCTUREELEMENT h, REPEAT_DATA *p, INT64 number, HSTRING hExpression,
              STRUCTURE_ELEMENT_CHANGE change)
{
    return RepeatDataSet(h, p, number, hExpression, change, StructureElementWillChange, StructureElementDidChange,
                         ElementExpressionLogSrc(h), "StructureElementDestroy");
}

// The length record in effect: the nearest one set here, else the record of
// no length.
const LENGTH_DATA *_EffectiveLength(HSTRUCTUREELEMENT h)
{
    // The predicate looks at the record GetLengthDataFromElement finds, which for a structure
    // element lies in the structure and not in the element. If an element has no length set and
    // its parent has 4 bytes set, the parent's record is the answer. The result is never null:
    // when nothing in the chain is set, NonSetLengthData stands in, so callers read its fields
    // without a test.
    HSTRUCTUREELEMENT p = ChainFind(h, &_StructureElement::parent, [](HSTRUCTUREELEMENT e) {
        const LENGTH_DATA *pOwn = GetLengthDataFromElement(e);
        return pOwn != nullptr && pOwn->setHere;
    });
    return p != nullptr ? GetLengthDataFromElement(p) : &NonSetLengthData;
}

} // namespace

// ---- Internal helpers ------------------------------------------------------------

HSTRUCTURE StructureElementOwnStructure(HSTRUCTUREELEMENT hElement)
{
    // Null has two causes here: the element is of another type, or it is a structure element that
    // has no structure yet. Callers handle both alike. The handle is borrowed, no reference is
    // added.
    if (hElement == nullptr || hElement->kind.type != ELEMENT_STRUCTURE)
        return nullptr;
    return hElement->kind.structure.structure;
}

void StructureElementSetEnclosingLink(HSTRUCTUREELEMENT hElement, HSTRUCTURE hStructure)
{
    // No reference is taken, so whoever sets the link has to clear it before the structure goes
    // away. No change is announced either; GrammarModelChanged is the one signal that the model is
    // different now.
    hElement->enclosing = hStructure;
    GrammarModelChanged();
}

RC StructureElementAssureUniqueID(HSTRUCTUREELEMENT hElement, HGRAMMAR hGrammar)
{
    // An ID of 0 means that none was assigned. An existing ID is never replaced, and without a
    // grammar the element stays at 0 and the call still succeeds, so it can be repeated once a
    // grammar is known.
    if (hElement->id != 0 || hGrammar == nullptr)
        return RC_SUCCESS;
    RC rc = GrammarCreateUniqueID(hGrammar, &hElement->id);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

HSTRING StructureElementIndexName(HSTRUCTUREELEMENT hElement)
{
    // The return code is dropped on purpose of the signature: a failed query and an element
    // without a name both give null. The string is borrowed from the element or its structure.
    HSTRING hName = nullptr;
    StructureElementQueryName(hElement, &hName);
    return hName;
}

bool StructureElementIsLive(HSTRUCTUREELEMENT hElement)
{
    return hElement != nullptr && hElement->life.IsLive();
}

int32_t StructureElementExternalCount(HSTRUCTUREELEMENT hElement)
{
    return hElement->life.cExternal.load();
}

void StructureElementClearLinks(HSTRUCTUREELEMENT hElement)
{
    GrammarModelChanged();
    // A structure reference keeps its data in the offset member of the kind union just as an
    // offset does, so one call serves both types. Other types are left as they are.
    if (hElement->kind.type == ELEMENT_OFFSET || hElement->kind.type == ELEMENT_STRUCTURE_REF)
        OffsetDataClearLinks(&hElement->kind.offset);
}

// ---- Creation, references, release ------------------------------------------------------

RC StructureElementCreate(HSTRUCTUREELEMENT *phElement, ELEMENT_TYPE type, HSTRING hName, BOOL bNew)
{
    return _Create(phElement, type, hName, bNew, false);
}

RC StructureElementCreateInternal(HSTRUCTUREELEMENT *phElement, ELEMENT_TYPE type, HSTRING hName, BOOL bNew)
{
    return _Create(phElement, type, hName, bNew, true);
}

// An external reference keeps the contents in place and is returned through
// StructureElementDestroy. The handle passed out is the same element, not a copy.
RC StructureElementCreateReference(HSTRUCTUREELEMENT *phElement, HSTRUCTUREELEMENT hElement)
{
    if (hElement == nullptr || phElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    hElement->life.cExternal.fetch_add(1);
    *phElement = hElement;
    return RC_SUCCESS;
}

// An internal reference does not protect the contents while others hold external ones: when the
// external count falls to zero, StructureElementDestroy empties the element whatever the internal
// count is. It is returned through StructureElementDestroyInternal; mixing the two release
// functions would unbalance both counts.
RC StructureElementCreateReferenceInternal(HSTRUCTUREELEMENT *phElement, HSTRUCTUREELEMENT hElement)
{
    if (hElement == nullptr || phElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    hElement->life.cInternal.fetch_add(1);
    *phElement = hElement;
    return RC_SUCCESS;
}

// A strong reference is an external reference that is counted a second time in cStrong. Return it
// through StructureElementDestroyStrong, which lowers both counts; plain StructureElementDestroy
// would leave cStrong too high.
RC StructureElementCreateReferenceStrong(HSTRUCTUREELEMENT *phElement, HSTRUCTUREELEMENT hElement)
{
    RC rc = StructureElementCreateReference(phElement, hElement);
    if (rc != RC_SUCCESS)
        return rc;
    hElement->cStrong.fetch_add(1);
    return RC_SUCCESS;
}

// Turns an external reference the caller already has into a strong one: cStrong goes up and the
// external count stays. From then on that reference has to be returned through
// StructureElementDestroyStrong.
RC StructureElementIncrementStrong(HSTRUCTUREELEMENT hElement)
{
    if (hElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    hElement->cStrong.fetch_add(1);
    return RC_SUCCESS;
}

RC StructureElementDestroy(HSTRUCTUREELEMENT hElement)
{
    if (hElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Enter comes before the count is lowered and Leave after the contents are gone. Releasing the
    // contents can lead back to this same element, and the bracket keeps the record's memory valid
    // until the outer call is done with it.
    hElement->life.Enter();
    // From 2 to 1 nothing happens, from 1 to 0 the contents go. A negative result means more
    // releases than references: it is traced and the contents are not touched a second time.
    int32_t left = hElement->life.cExternal.fetch_sub(1) - 1;
    if (left < 0)
        TRACE_FATAL("Structure element ref count < 0");
    else if (left == 0)
        _ReleaseContents(hElement);
    if (hElement->life.Leave())
        _FreeElement(hElement);
    return RC_SUCCESS;
}

RC StructureElementDestroyCallback(void *hElement)
{
    RC rc = StructureElementDestroy(static_cast<HSTRUCTUREELEMENT>(hElement));
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC StructureElementDestroyInternal(HSTRUCTUREELEMENT hElement)
{
    if (hElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    hElement->life.Enter();
    // Both conditions are needed. With internal count 1 and external count 0 this call empties the
    // element; with internal count 1 and external count 1 the contents stay, and the later
    // StructureElementDestroy releases them.
    if (hElement->life.cInternal.fetch_sub(1) - 1 <= 0 && hElement->life.cExternal.load() == 0)
        _ReleaseContents(hElement);
    if (hElement->life.Leave())
        _FreeElement(hElement);
    return RC_SUCCESS;
}

RC StructureElementDestroyStrong(HSTRUCTUREELEMENT hElement)
{
    if (hElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The strong count is lowered first because the call that follows may free the record.
    hElement->cStrong.fetch_sub(1);
    return StructureElementDestroy(hElement);
}

RC StructureElementQueryStrongRefCount(HSTRUCTUREELEMENT hElement, int *pcStrong)
{
    if (hElement == nullptr || pcStrong == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pcStrong = hElement->cStrong.load();
    return RC_SUCCESS;
}

RC StructureElementQueryUniqueID(HSTRUCTUREELEMENT hElement, UNIQUE_ID *pID)
{
    if (hElement == nullptr || pID == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pID = hElement->id;
    return RC_SUCCESS;
}

RC StructureElementSetWrapper(HSTRUCTUREELEMENT hElement, void *pWrapper, FNWRAPPERDESTROY pfDestroy,
                              FNSTRUCTUREELEMENTCHANGE pfChange)
{
    // The change callback is heard from both announcers: with TRUE before an edit, from
    // StructureElementWillChange, and with FALSE after it, from StructureElementDidChange. A
    // failure it returns is handed on to whoever announced the change.
    if (hElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return RecordSetWrapper(hElement, pWrapper, pfDestroy, pfChange);
}

RC StructureElementQueryWrapper(HSTRUCTUREELEMENT hElement, void **ppWrapper)
{
    if (hElement == nullptr || ppWrapper == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *ppWrapper = hElement->wrapper;
    return RC_SUCCESS;
}

// Does not build an element around the structure but returns an external reference to the
// structure's own referencing element, so that one structure is not represented by two elements.
// With a null structure a new one, belonging to no grammar, is made first.
RC StructureElementCreateStructure(HSTRUCTUREELEMENT *phElement, HSTRUCTURE hStructure)
{
    if (phElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HSTRUCTURE hMade = nullptr;
    RC rc;
    if (hStructure == nullptr) {
        if ((rc = StructureCreate(&hMade, nullptr)) != RC_SUCCESS)
            return TRACE_RC(rc);
        hStructure = hMade;
    }
    HSTRUCTUREELEMENT hElement = nullptr;
    rc = StructureQueryReferencingElement(hStructure, &hElement);
    if (rc == RC_SUCCESS)
        rc = StructureElementCreateReference(phElement, hElement);
    // The reference to the structure made here is dropped on success and on failure alike, and not
    // before the element has been referenced: dropping it sooner could take the referencing
    // element away with it.
    if (hMade != nullptr)
        StructureDestroy(hMade);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC StructureElementCreateStructureRef(HSTRUCTUREELEMENT *phElement, HSTRING hName)
{
    return StructureElementCreate(phElement, ELEMENT_STRUCTURE_REF, hName, TRUE);
}

// ---- Change announcements ------------------------------------------------------------------

RC StructureElementWillChange(HSTRUCTUREELEMENT hElement, STRUCTURE_ELEMENT_CHANGE change)
{
    if (hElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The enclosing structure is told first and the element's own wrapper second;
    // StructureElementDidChange goes the other way round, so that the two calls nest. A failure
    // ends the call and keeps the wrapper from being asked. An element in no structure tells just
    // its wrapper.
    GrammarModelChanged();
    RC rc;
    if (hElement->enclosing != nullptr &&
        (rc = StructureWillChangeWithFlags(hElement->enclosing, _StructureCodeOf(change), _ExtraFlagsOf(change))) !=
            RC_SUCCESS)
        return TRACE_RC(rc);
    if (hElement->wrapperChange != nullptr && (rc = hElement->wrapperChange(hElement, TRUE, change)) != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC StructureElementDidChange(HSTRUCTUREELEMENT hElement, STRUCTURE_ELEMENT_CHANGE change)
{
    if (hElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    GrammarModelChanged();
    RC rc;
    // The wrapper hears of the finished change before the enclosing structure does, the mirror
    // image of StructureElementWillChange. A failing wrapper callback ends the call before the
    // structure is told.
    if (hElement->wrapperChange != nullptr && (rc = hElement->wrapperChange(hElement, FALSE, change)) != RC_SUCCESS)
        return TRACE_RC(rc);
    if (hElement->enclosing != nullptr &&
        (rc = StructureDidChangeWithFlags(hElement->enclosing, _StructureCodeOf(change), _ExtraFlagsOf(change))) !=
            RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// ---- Identity and links ------------------------------------------------------------------

RC StructureElementQueryType(HSTRUCTUREELEMENT hElement, ELEMENT_TYPE *pType)
{
    if (hElement == nullptr || pType == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pType = hElement->kind.type;
    return RC_SUCCESS;
}

RC StructureElementSetType(HSTRUCTUREELEMENT hElement, ELEMENT_TYPE type)
{
    if (hElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Setting the type the element already has returns without any announcement and leaves the
    // kind data as it is.
    if (hElement->kind.type == type)
        return RC_SUCCESS;
    RC rc = StructureElementWillChange(hElement, STRUCTURE_ELEMENT_CHANGE_TYPE);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    const DataDescCallbacks *p = DataDescQueryCallbacks(type);
    if (p == nullptr)
        return TRACE_RC(RC_NOT_FOUND);
    // The table of the target type does the conversion, in place on the existing kind data. A type
    // whose table has no pfConvert can be created but not converted to.
    if (p->pfConvert == nullptr)
        return TRACE_RC(RC_NOT_IMPLEMENTED);
    if ((rc = p->pfConvert(&hElement->kind)) != RC_SUCCESS)
        return TRACE_RC(rc);
    return StructureElementDidChange(hElement, STRUCTURE_ELEMENT_CHANGE_TYPE);
}

RC StructureElementInit(HSTRUCTUREELEMENT hElement)
{
    if (hElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return DataDescInitElement(hElement, TRUE);
}

RC StructureElementQueryParent(HSTRUCTUREELEMENT hElement, HSTRUCTUREELEMENT *phParent)
{
    if (hElement == nullptr || phParent == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phParent = hElement->parent;
    return RC_SUCCESS;
}

RC StructureElementSetParent(HSTRUCTUREELEMENT hElement, HSTRUCTUREELEMENT hParent)
{
    if (hElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Walks up from the new parent and looks for the element itself. If B already has A as parent,
    // making B the parent of A is refused, because the walk from B arrives at A. Every inherited
    // property is looked up along this chain, so a loop would leave those searches without an end.
    if (hParent != nullptr && ChainHolds(hParent, &_StructureElement::parent, hElement)) {
        TRACE_FATAL("Not allowed to set element as its own parent");
        return TRACE_RC(RC_INVALID_PARAMETER);
    }
    return _Change(hElement, STRUCTURE_ELEMENT_CHANGE_PARENT, [&]() -> RC {
        HSTRUCTURE hOwn = StructureElementOwnStructure(hElement);
        // A structure element keeps two links in step: its parent element, and the base of its own
        // structure, which must be the structure of that parent. Without a parent the base is set
        // to null. The base comes first because it can fail, and then the parent link is still the
        // old one.
        if (hOwn != nullptr) {
            HSTRUCTURE hBase = nullptr;
            if (hParent != nullptr)
                StructureElementStructureQueryStructure(hParent, &hBase);
            RC rc = StructureSetParent(hOwn, hBase, FALSE);
            if (rc != RC_SUCCESS)
                return rc;
        }
        // The new reference is taken before the old one is returned. If both are the same element,
        // the other order could release it between the two steps. The reference is internal, so an
        // element does not keep its parent's contents alive by deriving from it.
        HSTRUCTUREELEMENT hNew = nullptr;
        if (hParent != nullptr)
            StructureElementCreateReferenceInternal(&hNew, hParent);
        HSTRUCTUREELEMENT hOld = hElement->parent;
        hElement->parent = hNew;
        if (hOld != nullptr && StructureElementDestroyInternal(hOld) != RC_SUCCESS)
            TRACE_DESTROY_ERROR("StructureElement", "StructureElementSetParent");
        return RC_SUCCESS;
    });
}

RC StructureElementQueryEnclosingStructure(HSTRUCTUREELEMENT hElement, HSTRUCTURE *phStructure)
{
    if (hElement == nullptr || phStructure == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phStructure = hElement->enclosing;
    return RC_SUCCESS;
}

RC StructureElementQueryGrammar(HSTRUCTUREELEMENT hElement, HGRAMMAR *phGrammar)
{
    if (hElement == nullptr || phGrammar == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phGrammar = nullptr;
    // An element outside a structure has no way to a grammar, which counts as an error and not as
    // an empty answer. The output has been set to null by then.
    if (hElement->enclosing == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return StructureQueryGrammar(hElement->enclosing, phGrammar);
}

RC StructureElementCreateExpressionEvaluator(HSTRUCTUREELEMENT hElement, HEXPRESSIONEVALUATOR *phEvaluator)
{
    if (hElement == nullptr || phEvaluator == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phEvaluator = nullptr;
    // Stays null for an element that is in no structure at all. Such an element is not refused, it
    // gets an evaluator without a log source.
    HLOGSRC hLogSrc = nullptr;
    if (hElement->enclosing != nullptr) {
        // An element in a structure that belongs to no grammar has no log to
        // report its expression errors to: refuse rather than lose them.
        HGRAMMAR hGrammar = nullptr;
        RC rc = StructureQueryGrammar(hElement->enclosing, &hGrammar);
        if (rc == RC_SUCCESS)
            rc = GrammarQueryLogSrc(hGrammar, &hLogSrc);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    RC rc = ExpressionEvaluatorCreate(phEvaluator, hLogSrc);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC StructureElementQueryName(HSTRUCTUREELEMENT hElement, HSTRING *phName)
{
    if (hElement == nullptr || phName == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phName = nullptr;
    // A structure element has no name of its own: its structure answers, and without a structure
    // the parent element is asked, and so on up the chain. If that ends without a name, the result
    // is null with RC_SUCCESS. The returned string is borrowed.
    if (hElement->kind.type == ELEMENT_STRUCTURE) {
        HSTRUCTURE hOwn = StructureElementOwnStructure(hElement);
        if (hOwn != nullptr)
            return StructureQueryName(hOwn, phName);
        if (hElement->parent != nullptr)
            return StructureElementQueryName(hElement->parent, phName);
        return RC_SUCCESS;
    }
    // A name set on the reference itself takes precedence; otherwise the reference is asked for a
    // name in its place.
    if (hElement->kind.type == ELEMENT_STRUCTURE_REF && hElement->name == nullptr)
        return StructureElementStructureRefQueryName(hElement, phName);
    *phName = hElement->name;
    return RC_SUCCESS;
}

RC StructureElementSetName(HSTRUCTUREELEMENT hElement, HSTRING hName)
{
    if (hElement == nullptr || hName == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Names are unique within the enclosing structure, since its name index finds elements by
    // them. An element in no structure has no such limit, and no index to keep up to date below.
    HSTRUCTURE hEnclosing = hElement->enclosing;
    if (hEnclosing != nullptr) {
        BOOL bFound = FALSE;
        StructureQueryElementByName(hEnclosing, hName, nullptr, &bFound);
        if (bFound) {
            TRACE_HIGH("Element of that name exists already in structure");
            return TRACE_RC(RC_INVALID_CONTEXT);
        }
    }
    return _Change(hElement, STRUCTURE_ELEMENT_CHANGE_NAME, [&]() -> RC {
        // The index is ordered by name, so the old entry has to go before the name changes.
        // Otherwise the element would stay listed under a name it no longer has.
        if (hEnclosing != nullptr)
            StructureIndexRemove(hEnclosing, hElement);
        RC rc = RC_SUCCESS;
        if (hElement->kind.type == ELEMENT_STRUCTURE) {
            HSTRUCTURE hOwn = StructureElementOwnStructure(hElement);
            if (hOwn != nullptr)
                rc = StructureSetName(hOwn, hName);
            // The structure's rename may have entered this element already.
            if (hEnclosing != nullptr)
                StructureIndexRemove(hEnclosing, hElement);
        } else {
            HSTRING hCopy = nullptr;
            // The copy is made before the old name is released, so that running out of memory
            // leaves the old name in place.
            if ((rc = StringCreateCopy(&hCopy, hName)) == RC_SUCCESS) {
                _ReleaseString(&hElement->name, "StructureElementSetName");
                hElement->name = hCopy;
            }
        }
        // The entry is put back even when the rename failed, under whatever name the element has
        // now; without this a failed rename would make it impossible to find by name. The first
        // error is the one returned.
        if (hEnclosing != nullptr) {
            RC rcIndex = StructureIndexInsert(hEnclosing, hElement);
            if (rc == RC_SUCCESS)
                rc = rcIndex;
        }
        return rc;
    });
}

RC StructureElementQueryIndexPath(HSTRUCTUREELEMENT hElement, GROWARRAY *pPath)
{
    if (hElement == nullptr || pPath == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The walk goes from the element outwards, so the innermost index is collected first, while
    // the path is wanted from the outside in. An element at index 2 of a structure that sits at
    // index 5 of the outermost one is collected as 2, 5 and appended as 5, 2. The local buffer
    // holds one index per level and keeps the caller's array untouched until the walk has
    // succeeded.
    int indexes[256];
    int count = 0;
    HSTRUCTUREELEMENT hCurrent = hElement;
    HSTRUCTURE hStructure = hElement->enclosing;
    while (hStructure != nullptr && count < 256) {
        int index = 0;
        BOOL bFound = FALSE;
        StructureQueryIndexForElement(hStructure, hCurrent, &index, &bFound);
        if (!bFound) {
            TRACE_FATAL("Element not found in enclosing structure!");
            return TRACE_RC(RC_GRAMMAR_STRUCTURE);
        }
        indexes[count++] = index;
        HSTRUCTURE hEnclosing = nullptr;
        StructureQueryEnclosing(hStructure, &hEnclosing);
        // The outermost structure adds no index of its own, because nothing encloses it.
        if (hEnclosing == nullptr)
            break;
        // An enclosing structure does not list the nested structure but the element that
        // represents it, so the search one level up has to look for that element.
        if (StructureQueryReferencingElement(hStructure, &hCurrent) != RC_SUCCESS)
            return TRACE_RC(RC_GRAMMAR_STRUCTURE);
        hStructure = hEnclosing;
    }
    if (count == 0)
        return RC_SUCCESS;
    // Room for all new entries is made first, so the loop can write directly and cannot fail
    // halfway. The array must hold int. Entries already in it are kept and the path is added
    // behind them.
    if (GrowArrayEnsure(pPath, pPath->cUsedEntries + count) != RC_SUCCESS)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    for (int i = count - 1; i >= 0; --i)
        static_cast<int *>(pPath->pEntries)[pPath->cUsedEntries++] = indexes[i];
    return RC_SUCCESS;
}

RC StructureElementDeleteFromStructure(HSTRUCTUREELEMENT hElement)
{
    if (hElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hElement->enclosing == nullptr)
        return RC_SUCCESS;
    return StructureDeleteElement(hElement->enclosing, hElement, nullptr);
}

// ---- Common properties -----------------------------------------------------------------------

RC StructureElementQueryDescription(HSTRUCTUREELEMENT hElement, HSTRING *phDescription)
{
    // There is no flag for a description of one's own: a null field means inherited. The nearest
    // text along the parent chain is the answer, so clearing the description with
    // StructureElementSetDescription makes the parent's visible again. The string is borrowed from
    // the element that holds it.
    if (hElement == nullptr || phDescription == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HSTRUCTUREELEMENT p =
        ChainFind(hElement, &_StructureElement::parent,
                  [](HSTRUCTUREELEMENT e) { return e->description != nullptr; });
    *phDescription = p != nullptr ? p->description : nullptr;
    return RC_SUCCESS;
}

RC StructureElementSetDescription(HSTRUCTUREELEMENT hElement, HSTRING hDescription)
{
    if (hElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return _Change(hElement, STRUCTURE_ELEMENT_CHANGE_DESCRIPTION, [&]() -> RC {
        HSTRING hCopy = nullptr;
        RC rc;
        // The old text is given up after the copy has succeeded. If the copy fails, the element
        // keeps its description.
        if (hDescription != nullptr && (rc = StringCreateCopy(&hCopy, hDescription)) != RC_SUCCESS)
            return rc;
        _ReleaseString(&hElement->description, "StructureElementSetDescription");
        hElement->description = hCopy;
        return RC_SUCCESS;
    });
}

RC StructureElementQueryComment(HSTRUCTUREELEMENT hElement, HSTRING *phComment)
{
    if (hElement == nullptr || phComment == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Works like the description: null means inherited, and the nearest comment in the chain is
    // the answer.
    HSTRUCTUREELEMENT p =
        ChainFind(hElement, &_StructureElement::parent,
                  [](HSTRUCTUREELEMENT e) { return e->comment != nullptr; });
    *phComment = p != nullptr ? p->comment : nullptr;
    return RC_SUCCESS;
}

RC StructureElementSetComment(HSTRUCTUREELEMENT hElement, HSTRING hComment)
{
    if (hElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return _Change(hElement, STRUCTURE_ELEMENT_CHANGE_COMMENT, [&]() -> RC {
        HSTRING hCopy = nullptr;
        RC rc;
        if (hComment != nullptr && (rc = StringCreateCopy(&hCopy, hComment)) != RC_SUCCESS)
            return rc;
        _ReleaseString(&hElement->comment, "StructureElementSetComment");
        hElement->comment = hCopy;
        return RC_SUCCESS;
    });
}

RC StructureElementQueryUnused(HSTRUCTUREELEMENT hElement, BOOL *pbUnused)
{
    if (pbUnused == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Here a flag decides and not the value, so that a FALSE set on a derived element hides a TRUE
    // set on its parent. If no element in the chain has the flag, the answer is FALSE.
    HSTRUCTUREELEMENT p =
        ChainFind(hElement, &_StructureElement::parent,
                  [](HSTRUCTUREELEMENT e) { return e->unusedSetHere != FALSE; });
    *pbUnused = p != nullptr ? p->unused : FALSE;
    return RC_SUCCESS;
}

RC StructureElementSetUnused(HSTRUCTUREELEMENT hElement, BOOL bUnused)
{
    if (hElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Reduces the argument to TRUE or FALSE before it is compared and stored; otherwise 2 and TRUE
    // would count as different values.
    bUnused = bUnused ? TRUE : FALSE;
    if (hElement->unused == bUnused)
        return RC_SUCCESS;
    return _Change(hElement, STRUCTURE_ELEMENT_CHANGE_UNUSED, [&]() -> RC {
        hElement->unused = bUnused;
        hElement->unusedSetHere = TRUE;
        return RC_SUCCESS;
    });
}

namespace {

// The three accessors tell a property table which object its member pointers apply to: the element
// record itself for colours and must-match, a repeat record inside the element for the repeat
// counts.
_StructureElement *_Record(HSTRUCTUREELEMENT h) { return h; }
REPEAT_DATA *_RepeatMin(HSTRUCTUREELEMENT h) { return &h->repeatMin; }
REPEAT_DATA *_RepeatMax(HSTRUCTUREELEMENT h) { return &h->repeatMax; }

// The element's own properties that a derived element inherits from its
// parent element.  A colour edit is announced also when it sets the colour
// already shown, and so is a change of its Inherited flag (under the
// colour's own code: what listeners repaint is the colour).  The repeat
// counts' Inherited flags change without a notice.
constexpr auto kFill = ElementStoredProperty(
    _Record, &_StructureElement::fill, &_StructureElement::fillSetHere, STRUCTURE_ELEMENT_CHANGE_FILL_COLOR,
    STRUCTURE_ELEMENT_CHANGE_FILL_COLOR, OwnValueRule::kAlwaysAnnounce, InheritedRule::kAlwaysAnnounce);
constexpr auto kStroke = ElementStoredProperty(
    _Record, &_StructureElement::stroke, &_StructureElement::strokeSetHere, STRUCTURE_ELEMENT_CHANGE_STROKE_COLOR,
    STRUCTURE_ELEMENT_CHANGE_STROKE_COLOR, OwnValueRule::kAlwaysAnnounce, InheritedRule::kAlwaysAnnounce);
constexpr auto kMustMatch = ElementStoredProperty(
    _Record, &_StructureElement::mustMatch, &_StructureElement::mustMatchSetHere, STRUCTURE_ELEMENT_CHANGE_MUST_MATCH,
    STRUCTURE_ELEMENT_CHANGE_MUST_MATCH, OwnValueRule::kAnnounceUnlessHeld, InheritedRule::kSilent);
// These two tables serve the Inherited query and setter. A repeat count itself is set through
// _SetRepeat, because an expression and its evaluator belong to it and the table knows the number
// alone.
constexpr auto kRepeatMin = ElementStoredProperty(
    _RepeatMin, &REPEAT_DATA::number, &REPEAT_DATA::setHere, STRUCTURE_ELEMENT_CHANGE_REPEAT_MIN,
    STRUCTURE_ELEMENT_CHANGE_REPEAT_MIN, OwnValueRule::kAlwaysAnnounce, InheritedRule::kSilent);
constexpr auto kRepeatMax = ElementStoredProperty(
    _RepeatMax, &REPEAT_DATA::number, &REPEAT_DATA::setHere, STRUCTURE_ELEMENT_CHANGE_REPEAT_MAX,
    STRUCTURE_ELEMENT_CHANGE_REPEAT_MAX, OwnValueRule::kAlwaysAnnounce, InheritedRule::kSilent);

} // namespace

RC StructureElementQueryFillColor(HSTRUCTUREELEMENT hElement, const RGB_COLOR **ppColor)
{
    if (ppColor == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The pointer leads into the record of the element that has the colour set, or to the shared
    // white constant when none has. It is not a copy: a caller that goes on to edit elements
    // should take the value first, as StructureElementUncoupleFromParent does.
    HSTRUCTUREELEMENT p =
        ElementFindInChain(hElement, _Record, [](const _StructureElement &e) { return e.fillSetHere != FALSE; });
    *ppColor = p != nullptr ? &p->fill : &WhiteRgbColor;
    return RC_SUCCESS;
}

RC StructureElementSetFillColor(HSTRUCTUREELEMENT hElement, const RGB_COLOR *pColor)
{
    // Null is not a way to unset the colour. To go back to the parent's colour, use
    // StructureElementSetFillColorInherited.
    if (pColor == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return ElementPropertySet(hElement, kFill, *pColor);
}

RC StructureElementQueryFillColorInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited)
{
    return ElementPropertyQueryInherited(hElement, kFill, pbInherited);
}

RC StructureElementSetFillColorInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited)
{
    return ElementPropertySetInherited(hElement, kFill, bInherited);
}

RC StructureElementQueryStrokeColor(HSTRUCTUREELEMENT hElement, const RGB_COLOR **ppColor)
{
    if (ppColor == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Same search as for the fill colour, with black as the answer when nothing in the chain is
    // set.
    HSTRUCTUREELEMENT p =
        ElementFindInChain(hElement, _Record, [](const _StructureElement &e) { return e.strokeSetHere != FALSE; });
    *ppColor = p != nullptr ? &p->stroke : &BlackRgbColor;
    return RC_SUCCESS;
}

RC StructureElementSetStrokeColor(HSTRUCTUREELEMENT hElement, const RGB_COLOR *pColor)
{
    if (pColor == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return ElementPropertySet(hElement, kStroke, *pColor);
}

RC StructureElementQueryStrokeColorInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited)
{
    return ElementPropertyQueryInherited(hElement, kStroke, pbInherited);
}

RC StructureElementSetStrokeColorInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited)
{
    return ElementPropertySetInherited(hElement, kStroke, bInherited);
}

RC StructureElementQueryScript(HSTRUCTUREELEMENT hElement, HSCRIPT *phScript)
{
    if (phScript == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HSTRUCTUREELEMENT p =
        ChainFind(hElement, &_StructureElement::parent,
                  [](HSTRUCTUREELEMENT e) { return e->scriptSetHere != FALSE; });
    *phScript = p != nullptr ? p->script : nullptr;
    return RC_SUCCESS;
}

RC StructureElementSetScript(HSTRUCTUREELEMENT hElement, HSCRIPT hScript)
{
    if (hElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The copy is made before anything is announced, so that a script that cannot be copied causes
    // no notice.
    HSCRIPT hCopy = nullptr;
    RC rc;
    if (hScript != nullptr && (rc = ScriptCreateCopy(&hCopy, hScript)) != RC_SUCCESS)
        return TRACE_RC(rc);
    rc = _Change(hElement, STRUCTURE_ELEMENT_CHANGE_SCRIPT, [&]() -> RC {
        if (hElement->script != nullptr && ScriptDestroy(hElement->script) != RC_SUCCESS)
            TRACE_DESTROY_ERROR("Script", "StructureElementSetScript");
        hElement->script = hCopy;
        // A null script also clears the flag, and the element then inherits its parent's script
        // again.
        hElement->scriptSetHere = hCopy != nullptr ? TRUE : FALSE;
        // Marks the copy as handed over to the element. If the edit does not run, for instance
        // because the announcement was refused, the handle is still set after _Change and the copy
        // is destroyed there.
        hCopy = nullptr;
        return RC_SUCCESS;
    });
    if (hCopy != nullptr)
        ScriptDestroy(hCopy);
    return rc;
}

RC StructureElementQueryMustMatch(HSTRUCTUREELEMENT hElement, BOOL *pbMustMatch)
{
    if (pbMustMatch == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pbMustMatch = ElementNearestOwnValue(hElement, _Record, &_StructureElement::mustMatch,
                                          &_StructureElement::mustMatchSetHere, FALSE);
    return RC_SUCCESS;
}

RC StructureElementSetMustMatch(HSTRUCTUREELEMENT hElement, BOOL bMustMatch)
{
    return ElementPropertySet(hElement, kMustMatch, bMustMatch ? TRUE : FALSE);
}

RC StructureElementQueryMustMatchInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited)
{
    return ElementPropertyQueryInherited(hElement, kMustMatch, pbInherited);
}

RC StructureElementQueryRepeatMin(HSTRUCTUREELEMENT hElement, INT64 *pNumber, HSTRING *phExpression,
                                  HEXPRESSIONEVALUATOR *phEvaluator)
{
    // A structure-type element without a minimum of its own answers its
    // structure's.
    HSTRUCTURE hStructure = nullptr;
    // The search stops at the first element that has a minimum of its own or has a structure. For
    // a structure element without its own minimum, whose parent element has 3 set, the structure
    // is asked and the parent's 3 is not reached. Within one element its own count goes before
    // that of the structure.
    HSTRUCTUREELEMENT p = ChainFind(hElement, &_StructureElement::parent, [&](HSTRUCTUREELEMENT e) {
        if (e->repeatMin.setHere)
            return true;
        if (e->kind.type == ELEMENT_STRUCTURE)
            StructureElementStructureQueryStructure(e, &hStructure);
        return hStructure != nullptr;
    });
    if (p != nullptr && p->repeatMin.setHere)
        RepeatDataAnswer(&p->repeatMin, pNumber, phExpression, phEvaluator);
    else if (hStructure != nullptr)
        return StructureQueryRepeatMin(hStructure, pNumber, phExpression, phEvaluator);
    else
        RepeatDataAnswer(nullptr, pNumber, phExpression, phEvaluator);
    return RC_SUCCESS;
}

RC StructureElementSetRepeatMin(HSTRUCTUREELEMENT hElement, INT64 number, HSTRING hExpression)
{
    if (hElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return _SetRepeat(hElement, &hElement->repeatMin, number, hExpression, STRUCTURE_ELEMENT_CHANGE_REPEAT_MIN);
}

RC StructureElementQueryRepeatMinInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited)
{
    return ElementPropertyQueryInherited(hElement, kRepeatMin, pbInherited);
}

RC StructureElementSetRepeatMinInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited)
{
    return ElementPropertySetInherited(hElement, kRepeatMin, bInherited);
}

RC StructureElementQueryRepeatMax(HSTRUCTUREELEMENT hElement, INT64 *pNumber, HSTRING *phExpression,
                                  HEXPRESSIONEVALUATOR *phEvaluator)
{
    // Unlike the minimum, the maximum is looked up among the elements alone; the structure of a
    // structure element is not consulted. With nothing set in the chain RepeatDataAnswer gives 1.
    HSTRUCTUREELEMENT p =
        ChainFind(hElement, &_StructureElement::parent,
                  [](HSTRUCTUREELEMENT e) { return e->repeatMax.setHere != FALSE; });
    RepeatDataAnswer(p != nullptr ? &p->repeatMax : nullptr, pNumber, phExpression, phEvaluator);
    return RC_SUCCESS;
}

RC StructureElementSetRepeatMax(HSTRUCTUREELEMENT hElement, INT64 number, HSTRING hExpression)
{
    if (hElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return _SetRepeat(hElement, &hElement->repeatMax, number, hExpression, STRUCTURE_ELEMENT_CHANGE_REPEAT_MAX);
}

RC StructureElementQueryRepeatMaxInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited)
{
    return ElementPropertyQueryInherited(hElement, kRepeatMax, pbInherited);
}

RC StructureElementSetRepeatMaxInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited)
{
    return ElementPropertySetInherited(hElement, kRepeatMax, bInherited);
}

// ---- Length ----------------------------------------------------------------------------------

LENGTH_DATA *GetLengthDataFromElement(HSTRUCTUREELEMENT hElement)
{
    if (hElement == nullptr)
        return nullptr;
    // Where the length lives depends on the type. Structure elements and structure references have
    // none of their own and return the record inside the structure, so an edit made through one of
    // them is seen by every element that leads to the same structure. The pointer gives write
    // access to the live record. Null means that the element has no length record, which callers
    // must test for.
    HSTRUCTURE hStructure = nullptr;
    LENGTH_DATA *pLength = nullptr;
    switch (hElement->kind.type) {
    case ELEMENT_BINARY:
    case ELEMENT_NUMBER:
    case ELEMENT_STRING:
    case ELEMENT_OFFSET:
        return DataDescLengthPrefix(&hElement->kind);
    case ELEMENT_CUSTOM:
        return &hElement->kind.custom.length;
    case ELEMENT_GRAMMAR_REF:
    case ELEMENT_SCRIPT:
        return nullptr;
    case ELEMENT_STRUCTURE:
        StructureElementStructureQueryStructure(hElement, &hStructure);
        break;
    case ELEMENT_STRUCTURE_REF:
        StructureElementStructureRefQueryStructure(hElement, &hStructure);
        break;
    default:
        TRACE_FATAL("Unexpected element type: '%d'", static_cast<int>(hElement->kind.type));
        return nullptr;
    }
    // Reached by a structure element without a structure and by a reference whose structure is not
    // found.
    if (hStructure == nullptr)
        return nullptr;
    if (StructureQueryLengthData(hStructure, &pLength) != RC_SUCCESS)
        return nullptr;
    return pLength;
}

RC StructureElementQueryLength(HSTRUCTUREELEMENT hElement, INT64 *pLength, HSTRING *phExpression, LENGTH_UNIT *pUnit)
{
    // Each output may be null if the caller does not need it. The values come from the element or
    // the nearest parent with a length set, and the expression is borrowed.
    const LENGTH_DATA *p = _EffectiveLength(hElement);
    if (pLength != nullptr)
        *pLength = p->length;
    if (phExpression != nullptr)
        *phExpression = p->expression;
    if (pUnit != nullptr)
        *pUnit = p->unit;
    return RC_SUCCESS;
}

RC StructureElementQueryLengthData(HSTRUCTUREELEMENT hElement, const LENGTH_DATA **ppLength, BOOL bInherit)
{
    if (ppLength == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const LENGTH_DATA *pOwn = GetLengthDataFromElement(hElement);
    if (pOwn == nullptr)
        pOwn = &NonSetLengthData;
    // Goes up as long as the length is not set here and a parent exists. When the top of the chain
    // is reached without a set length, the record of that last element is returned, with setHere
    // false, and not NonSetLengthData as in _EffectiveLength. With bInherit FALSE the element's
    // own record is returned, set or not.
    if (bInherit && !pOwn->setHere && hElement != nullptr && hElement->parent != nullptr)
        return StructureElementQueryLengthData(hElement->parent, ppLength, TRUE);
    *ppLength = pOwn;
    return RC_SUCCESS;
}

RC StructureElementQueryLengthInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited)
{
    if (hElement == nullptr || pbInherited == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const LENGTH_DATA *pOwn = GetLengthDataFromElement(hElement);
    // Inherited needs both: no length set here and a parent to inherit from. An element without a
    // parent answers FALSE even when its length was never set.
    bool bSetHere = pOwn != nullptr && pOwn->setHere;
    *pbInherited = (!bSetHere && hElement->parent != nullptr) ? TRUE : FALSE;
    return RC_SUCCESS;
}

RC StructureElementQueryLengthExpression(HSTRUCTUREELEMENT hElement, HEXPRESSIONEVALUATOR *phEvaluator)
{
    if (phEvaluator == nullptr)
        return RC_SUCCESS;
    *phEvaluator = _EffectiveLength(hElement)->evaluator;
    return RC_SUCCESS;
}

RC StructureElementSetLength(HSTRUCTUREELEMENT hElement, INT64 length, HSTRING hExpression, LENGTH_UNIT unit)
{
    if (hElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    LENGTH_DATA *pLength = GetLengthDataFromElement(hElement);
    if (pLength == nullptr) {
        TRACE_FATAL("Error getting length data of element");
        return RC_SUCCESS;
    }
    RC rc = StructureElementWillChange(hElement, STRUCTURE_ELEMENT_CHANGE_LENGTH);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    if ((rc = LengthDataAssign(pLength, length, hExpression, unit, ElementExpressionLogSrc(hElement))) != RC_SUCCESS)
        return TRACE_RC(rc);
    return StructureElementDidChange(hElement, STRUCTURE_ELEMENT_CHANGE_LENGTH);
}

RC StructureElementSetLengthUnit(HSTRUCTUREELEMENT hElement, LENGTH_UNIT unit)
{
    if (hElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    LENGTH_DATA *pLength = GetLengthDataFromElement(hElement);
    if (pLength == nullptr)
        return TRACE_RC(RC_INVALID_CONTEXT);
    if (pLength->setHere && pLength->unit == unit)
        return RC_SUCCESS;
    return _Change(hElement, STRUCTURE_ELEMENT_CHANGE_LENGTH, [&]() -> RC {
        // Bits to bytes rounds up so that the data still fits: 12 bits give 12 / 8 = 1 with a
        // remainder of 4, hence 2 bytes, while 16 bits give exactly 2. Bytes to bits is exact, so
        // 12 bits turned to bytes and back end as 16. Between other units the number is kept and
        // only the unit changes.
        if (pLength->unit == LENGTH_UNIT_BITS && unit == LENGTH_UNIT_BYTES)
            pLength->length = pLength->length / 8 + (pLength->length % 8 != 0 ? 1 : 0);
        else if (pLength->unit == LENGTH_UNIT_BYTES && unit == LENGTH_UNIT_BITS)
            pLength->length *= 8;
        pLength->unit = unit;
        return RC_SUCCESS;
    });
}

RC StructureElementSetLengthInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited)
{
    if (hElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    LENGTH_DATA *pLength = GetLengthDataFromElement(hElement);
    if (pLength == nullptr)
        return TRACE_RC(RC_INVALID_CONTEXT);
    BOOL bSetHere = bInherited ? FALSE : TRUE;
    if (pLength->setHere == bSetHere)
        return RC_SUCCESS;
    INT64 numberBefore = 0;
    HSTRING hExpressionBefore = nullptr;
    LENGTH_UNIT unitBefore = LENGTH_UNIT_BYTES;
    // Takes the length as it shows now, own or inherited, to compare it with what shows once the
    // flag has changed.
    StructureElementQueryLength(hElement, &numberBefore, &hExpressionBefore, &unitBefore);
    // Ending inheritance on a record whose own number is 0 takes the inherited length over as the
    // element's own, so nothing visible changes. StructureElementSetLength sets the record and
    // announces it under the plain length code.
    if (!bInherited && pLength->length == 0)
        return StructureElementSetLength(hElement, numberBefore, hExpressionBefore, unitBefore);
    // Keep the text alive across the flag change for the comparison.
    HSTRING hHold = nullptr;
    if (hExpressionBefore != nullptr)
        StringCreateReference(&hHold, hExpressionBefore);
    // A number other than 0 left in the record comes back into force with the flag. With 4 in the
    // record and 8 inherited, ending inheritance changes what shows from 8 to 4 and is announced;
    // with 8 in both, the flag changes silently.
    pLength->setHere = bSetHere;
    INT64 numberAfter = 0;
    HSTRING hExpressionAfter = nullptr;
    LENGTH_UNIT unitAfter = LENGTH_UNIT_BYTES;
    StructureElementQueryLength(hElement, &numberAfter, &hExpressionAfter, &unitAfter);
    bool bChanged = numberBefore != numberAfter || unitBefore != unitAfter ||
                    StringCompare(hHold, hExpressionAfter) != 0;
    if (hHold != nullptr)
        StringDestroy(hHold);
    if (!bChanged)
        return RC_SUCCESS;
    RC rc = StructureElementWillChange(hElement, STRUCTURE_ELEMENT_CHANGE_LENGTH_INHERITED);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return StructureElementDidChange(hElement, STRUCTURE_ELEMENT_CHANGE_LENGTH_INHERITED);
}

// ---- Copying, deriving, comparing ------------------------------------------------------------

RC StructureElementCreateCopy(HSTRUCTUREELEMENT *phCopy, HSTRUCTUREELEMENT hSource)
{
    if (phCopy == nullptr || hSource == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const DataDescCallbacks *pTable = DataDescQueryCallbacks(hSource->kind.type);
    if (pTable == nullptr)
        return TRACE_RC(RC_NOT_FOUND);
    HSTRUCTUREELEMENT hCopy = nullptr;
    // The copy has no parent, so what is not carried over below falls back to the defaults. A fill
    // colour that the source merely inherits, for example, shows as white in the copy.
    RC rc = StructureElementCreate(&hCopy, hSource->kind.type, hSource->name, TRUE);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    if (pTable->pfCopy != nullptr)
        rc = pTable->pfCopy(&hCopy->kind, &hSource->kind);
    HSTRUCTURE hEmbedded = StructureElementOwnStructure(hCopy);
    // The kind's copy function may have produced a new embedded structure. The copy has to be
    // known as its referencing element, or the structure would later be given a second one.
    if (rc == RC_SUCCESS && hEmbedded != nullptr)
        rc = StructureAdoptReferencingElement(hEmbedded, hCopy);
    HSTRING hDescription = nullptr;
    // The description is queried along the chain, so one the source inherits becomes the copy's
    // own. The properties that follow are taken from the source record, and just when they are set
    // there.
    StructureElementQueryDescription(hSource, &hDescription);
    if (rc == RC_SUCCESS && hDescription != nullptr)
        rc = StructureElementSetDescription(hCopy, hDescription);
    if (rc == RC_SUCCESS && hSource->unusedSetHere)
        rc = StructureElementSetUnused(hCopy, hSource->unused);
    if (rc == RC_SUCCESS && hSource->repeatMin.setHere)
        rc = StructureElementSetRepeatMin(hCopy, hSource->repeatMin.number, hSource->repeatMin.expression);
    if (rc == RC_SUCCESS && hSource->repeatMax.setHere)
        rc = StructureElementSetRepeatMax(hCopy, hSource->repeatMax.number, hSource->repeatMax.expression);
    if (rc == RC_SUCCESS && hSource->mustMatchSetHere)
        rc = StructureElementSetMustMatch(hCopy, hSource->mustMatch);
    if (rc == RC_SUCCESS && hSource->strokeSetHere)
        rc = StructureElementSetStrokeColor(hCopy, &hSource->stroke);
    if (rc == RC_SUCCESS && hSource->fillSetHere)
        rc = StructureElementSetFillColor(hCopy, &hSource->fill);
    if (rc == RC_SUCCESS)
        rc = ElementValuesCopy(hCopy, hSource);
    // Each step above is skipped once rc holds an error, so control arrives here with the first
    // failure. The half-filled copy is destroyed and *phCopy is left unwritten.
    if (rc != RC_SUCCESS) {
        StructureElementDestroy(hCopy);
        return TRACE_RC(rc);
    }
    *phCopy = hCopy;
    return RC_SUCCESS;
}

RC StructureElementCreateClone(HSTRUCTUREELEMENT *phClone, HSTRUCTUREELEMENT hSource)
{
    if (phClone == nullptr || hSource == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HSTRUCTUREELEMENT hClone = nullptr;
    // The clone starts without values of its own (bNew is FALSE) and gets the source as its
    // parent. Later changes to the source therefore show through in the clone, which is the
    // difference from StructureElementCreateCopy.
    RC rc = StructureElementCreate(&hClone, hSource->kind.type, hSource->name, FALSE);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    if ((rc = StructureElementSetParent(hClone, hSource)) != RC_SUCCESS) {
        StructureElementDestroy(hClone);
        return TRACE_RC(rc);
    }
    *phClone = hClone;
    return RC_SUCCESS;
}

RC StructureElementCreateChild(HSTRUCTUREELEMENT *phChild, HSTRUCTUREELEMENT hSource)
{
    if (phChild == nullptr || hSource == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Elements of other types need no more than a parent link. A structure also needs a new
    // structure derived from the source's, with its elements filled in, which is the rest of this
    // function.
    if (hSource->kind.type != ELEMENT_STRUCTURE)
        return StructureElementCreateClone(phChild, hSource);
    HSTRUCTURE hSourceStructure = StructureElementOwnStructure(hSource);
    if (hSourceStructure == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // May be null when the source has no grammar or one that is no longer live; the new structure
    // then belongs to none.
    HGRAMMAR hGrammar = StructureLiveGrammar(hSourceStructure);
    HSTRUCTURE hNew = nullptr;
    RC rc = StructureCreate(&hNew, hGrammar);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    HSTRUCTUREELEMENT hReferencing = nullptr;
    // The order matters: the base has to be set before the derived elements can be filled in from
    // it, and the caller's reference to the element is taken before the parent link is made. The
    // chain stops at the first failure and rc keeps its code.
    if ((rc = StructureSetParent(hNew, hSourceStructure, TRUE)) == RC_SUCCESS &&
        (rc = StructureFillDerivedElements(hNew, nullptr, nullptr)) == RC_SUCCESS &&
        (rc = StructureQueryReferencingElement(hNew, &hReferencing)) == RC_SUCCESS &&
        (rc = StructureElementCreateReference(phChild, hReferencing)) == RC_SUCCESS) {
        if ((rc = StructureElementSetParent(hReferencing, hSource)) != RC_SUCCESS)
            StructureElementDestroy(hReferencing);
    }
    // Gives back the creation reference whether or not the steps succeeded. On success the
    // caller's hold is the external reference to the referencing element.
    StructureDestroy(hNew);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC StructureElementUncoupleFromParent(HSTRUCTUREELEMENT hElement)
{
    if (hElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Writes the values the element has so far inherited into the element itself, so that it looks
    // the same without its parent. Values set here are skipped, since they already take
    // precedence. If the parent shows a maximum of 5, the element ends with its own maximum of 5.
    // The parent link is not cut by this function. A failure ends it, and values written up to
    // then stay.
    HSTRUCTUREELEMENT hParent = hElement->parent;
    if (hParent == nullptr)
        return RC_SUCCESS;
    RC rc;
    INT64 number = 0;
    HSTRING hExpression = nullptr;
    if (!hElement->repeatMin.setHere) {
        StructureElementQueryRepeatMin(hParent, &number, &hExpression, nullptr);
        if ((rc = StructureElementSetRepeatMin(hElement, number, hExpression)) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    if (!hElement->repeatMax.setHere) {
        StructureElementQueryRepeatMax(hParent, &number, &hExpression, nullptr);
        if ((rc = StructureElementSetRepeatMax(hElement, number, hExpression)) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    if (!hElement->mustMatchSetHere) {
        BOOL bMustMatch = FALSE;
        StructureElementQueryMustMatch(hParent, &bMustMatch);
        if ((rc = StructureElementSetMustMatch(hElement, bMustMatch)) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    if ((rc = ElementValuesUncouple(hElement)) != RC_SUCCESS)
        return TRACE_RC(rc);
    const RGB_COLOR *pColor = nullptr;
    if (!hElement->fillSetHere) {
        StructureElementQueryFillColor(hParent, &pColor);
        // The colour is copied out first: the pointer leads into another element's record or to a
        // shared constant, and the setter sends notices while it works.
        RGB_COLOR color = *pColor;
        if ((rc = StructureElementSetFillColor(hElement, &color)) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    if (!hElement->strokeSetHere) {
        StructureElementQueryStrokeColor(hParent, &pColor);
        RGB_COLOR color = *pColor;
        if ((rc = StructureElementSetStrokeColor(hElement, &color)) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    return RC_SUCCESS;
}

namespace {

int _CompareRepeat(const REPEAT_DATA &a, const REPEAT_DATA *pB)
{
    HSTRING hExpressionB = pB != nullptr ? pB->expression : nullptr;
    INT64 numberB = pB != nullptr ? pB->number : 0;
    // As soon as one side has an expression the texts decide and the numbers are ignored, so an
    // expression and a plain number are compared as a text against null. A null pB counts as the
    // number 0 without an expression.
    if (a.expression != nullptr || hExpressionB != nullptr)
        return StringCompare(a.expression, hExpressionB);
    // Compared and not subtracted, because the difference of two INT64 values need not fit into
    // the int returned.
    return a.number < numberB ? -1 : (a.number > numberB ? 1 : 0);
}

} // namespace

int CompareDescriptionsAndNames(HSTRING hDescriptionA, HSTRING hDescriptionB, HSTRING hNameA, HSTRING hNameB)
{
    int c;
    // The comparison is one-sided. A null description in A matches whatever B has, since A may
    // inherit it, whereas a description in A against none in B is a difference. Names count when
    // both exist. Exchanging A and B can thus change the result.
    if (hDescriptionA != nullptr) {
        if (hDescriptionB == nullptr)
            return 1;
        if ((c = StringCompare(hDescriptionA, hDescriptionB)) != 0)
            return c;
    }
    if (hNameA != nullptr && hNameB != nullptr && (c = StringCompare(hNameA, hNameB)) != 0)
        return c;
    return 0;
}

int CompareStructureElements(HSTRUCTUREELEMENT hA, HSTRUCTUREELEMENT hB)
{
    // A null element is traced and answered with 0, the same value as for elements that do not
    // differ.
    if (hA == nullptr || hB == nullptr) {
        TRACE_RC(RC_INVALID_PARAMETER);
        return 0;
    }
    HSTRING hNameA = nullptr;
    HSTRING hNameB = nullptr;
    StructureElementQueryName(hA, &hNameA);
    StructureElementQueryName(hB, &hNameB);
    // From here on a is measured against b: the checks mostly ask what a sets for itself and
    // whether b agrees. The result tells whether a differs and is no order for sorting, as
    // exchanging the arguments may give another answer. The first difference found is returned.
    int c = CompareDescriptionsAndNames(hA->description, hB->description, hNameA, hNameB);
    if (c != 0)
        return c;
    // Colours set here against what b shows: a clone (nothing set) equals
    // its source, a changed colour never does.
    const RGB_COLOR *pColorB = nullptr;
    if (hA->fillSetHere) {
        StructureElementQueryFillColor(hB, &pColorB);
        if ((c = RgbColorCompare(&hA->fill, pColorB)) != 0)
            return c;
    }
    if (hA->strokeSetHere) {
        StructureElementQueryStrokeColor(hB, &pColorB);
        if ((c = RgbColorCompare(&hA->stroke, pColorB)) != 0)
            return c;
    }
    // Types are settled before the kind's own comparison runs, because that function reads both
    // kind records as the same type.
    if (hA->kind.type != hB->kind.type)
        return static_cast<int>(hA->kind.type) - static_cast<int>(hB->kind.type);
    const DataDescCallbacks *pTable = DataDescQueryCallbacks(hA->kind.type);
    if (pTable == nullptr)
        TRACE_RC(RC_NOT_FOUND);
    else if (pTable->pfCompareWithParent != nullptr &&
             (c = pTable->pfCompareWithParent(&hA->kind, &hB->kind, hB)) != 0)
        return c;
    if (hA->repeatMin.setHere && (c = _CompareRepeat(hA->repeatMin, &hB->repeatMin)) != 0)
        return c;
    if (hA->repeatMax.setHere && (c = _CompareRepeat(hA->repeatMax, &hB->repeatMax)) != 0)
        return c;
    if (hA->mustMatchSetHere && hA->mustMatch != hB->mustMatch)
        return 1;
    if ((c = ElementValuesCompare(hA, hB)) != 0)
        return c;
    // What is set here must not be lost: unused and script too.
    if (hA->unusedSetHere) {
        BOOL bUnusedB = FALSE;
        StructureElementQueryUnused(hB, &bUnusedB);
        if (hA->unused != bUnusedB)
            return 1;
    }
    if (hA->scriptSetHere) {
        HSCRIPT hScriptB = nullptr;
        StructureElementQueryScript(hB, &hScriptB);
        // The same handle on both sides, two nulls included, is equal without looking into the
        // scripts.
        if (hA->script != hScriptB && (c = ScriptCompare(hA->script, hScriptB)) != 0)
            return c;
    }
    return 0;
}

// ---- Repeat counts (shared with Structure) ---------------------------------------

void RepeatDataRelease(REPEAT_DATA *p, const char *pszOperation)
{
    // Frees the text and the evaluator but leaves number and setHere alone. Releasing a record
    // does not make it inherited; RepeatDataAssign writes both fields right after this call.
    _ReleaseString(&p->expression, pszOperation);
    ExpressionEvaluatorRelease(&p->evaluator);
}

void RepeatDataAnswer(const REPEAT_DATA *p, INT64 *pNumber, HSTRING *phExpression, HEXPRESSIONEVALUATOR *phEvaluator)
{
    // A null record stands for no count set, which is read as exactly one occurrence without an
    // expression. Each output may be null, and the expression and evaluator are borrowed from the
    // record.
    if (pNumber != nullptr)
        *pNumber = p != nullptr ? p->number : 1;
    if (phExpression != nullptr)
        *phExpression = p != nullptr ? p->expression : nullptr;
    if (phEvaluator != nullptr)
        *phEvaluator = p != nullptr ? p->evaluator : nullptr;
}

bool RepeatDataUnchanged(const REPEAT_DATA *p, INT64 number, HSTRING hExpression)
{
    // A record that is not set here counts as changed even if the number is the same, because
    // setting it would turn an inherited count into an own one.
    if (!p->setHere)
        return false;
    // With an expression given, the text alone is compared and the number is ignored. Without one
    // the record must be free of an expression too: going from an expression whose number is 6 to
    // the plain number 6 is a change.
    return hExpression != nullptr ? (p->expression != nullptr && StringCompare(hExpression, p->expression) == 0)
                                  : (p->expression == nullptr && p->number == number);
}

RC RepeatDataAssign(REPEAT_DATA *p, INT64 number, HSTRING hExpression, HLOGSRC hLogSrc, const char *pszOperation)
{
    // The new parts are built in local variables, and the record is untouched until all of them
    // exist. A faulty expression therefore leaves the old count in force.
    INT64 newNumber = number;
    HSTRING hText = nullptr;
    HEXPRESSIONEVALUATOR hEvaluator = nullptr;
    if (hExpression != nullptr) {
        EXPRESSION_OUTCOME outcome;
        RC rc = ExpressionSet(hExpression, hLogSrc, &hEvaluator, &newNumber, &hText, &outcome);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        // A count that needs the mapped data reads 1 until it is evaluated.
        if (outcome == EXPRESSION_VARIABLES)
            newNumber = 1;
    }
    // The old text goes after the new one has been made, so hExpression may be the very string the
    // record holds. The record then takes over the text and the evaluator, and RepeatDataRelease
    // gives them back later.
    RepeatDataRelease(p, pszOperation);
    p->number = newNumber;
    p->expression = hText;
    p->evaluator = hEvaluator;
    p->setHere = TRUE;
    return RC_SUCCESS;
}
