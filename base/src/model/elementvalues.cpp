// The values an element may take: minimum, maximum and fixed values, their
// inheritance, and their part in copying, uncoupling and comparing.
#include "elementvalues.h"
#include "elementkinds_int.h"
#include "elementproperty_int.h"
#include "elementnumber.h"
#include "rc.h"
#include "resultmodifier.h"
#include "structureelement_int.h"
#include "trace.h"
#include "wykstring.h"

#include <cstring>

namespace {

// The returned handle is still owned by the list, and index is not checked here, so callers must
// keep it within 0 to cUsedEntries - 1.
HVALUE _OwnFixedValue(HSTRUCTUREELEMENT h, int index)
{
    return *static_cast<HVALUE *>(GrowArrayEntry(&h->fixedValues, index));
}

// Destroys the value and clears the caller's handle even when destruction fails; the failure is
// only traced, so a release never stops the operation named in pszOperation.
void _ReleaseValue(HVALUE *ph, const char *pszOperation)
{
    if (*ph != nullptr && ValueDestroy(*ph) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("Value", pszOperation);
    *ph = nullptr;
}

// The chain helpers and property descriptors take a function that maps an element to the record
// holding the fields. Here the element is that record, so the handle passes straight through.
_StructureElement *_Record(HSTRUCTUREELEMENT h) { return h; }

// Finds the element whose fixed values are in effect for h. The test is on the flag and not on the
// count, so an element with an emptied list of its own still ends the search and hides its
// ancestors' values. Callers treat nullptr as an empty list.
HSTRUCTUREELEMENT _FixedValuesHolder(HSTRUCTUREELEMENT h)
{
    return ElementFindInChain(h, _Record, [](const _StructureElement &e) { return e.fixedValuesSetHere != FALSE; });
}

// Stores a Value (taken over) in one of the two bound fields.
RC _SetBound(HSTRUCTUREELEMENT h, HVALUE hValue, HVALUE _StructureElement::*pField,
             BOOL _StructureElement::*pSetHere, STRUCTURE_ELEMENT_CHANGE change, const char *pszOperation)
{
    // hValue belongs to this function from the call on, so each failing path destroys it and
    // callers must not release it after an error.
    if (h == nullptr) {
        if (hValue != nullptr)
            ValueDestroy(hValue);
        return TRACE_RC(RC_INVALID_PARAMETER);
    }
    // The change is announced before any field is touched; a refusal leaves the old bound and its
    // flag as they were.
    RC rc = StructureElementWillChange(h, change);
    if (rc != RC_SUCCESS) {
        if (hValue != nullptr)
            ValueDestroy(hValue);
        return TRACE_RC(rc);
    }
    _ReleaseValue(&(h->*pField), pszOperation);
    h->*pField = hValue;
    // The flag is set even for a null hValue. That is how an element states that it has no bound
    // of its own accord, instead of inheriting one.
    h->*pSetHere = TRUE;
    return StructureElementDidChange(h, change);
}

// Delivers the bound in effect for h, its own or an inherited one. A null result with RC_SUCCESS
// means there is no bound, and the value stays with the element that holds it, so whoever wants to
// keep it must copy it.
RC _QueryBound(HSTRUCTUREELEMENT h, HVALUE *phValue, HVALUE _StructureElement::*pField,
               BOOL _StructureElement::*pSetHere)
{
    if (phValue == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phValue = ElementNearestOwnValue(h, _Record, pField, pSetHere, nullptr);
    return RC_SUCCESS;
}

// The bounds and the fixed values are the element's own once set here, and
// a change of their Inherited flags is always announced.
constexpr auto kMinValue = ElementStoredProperty(
    _Record, &_StructureElement::minValue, &_StructureElement::minValueSetHere, STRUCTURE_ELEMENT_CHANGE_MIN_VALUE,
    STRUCTURE_ELEMENT_CHANGE_MIN_VALUE, OwnValueRule::kAlwaysAnnounce, InheritedRule::kAlwaysAnnounce);
constexpr auto kMaxValue = ElementStoredProperty(
    _Record, &_StructureElement::maxValue, &_StructureElement::maxValueSetHere, STRUCTURE_ELEMENT_CHANGE_MAX_VALUE,
    STRUCTURE_ELEMENT_CHANGE_MAX_VALUE, OwnValueRule::kAlwaysAnnounce, InheritedRule::kAlwaysAnnounce);
// The bounds pass one change code for both a new value and a changed flag, while the list has a
// separate code for its Inherited flag, so listeners can tell the two apart.
constexpr auto kFixedValues = ElementStoredProperty(
    _Record, &_StructureElement::fixedValues, &_StructureElement::fixedValuesSetHere,
    STRUCTURE_ELEMENT_CHANGE_FIXED_VALUES, STRUCTURE_ELEMENT_CHANGE_FIXED_VALUES_INHERITED,
    OwnValueRule::kAlwaysAnnounce, InheritedRule::kAlwaysAnnounce);

// A copy of the Value, or NULL for NULL.
RC _CopyOrNull(HVALUE hSource, HVALUE *phCopy)
{
    *phCopy = nullptr;
    if (hSource == nullptr)
        return RC_SUCCESS;
    RC rc = ValueCreateCopy(phCopy, hSource);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// Measures the bound set on hA against the one in effect for hB. If hA sets none the result is 0
// whatever hB has, so swapping the arguments can change the answer.
int _CompareBound(HSTRUCTUREELEMENT hA, HSTRUCTUREELEMENT hB, HVALUE _StructureElement::*pField,
                  BOOL _StructureElement::*pSetHere)
{
    if (!(hA->*pSetHere))
        return 0;
    HVALUE hOther = nullptr;
    _QueryBound(hB, &hOther, pField, pSetHere);
    HVALUE hOwn = hA->*pField;
    // With a null on either side there are no contents to compare: two nulls are equal, and a
    // single null gives 1 whichever side it is on. That 1 means different and says nothing about
    // order.
    if (hOwn == nullptr || hOther == nullptr)
        return hOwn == hOther ? 0 : 1;
    return CompareFixedValues(hOwn, hOther);
}

} // namespace

// Compares contents first, then names, then descriptions, and the first difference decides. Two
// values of 5 named "Low" and "High" therefore differ. When either handle is null the result of
// ValueCompare stands, since there is no name to ask for.
int CompareFixedValues(HVALUE hA, HVALUE hB)
{
    int c = ValueCompare(hA, hB);
    if (c != 0 || hA == nullptr || hB == nullptr)
        return c;
    // A renamed fixed value is an edit too.
    HSTRING hNameA = nullptr;
    HSTRING hNameB = nullptr;
    ValueQueryName(hA, &hNameA);
    ValueQueryName(hB, &hNameB);
    if ((c = StringCompare(hNameA, hNameB)) != 0)
        return c;
    ValueQueryDescription(hA, &hNameA);
    ValueQueryDescription(hB, &hNameB);
    return StringCompare(hNameA, hNameB);
}

// ---- Minimum and maximum ----------------------------------------------------------------

RC StructureElementQueryMinValue(HSTRUCTUREELEMENT hElement, HVALUE *phValue)
{
    return _QueryBound(hElement, phValue, &_StructureElement::minValue, &_StructureElement::minValueSetHere);
}

RC StructureElementQueryMaxValue(HSTRUCTUREELEMENT hElement, HVALUE *phValue)
{
    return _QueryBound(hElement, phValue, &_StructureElement::maxValue, &_StructureElement::maxValueSetHere);
}

// Takes over hValue, also on failure. Passing null sets an explicit absence of a minimum, which is
// not the same as inheriting one.
RC StructureElementSetMinValue(HSTRUCTUREELEMENT hElement, HVALUE hValue)
{
    return _SetBound(hElement, hValue, &_StructureElement::minValue, &_StructureElement::minValueSetHere,
                     STRUCTURE_ELEMENT_CHANGE_MIN_VALUE, "StructureElementSetMinValue");
}

RC StructureElementSetMaxValue(HSTRUCTUREELEMENT hElement, HVALUE hValue)
{
    return _SetBound(hElement, hValue, &_StructureElement::maxValue, &_StructureElement::maxValueSetHere,
                     STRUCTURE_ELEMENT_CHANGE_MAX_VALUE, "StructureElementSetMaxValue");
}

RC StructureElementQueryMinValueInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited)
{
    return ElementPropertyQueryInherited(hElement, kMinValue, pbInherited);
}

RC StructureElementQueryMaxValueInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited)
{
    return ElementPropertyQueryInherited(hElement, kMaxValue, pbInherited);
}

RC StructureElementSetMinValueInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited)
{
    return ElementPropertySetInherited(hElement, kMinValue, bInherited);
}

RC StructureElementSetMaxValueInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited)
{
    return ElementPropertySetInherited(hElement, kMaxValue, bInherited);
}

// ---- Fixed values ---------------------------------------------------------------------------

RC StructureElementQueryFixedValueCount(HSTRUCTUREELEMENT hElement, int *pcValues)
{
    if (pcValues == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Counts the list in effect, which may belong to an ancestor; the element's own array can be
    // empty while the answer is not.
    HSTRUCTUREELEMENT p = _FixedValuesHolder(hElement);
    *pcValues = p != nullptr ? p->fixedValues.cUsedEntries : 0;
    return RC_SUCCESS;
}

RC StructureElementQueryFixedValue(HSTRUCTUREELEMENT hElement, int index, HVALUE *phValue)
{
    if (phValue == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phValue = nullptr;
    HSTRUCTUREELEMENT p = _FixedValuesHolder(hElement);
    // The index is checked against the list that was found, not the element's own. With three
    // inherited values 0 to 2 are valid and 3 gives RC_OUT_OF_RANGE, as does any index when no
    // list is found.
    if (p == nullptr || index < 0 || index >= p->fixedValues.cUsedEntries)
        return TRACE_RC(RC_OUT_OF_RANGE);
    *phValue = _OwnFixedValue(p, index);
    return RC_SUCCESS;
}

// Appends to the element's own list and takes over hValue, destroying it on failure. Inherited
// values are not copied in first: an element that inherits three values and gets one added has
// exactly that one in effect afterwards.
RC StructureElementAddFixedValue(HSTRUCTUREELEMENT hElement, HVALUE hValue)
{
    if (hValue == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hElement == nullptr) {
        ValueDestroy(hValue);
        return TRACE_RC(RC_INVALID_PARAMETER);
    }
    RC rc = StructureElementWillChange(hElement, STRUCTURE_ELEMENT_CHANGE_FIXED_VALUES);
    if (rc != RC_SUCCESS) {
        ValueDestroy(hValue);
        return TRACE_RC(rc);
    }
    GROWARRAY *p = &hElement->fixedValues;
    // Room is made before the count is raised, so running out of memory leaves the list and its
    // flag unchanged.
    if (GrowArrayEnsure(p, p->cUsedEntries + 1) != RC_SUCCESS) {
        ValueDestroy(hValue);
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    *static_cast<HVALUE *>(GrowArrayEntry(p, p->cUsedEntries++)) = hValue;
    hElement->fixedValuesSetHere = TRUE;
    return StructureElementDidChange(hElement, STRUCTURE_ELEMENT_CHANGE_FIXED_VALUES);
}

// Works on the element's own list only, unlike the queries. An element that merely inherits its
// values has no own entries, so even index 0 is rejected.
RC StructureElementRemoveFixedValue(HSTRUCTUREELEMENT hElement, int index)
{
    if (hElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    GROWARRAY *p = &hElement->fixedValues;
    if (index < 0 || index >= p->cUsedEntries) {
        TRACE_FATAL("Can't remove fixed value with index '%d' - only '%d' available", index, p->cUsedEntries);
        return TRACE_RC(RC_INVALID_PARAMETER);
    }
    RC rc = StructureElementWillChange(hElement, STRUCTURE_ELEMENT_CHANGE_FIXED_VALUES);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    HVALUE hValue = _OwnFixedValue(hElement, index);
    // The wrapper is detached while the value is still alive. A failure is traced and the removal
    // goes on.
    if (ValueSetWrapper(hValue, nullptr, nullptr) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("wrapper", "StructureElementRemoveFixedValue");
    // Closes the gap by moving the later handles down one place. Removing index 1 of 4 moves 4 - 1
    // - 1 = 2 handles; removing the last one moves none. The handle was saved in hValue beforehand
    // because its slot is overwritten.
    std::memmove(GrowArrayEntry(p, index), GrowArrayEntry(p, index + 1),
                 static_cast<size_t>(p->cUsedEntries - index - 1) * sizeof(HVALUE));
    // fixedValuesSetHere is left alone, so removing the last value leaves an empty list that still
    // hides the ancestors' values.
    --p->cUsedEntries;
    _ReleaseValue(&hValue, "StructureElementRemoveFixedValue");
    return StructureElementDidChange(hElement, STRUCTURE_ELEMENT_CHANGE_FIXED_VALUES);
}

RC StructureElementQueryFixedValuesInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited)
{
    return ElementPropertyQueryInherited(hElement, kFixedValues, pbInherited);
}

RC StructureElementSetFixedValuesInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited)
{
    if (hElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The stored flag has the opposite sense of bInherited. Mapping it to exactly TRUE or FALSE
    // lets any nonzero argument compare correctly with the field.
    BOOL bSetHere = bInherited ? FALSE : TRUE;
    // Unlike the bounds, the list announces only a real change of the flag.
    if (hElement->fixedValuesSetHere == bSetHere)
        return RC_SUCCESS;
    return ElementPropertySetInherited(hElement, kFixedValues, bInherited);
}

// ---- Value types ------------------------------------------------------------------------------

RC StructureElementQueryValueType(HSTRUCTUREELEMENT hElement, VALUE_TYPE *pType)
{
    if (hElement == nullptr || pType == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pType = VALUE_TYPE_NONE;
    // Element kinds without a case keep VALUE_TYPE_NONE and still report success, so callers must
    // look at the type and not only at the return code.
    switch (hElement->kind.type) {
    case ELEMENT_BINARY:
        *pType = VALUE_TYPE_BINARY;
        break;
    case ELEMENT_STRING:
        *pType = VALUE_TYPE_STRING;
        break;
    case ELEMENT_OFFSET:
        *pType = VALUE_TYPE_UNSIGNED;
        break;
    case ELEMENT_NUMBER: {
        NUMBER_TYPE numberType = NUMBER_TYPE_NONE;
        SIGNED_TYPE sign = SIGNED_TYPE_NONE;
        RC rc;
        // Both the number type and the sign are asked of the element. Float takes precedence over
        // the sign, so a signed float number yields VALUE_TYPE_FLOAT.
        if ((rc = StructureElementNumberQueryType(hElement, &numberType)) != RC_SUCCESS ||
            (rc = StructureElementNumberQuerySigned(hElement, &sign)) != RC_SUCCESS)
            return TRACE_RC(rc);
        *pType = numberType == NUMBER_FLOAT ? VALUE_TYPE_FLOAT
                                            : (sign == SIGNED_TYPE_SIGNED ? VALUE_TYPE_SIGNED : VALUE_TYPE_UNSIGNED);
        break;
    }
    default:
        break;
    }
    return RC_SUCCESS;
}

// Works from the bare type, without an element. It is not told the number type and so never
// returns VALUE_TYPE_FLOAT; a signed float number comes out as VALUE_TYPE_SIGNED here.
VALUE_TYPE ValueTypeFromStructureElementType(ELEMENT_TYPE type, SIGNED_TYPE signedType)
{
    switch (type) {
    case ELEMENT_BINARY:
        return VALUE_TYPE_BINARY;
    case ELEMENT_NUMBER:
        return signedType == SIGNED_TYPE_SIGNED ? VALUE_TYPE_SIGNED : VALUE_TYPE_UNSIGNED;
    case ELEMENT_STRING:
        return VALUE_TYPE_STRING;
    case ELEMENT_OFFSET:
        return VALUE_TYPE_UNSIGNED;
    default:
        return VALUE_TYPE_NONE;
    }
}

// ---- Hooks of the element core ------------------------------------------------------------------

void ElementValuesRelease(HSTRUCTUREELEMENT hElement)
{
    _ReleaseValue(&hElement->minValue, "StructureElementDestroy");
    _ReleaseValue(&hElement->maxValue, "StructureElementDestroy");
    for (int i = 0; i < hElement->fixedValues.cUsedEntries; ++i) {
        HVALUE hValue = _OwnFixedValue(hElement, i);
        _ReleaseValue(&hValue, "StructureElementDestroy");
    }
    // The loop cleared only its local copy of each handle, so the slots still hold handles of
    // destroyed values. Zeroing the count keeps them from being used again.
    hElement->fixedValues.cUsedEntries = 0;
    GrowArrayClear(&hElement->fixedValues, FALSE);
    HRESULTMODIFIER hModifier = static_cast<HRESULTMODIFIER>(hElement->resultModifier);
    hElement->resultModifier = nullptr;
    if (hModifier != nullptr && ResultModifierDestroy(hModifier) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("ResultModifier", "StructureElementDestroy");
}

// Copies only what hSource sets itself; an inherited bound stays unset in the copy, which then
// inherits from its own surroundings. Values are duplicated because each element destroys its own.
// An error returns at once and leaves hCopy partly filled.
RC ElementValuesCopy(HSTRUCTUREELEMENT hCopy, HSTRUCTUREELEMENT hSource)
{
    RC rc = RC_SUCCESS;
    HVALUE hValue = nullptr;
    if (hSource->minValueSetHere) {
        // No cleanup is needed when the setter fails, since it has already taken over and
        // destroyed hValue.
        if ((rc = _CopyOrNull(hSource->minValue, &hValue)) != RC_SUCCESS ||
            (rc = StructureElementSetMinValue(hCopy, hValue)) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    if (hSource->maxValueSetHere) {
        if ((rc = _CopyOrNull(hSource->maxValue, &hValue)) != RC_SUCCESS ||
            (rc = StructureElementSetMaxValue(hCopy, hValue)) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    for (int i = 0; i < hSource->fixedValues.cUsedEntries; ++i) {
        if ((rc = _CopyOrNull(_OwnFixedValue(hSource, i), &hValue)) != RC_SUCCESS ||
            (rc = StructureElementAddFixedValue(hCopy, hValue)) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    return RC_SUCCESS;
}

// Turns inherited bounds into own ones, so that later changes further up no longer reach this
// element. Bounds already set here are kept.
RC ElementValuesUncouple(HSTRUCTUREELEMENT hElement)
{
    HSTRUCTUREELEMENT hParent = hElement->parent;
    if (hParent == nullptr)
        return RC_SUCCESS;
    RC rc;
    HVALUE hInherited = nullptr;
    HVALUE hValue = nullptr;
    if (!hElement->minValueSetHere) {
        // Asking the parent gives the bound in effect there, even if it comes from higher up. If
        // there is none, null is stored and the element is fixed to having no minimum.
        StructureElementQueryMinValue(hParent, &hInherited);
        if ((rc = _CopyOrNull(hInherited, &hValue)) != RC_SUCCESS ||
            (rc = StructureElementSetMinValue(hElement, hValue)) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    if (!hElement->maxValueSetHere) {
        StructureElementQueryMaxValue(hParent, &hInherited);
        if ((rc = _CopyOrNull(hInherited, &hValue)) != RC_SUCCESS ||
            (rc = StructureElementSetMaxValue(hElement, hValue)) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    return RC_SUCCESS;
}

// Compares minimum, maximum and fixed values in that order, returning the first difference or 0.
// Only what hA sets itself is considered, so the result is not symmetric.
int ElementValuesCompare(HSTRUCTUREELEMENT hA, HSTRUCTUREELEMENT hB)
{
    int c;
    if ((c = _CompareBound(hA, hB, &_StructureElement::minValue, &_StructureElement::minValueSetHere)) != 0)
        return c;
    if ((c = _CompareBound(hA, hB, &_StructureElement::maxValue, &_StructureElement::maxValueSetHere)) != 0)
        return c;
    // What a sets here counts, also an emptied list; b answers what it has
    // in effect.
    if (hA->fixedValuesSetHere) {
        HSTRUCTUREELEMENT hHolder = _FixedValuesHolder(hB);
        int countB = hHolder != nullptr ? hHolder->fixedValues.cUsedEntries : 0;
        // Lists of unequal length are told apart by count alone: 3 against 5 gives -2. Past this
        // point both counts are equal, and hHolder can be null only when the loop runs zero times.
        if (hA->fixedValues.cUsedEntries != countB)
            return hA->fixedValues.cUsedEntries - countB;
        for (int i = 0; i < countB; ++i) {
            // Values are matched by position, so the same values in another order count as
            // different.
            if ((c = CompareFixedValues(_OwnFixedValue(hA, i), _OwnFixedValue(hHolder, i))) != 0)
                return c;
        }
    }
    return 0;
}
