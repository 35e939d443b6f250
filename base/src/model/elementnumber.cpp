// Number elements: kind data, inheritance, setters, masks, the kind's
// operations and its read.
#include "elementnumber.h"
#include "byteview.h"
#include "elementkinds_int.h"
#include "elementproperty_int.h"
#include "lengthdata_int.h"
#include "mappingruntime.h"
#include "mask.h"
#include "rc.h"
#include "structure.h"
#include "structureelement_int.h"
#include "trace.h"
#include "value.h"
#include "value_int.h"

#include <cstring>

namespace {

// Keeps a number element's type, display, sign, byte order, length and masks, and reads its value
// from the run's bytes. A property is either set on the element, marked by its set-here flag, or
// found further up the parent chain; sign and byte order can also come from the structure's
// defaults. A read first gathers the effective settings into a form, then settles the bit length,
// fetches the bytes and converts them. Edits go through setters that announce the change, whereas
// the copy and convert operations write the data directly. Masks are counted references in a
// growable array and follow the element's length.
NUMBER_DATA *_Number(HSTRUCTUREELEMENT h)
{
    return (h != nullptr && h->kind.type == ELEMENT_NUMBER) ? &h->kind.number : nullptr;
}

NUMBER_TYPE _EffectiveType(HSTRUCTUREELEMENT h)
{
    return ElementNearestOwnValue(h, _Number, &NUMBER_DATA::numberType, &NUMBER_DATA::numberTypeSetHere,
                                  NUMBER_TYPE_NONE);
}

NUMBER_DISPLAY_TYPE _EffectiveDisplay(HSTRUCTUREELEMENT h)
{
    return ElementNearestOwnValue(h, _Number, &NUMBER_DATA::display, &NUMBER_DATA::displaySetHere,
                                  NUMBER_DISPLAY_NONE);
}

// A sign set here as 0 hands over to the structure's default.
constexpr ElementStructureDefault<NUMBER_DATA, SIGNED_TYPE> kSignedDefault = {
    _Number, &NUMBER_DATA::sign, &NUMBER_DATA::signSetHere, true, StructureQueryDefaultSigned, SIGNED_TYPE_NONE,
    SIGNED_TYPE_UNSIGNED};
constexpr ElementStructureDefault<NUMBER_DATA, ENDIAN_TYPE> kEndianDefault = {
    _Number, &NUMBER_DATA::endian, &NUMBER_DATA::endianSetHere, false, StructureQueryDefaultEndianess,
    ENDIAN_TYPE_UNDEFINED, ENDIAN_TYPE_BIG};

// With bSkipOwn the element's own setting is passed over, which answers what it would have if it
// set nothing itself.
SIGNED_TYPE _EffectiveSigned(HSTRUCTUREELEMENT h, bool bSkipOwn = false)
{
    return ElementStructureDefaultValue(h, kSignedDefault, bSkipOwn);
}

ENDIAN_TYPE _EffectiveEndian(HSTRUCTUREELEMENT h, bool bSkipOwn = false)
{
    return ElementStructureDefaultValue(h, kEndianDefault, bSkipOwn);
}

// The array stores handles, so the entry pointer is the address of a handle and must be
// dereferenced before the release.
RC _DestroyMaskEntry(void *pEntry)
{
    return MaskDestroyCallback(*static_cast<HMASK *>(pEntry));
}

// An entry size of 0 marks an array that was not set up yet, so calling this again keeps the masks
// already stored. Code that adds entries calls it first.
void _SetUpMasks(NUMBER_DATA *d)
{
    if (d->masks.ctEntrySize == 0)
        GrowArrayInit(&d->masks, sizeof(HMASK), GROWARRAY_DEFAULT_INCREMENT, _DestroyMaskEntry);
}

// The index is not checked here; callers keep it within 0 and cUsedEntries - 1.
HMASK _OwnMask(const NUMBER_DATA *d, int index)
{
    return *static_cast<HMASK *>(GrowArrayEntry(&d->masks, index));
}

// Masks are inherited as a whole set: the nearest element with at least one mask supplies them
// all, and sets from different levels are not merged. Null means that no element in the chain has
// masks.
HSTRUCTUREELEMENT _MaskHolder(HSTRUCTUREELEMENT h)
{
    return ElementFindInChain(h, _Number, [](const NUMBER_DATA &d) { return d.masks.cUsedEntries > 0; });
}

// The clamp of a plain number length by unit and number type.
INT64 _ClampLength(INT64 length, LENGTH_UNIT unit, NUMBER_TYPE type)
{
    bool bBits = unit == LENGTH_UNIT_BITS;
    // A float of 10 bits becomes 32 and one of 33 bits becomes 64; in bytes, 3 becomes 4 and 5
    // becomes 8.
    if (type == NUMBER_FLOAT) {
        // A float is a single or a double, whatever was asked for.
        if (bBits)
            return length <= 32 ? 32 : 64;
        return length <= 4 ? 4 : 8;
    }
    // Any other type keeps a length within 1 to 64 bits or 1 to 8 bytes: 0 and negative lengths
    // become 1, 12 bytes become 8.
    if (length <= 0)
        return 1;
    INT64 maximum = bBits ? 64 : 8;
    return length > maximum ? maximum : length;
}

// Gives the own masks the element's length in bits (no expression).
RC _UpdateMaskBits(NUMBER_DATA *d)
{
    // An expression's length is known only during a read, so the masks keep the width they have.
    if (d->length.expression != nullptr)
        return RC_SUCCESS;
    INT64 bits = ElementLengthBits(d->length.length, d->length.unit);
    for (int i = 0; i < d->masks.cUsedEntries; ++i) {
        // The bit count can be as large as LLONG_MAX after saturation, so it is capped before it
        // is narrowed to int.
        RC rc = MaskSetSignificantBits(_OwnMask(d, i), bits > 0x7fffffff ? 0x7fffffff : static_cast<int>(bits));
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    return RC_SUCCESS;
}

// ---- Kind operations -------------------------------------------------------------------

RC _DataDescInitNumber(ELEMENT_KIND_DATA *pData, HSTRUCTUREELEMENT hElement, BOOL bNew)
{
    NUMBER_DATA *d = &pData->number;
    _SetUpMasks(d);
    // A new element gets real settings of its own through the public setters. These find the data
    // through _Number, so the element must already be marked as a number when this runs.
    if (bNew) {
        RC rc;
        // The type comes first because the length setter clamps by the stored type; 1 byte is
        // valid for an integer but would be widened to 4 for a float.
        if ((rc = StructureElementNumberSetType(hElement, NUMBER_INTEGER)) != RC_SUCCESS ||
            (rc = StructureElementNumberSetDisplay(hElement, NUMBER_DISPLAY_DECIMAL)) != RC_SUCCESS ||
            (rc = StructureElementNumberSetLength(hElement, 1, nullptr, LENGTH_UNIT_BYTES)) != RC_SUCCESS)
            return TRACE_RC(rc);
        return RC_SUCCESS;
    }
    // An element that is not new starts with every set-here flag off, so each property is
    // inherited until something sets it. The length of 1 byte is just a filler while its flag is
    // off.
    d->sign = SIGNED_TYPE_NONE;
    d->signSetHere = FALSE;
    d->length.length = 1;
    d->length.unit = LENGTH_UNIT_BYTES;
    d->length.setHere = FALSE;
    d->endian = ENDIAN_TYPE_UNDEFINED;
    d->endianSetHere = FALSE;
    d->display = NUMBER_DISPLAY_NONE;
    d->displaySetHere = FALSE;
    d->numberType = NUMBER_TYPE_NONE;
    d->numberTypeSetHere = FALSE;
    return RC_SUCCESS;
}

// A mask that fails to release is traced and does not stop the cleanup, so the length data is
// still released and the caller sees success.
RC _DataDescCleanNumber(ELEMENT_KIND_DATA *pData)
{
    NUMBER_DATA *d = &pData->number;
    if (GrowArrayClear(&d->masks, TRUE) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("Mask", "DataDescCleanNumber");
    LengthDataClean(&d->length);
    return RC_SUCCESS;
}

// Copies the stored values together with their set-here flags, without change announcements, so
// the copy inherits exactly where the source does. Inherited values are not resolved into it.
RC _DataDescCopyNumber(ELEMENT_KIND_DATA *pDest, const ELEMENT_KIND_DATA *pSource)
{
    NUMBER_DATA *d = &pDest->number;
    const NUMBER_DATA *s = &pSource->number;
    d->sign = s->sign;
    d->signSetHere = s->signSetHere;
    d->endian = s->endian;
    d->endianSetHere = s->endianSetHere;
    d->display = s->display;
    d->displaySetHere = s->displaySetHere;
    d->numberType = s->numberType;
    d->numberTypeSetHere = s->numberTypeSetHere;
    LengthDataClean(&d->length);
    RC rc = CopyLengthData(&d->length, &s->length, nullptr);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    _SetUpMasks(d);
    for (int i = 0; i < s->masks.cUsedEntries; ++i) {
        HMASK hCopy = nullptr;
        // The copy gets masks of its own, unlike StructureElementNumberAddMask, which shares the
        // caller's mask by reference. A later change to the source's mask should therefore not
        // show up in the copy.
        if ((rc = MaskCreateCopy(&hCopy, _OwnMask(s, i))) != RC_SUCCESS)
            return TRACE_RC(rc);
        // The array does not hold the new mask yet, so if it cannot grow the mask has to be
        // destroyed here or it would leak.
        if (GrowArrayEnsure(&d->masks, d->masks.cUsedEntries + 1) != RC_SUCCESS) {
            MaskDestroy(hCopy);
            return TRACE_RC(RC_OUT_OF_MEMORY);
        }
        *static_cast<HMASK *>(GrowArrayEntry(&d->masks, d->masks.cUsedEntries++)) = hCopy;
    }
    return RC_SUCCESS;
}

// What a sets here against what b has in effect: a derived element that
// equals its parent there loses nothing when it is left out of a file.
int _DataDescCompareWithParentNumber(const ELEMENT_KIND_DATA *pA, const ELEMENT_KIND_DATA *, HSTRUCTUREELEMENT hB)
{
    // The second kind data is left unnamed because it holds just what b sets itself; the effective
    // values need b's chain, which is reached through hB. A property that a does not set is
    // skipped, and the first difference found decides the result.
    const NUMBER_DATA *a = &pA->number;
    if (a->signSetHere && a->sign != SIGNED_TYPE_NONE && a->sign != _EffectiveSigned(hB))
        return static_cast<int>(a->sign) - static_cast<int>(_EffectiveSigned(hB));
    if (a->length.setHere) {
        const LENGTH_DATA *pLengthB = &NonSetLengthData;
        StructureElementQueryLengthData(hB, &pLengthB, TRUE);
        int c = CompareLengthData(&a->length, pLengthB);
        if (c != 0)
            return c;
    }
    if (a->endianSetHere && a->endian != ENDIAN_TYPE_UNDEFINED && a->endian != _EffectiveEndian(hB))
        return static_cast<int>(a->endian) - static_cast<int>(_EffectiveEndian(hB));
    if (a->displaySetHere && a->display != NUMBER_DISPLAY_NONE && a->display != _EffectiveDisplay(hB))
        return static_cast<int>(a->display) - static_cast<int>(_EffectiveDisplay(hB));
    if (a->numberTypeSetHere && a->numberType != NUMBER_TYPE_NONE) {
        // 0 reads as an integer.
        int typeB = _EffectiveType(hB) == NUMBER_FLOAT ? NUMBER_FLOAT : NUMBER_INTEGER;
        if (static_cast<int>(a->numberType) != typeB)
            return static_cast<int>(a->numberType) - typeB;
    }
    if (a->masks.cUsedEntries > 0) {
        HSTRUCTUREELEMENT hHolder = _MaskHolder(hB);
        int countB = hHolder != nullptr ? hHolder->kind.number.masks.cUsedEntries : 0;
        // Different counts settle the comparison at once. Equal counts are compared position by
        // position, so the same masks in another order count as a difference.
        if (a->masks.cUsedEntries != countB)
            return a->masks.cUsedEntries - countB;
        for (int i = 0; i < countB; ++i) {
            int c = CompareMasks(_OwnMask(a, i), _OwnMask(&hHolder->kind.number, i));
            if (c != 0)
                return c;
        }
    }
    return 0;
}

// Limits a length taken over from another kind to what a number can hold in bytes: 0 becomes 1, 5
// stays 5 and 20 becomes 8.
INT64 _ClampBytes(INT64 length)
{
    return length <= 0 ? 1 : (length > 8 ? 8 : length);
}

// Turns the data of another kind into number data in place. The previous data is kept in a local
// so that settings a number shares with the old kind can be carried over; what is not carried over
// stays as DataDescConvertBegin left it.
RC _DataDescConvertNumber(ELEMENT_KIND_DATA *pData)
{
    ELEMENT_KIND_DATA old;
    BOOL bDone = FALSE;
    RC rc = DataDescConvertBegin(pData, ELEMENT_NUMBER, &old, &bDone);
    if (rc != RC_SUCCESS || bDone)
        return rc;
    NUMBER_DATA *d = &pData->number;
    const LENGTH_DATA *pOldLength = DataDescLengthPrefix(&old);
    switch (old.type) {
    case ELEMENT_OFFSET:
    case ELEMENT_STRUCTURE_REF:
        // The byte order is taken over only when it was set on the element itself, so an inherited
        // one goes on being inherited.
        if (old.offset.endianSetHere) {
            d->endian = old.offset.endian;
            d->endianSetHere = TRUE;
        }
        d->display = old.offset.display;
        d->displaySetHere = old.offset.displaySetHere;
        // Offsets and structure references carry a length as well, so they go on to the step
        // shared with binaries and strings.
        [[fallthrough]];
    case ELEMENT_BINARY:
    case ELEMENT_STRING:
        // An inherited length is left alone. One that was set here is clamped, so a 20-byte string
        // becomes an 8-byte number.
        if (pOldLength != nullptr && pOldLength->setHere) {
            d->length.length = _ClampBytes(pOldLength->length);
            d->length.unit = LENGTH_UNIT_BYTES;
            d->length.setHere = TRUE;
        }
        break;
    default:
        break;
    }
    d->type = ELEMENT_NUMBER;
    return RC_SUCCESS;
}

} // namespace

// Resolves everything a read needs in one go, so the inheritance chain is not walked again for
// each repetition of the element. The view stays null, and a caller that has one fills it in
// afterwards. The form is out of date as soon as the grammar changes.
RC ElementNumberQueryReadForm(HSTRUCTUREELEMENT hElement, NUMBER_READ_FORM *pForm)
{
    *pForm = NUMBER_READ_FORM{};
    pForm->unit = LENGTH_UNIT_BYTES;
    pForm->endian = ENDIAN_TYPE_BIG;
    RC rc;
    if ((rc = StructureElementNumberQueryType(hElement, &pForm->type)) != RC_SUCCESS ||
        (rc = StructureElementNumberQueryLength(hElement, &pForm->length, nullptr, &pForm->hLengthEvaluator,
                                                &pForm->unit)) != RC_SUCCESS ||
        (rc = StructureElementNumberQueryEndianess(hElement, &pForm->endian)) != RC_SUCCESS ||
        (rc = StructureElementNumberQuerySigned(hElement, &pForm->sign)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // Valid for a plain length; where there is an evaluator, the read replaces this number with
    // the computed one.
    pForm->bits = ElementLengthBits(pForm->length, pForm->unit);
    return RC_SUCCESS;
}

// Asks for a new form at each call, which suits single reads; repeated reads of one element should
// keep a form and call ElementNumberReadWithForm.
RC ElementNumberRead(MAPPING_RUNTIME_DATA *pRuntime, HSTRUCTUREELEMENT hElement, FILEPOS start, FILEPOS available,
                     VALUE_NUMBER *pNumber, bool *pbHave, INT64 *pcBits, BOOL *pbStop)
{
    *pbHave = false;
    NUMBER_READ_FORM form;
    RC rc = ElementNumberQueryReadForm(hElement, &form);
    if (rc != RC_SUCCESS)
        return rc;
    return ElementNumberReadWithForm(pRuntime, hElement, &form, start, available, pNumber, pbHave, pcBits, pbStop);
}

// A return of RC_SUCCESS does not mean that a number was read: a skipped or stopped read returns
// the log call's code with *pbHave false. Callers must check both before they use *pNumber.
RC ElementNumberReadWithForm(MAPPING_RUNTIME_DATA *pRuntime, HSTRUCTUREELEMENT hElement, const NUMBER_READ_FORM *pForm,
                             FILEPOS start, FILEPOS available, VALUE_NUMBER *pNumber, bool *pbHave, INT64 *pcBits,
                             BOOL *pbStop)
{
    *pbHave = false;
    const NUMBER_TYPE type = pForm->type;
    INT64 length = pForm->length;
    HEXPRESSIONEVALUATOR hEvaluator = pForm->hLengthEvaluator;
    const LENGTH_UNIT unit = pForm->unit;
    RC rc;
    INT64 bits = pForm->bits;
    // The expression is evaluated again at each read because its result belongs to the current
    // run; the shared form itself is not changed.
    if (hEvaluator != nullptr) {
        if ((rc = ElementEvaluateLength(pRuntime, hEvaluator, &length)) != RC_SUCCESS)
            return TRACE_RC(rc);
        bits = ElementLengthBits(length, unit);
    }
    // The name only for a message: looking it up costs more than the read.
    auto pszName = [hElement] { return ElementMessageName(hElement); };
    // The element does not fit, so reading stops and *pcBits tells how many bits it wanted. For
    // example, 32 bits with 24 available ends here.
    if (bits > available) {
        *pcBits = bits;
        *pbStop = TRUE;
        return ElementLogMessage(pRuntime, LOG_MESSAGE_HIGHLIGHT, start, LENGTH_UNIT_BITS, "NUM", 1, SEVERITY_WARNING,
                                 "Failed to read number element '%s' - has length '%ld' but only '%ld' bits are "
                                 "available",
                                 pszName(), static_cast<long>(bits), static_cast<long>(available));
    }
    // A zero length produces no value and does not stop the read. *pcBits and *pbStop are not
    // written on this path, so the caller must have given them values beforehand.
    if (bits == 0)
        return ElementLogMessage(pRuntime, 0, start, LENGTH_UNIT_BITS, "NUM", 1, SEVERITY_WARNING,
                                 "Skipped number element '%s' - has length 0", pszName());
    // The unsigned comparison catches negative lengths too: -1 byte is -8 bits, which as UINT64 is
    // far above 64. A computed 10 bytes gives 80 bits, is logged as 10 and is then read as 64
    // bits.
    if (static_cast<UINT64>(bits) > 64) {
        if (unit == LENGTH_UNIT_BITS)
            rc = ElementLogMessage(pRuntime, 0, start, LENGTH_UNIT_BITS, "NUM", 1, SEVERITY_WARNING,
                                   "Reduced number element '%s' size to 64 bits - has '%lld'", pszName(), bits);
        else
            rc = ElementLogMessage(pRuntime, 0, start, LENGTH_UNIT_BITS, "NUM", 1, SEVERITY_WARNING,
                                   "Reduced number element '%s' size to 8 bytes - has '%lld'", pszName(), bits / 8);
        if (rc != RC_SUCCESS)
            return rc;
        bits = 64;
        // A negative computed length passes the first test; its 64 bits must
        // still fit.
        if (bits > available) {
            *pcBits = bits;
            *pbStop = TRUE;
            return ElementLogMessage(pRuntime, LOG_MESSAGE_HIGHLIGHT, start, LENGTH_UNIT_BITS, "NUM", 1,
                                     SEVERITY_WARNING,
                                     "Failed to read number element '%s' - has length '%ld' but only '%ld' bits "
                                     "are available",
                                     pszName(), static_cast<long>(bits), static_cast<long>(available));
        }
    }
    ENDIAN_TYPE order = ENDIAN_TYPE_BIG;
    // Up to 8 bits fit in one byte, where byte order has no meaning, so the lookup of the dynamic
    // order is avoided.
    if (bits > 8) {
        order = pForm->endian;
        // The form keeps the dynamic setting unresolved, so each read picks up the order that the
        // run has at that moment.
        if (order == ENDIAN_TYPE_DYNAMIC && (rc = MappingRuntimeDataQueryDynamicEndianness(pRuntime, &order)) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    const SIGNED_TYPE sign = pForm->sign;
    HBYTEVIEW hView = pForm->hView;
    // A view noted in the form spares the query; otherwise the run is asked for its own.
    if (hView == nullptr && (rc = MappingRuntimeDataQueryByteView(pRuntime, &hView)) != RC_SUCCESS)
        return TRACE_RC(rc);
    const BYTE *pBytes = nullptr;
    UINT64 cBytes = 0;
    if (start % 8 == 0 && bits % 8 == 0) {
        // Whole bytes at a byte boundary are their own right-aligned form.
        cBytes = static_cast<UINT64>(bits) / 8;
        // This range counts in bytes: start 16 with 32 bits gives offset 2 and 4 bytes.
        BYTEARRAYRANGE range = {static_cast<UINT64>(start) / 8, cBytes};
        if ((rc = ByteViewAccess(hView, &range, &pBytes)) != RC_SUCCESS)
            return TRACE_RC(rc);
    } else {
        // This range counts in bits, unlike the one above. A 12-bit number starting at bit 4 is
        // asked for as offset 4, length 12, and comes back moved to the right end of its bytes,
        // with the byte count in cBytes.
        BYTEARRAYRANGE range = {static_cast<UINT64>(start), static_cast<UINT64>(bits)};
        if ((rc = ByteViewAccessBits(hView, &range, BYTE_ALIGNMENT_RIGHT, &pBytes, &cBytes)) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    // The exact bit count goes along with the bytes because a right-aligned number may not fill
    // them: 12 bits take up 2 bytes. The conversion comes directly after the access, before the
    // view is used again and the pointer could become stale.
    if ((rc = ValueNumberFromDataInt(pNumber, pBytes, static_cast<size_t>(cBytes), type == NUMBER_FLOAT, order, sign,
                                     static_cast<unsigned int>(bits))) != RC_SUCCESS)
        return TRACE_RC(rc);
    *pbHave = true;
    *pcBits = bits;
    *pbStop = FALSE;
    return RC_SUCCESS;
}

namespace {

// Wraps the plain read for callers that need a Value. When no number was read, the code is passed
// on and *phValue stays untouched, so a Value is built only for a real result.
RC _StructureElementReadValueNumber(MAPPING_RUNTIME_DATA *pRuntime, HSTRUCTUREELEMENT hElement, FILEPOS start,
                                    FILEPOS available, HVALUE *phValue, INT64 *pcBits, BOOL *pbStop)
{
    VALUE_NUMBER number;
    bool bHave = false;
    RC rc = ElementNumberRead(pRuntime, hElement, start, available, &number, &bHave, pcBits, pbStop);
    if (rc != RC_SUCCESS || !bHave)
        return rc;
    HVALUE hValue = nullptr;
    if ((rc = ValueNumberMakeInt(&number, &hValue)) != RC_SUCCESS)
        return TRACE_RC(rc);
    *phValue = hValue;
    return RC_SUCCESS;
}

} // namespace

// The operations above have internal linkage, so this table is how the element core reaches them.
const DataDescCallbacks DataDescCallbacksNumber = {ELEMENT_NUMBER,
                                                   _DataDescInitNumber,
                                                   _DataDescCleanNumber,
                                                   _DataDescCopyNumber,
                                                   _DataDescCompareWithParentNumber,
                                                   _DataDescConvertNumber,
                                                   _StructureElementReadValueNumber,
                                                   nullptr};

// ---- Own-or-inherited properties ------------------------------------------------------

namespace {

NUMBER_TYPE _InheritedType(HSTRUCTUREELEMENT h) { return _EffectiveType(h->parent); }
NUMBER_DISPLAY_TYPE _InheritedDisplay(HSTRUCTUREELEMENT h) { return _EffectiveDisplay(h->parent); }
// The null check comes first so that a missing element gives the none value without a search for a
// structure default.
SIGNED_TYPE _Signed(HSTRUCTUREELEMENT h) { return h != nullptr ? _EffectiveSigned(h) : SIGNED_TYPE_NONE; }
// Starts at the element and skips its own value instead of starting at the parent, so an element
// without a parent still reaches its structure's default.
SIGNED_TYPE _InheritedSigned(HSTRUCTUREELEMENT h) { return _EffectiveSigned(h, true); }
ENDIAN_TYPE _Endian(HSTRUCTUREELEMENT h) { return h != nullptr ? _EffectiveEndian(h) : ENDIAN_TYPE_UNDEFINED; }
ENDIAN_TYPE _InheritedEndian(HSTRUCTUREELEMENT h) { return _EffectiveEndian(h, true); }

// A number made by the grammar reader or as a derived copy starts with
// nothing stored: its first value is part of making it, not an edit.  Type
// and display inherit only from a parent element; signedness and byte
// order end in the structure's defaults, so they inherit without one.
constexpr ElementProperty<NUMBER_DATA, NUMBER_TYPE> kType = {
    _Number, &NUMBER_DATA::numberType, &NUMBER_DATA::numberTypeSetHere, _EffectiveType, _InheritedType,
    StructureElementNumberSetType, STRUCTURE_ELEMENT_CHANGE_NUMBER_TYPE, STRUCTURE_ELEMENT_CHANGE_NUMBER_TYPE_INHERITED,
    OwnValueRule::kFirstValueSilent, InheritedRule::kAnnounceWhenEffectiveChanges, true};
constexpr ElementProperty<NUMBER_DATA, NUMBER_DISPLAY_TYPE> kDisplay = {
    _Number, &NUMBER_DATA::display, &NUMBER_DATA::displaySetHere, _EffectiveDisplay, _InheritedDisplay,
    StructureElementNumberSetDisplay, STRUCTURE_ELEMENT_CHANGE_DISPLAY, STRUCTURE_ELEMENT_CHANGE_DISPLAY_INHERITED,
    OwnValueRule::kFirstValueSilent, InheritedRule::kAnnounceWhenEffectiveChanges, true};
constexpr ElementProperty<NUMBER_DATA, SIGNED_TYPE> kSigned = {
    _Number, &NUMBER_DATA::sign, &NUMBER_DATA::signSetHere, _Signed, _InheritedSigned,
    StructureElementNumberSetSigned, STRUCTURE_ELEMENT_CHANGE_SIGNED, STRUCTURE_ELEMENT_CHANGE_SIGNED_INHERITED,
    OwnValueRule::kFirstValueSilent, InheritedRule::kAnnounceWhenEffectiveChanges, false};
// Byte order is the one property of the four that uses a different inherited rule, so its switch
// back to inheriting is not announced in the same way as the others.
constexpr ElementProperty<NUMBER_DATA, ENDIAN_TYPE> kEndian = {
    _Number, &NUMBER_DATA::endian, &NUMBER_DATA::endianSetHere, _Endian, _InheritedEndian,
    StructureElementNumberSetEndianess, STRUCTURE_ELEMENT_CHANGE_ENDIAN, STRUCTURE_ELEMENT_CHANGE_ENDIAN_INHERITED,
    OwnValueRule::kFirstValueSilent, InheritedRule::kBracketed, false};

} // namespace

// Gives the effective value, whether it is set here or inherited; the matching Inherited query
// tells the two cases apart.
RC StructureElementNumberQueryType(HSTRUCTUREELEMENT hElement, NUMBER_TYPE *pType)
{
    return ElementPropertyQuery(hElement, kType, pType);
}

RC StructureElementNumberQueryDisplay(HSTRUCTUREELEMENT hElement, NUMBER_DISPLAY_TYPE *pDisplay)
{
    return ElementPropertyQuery(hElement, kDisplay, pDisplay);
}

RC StructureElementNumberQuerySigned(HSTRUCTUREELEMENT hElement, SIGNED_TYPE *pSigned)
{
    return ElementPropertyQuery(hElement, kSigned, pSigned);
}

RC StructureElementNumberQueryEndianess(HSTRUCTUREELEMENT hElement, ENDIAN_TYPE *pEndian)
{
    return ElementPropertyQuery(hElement, kEndian, pEndian);
}

RC StructureElementNumberQueryTypeInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited)
{
    return ElementPropertyQueryInherited(hElement, kType, pbInherited);
}

RC StructureElementNumberQueryDisplayInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited)
{
    return ElementPropertyQueryInherited(hElement, kDisplay, pbInherited);
}

RC StructureElementNumberQuerySignedInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited)
{
    return ElementPropertyQueryInherited(hElement, kSigned, pbInherited);
}

RC StructureElementNumberQueryEndianessInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited)
{
    return ElementPropertyQueryInherited(hElement, kEndian, pbInherited);
}

RC StructureElementNumberSetDisplay(HSTRUCTUREELEMENT hElement, NUMBER_DISPLAY_TYPE display)
{
    return ElementPropertySet(hElement, kDisplay, display);
}

RC StructureElementNumberSetEndianess(HSTRUCTUREELEMENT hElement, ENDIAN_TYPE endian)
{
    return ElementPropertySet(hElement, kEndian, endian);
}

RC StructureElementNumberSetSigned(HSTRUCTUREELEMENT hElement, SIGNED_TYPE sign)
{
    return ElementPropertySet(hElement, kSigned, sign);
}

// Checks the element itself before calling the shared setter, because the widening for floats
// needs valid number data first.
RC StructureElementNumberSetType(HSTRUCTUREELEMENT hElement, NUMBER_TYPE type)
{
    if (hElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    NUMBER_DATA *d = _Number(hElement);
    if (d == nullptr)
        return TRACE_RC(RC_INVALID_CONTEXT);
    // Setting the same type again returns before the length is looked at, so it neither widens nor
    // announces anything.
    if (d->numberTypeSetHere && d->numberType == type)
        return RC_SUCCESS;
    // A float is at least a single: a shorter length is widened first.
    if (type == NUMBER_FLOAT) {
        INT64 length = 0;
        LENGTH_UNIT unit = LENGTH_UNIT_BYTES;
        StructureElementNumberQueryLength(hElement, &length, nullptr, nullptr, &unit);
        // The effective length counts, so a short inherited one is replaced by a length set here.
        // A length of 2 bytes is 16 bits and becomes 32 bits; 8 bytes are 64 bits and stay.
        if (ElementLengthBits(length, unit) < 32) {
            // The old type is still stored at this point, which does no harm: _ClampLength leaves
            // 32 bits unchanged for integers and floats alike.
            RC rc = StructureElementNumberSetLength(hElement, 32, nullptr, LENGTH_UNIT_BITS);
            if (rc != RC_SUCCESS)
                return TRACE_RC(rc);
        }
    }
    return ElementPropertySet(hElement, kType, type);
}

RC StructureElementNumberSetDisplayInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited)
{
    return ElementPropertySetInherited(hElement, kDisplay, bInherited);
}

RC StructureElementNumberSetSignedInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited)
{
    return ElementPropertySetInherited(hElement, kSigned, bInherited);
}

RC StructureElementNumberSetTypeInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited)
{
    return ElementPropertySetInherited(hElement, kType, bInherited);
}

RC StructureElementNumberSetEndianessInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited)
{
    return ElementPropertySetInherited(hElement, kEndian, bInherited);
}

// ---- Length ------------------------------------------------------------------------------------

RC StructureElementNumberQueryLength(HSTRUCTUREELEMENT hElement, INT64 *pLength, HSTRING *phExpression,
                                     HEXPRESSIONEVALUATOR *phEvaluator, LENGTH_UNIT *pUnit)
{
    // The length, expression text and unit come from one query and the compiled evaluator from
    // another. Callers in this code pass null for outputs they do not need.
    RC rc = StructureElementQueryLength(hElement, pLength, phExpression, pUnit);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return StructureElementQueryLengthExpression(hElement, phEvaluator);
}

RC StructureElementNumberQueryLengthInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited)
{
    return StructureElementQueryLengthInherited(hElement, pbInherited);
}

RC StructureElementNumberSetLength(HSTRUCTUREELEMENT hElement, INT64 length, HSTRING hExpression, LENGTH_UNIT unit)
{
    if (hElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    NUMBER_DATA *d = _Number(hElement);
    if (d == nullptr)
        return TRACE_RC(RC_INVALID_CONTEXT);
    // Only a plain length can be clamped now. The result of an expression is limited to 64 bits
    // later, when the element is read.
    if (hExpression == nullptr)
        length = _ClampLength(length, unit, d->numberType);
    RC rc = StructureElementSetLength(hElement, length, hExpression, unit);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // The masks follow the new length, and this has to come after the setter because it reads the
    // stored length and expression.
    return _UpdateMaskBits(d);
}

RC StructureElementNumberSetLengthUnit(HSTRUCTUREELEMENT hElement, LENGTH_UNIT unit)
{
    return StructureElementSetLengthUnit(hElement, unit);
}

RC StructureElementNumberSetLengthInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited)
{
    return StructureElementSetLengthInherited(hElement, bInherited);
}

// ---- Masks ----------------------------------------------------------------------------------------

RC StructureElementNumberQueryMaskCount(HSTRUCTUREELEMENT hElement, int *pcMasks)
{
    if (pcMasks == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Counts the masks in effect, so an element without masks of its own reports those of its
    // nearest ancestor that has some.
    HSTRUCTUREELEMENT hHolder = _MaskHolder(hElement);
    *pcMasks = hHolder != nullptr ? hHolder->kind.number.masks.cUsedEntries : 0;
    return RC_SUCCESS;
}

RC StructureElementNumberQueryMaskByIndex(HSTRUCTUREELEMENT hElement, int index, HMASK *phMask)
{
    if (phMask == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phMask = nullptr;
    // The index refers to the set in effect, which may belong to an ancestor. No mask set at all
    // gives RC_NOT_FOUND, while a bad index into an existing set gives RC_OUT_OF_RANGE.
    HSTRUCTUREELEMENT hHolder = _MaskHolder(hElement);
    if (hHolder == nullptr)
        return TRACE_RC(RC_NOT_FOUND);
    const NUMBER_DATA *d = &hHolder->kind.number;
    if (index < 0 || index >= d->masks.cUsedEntries)
        return TRACE_RC(RC_OUT_OF_RANGE);
    *phMask = _OwnMask(d, index);
    return RC_SUCCESS;
}

// The element takes a reference of its own, so the caller keeps and later releases the one it
// passed. The first mask added to an element hides the whole set it inherited until then, because
// _MaskHolder stops at the nearest element with masks.
RC StructureElementNumberAddMask(HSTRUCTUREELEMENT hElement, HMASK hMask)
{
    if (hElement == nullptr || hMask == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    NUMBER_DATA *d = _Number(hElement);
    if (d == nullptr)
        return TRACE_RC(RC_INVALID_CONTEXT);
    RC rc = StructureElementWillChange(hElement, STRUCTURE_ELEMENT_CHANGE_MASKS);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    _SetUpMasks(d);
    // Room is made before the reference is taken, so storing the entry further down cannot fail
    // for lack of memory.
    if (GrowArrayEnsure(&d->masks, d->masks.cUsedEntries + 1) != RC_SUCCESS)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    HMASK hReference = nullptr;
    if ((rc = MaskCreateReference(&hReference, hMask)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // Without a plain length the mask starts with a width of 8 bits; otherwise it gets the
    // element's, for example 16 bits for 2 bytes.
    INT64 bits = d->length.expression != nullptr ? 8 : ElementLengthBits(d->length.length, d->length.unit);
    if ((rc = MaskSetSignificantBits(hMask, bits > 0x7fffffff ? 0x7fffffff : static_cast<int>(bits))) != RC_SUCCESS) {
        // The reference is not in the array yet, so nothing else would release it.
        MaskDestroy(hReference);
        return TRACE_RC(rc);
    }
    *static_cast<HMASK *>(GrowArrayEntry(&d->masks, d->masks.cUsedEntries++)) = hReference;
    return StructureElementDidChange(hElement, STRUCTURE_ELEMENT_CHANGE_MASKS);
}

// Works on the element's own masks. An index that came from an inherited set is out of range here,
// and removing the last own mask makes the inherited set effective again.
RC StructureElementNumberRemoveMask(HSTRUCTUREELEMENT hElement, int index)
{
    if (hElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    NUMBER_DATA *d = _Number(hElement);
    if (d == nullptr)
        return TRACE_RC(RC_INVALID_CONTEXT);
    if (index < 0 || index >= d->masks.cUsedEntries)
        return TRACE_RC(RC_OUT_OF_RANGE);
    RC rc = StructureElementWillChange(hElement, STRUCTURE_ELEMENT_CHANGE_MASKS);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    HMASK hMask = _OwnMask(d, index);
    // Done while the array's reference still keeps the handle valid; it is given up further down.
    MaskSetWrapper(hMask, nullptr, nullptr);
    // Closes the gap so that the order of the others is kept. With 4 masks and index 1, 4 - 1 - 1
    // = 2 handles move down one place; for the last mask nothing moves. The ranges overlap, which
    // is why memcpy would not do.
    std::memmove(GrowArrayEntry(&d->masks, index), GrowArrayEntry(&d->masks, index + 1),
                 static_cast<size_t>(d->masks.cUsedEntries - index - 1) * sizeof(HMASK));
    // The count drops before the release, so the array no longer lists the mask when it may be
    // destroyed.
    --d->masks.cUsedEntries;
    if (MaskDestroyCallback(hMask) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("Mask", "StructureElementNumberRemoveMask");
    return StructureElementDidChange(hElement, STRUCTURE_ELEMENT_CHANGE_MASKS);
}

// Covers three edits: no old mask means add, no new mask means remove, and with both the new one
// takes the old one's position in the array.
RC StructureElementNumberReplaceMask(HSTRUCTUREELEMENT hElement, HMASK hOld, HMASK hNew)
{
    if (hOld == nullptr)
        return StructureElementNumberAddMask(hElement, hNew);
    if (hElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    NUMBER_DATA *d = _Number(hElement);
    if (d == nullptr)
        return TRACE_RC(RC_INVALID_CONTEXT);
    int index = -1;
    // Masks are matched by handle and not by content, and just among the element's own; the search
    // ends at the first match.
    for (int i = 0; i < d->masks.cUsedEntries && index < 0; ++i) {
        if (_OwnMask(d, i) == hOld)
            index = i;
    }
    // Removing a mask that is not there counts as done, but a replacement without its old mask has
    // no position to go to and fails.
    if (index < 0)
        return hNew != nullptr ? TRACE_RC(RC_NOT_FOUND) : RC_SUCCESS;
    if (hNew == nullptr)
        return StructureElementNumberRemoveMask(hElement, index);
    RC rc = StructureElementWillChange(hElement, STRUCTURE_ELEMENT_CHANGE_MASKS);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // The new reference is taken before the old one is released. A failure leaves the old mask in
    // place, and replacing a mask with itself does not drop its last reference in between.
    HMASK hReference = nullptr;
    if ((rc = MaskCreateReference(&hReference, hNew)) != RC_SUCCESS)
        return TRACE_RC(rc);
    *static_cast<HMASK *>(GrowArrayEntry(&d->masks, index)) = hReference;
    if (MaskDestroyCallback(hOld) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("Mask", "StructureElementNumberReplaceMask");
    return StructureElementDidChange(hElement, STRUCTURE_ELEMENT_CHANGE_MASKS);
}
