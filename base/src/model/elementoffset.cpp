// Offset elements: kind data, inheritance, setters, candidate lists, the
// kind's operations and the read of the offset's value.  Structure
// references share the data layout; their referenced-structure functions
// are in datadesc.cpp.
#include "elementoffset.h"
#include "elementnumber.h"
#include "byteview.h"
#include "elementkinds_int.h"
#include "elementproperty_int.h"
#include "lengthdata_int.h"
#include "mappingruntime.h"
#include "rc.h"
#include "structure.h"
#include "structure_int.h"
#include "structureelement_int.h"
#include "trace.h"
#include "value.h"
#include "wykstring.h"

#include <cstdint>

namespace {

// Gives null for a null handle and for an element of another kind, so it doubles as the kind test
// in this file. It is also the accessor handed to the chain searches below, which lets them work
// on both kinds that use the offset data.
OFFSET_DATA *_Offset(HSTRUCTUREELEMENT h)
{
    return (h != nullptr && (h->kind.type == ELEMENT_OFFSET || h->kind.type == ELEMENT_STRUCTURE_REF))
               ? &h->kind.offset
               : nullptr;
}

// NUMBER_DISPLAY_NONE is the fallback handed to the search, so a caller that gets it should read
// it as "nothing set" and not as a chosen display.
NUMBER_DISPLAY_TYPE _EffectiveDisplay(HSTRUCTUREELEMENT h)
{
    return ElementNearestOwnValue(h, _Offset, &OFFSET_DATA::display, &OFFSET_DATA::displaySetHere,
                                  NUMBER_DISPLAY_NONE);
}

// The fallback is TRUE, the same value that a fresh offset element gets in _DataDescInitOffset, so
// both must change together.
BOOL _EffectiveFollowNull(HSTRUCTUREELEMENT h)
{
    return ElementNearestOwnValue(h, _Offset, &OFFSET_DATA::followNull, &OFFSET_DATA::followNullSetHere, TRUE);
}

constexpr ElementStructureDefault<OFFSET_DATA, ENDIAN_TYPE> kEndianDefault = {
    _Offset, &OFFSET_DATA::endian, &OFFSET_DATA::endianSetHere, false, StructureQueryDefaultEndianess,
    ENDIAN_TYPE_UNDEFINED, ENDIAN_TYPE_BIG};

// With bSkipOwn the element's own setting is passed over, which yields the value it would have if
// it inherited. _InheritedEndian relies on this.
ENDIAN_TYPE _EffectiveEndian(HSTRUCTUREELEMENT h, bool bSkipOwn = false)
{
    return ElementStructureDefaultValue(h, kEndianDefault, bSkipOwn);
}

// The result is not null: it points either into the data of the element that sets the additional
// offset or to the shared NonSetLengthData. It is a borrowed pointer, so it must not be kept
// across changes to that element.
const LENGTH_DATA *_EffectiveAdditional(HSTRUCTUREELEMENT h)
{
    HSTRUCTUREELEMENT p =
        ElementFindInChain(h, _Offset, [](const OFFSET_DATA &d) { return d.additional.setHere != FALSE; });
    return p != nullptr ? &p->kind.offset.additional : &NonSetLengthData;
}

// A link has no separate "set here" flag; a non-null field is what marks it as set. Storing null
// therefore means "inherit", and an element cannot override an inherited link with "none".
HSTRUCTUREELEMENT _EffectiveLink(HSTRUCTUREELEMENT h, HSTRUCTUREELEMENT OFFSET_DATA::*pField)
{
    HSTRUCTUREELEMENT p = ElementFindInChain(h, _Offset, [&](const OFFSET_DATA &d) { return d.*pField != nullptr; });
    return p != nullptr ? p->kind.offset.*pField : nullptr;
}

// Keeps a literal length within 1 to 8 bytes, what a 64-bit number can hold: 0 and -3 become 1, 5
// stays 5, and 12 becomes 8.
INT64 _ClampOffsetLength(INT64 length)
{
    return length <= 0 ? 1 : (length >= 9 ? 8 : length);
}

// Tells a null handle (RC_INVALID_PARAMETER) from an element of the wrong kind
// (RC_INVALID_CONTEXT). On success *ppData is non-null and points into the element itself, so
// writes through it change the element directly.
RC _CheckOffset(HSTRUCTUREELEMENT h, OFFSET_DATA **ppData)
{
    if (h == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *ppData = _Offset(h);
    if (*ppData == nullptr)
        return TRACE_RC(RC_INVALID_CONTEXT);
    return RC_SUCCESS;
}

// Holds a strong reference to the element in one of the two link fields.
RC _SetLink(HSTRUCTUREELEMENT h, HSTRUCTUREELEMENT hLinked, HSTRUCTUREELEMENT OFFSET_DATA::*pField,
            STRUCTURE_ELEMENT_CHANGE change)
{
    OFFSET_DATA *d = nullptr;
    RC rc = _CheckOffset(h, &d);
    if (rc != RC_SUCCESS)
        return rc;
    // The comparison is with the element's own field and not with the link in effect, so setting
    // the element that is already inherited still stores an own link.
    if (d->*pField == hLinked)
        return RC_SUCCESS;
    if ((rc = StructureElementWillChange(h, change)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // Equal handles were handled above, so the old and the new element differ and releasing the
    // old one first cannot take away the element about to be stored.
    HSTRUCTUREELEMENT hOld = d->*pField;
    if (hOld != nullptr && (rc = StructureElementDestroyStrong(hOld)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // The old reference is gone at this point. Clearing the field before the new reference is made
    // keeps it from pointing to a released element if that step fails.
    d->*pField = nullptr;
    // A null hLinked leaves the field empty, and the element shows the inherited link again.
    if (hLinked != nullptr && (rc = StructureElementCreateReferenceStrong(&(d->*pField), hLinked)) != RC_SUCCESS) {
        d->*pField = nullptr;
        return TRACE_RC(rc);
    }
    return StructureElementDidChange(h, change);
}

// Compares a value remembered before a change of the inherited flag with the one in effect
// afterwards. Number, unit and expression must all match.
bool _SameLength(INT64 numberA, HSTRING hExpressionA, LENGTH_UNIT unitA, const LENGTH_DATA *pB)
{
    return numberA == pB->length && unitA == pB->unit && StringCompare(hExpressionA, pB->expression) == 0;
}

// ---- Kind operations -------------------------------------------------------------------------

RC _DataDescInitOffset(ELEMENT_KIND_DATA *pData, HSTRUCTUREELEMENT hElement, BOOL bNew)
{
    // A new element gets its defaults through the setters, so they count as its own settings. The
    // setters check the kind through hElement, so its type must already be an offset kind when
    // this runs.
    if (bNew) {
        RC rc;
        if ((rc = StructureElementOffsetSetLength(hElement, 1, nullptr, LENGTH_UNIT_BYTES)) != RC_SUCCESS ||
            (rc = StructureElementOffsetSetDisplay(hElement, NUMBER_DISPLAY_HEX)) != RC_SUCCESS ||
            (rc = StructureElementOffsetSetFollowNullReference(hElement, TRUE)) != RC_SUCCESS)
            return TRACE_RC(rc);
        return RC_SUCCESS;
    }
    // An element that is not new gets the same values written straight into the data. The "set
    // here" flags are not touched and nothing is announced, so the values are only stored and do
    // not hide what a parent sets.
    OFFSET_DATA *d = &pData->offset;
    d->length.length = 1;
    d->length.unit = LENGTH_UNIT_BYTES;
    d->display = NUMBER_DISPLAY_HEX;
    d->followNull = TRUE;
    return RC_SUCCESS;
}

// Zero means the same element. The order of different elements follows their addresses, so it
// holds only within one run and should not be saved or shown. The cast to an integer is needed
// because comparing unrelated pointers with < has no defined order.
int _CompareLinks(HSTRUCTUREELEMENT hA, HSTRUCTUREELEMENT hB)
{
    if (hA == hB)
        return 0;
    return reinterpret_cast<uintptr_t>(hA) < reinterpret_cast<uintptr_t>(hB) ? -1 : 1;
}

// What the element a sets here against what b has in effect.
int _DataDescCompareWithParentOffset(const ELEMENT_KIND_DATA *pA, const ELEMENT_KIND_DATA *, HSTRUCTUREELEMENT hB)
{
    const OFFSET_DATA *a = &pA->offset;
    int c;
    if (a->length.setHere) {
        // Starting from NonSetLengthData gives the comparison a valid operand even if the query
        // leaves the pointer alone, as its result is not checked.
        const LENGTH_DATA *pLengthB = &NonSetLengthData;
        StructureElementQueryLengthData(hB, &pLengthB, TRUE);
        if ((c = CompareLengthData(&a->length, pLengthB)) != 0)
            return c;
    }
    // An own byte order of ENDIAN_TYPE_UNDEFINED counts as not set and makes no difference to the
    // parent.
    if (a->endianSetHere && a->endian != ENDIAN_TYPE_UNDEFINED && a->endian != _EffectiveEndian(hB))
        return static_cast<int>(a->endian) - static_cast<int>(_EffectiveEndian(hB));
    if (a->additional.setHere && (c = CompareLengthData(&a->additional, _EffectiveAdditional(hB))) != 0)
        return c;
    // The owner's links count where it has none of its own.
    HSTRUCTUREELEMENT hOwnRelative = a->relativeTo;
    HSTRUCTUREELEMENT hOwnSize = a->sizeElement;
    // The || stops at the first link that differs, so c holds that link's result when it is
    // returned. If the relative-to links match, c is 0 and the size links decide.
    if ((hOwnRelative != nullptr &&
         (c = _CompareLinks(hOwnRelative, _EffectiveLink(hB, &OFFSET_DATA::relativeTo))) != 0) ||
        (hOwnSize != nullptr && (c = _CompareLinks(hOwnSize, _EffectiveLink(hB, &OFFSET_DATA::sizeElement))) != 0))
        return c;
    if (a->displaySetHere && a->display != _EffectiveDisplay(hB))
        return static_cast<int>(a->display) - static_cast<int>(_EffectiveDisplay(hB));
    // The own flag is brought to TRUE or FALSE first, so that another non-zero value does not
    // count as a difference. The result is 1 in both directions: it says "different" but gives no
    // order.
    if (a->followNullSetHere && (a->followNull ? TRUE : FALSE) != _EffectiveFollowNull(hB))
        return 1;
    HSTRUCTURE hStructureB = nullptr;
    StructureElementStructureRefQueryStructure(hB, &hStructureB);
    // A missing reference on either side counts as equal, so only two present structures can
    // differ here.
    if (a->referencedStructure == nullptr || hStructureB == nullptr)
        return 0;
    HSTRING hNameA = nullptr;
    HSTRING hNameB = nullptr;
    // Structures are compared by name, so two separate structures with the same name are equal.
    // The int result cannot carry an error code, so a name that cannot be read is traced and
    // counted as no difference.
    if (StructureQueryName(a->referencedStructure, &hNameA) != RC_SUCCESS ||
        StructureQueryName(hStructureB, &hNameB) != RC_SUCCESS) {
        TRACE_RC(RC_INVALID_PARAMETER);
        return 0;
    }
    return StringCompare(hNameA, hNameB);
}

RC _DataDescConvertOffset(ELEMENT_KIND_DATA *pData)
{
    if (pData->type == ELEMENT_OFFSET)
        return RC_SUCCESS;
    // Both kinds share the data layout, so changing the type is enough: length, links, display and
    // the referenced structure stay as they are.
    if (pData->type == ELEMENT_STRUCTURE_REF) {
        pData->type = ELEMENT_OFFSET;
        return RC_SUCCESS;
    }
    ELEMENT_KIND_DATA old;
    BOOL bDone = FALSE;
    // From here the former contents are read from old, while pData takes the new kind's data. When
    // bDone is set nothing is left to carry over.
    RC rc = DataDescConvertBegin(pData, ELEMENT_OFFSET, &old, &bDone);
    if (rc != RC_SUCCESS || bDone)
        return rc;
    OFFSET_DATA *d = &pData->offset;
    const LENGTH_DATA *pOld = DataDescLengthPrefix(&old);
    // Only what has a counterpart in an offset is carried over. A number brings its display and
    // then, through the fallthrough, its length just as a binary does; other kinds keep the
    // offset's defaults.
    switch (old.type) {
    case ELEMENT_NUMBER:
        d->display = old.number.display;
        d->displaySetHere = old.number.displaySetHere;
        [[fallthrough]];
    case ELEMENT_BINARY:
        // The length goes through the clamp, so a 16 byte binary becomes an 8 byte offset. A
        // length that was not set here is left out, because the setter would mark it as the
        // element's own.
        if (pOld->setHere)
            DataDescOffsetSetLength(pData, pOld->length);
        break;
    case ELEMENT_STRING:
        // The string's number and its flag are copied as they stand, without the clamp. Its
        // expression and unit are not carried over.
        d->length.length = pOld->length;
        d->length.setHere = pOld->setHere;
        break;
    default:
        break;
    }
    d->type = ELEMENT_OFFSET;
    return RC_SUCCESS;
}

} // namespace

// The entries are matched by position, so their order must follow the declaration of
// DataDescCallbacks. The last two operations are left null for this kind.
const DataDescCallbacks DataDescCallbacksOffset = {ELEMENT_OFFSET,
                                                   _DataDescInitOffset,
                                                   DataDescCleanOffset,
                                                   DataDescCopyOffset,
                                                   _DataDescCompareWithParentOffset,
                                                   _DataDescConvertOffset,
                                                   nullptr,
                                                   nullptr};

// Works on bare kind data without an element, so nothing is announced. It marks the length as set
// here and leaves unit and expression untouched, which suits conversions; edits of a live element
// go through StructureElementOffsetSetLength.
void DataDescOffsetSetLength(ELEMENT_KIND_DATA *pData, INT64 length)
{
    pData->offset.length.length = _ClampOffsetLength(length);
    pData->offset.length.setHere = TRUE;
}

// ---- Read ------------------------------------------------------------------------------------------

RC StructureElementReadValueOffset(MAPPING_RUNTIME_DATA *pRuntime, HSTRUCTUREELEMENT hElement, FILEPOS start,
                                   FILEPOS available, HVALUE *phValue, INT64 *pcBits, BOOL *pbStop)
{
    // Start and available count bits, while the length counts bytes. There are three outcomes: an
    // error code, success with *pbStop TRUE and no value, or success with *pbStop FALSE and a
    // value that the caller then owns.
    INT64 length = 0;
    HEXPRESSIONEVALUATOR hEvaluator = nullptr;
    RC rc = StructureElementOffsetQueryLength(hElement, &length, nullptr, &hEvaluator, nullptr);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // A length with variables is evaluated as every other kind's is; its
    // stored number (0) would fail every read.
    if (hEvaluator != nullptr && (rc = ElementEvaluateLength(pRuntime, hEvaluator, &length)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // The division drops a partial byte: with 31 bits left only 3 whole bytes count, so a 4 byte
    // offset stops the read. Running out of data is an ordinary end and not an error, and *phValue
    // and *pcBits stay untouched.
    if (available / 8 < length) {
        *pbStop = TRUE;
        return RC_SUCCESS;
    }
    // Only an expression can bring a length below 1 here.
    if (length <= 0)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // A single byte has no byte order, so the query is skipped and the big endian loop reads it.
    ENDIAN_TYPE order = ENDIAN_TYPE_BIG;
    if (length >= 2) {
        if ((rc = StructureElementOffsetQueryEndianess(hElement, &order)) != RC_SUCCESS)
            return TRACE_RC(rc);
        // A dynamic order is known only while mapping, so the runtime supplies the actual one.
        // Without this step ENDIAN_TYPE_DYNAMIC would fall into the little endian branch below.
        if (order == ENDIAN_TYPE_DYNAMIC && (rc = MappingRuntimeDataQueryDynamicEndianness(pRuntime, &order)) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    *pcBits = length * 8;
    HBYTEVIEW hView = nullptr;
    if ((rc = MappingRuntimeDataQueryByteView(pRuntime, &hView)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // The byte view is addressed in bytes, so a start of 64 bits becomes index 8.
    BYTEARRAYRANGE range = {static_cast<UINT64>(start / 8), static_cast<UINT64>(length)};
    const BYTE *pBytes = nullptr;
    if ((rc = ByteViewAccess(hView, &range, &pBytes)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // More than 8 bytes keep the low 64 bits of the number.
    UINT64 value = 0;
    // The bytes 12 34 (hex) give 0x1234. Each round shifts the earlier bytes up, so with 10 bytes
    // the first two drop out at the top and the last eight remain.
    if (order == ENDIAN_TYPE_BIG) {
        for (INT64 i = 0; i < length; ++i)
            value = (value << 8) | pBytes[i];
    } else {
        // The bytes 12 34 (hex) give 0x3412. The low bytes come first here, so the loop ends after
        // eight; a ninth would shift a 64-bit value by 64, which C++ leaves undefined.
        for (INT64 i = 0; i < length && i < 8; ++i)
            value |= static_cast<UINT64>(pBytes[i]) << (8 * i);
    }
    HVALUE hValue = nullptr;
    if ((rc = ValueCreate(&hValue)) != RC_SUCCESS)
        return TRACE_RC(rc);
    if ((rc = ValueSetNumberUnsigned(hValue, value)) != RC_SUCCESS) {
        // The value still belongs to this function until it is stored in *phValue, so it has to be
        // destroyed on this path.
        ValueDestroy(hValue);
        return TRACE_RC(rc);
    }
    *phValue = hValue;
    *pbStop = FALSE;
    return RC_SUCCESS;
}

// ---- Length -------------------------------------------------------------------------------------------

RC StructureElementOffsetQueryLength(HSTRUCTUREELEMENT hElement, INT64 *pLength, HSTRING *phExpression,
                                     HEXPRESSIONEVALUATOR *phEvaluator, LENGTH_UNIT *pUnit)
{
    // The number, expression and unit come from one query and the evaluator from a second. If the
    // second fails, the first three outputs may already have been written.
    RC rc = StructureElementQueryLength(hElement, pLength, phExpression, pUnit);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return StructureElementQueryLengthExpression(hElement, phEvaluator);
}

RC StructureElementOffsetQueryLengthInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited)
{
    return StructureElementQueryLengthInherited(hElement, pbInherited);
}

RC StructureElementOffsetSetLength(HSTRUCTUREELEMENT hElement, INT64 length, HSTRING hExpression, LENGTH_UNIT unit)
{
    OFFSET_DATA *d = nullptr;
    RC rc = _CheckOffset(hElement, &d);
    if (rc != RC_SUCCESS)
        return rc;
    // The clamp applies only to a literal number, so 12 is stored as 8. With an expression the
    // length is known only at read time, where StructureElementReadValueOffset rejects results
    // below 1.
    if (hExpression == nullptr)
        length = _ClampOffsetLength(length);
    return StructureElementSetLength(hElement, length, hExpression, unit);
}

RC StructureElementOffsetSetLengthInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited)
{
    return StructureElementSetLengthInherited(hElement, bInherited);
}

// ---- Additional offset ------------------------------------------------------------------------------------

RC StructureElementOffsetQueryAdditionalOffset(HSTRUCTUREELEMENT hElement, INT64 *pNumber, HSTRING *phExpression,
                                               LENGTH_UNIT *pUnit)
{
    // Each output is optional. The expression handle is passed out as stored, without taking a
    // reference here, so it is only good while the element that holds it keeps it.
    const LENGTH_DATA *p = _EffectiveAdditional(hElement);
    if (pNumber != nullptr)
        *pNumber = p->length;
    if (phExpression != nullptr)
        *phExpression = p->expression;
    if (pUnit != nullptr)
        *pUnit = p->unit;
    return RC_SUCCESS;
}

RC StructureElementOffsetQueryAdditionalOffsetData(HSTRUCTUREELEMENT hElement, const LENGTH_DATA **ppData,
                                                   BOOL bInherit)
{
    if (ppData == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Without bInherit the element's own data is returned even if it is not set, so the caller has
    // to look at setHere. An element of another kind gets NonSetLengthData and success, not an
    // error.
    OFFSET_DATA *d = _Offset(hElement);
    if (d == nullptr)
        *ppData = &NonSetLengthData;
    else if (!bInherit || d->additional.setHere)
        *ppData = &d->additional;
    else
        *ppData = _EffectiveAdditional(hElement);
    return RC_SUCCESS;
}

RC StructureElementOffsetQueryAdditionalOffsetInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited)
{
    if (hElement == nullptr || pbInherited == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // An element without a parent has nothing to inherit from, so it reports FALSE even if it sets
    // no additional offset. An element of another kind counts as not setting one.
    OFFSET_DATA *d = _Offset(hElement);
    *pbInherited = ((d == nullptr || !d->additional.setHere) && hElement->parent != nullptr) ? TRUE : FALSE;
    return RC_SUCCESS;
}

RC StructureElementOffsetSetAdditionalOffset(HSTRUCTUREELEMENT hElement, INT64 number, HSTRING hExpression,
                                             LENGTH_UNIT unit)
{
    OFFSET_DATA *d = nullptr;
    RC rc = _CheckOffset(hElement, &d);
    if (rc != RC_SUCCESS)
        return rc;
    LENGTH_DATA *p = &d->additional;
    // The call is a no-op only if the element itself already holds the value. With an expression
    // the number is ignored, and without one the stored expression must be null too. A value equal
    // to the inherited one is still stored, as it then becomes the element's own.
    if (p->setHere && p->unit == unit &&
        (hExpression != nullptr ? (p->expression != nullptr && StringCompare(hExpression, p->expression) == 0)
                                : (p->expression == nullptr && p->length == number)))
        return RC_SUCCESS;
    if ((rc = StructureElementWillChange(hElement, STRUCTURE_ELEMENT_CHANGE_ADDITIONAL_OFFSET)) != RC_SUCCESS)
        return TRACE_RC(rc);
    if ((rc = LengthDataAssign(p, number, hExpression, unit, ElementExpressionLogSrc(hElement))) != RC_SUCCESS)
        return TRACE_RC(rc);
    return StructureElementDidChange(hElement, STRUCTURE_ELEMENT_CHANGE_ADDITIONAL_OFFSET);
}

RC StructureElementOffsetSetAdditionalOffsetInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited)
{
    OFFSET_DATA *d = nullptr;
    RC rc = _CheckOffset(hElement, &d);
    if (rc != RC_SUCCESS)
        return rc;
    BOOL bSetHere = bInherited ? FALSE : TRUE;
    if (d->additional.setHere == bSetHere)
        return RC_SUCCESS;
    INT64 number = 0;
    HSTRING hExpression = nullptr;
    LENGTH_UNIT unit = LENGTH_UNIT_BYTES;
    // The value in effect must be read before the flag changes, as it is what the comparison below
    // needs.
    StructureElementOffsetQueryAdditionalOffset(hElement, &number, &hExpression, &unit);
    // An element that stops inheriting with a stored number of 0 adopts the value in effect: an
    // inherited 16 bytes becomes its own 16 bytes. A stored number other than 0 comes back into
    // effect instead.
    if (!bInherited && d->additional.length == 0)
        return StructureElementOffsetSetAdditionalOffset(hElement, number, hExpression, unit);
    // Only the flag changes and the stored value stays, so an element that inherits for a while
    // can return to its former number.
    d->additional.setHere = bSetHere;
    // Listeners hear of the switch only if the result differs. With 4 bytes stored and 4 bytes
    // inherited, the flag flips silently.
    if (_SameLength(number, hExpression, unit, _EffectiveAdditional(hElement)))
        return RC_SUCCESS;
    return ElementAnnounce(hElement, STRUCTURE_ELEMENT_CHANGE_ADDITIONAL_OFFSET_INHERITED);
}

// ---- Display, follow null reference, endianness ------------------------------------------------

namespace {

// Dereferences h, so the element must not be null; its parent may be, and then the search starts
// from a null handle.
NUMBER_DISPLAY_TYPE _InheritedDisplay(HSTRUCTUREELEMENT h) { return _EffectiveDisplay(h->parent); }
ENDIAN_TYPE _Endian(HSTRUCTUREELEMENT h) { return h != nullptr ? _EffectiveEndian(h) : ENDIAN_TYPE_UNDEFINED; }
// Skips the own value instead of starting at the parent, so that an element without a parent still
// reaches the structure's default.
ENDIAN_TYPE _InheritedEndian(HSTRUCTUREELEMENT h) { return _EffectiveEndian(h, true); }

// The display starts unset in an element that is not new, as a number's
// does.  Following a null reference is a flag whose FALSE is a choice, so
// it is never adopted on its own, and its Inherited setter announces the
// value's change (what listeners show is the value).  The byte order ends
// in the structure's default and so inherits without a parent element.
constexpr ElementProperty<OFFSET_DATA, NUMBER_DISPLAY_TYPE> kDisplay = {
    _Offset, &OFFSET_DATA::display, &OFFSET_DATA::displaySetHere, _EffectiveDisplay, _InheritedDisplay,
    StructureElementOffsetSetDisplay, STRUCTURE_ELEMENT_CHANGE_DISPLAY, STRUCTURE_ELEMENT_CHANGE_DISPLAY_INHERITED,
    OwnValueRule::kFirstValueSilent, InheritedRule::kAnnounceWhenEffectiveChanges, true};
constexpr ElementProperty<OFFSET_DATA, BOOL> kFollowNull = {
    _Offset, &OFFSET_DATA::followNull, &OFFSET_DATA::followNullSetHere, _EffectiveFollowNull, nullptr,
    StructureElementOffsetSetFollowNullReference, STRUCTURE_ELEMENT_CHANGE_FOLLOW_NULL_REFERENCE,
    STRUCTURE_ELEMENT_CHANGE_FOLLOW_NULL_REFERENCE, OwnValueRule::kAnnounceUnlessHeld,
    InheritedRule::kKeepStoredAnnounceWhenEffectiveChanges, true};
constexpr ElementProperty<OFFSET_DATA, ENDIAN_TYPE> kEndian = {
    _Offset, &OFFSET_DATA::endian, &OFFSET_DATA::endianSetHere, _Endian, _InheritedEndian,
    StructureElementOffsetSetEndianess, STRUCTURE_ELEMENT_CHANGE_ENDIAN, STRUCTURE_ELEMENT_CHANGE_ENDIAN_INHERITED,
    OwnValueRule::kAnnounceUnlessHeld, InheritedRule::kBracketed, false};

} // namespace

// This accessor and those after it for display, follow null and byte order only choose a
// descriptor. When a change is announced or a value adopted is decided by the rules in kDisplay,
// kFollowNull and kEndian, so behaviour is changed there.
RC StructureElementOffsetQueryDisplay(HSTRUCTUREELEMENT hElement, NUMBER_DISPLAY_TYPE *pDisplay)
{
    return ElementPropertyQuery(hElement, kDisplay, pDisplay);
}

RC StructureElementOffsetQueryDisplayInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited)
{
    return ElementPropertyQueryInherited(hElement, kDisplay, pbInherited);
}

RC StructureElementOffsetSetDisplay(HSTRUCTUREELEMENT hElement, NUMBER_DISPLAY_TYPE display)
{
    return ElementPropertySet(hElement, kDisplay, display);
}

RC StructureElementOffsetSetDisplayInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited)
{
    return ElementPropertySetInherited(hElement, kDisplay, bInherited);
}

RC StructureElementOffsetQueryFollowNullReference(HSTRUCTUREELEMENT hElement, BOOL *pbFollow)
{
    return ElementPropertyQuery(hElement, kFollowNull, pbFollow);
}

RC StructureElementOffsetQueryFollowNullReferenceInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited)
{
    return ElementPropertyQueryInherited(hElement, kFollowNull, pbInherited);
}

RC StructureElementOffsetSetFollowNullReference(HSTRUCTUREELEMENT hElement, BOOL bFollow)
{
    // Reduces the flag to TRUE or FALSE, so that a caller's other non-zero value is not stored as
    // a third state or taken for a change.
    return ElementPropertySet(hElement, kFollowNull, bFollow ? TRUE : FALSE);
}

RC StructureElementOffsetSetFollowNullReferenceInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited)
{
    return ElementPropertySetInherited(hElement, kFollowNull, bInherited);
}

// The result can be ENDIAN_TYPE_DYNAMIC. A caller that decodes bytes must resolve it through the
// mapping runtime, as the read above does.
RC StructureElementOffsetQueryEndianess(HSTRUCTUREELEMENT hElement, ENDIAN_TYPE *pEndian)
{
    return ElementPropertyQuery(hElement, kEndian, pEndian);
}

RC StructureElementOffsetQueryEndianessInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited)
{
    return ElementPropertyQueryInherited(hElement, kEndian, pbInherited);
}

RC StructureElementOffsetSetEndianess(HSTRUCTUREELEMENT hElement, ENDIAN_TYPE endian)
{
    return ElementPropertySet(hElement, kEndian, endian);
}

RC StructureElementOffsetSetEndianessInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited)
{
    return ElementPropertySetInherited(hElement, kEndian, bInherited);
}

// ---- Referenced structure and elements ---------------------------------------------------------------------

RC StructureElementOffsetQueryReferencedStructure(HSTRUCTUREELEMENT hElement, HSTRUCTURE *phStructure)
{
    return StructureElementStructureRefQueryStructure(hElement, phStructure);
}

RC StructureElementOffsetSetReferencedStructure(HSTRUCTUREELEMENT hElement, HSTRUCTURE hStructure)
{
    return StructureElementStructureRefSetStructure(hElement, hStructure);
}

RC StructureElementOffsetQueryReferencedName(HSTRUCTUREELEMENT hElement, HSTRING *phName)
{
    return StructureElementStructureRefQueryName(hElement, phName);
}

RC StructureElementOffsetSetReferencedName(HSTRUCTUREELEMENT hElement, HSTRING hName)
{
    return StructureElementStructureRefSetName(hElement, hName);
}

// Success with a null result means that neither the element nor its chain sets a link. The handle
// is handed out without a new reference, so the caller must not release it.
RC StructureElementOffsetQueryRelativeToElement(HSTRUCTUREELEMENT hElement, HSTRUCTUREELEMENT *phRelativeTo)
{
    if (phRelativeTo == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phRelativeTo = _EffectiveLink(hElement, &OFFSET_DATA::relativeTo);
    return RC_SUCCESS;
}

RC StructureElementOffsetQueryReferencedSizeElement(HSTRUCTUREELEMENT hElement, HSTRUCTUREELEMENT *phSize)
{
    if (phSize == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phSize = _EffectiveLink(hElement, &OFFSET_DATA::sizeElement);
    return RC_SUCCESS;
}

// Passing null removes the element's own link, after which the query reports the inherited one.
RC StructureElementOffsetSetRelativeToElement(HSTRUCTUREELEMENT hElement, HSTRUCTUREELEMENT hRelativeTo)
{
    return _SetLink(hElement, hRelativeTo, &OFFSET_DATA::relativeTo, STRUCTURE_ELEMENT_CHANGE_RELATIVE_TO_ELEMENT);
}

RC StructureElementOffsetSetReferencedSizeElement(HSTRUCTUREELEMENT hElement, HSTRUCTUREELEMENT hSize)
{
    return _SetLink(hElement, hSize, &OFFSET_DATA::sizeElement, STRUCTURE_ELEMENT_CHANGE_REFERENCED_SIZE_ELEMENT);
}

// ---- Candidates -----------------------------------------------------------------------------------------------

namespace {

// Writes at the old count and then raises it: with 3 entries used, the handle goes to index 3 and
// the count becomes 4. The array must have been set up for entries of handle size, and the handles
// are stored without taking references.
RC _Append(GROWARRAY *pArray, HSTRUCTUREELEMENT hElement)
{
    if (GrowArrayEnsure(pArray, pArray->cUsedEntries + 1) != RC_SUCCESS)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    *static_cast<HSTRUCTUREELEMENT *>(GrowArrayEntry(pArray, pArray->cUsedEntries++)) = hElement;
    return RC_SUCCESS;
}

// Appends the element at index and each element before it, nearest first.
RC _AppendBackwards(GROWARRAY *pArray, HSTRUCTURE hStructure, int index)
{
    // An index of 2 appends elements 2, 1 and 0, and a negative index appends nothing. Entries
    // added before a failure stay in the array.
    for (int i = index; i >= 0; --i) {
        HSTRUCTUREELEMENT h = nullptr;
        RC rc = StructureQueryElementByIndex(hStructure, i, &h);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        if ((rc = _Append(pArray, h)) != RC_SUCCESS)
            return rc;
    }
    return RC_SUCCESS;
}

} // namespace

RC StructureElementOffsetQueryPotentialReferencedSizeElements(HSTRUCTUREELEMENT hElement, GROWARRAY *pCandidates)
{
    if (hElement == nullptr || pCandidates == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HSTRUCTURE hStructure = nullptr;
    StructureElementQueryEnclosingStructure(hElement, &hStructure);
    // An element outside a structure has no candidates, which is success with the array unchanged.
    // Entries already in the array are kept, as nothing here clears it.
    if (hStructure == nullptr)
        return RC_SUCCESS;
    int count = 0;
    StructureQueryElementCount(hStructure, &count);
    // Looks at the whole structure, including elements after hElement, but only at its direct
    // elements and not inside nested structures.
    for (int i = 0; i < count; ++i) {
        HSTRUCTUREELEMENT h = nullptr;
        RC rc = StructureQueryElementByIndex(hStructure, i, &h);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        if (h->kind.type != ELEMENT_NUMBER)
            continue;
        // The query results are not checked. The starting values match neither condition below, so
        // a query that leaves them alone keeps the element out of the list.
        NUMBER_TYPE type = NUMBER_TYPE_NONE;
        SIGNED_TYPE sign = SIGNED_TYPE_NONE;
        StructureElementNumberQueryType(h, &type);
        StructureElementNumberQuerySigned(h, &sign);
        if (type == NUMBER_INTEGER && sign == SIGNED_TYPE_UNSIGNED && (rc = _Append(pCandidates, h)) != RC_SUCCESS)
            return rc;
    }
    return RC_SUCCESS;
}

// Lists candidates from the inside out. For element 2 of a structure embedded at index 1 of its
// parent, the order is elements 2, 1, 0 of the inner structure and then 1, 0 of the parent. The
// element itself is thus the first entry.
RC StructureElementOffsetQueryPotentialRelativeToElements(HSTRUCTUREELEMENT hElement, GROWARRAY *pCandidates)
{
    if (hElement == nullptr || pCandidates == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HSTRUCTURE hStructure = nullptr;
    StructureElementQueryEnclosingStructure(hElement, &hStructure);
    if (hStructure == nullptr)
        return RC_SUCCESS;
    int index = 0;
    BOOL bFound = FALSE;
    StructureQueryIndexForElement(hStructure, hElement, &index, &bFound);
    RC rc;
    // If the element is not found by index, its own structure adds nothing, but the enclosing
    // structures are still searched.
    if (bFound && (rc = _AppendBackwards(pCandidates, hStructure, index)) != RC_SUCCESS)
        return rc;
    // The bound ends the walk even if structures enclose each other in a circle. Reaching it is
    // not an error, and the list keeps what was collected.
    for (int level = 0; level < kMaxChainLinks; ++level) {
        HSTRUCTURE hEnclosing = nullptr;
        StructureQueryEnclosing(hStructure, &hEnclosing);
        if (hEnclosing == nullptr)
            break;
        // The index of the element in the enclosing structure that embeds the current one; a
        // negative result ends the walk with what has been found.
        int embedding = StructureEmbeddingIndex(hEnclosing, hStructure);
        if (embedding < 0)
            break;
        BOOL bTopLevel = FALSE;
        StructureQueryIsBaseStructure(hStructure, &bTopLevel);
        // A base structure ends the walk: only the element that embeds it is added, not those
        // before it. In the example above the parent would add element 1 but not element 0.
        if (bTopLevel) {
            HSTRUCTUREELEMENT h = nullptr;
            StructureQueryElementByIndex(hEnclosing, embedding, &h);
            return _Append(pCandidates, h);
        }
        if ((rc = _AppendBackwards(pCandidates, hEnclosing, embedding)) != RC_SUCCESS)
            return rc;
        // Moves one level out, so the next round looks for the structure that encloses this one.
        hStructure = hEnclosing;
    }
    return RC_SUCCESS;
}
