// The element step: one element of the structure being walked, repeated as
// its repeat counts allow, read through its kind, checked, recorded, and
// handed on to further walks for offsets, nested structures and structure
// references.
#include "structuremapper_int.h"

#include <climits>
#include <new>
#include <cstring>

#include "bytearray.h"
#include "elementkinds_int.h"
#include "elementnumber.h"
#include "elementoffset.h"
#include "elementvalues.h"
#include "mask.h"
#include "structure.h"
#include "structureelement.h"
#include "trace.h"
#include "value.h"
#include "value_int.h"
#include "wykstring.h"

// What the step asks of an element on every visit (see MapperResetProfiles).
// Handles are borrowed from the element.
struct ELEMENT_PROFILE {
    HSTRUCTUREELEMENT hElement; // NULL: an empty slot
    UINT64 changeCount;         // the grammar model's when it was asked
    ELEMENT_TYPE type;
    BOOL bMustMatch;
    INT64 repeatMin;
    HEXPRESSIONEVALUATOR hRepeatMin;
    INT64 repeatMax;
    HEXPRESSIONEVALUATOR hRepeatMax;
    // The bounds as a walk uses them, where no expression gives them.
    int32_t boundMin;
    int32_t boundMax;
    HSTRING hName;
    HSCRIPT hScript;
    // Binary, number and string elements.
    HVALUE hMin;
    HVALUE hMax;
    int cFixed;
    // Numbers.
    int cMasks;
    NUMBER_READ_FORM number;
    // Strings.
    STRING_READ_FORM string;
    // Numbers, strings and binary elements without a script: they start
    // no walk of their own.
    bool bStartsNoWalk;
};

namespace {

// Profiles come in blocks that never move, so that a profile's address
// serves as long as the profile holds its element; the index over them
// grows (at most half full) and never drops one while the grammar model
// stands still: every element of the run is asked once, however many the
// grammar has and wherever they lie.
constexpr size_t kProfilesPerBlock = 64;
constexpr size_t kFirstIndexSlots = 256;

struct PROFILE_SLOT {
    HSTRUCTUREELEMENT hElement; // NULL: a free slot
    ELEMENT_PROFILE *pProfile;
};

} // namespace

// The mapper's profiles (made on first use).
struct ELEMENT_PROFILES {
    UINT64 changeCount; // the grammar model's when they were asked
    ELEMENT_PROFILE **apBlocks;
    size_t cBlocks;
    size_t cProfiles; // handed out since they were last emptied
    PROFILE_SLOT *pIndex;
    size_t cIndexSlots; // a power of two, or 0
    UINT64 cAsked;      // profiles asked in runs, ever
};

namespace {

// Empties the profiles; the blocks stay for the next ones.  A profile
// handed out before holds no element any more, so that a place that kept
// its address asks again.
void _EmptyProfiles(ELEMENT_PROFILES *pProfiles)
{
    for (size_t i = 0; i < pProfiles->cProfiles; ++i)
        pProfiles->apBlocks[i / kProfilesPerBlock][i % kProfilesPerBlock].hElement = nullptr;
    pProfiles->cProfiles = 0;
    if (pProfiles->pIndex != nullptr)
        std::memset(static_cast<void *>(pProfiles->pIndex), 0, pProfiles->cIndexSlots * sizeof(PROFILE_SLOT));
}

size_t _HomeSlot(HSTRUCTUREELEMENT hElement, size_t cSlots)
{
    const auto key = reinterpret_cast<uintptr_t>(hElement);
    return static_cast<size_t>(((key >> 4) * 0x9E3779B97F4A7C15ull) >> 32) & (cSlots - 1);
}

// The element's slot in the index: the one that holds it, else the free
// one where it goes.
PROFILE_SLOT *_FindSlot(ELEMENT_PROFILES *pProfiles, HSTRUCTUREELEMENT hElement)
{
    const size_t mask = pProfiles->cIndexSlots - 1;
    for (size_t i = _HomeSlot(hElement, pProfiles->cIndexSlots);; i = (i + 1) & mask) {
        PROFILE_SLOT *pSlot = &pProfiles->pIndex[i];
        if (pSlot->hElement == hElement || pSlot->hElement == nullptr)
            return pSlot;
    }
}

// Makes room for one more profile: a block for it, an index with room for
// it (twice as large as before, the profiles entered again; they stay
// where they are).
RC _RoomForProfile(ELEMENT_PROFILES *pProfiles)
{
    if (pProfiles->cProfiles == pProfiles->cBlocks * kProfilesPerBlock) {
        auto apBlocks = static_cast<ELEMENT_PROFILE **>(
            Realloc(pProfiles->apBlocks, (pProfiles->cBlocks + 1) * sizeof(ELEMENT_PROFILE *)));
        if (apBlocks == nullptr)
            return RC_OUT_OF_MEMORY;
        pProfiles->apBlocks = apBlocks;
        auto pBlock = static_cast<ELEMENT_PROFILE *>(CAlloc(kProfilesPerBlock * sizeof(ELEMENT_PROFILE)));
        if (pBlock == nullptr)
            return RC_OUT_OF_MEMORY;
        apBlocks[pProfiles->cBlocks++] = pBlock;
    }
    if ((pProfiles->cProfiles + 1) * 2 > pProfiles->cIndexSlots) {
        const size_t cSlots = pProfiles->cIndexSlots == 0 ? kFirstIndexSlots : pProfiles->cIndexSlots * 2;
        auto pIndex = static_cast<PROFILE_SLOT *>(CAlloc(cSlots * sizeof(PROFILE_SLOT)));
        if (pIndex == nullptr)
            return RC_OUT_OF_MEMORY;
        Free(pProfiles->pIndex);
        pProfiles->pIndex = pIndex;
        pProfiles->cIndexSlots = cSlots;
        for (size_t i = 0; i < pProfiles->cProfiles; ++i) {
            ELEMENT_PROFILE *p = &pProfiles->apBlocks[i / kProfilesPerBlock][i % kProfilesPerBlock];
            *_FindSlot(pProfiles, p->hElement) = {p->hElement, p};
        }
    }
    return RC_SUCCESS;
}

} // namespace

void MapperResetProfiles(HSTRUCTUREMAPPER hMapper)
{
    if (hMapper->pProfiles != nullptr)
        _EmptyProfiles(hMapper->pProfiles);
}

void MapperFreeProfiles(HSTRUCTUREMAPPER hMapper)
{
    ELEMENT_PROFILES *pProfiles = hMapper->pProfiles;
    if (pProfiles == nullptr)
        return;
    for (size_t i = 0; i < pProfiles->cBlocks; ++i)
        Free(pProfiles->apBlocks[i]);
    Free(pProfiles->apBlocks);
    Free(pProfiles->pIndex);
    Free(pProfiles);
    hMapper->pProfiles = nullptr;
}

UINT64 MapperCountProfilesAsked(HSTRUCTUREMAPPER hMapper)
{
    return hMapper->pProfiles != nullptr ? hMapper->pProfiles->cAsked : 0;
}

namespace {

// Asks the element for its profile (the run's string factory tells the
// type of a string's encoding; reads go through the mapper's view).
RC _AskProfile(HSTRUCTUREMAPPER hMapper, HSTRUCTUREELEMENT hElement, ELEMENT_PROFILE *p)
{
    *p = ELEMENT_PROFILE{};
    RC rc;
    if ((rc = StructureElementQueryType(hElement, &p->type)) != RC_SUCCESS)
        return TRACE_RC(rc);
    p->repeatMin = 1;
    p->repeatMax = 1;
    if ((rc = StructureElementQueryRepeatMin(hElement, &p->repeatMin, nullptr, &p->hRepeatMin)) != RC_SUCCESS ||
        (rc = StructureElementQueryRepeatMax(hElement, &p->repeatMax, nullptr, &p->hRepeatMax)) != RC_SUCCESS ||
        (rc = StructureElementQueryMustMatch(hElement, &p->bMustMatch)) != RC_SUCCESS ||
        (rc = StructureElementQueryName(hElement, &p->hName)) != RC_SUCCESS ||
        (rc = StructureElementQueryScript(hElement, &p->hScript)) != RC_SUCCESS)
        return TRACE_RC(rc);
    MapperEvaluateRepeatBound(nullptr, p->repeatMin, nullptr, false, &p->boundMin);
    MapperEvaluateRepeatBound(nullptr, p->repeatMax, nullptr, true, &p->boundMax);
    if (p->type == ELEMENT_BINARY || p->type == ELEMENT_NUMBER || p->type == ELEMENT_STRING) {
        if ((rc = StructureElementQueryMinValue(hElement, &p->hMin)) != RC_SUCCESS ||
            (rc = StructureElementQueryMaxValue(hElement, &p->hMax)) != RC_SUCCESS ||
            (rc = StructureElementQueryFixedValueCount(hElement, &p->cFixed)) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    if (p->type == ELEMENT_NUMBER) {
        if ((rc = StructureElementNumberQueryMaskCount(hElement, &p->cMasks)) != RC_SUCCESS)
            return TRACE_RC(rc);
        if ((rc = ElementNumberQueryReadForm(hElement, &p->number)) != RC_SUCCESS)
            return rc;
        p->number.hView = hMapper->hView;
    }
    if (p->type == ELEMENT_STRING) {
        if ((rc = ElementStringQueryReadForm(hElement, &p->string)) != RC_SUCCESS)
            return rc;
        ElementStringQueryReadFormType(&p->string, hMapper->hFactory);
        p->string.hView = hMapper->hView;
    }
    p->bStartsNoWalk =
        (p->type == ELEMENT_BINARY || p->type == ELEMENT_NUMBER || p->type == ELEMENT_STRING) && p->hScript == nullptr;
    p->hElement = hElement;
    return RC_SUCCESS;
}

// The element's profile: the one kept for it while a run is under way and
// the grammar model has not changed since it was asked, else asked anew
// (into *pLocal outside a run).
RC _Profile(HSTRUCTUREMAPPER hMapper, HSTRUCTUREELEMENT hElement, ELEMENT_PROFILE *pLocal,
            const ELEMENT_PROFILE **ppProfile)
{
    *ppProfile = pLocal;
    if (hMapper->cRunDepth == 0)
        return _AskProfile(hMapper, hElement, pLocal);
    ELEMENT_PROFILES *pProfiles = hMapper->pProfiles;
    if (pProfiles == nullptr) {
        pProfiles = hMapper->pProfiles = static_cast<ELEMENT_PROFILES *>(CAlloc(sizeof(ELEMENT_PROFILES)));
        if (pProfiles == nullptr)
            return _AskProfile(hMapper, hElement, pLocal);
    }
    // A change of the grammar model outdates them all.
    const UINT64 changeCount = GrammarModelChangeCount();
    if (pProfiles->changeCount != changeCount) {
        _EmptyProfiles(pProfiles);
        pProfiles->changeCount = changeCount;
    }
    if (pProfiles->cIndexSlots != 0) {
        const PROFILE_SLOT *pSlot = _FindSlot(pProfiles, hElement);
        if (pSlot->hElement != nullptr) {
            *ppProfile = pSlot->pProfile;
            return RC_SUCCESS;
        }
    }
    // Without the memory for one more it is asked for this visit alone.
    if (_RoomForProfile(pProfiles) != RC_SUCCESS)
        return _AskProfile(hMapper, hElement, pLocal);
    const size_t i = pProfiles->cProfiles;
    ELEMENT_PROFILE *p = &pProfiles->apBlocks[i / kProfilesPerBlock][i % kProfilesPerBlock];
    ++pProfiles->cAsked;
    RC rc = _AskProfile(hMapper, hElement, p);
    if (rc != RC_SUCCESS) {
        p->hElement = nullptr;
        return rc;
    }
    p->changeCount = changeCount;
    *_FindSlot(pProfiles, hElement) = {hElement, p};
    ++pProfiles->cProfiles;
    *ppProfile = p;
    return RC_SUCCESS;
}

// Repetitions of one element that consume no bits before its minimum is
// met; more means the grammar cannot make progress.
constexpr int kMaxZeroBitRepetitions = 100000;

// The value of one repetition.  Numbers and strings are read without a
// Value and recorded so (the result makes the Value when someone asks for
// it); whatever needs the object itself makes it here, and then that object
// is the one recorded.
struct ValueRef {
    HVALUE h = nullptr;
    bool bNumber = false;
    VALUE_NUMBER number{};
    bool bText = false;
    RESULT_TEXT_VIEW text{};
    ValueRef() = default;
    ValueRef(const ValueRef &) = delete;
    ValueRef &operator=(const ValueRef &) = delete;
    ~ValueRef()
    {
        if (h != nullptr)
            ValueDestroy(h);
    }
    bool Has() const { return h != nullptr || bNumber || bText; }
};

// The Value of the repetition, made now when it was read without one.
RC _Object(ValueRef &v)
{
    if (v.h != nullptr || !v.Has())
        return RC_SUCCESS;
    RC rc;
    if (v.bNumber) {
        if ((rc = ValueNumberMakeInt(&v.number, &v.h)) != RC_SUCCESS)
            return TRACE_RC(rc);
        return RC_SUCCESS;
    }
    if ((rc = ResultTextMakeValue(&v.text, &v.h)) != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// ValueCompare(hOther, <the repetition's value>).
int _Compare(HVALUE hOther, const ValueRef &v)
{
    return v.h != nullptr ? ValueCompare(hOther, v.h) : ValueNumberCompareInt(hOther, &v.number);
}

// The step's view of the element it maps.
struct STEP {
    HSTRUCTUREMAPPER hMapper;
    STRUCTURE_WALK_STATE *st;
    HSTRUCTUREELEMENT hElement;
    const ELEMENT_PROFILE *pProfile;
    ELEMENT_TYPE type;
    HSTRING hName;
    BOOL bMustMatch;
    int msgFlags;
    // Run after each repetition with its value (NULL: none).
    HSCRIPT hScript;
    // Numbers and strings are read without a Value (no element script wants
    // the object).
    bool bCompact;
};

const char *_Name(const STEP &s) { return MapperText(s.hName); }

// The value's text for messages: numbers in the display form.
std::string _ValueText(HVALUE hValue, NUMBER_DISPLAY_TYPE display)
{
    std::string text;
    HSTRING hText = nullptr;
    if (StringCreate(&hText, nullptr) != RC_SUCCESS)
        return text;
    VALUE_TYPE type = VALUE_TYPE_NONE;
    ValueQueryType(hValue, &type);
    if (display == NUMBER_DISPLAY_NONE || (display == NUMBER_DISPLAY_EXPONENT && type != VALUE_TYPE_FLOAT))
        display = NUMBER_DISPLAY_DECIMAL;
    // For a message only: without memory for the text, the message goes
    // without it rather than with an exception.
    try {
        if (ValueQueryStringRepresentation(hValue, hText, display) == RC_SUCCESS)
            text = MapperText(hText);
    } catch (const std::bad_alloc &) {
        text.clear();
    }
    StringDestroy(hText);
    return text;
}

NUMBER_DISPLAY_TYPE _Display(const STEP &s)
{
    NUMBER_DISPLAY_TYPE display = NUMBER_DISPLAY_NONE;
    if (s.type == ELEMENT_NUMBER)
        StructureElementNumberQueryDisplay(s.hElement, &display);
    return display;
}

RC _LogReadValue(const STEP &s, FILEPOS position, HVALUE hValue, NUMBER_DISPLAY_TYPE display)
{
    return MapperLog(s.hMapper, s.st->logFlags, position, SEVERITY_DEBUG, "Read value for element '%s': '%s'",
                     _Name(s), _ValueText(hValue, display).c_str());
}

// Minimum, maximum and fixed values; failing only with must-match.
RC _CheckValue(const STEP &s, FILEPOS position, ValueRef &value, bool *pbFailed)
{
    STRUCTURE_WALK_STATE *st = s.st;
    int flags = s.msgFlags | st->logFlags;
    *pbFailed = false;
    RC rc;
    HVALUE hMin = s.pProfile->hMin, hMax = s.pProfile->hMax;
    const int cFixed = s.pProfile->cFixed;
    if (hMin == nullptr && hMax == nullptr && cFixed == 0)
        return RC_SUCCESS;
    // Numbers compare as they are; a text compares as its Value.
    if (!value.bNumber && (rc = _Object(value)) != RC_SUCCESS)
        return rc;
    if (hMin != nullptr && _Compare(hMin, value) > 0) {
        if (st->bVerbose && (rc = MapperLog(s.hMapper, flags, position, SEVERITY_DEBUG,
                                            "Min value failed for element '%s'", _Name(s))) != RC_SUCCESS)
            return rc;
        if (s.bMustMatch) {
            *pbFailed = true;
            return RC_SUCCESS;
        }
    }
    if (hMax != nullptr && _Compare(hMax, value) < 0) {
        if (st->bVerbose && (rc = MapperLog(s.hMapper, flags, position, SEVERITY_DEBUG,
                                            "Max value failed for element '%s'", _Name(s))) != RC_SUCCESS)
            return rc;
        if (s.bMustMatch) {
            *pbFailed = true;
            return RC_SUCCESS;
        }
    }
    if (cFixed == 0)
        return RC_SUCCESS;
    for (int i = 0; i < cFixed; ++i) {
        HVALUE hFixed = nullptr;
        if ((rc = StructureElementQueryFixedValue(s.hElement, i, &hFixed)) != RC_SUCCESS)
            return TRACE_RC(rc);
        if (_Compare(hFixed, value) == 0)
            return RC_SUCCESS;
    }
    if (st->bVerbose && (rc = _Object(value)) != RC_SUCCESS)
        return rc;
    HVALUE hValue = value.h;
    if (st->bVerbose &&
        (rc = MapperLog(s.hMapper, flags, position, SEVERITY_DEBUG,
                        "No fixed value for element '%s' / value '%s' at position '%ld' found (must match: '%s')",
                        _Name(s), _ValueText(hValue, _Display(s)).c_str(), static_cast<long>(position / 8),
                        s.bMustMatch ? "yes" : "no")) != RC_SUCCESS)
        return rc;
    if (s.bMustMatch)
        *pbFailed = true;
    return RC_SUCCESS;
}

// The structure's length from a number element (the length rule).  Sets
// element failed and abort when the length cannot be used.
RC _LengthRule(const STEP &s, FILEPOS position, ValueRef &value)
{
    STRUCTURE_WALK_STATE *st = s.st;
    const char *pszName = _Name(s);
    bool bDetermined = false;
    INT64 length = 0;
    RC rc;
    if (st->bLengthIsExpression) {
        bool bMatched = false;
        bool bAllValid = true;
        for (size_t i = 0; i < st->variables.size(); ++i) {
            LENGTH_VARIABLE *pVar = &st->variables[i];
            if (pVar->bResolvedElsewhere)
                continue;
            HSTRING hVarName = *static_cast<HSTRING *>(GrowArrayEntry(st->pNames, static_cast<int32_t>(i)));
            if (std::strcmp(MapperText(hVarName), pszName) == 0) {
                // The variable holds the very Value the result records.
                if ((rc = _Object(value)) != RC_SUCCESS)
                    return rc;
                HVALUE hOld = pVar->hValue;
                pVar->hValue = nullptr;
                if ((rc = ValueCreateReference(&pVar->hValue, value.h)) != RC_SUCCESS)
                    return TRACE_RC(rc);
                if (hOld != nullptr)
                    ValueDestroy(hOld);
                pVar->bValid = TRUE;
                bMatched = true;
            }
            if (!pVar->bValid)
                bAllValid = false;
        }
        if (bMatched && bAllValid) {
            GROWARRAY vars = {static_cast<int32_t>(st->variables.size()), static_cast<int32_t>(st->variables.size()),
                              sizeof(LENGTH_VARIABLE), 0, st->variables.data(), nullptr};
            if ((rc = MapperEvaluateSigned(s.hMapper, st->hLengthEvaluator, st->pNames, &vars, &length)) !=
                RC_SUCCESS)
                return rc;
            bDetermined = true;
        }
    } else if (st->pszLengthElementName != nullptr && std::strcmp(st->pszLengthElementName, pszName) == 0) {
        if ((rc = value.h != nullptr ? ValueQueryNumberSigned(value.h, &length)
                                     : ValueNumberQuerySignedInt(&value.number, &length)) != RC_SUCCESS)
            return TRACE_RC(rc);
        bDetermined = true;
    }
    if (!bDetermined)
        return RC_SUCCESS;
    int flags = st->logFlags | LOG_MESSAGE_HIGHLIGHT;
    INT64 sum = 0, bits = 0;
    bool bFits = CheckedAdd(length, st->lengthOffset, &sum) && CheckedMul(sum, 8, &bits);
    if (length < 0) {
        rc = MapperLog(s.hMapper, flags, position, SEVERITY_ERROR,
                       "Structure length using value of element '%s' evaluated to a negative result", pszName);
    } else if (!bFits || bits > st->maximum) {
        rc = MapperLog(s.hMapper, flags, position, SEVERITY_INFO,
                       "Length field with value '%ld' exceeds remaining structure size '%lld'", static_cast<long>(length),
                       static_cast<long long>(st->maximum / 8));
    } else {
        st->lengthValue = length;
        st->structureLength = bits;
        st->bLengthFixed = TRUE;
        st->bLengthKnown = TRUE;
        if (bits > 0)
            return RC_SUCCESS;
        rc = MapperLog(s.hMapper, flags, position, SEVERITY_INFO, "Length field with value '%ld' contains size '%lld'",
                       static_cast<long>(length), static_cast<long long>(st->maximum / 8));
    }
    st->bElementFailed = TRUE;
    st->bAbort = TRUE;
    return rc;
}

// Records the element result (and the byte order a dynamic number was read
// in); *phResult gets it.
RC _Record(const STEP &s, FILEPOS position, FILEPOS bits, const ValueRef &value, HRESULT *phResult)
{
    STRUCTURE_WALK_STATE *st = s.st;
    HRESULTS hResults = s.hMapper->hResults;
    RC rc = value.h != nullptr || !value.Has()
                ? ResultsAddStructureElementAt(hResults, s.hElement, position, bits, st->elementRepeatCount, value.h,
                                               phResult)
            : value.bNumber ? ResultsAddElementNumberAt(hResults, s.hElement, position, bits, st->elementRepeatCount,
                                                        &value.number, phResult)
                            : ResultsAddElementTextAt(hResults, s.hElement, position, bits, st->elementRepeatCount,
                                                      &value.text, phResult);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    if (bits > 8 && (s.type == ELEMENT_NUMBER || s.type == ELEMENT_OFFSET)) {
        ENDIAN_TYPE order = ENDIAN_TYPE_UNDEFINED;
        if (s.type == ELEMENT_NUMBER)
            order = s.pProfile->number.endian;
        else
            rc = StructureElementOffsetQueryEndianess(s.hElement, &order);
        if (rc == RC_SUCCESS && order == ENDIAN_TYPE_DYNAMIC &&
            (rc = StructureMapperQueryDynamicEndianness(s.hMapper, &order)) == RC_SUCCESS)
            rc = ResultSetByteOrder(*phResult, order != ENDIAN_TYPE_BIG ? ENDIAN_TYPE_LITTLE : ENDIAN_TYPE_BIG);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    return RC_SUCCESS;
}

// One mask result per mask of a number with an unsigned value.
RC _Masks(const STEP &s, const ValueRef &value)
{
    const int cMasks = s.pProfile->cMasks;
    if (cMasks == 0)
        return RC_SUCCESS;
    RC rc;
    UINT64 bitsRead = 0;
    int cValidBits = 0;
    if (value.h == nullptr) {
        bitsRead = value.number.bits;
        cValidBits = value.number.cValidBits;
    } else {
        if ((rc = ValueQueryNumberUnsigned(value.h, &bitsRead)) != RC_SUCCESS)
            return TRACE_RC(rc);
        ValueQueryNumberValidBits(value.h, &cValidBits);
    }
    for (int i = 0; i < cMasks; ++i) {
        HMASK hMask = nullptr;
        if ((rc = StructureElementNumberQueryMaskByIndex(s.hElement, i, &hMask)) != RC_SUCCESS)
            return TRACE_RC(rc);
        UINT64 bits = 0;
        MaskQueryValue(hMask, &bits);
        UINT64 masked = bitsRead & bits;
        HVALUE hMaskValue = nullptr;
        int cFixed = 0;
        MaskQueryFixedValueCount(hMask, &cFixed);
        for (int k = 0; k < cFixed && hMaskValue == nullptr; ++k) {
            HVALUE hFixed = nullptr;
            UINT64 fixed = 0;
            if (MaskQueryFixedValueByIndex(hMask, k, &hFixed) == RC_SUCCESS &&
                ValueQueryNumberUnsigned(hFixed, &fixed) == RC_SUCCESS && fixed == masked)
                hMaskValue = hFixed;
        }
        if (hMaskValue != nullptr) {
            rc = ResultsAddStructureElementMask(s.hMapper->hResults, hMask, hMaskValue);
        } else {
            ValueRef v;
            if ((rc = ValueCreate(&v.h)) != RC_SUCCESS || (rc = ValueSetNumberUnsigned(v.h, masked)) != RC_SUCCESS ||
                (cValidBits > 0 && (rc = ValueSetNumberValidBits(v.h, static_cast<unsigned>(cValidBits))) != RC_SUCCESS))
                return TRACE_RC(rc);
            rc = ResultsAddStructureElementMask(s.hMapper->hResults, hMask, v.h);
        }
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    return RC_SUCCESS;
}

// Binary, number and string elements.
RC _ReadPlain(const STEP &s, FILEPOS position, FILEPOS available, ValueRef &value, INT64 *pBits)
{
    STRUCTURE_WALK_STATE *st = s.st;
    RC rc;
    // As StructureElementReadValue, the stop flag is written either way.
    if (s.bCompact && (s.type == ELEMENT_NUMBER || s.type == ELEMENT_STRING))
        st->bElementFailed = FALSE;
    if (s.bCompact && s.type == ELEMENT_NUMBER)
        rc = ElementNumberReadWithForm(MapperRuntime(s.hMapper), s.hElement, &s.pProfile->number, position,
                                       available, &value.number, &value.bNumber, pBits, &st->bElementFailed);
    else if (s.bCompact && s.type == ELEMENT_STRING)
        rc = ElementStringReadWithForm(MapperRuntime(s.hMapper), s.hElement, &s.pProfile->string, position, available,
                                       &value.text, &value.bText, &value.h, pBits, &st->bElementFailed);
    else
        rc = StructureElementReadValue(MapperRuntime(s.hMapper), s.hElement, position, available, &value.h, pBits,
                                       &st->bElementFailed);
    if (rc != RC_SUCCESS) {
        st->bElementFailed = TRUE;
        return TRACE_RC(rc);
    }
    if (st->bElementFailed || !value.Has())
        return RC_SUCCESS;
    if (st->bVerbose &&
        ((rc = _Object(value)) != RC_SUCCESS || (rc = _LogReadValue(s, position, value.h, _Display(s))) != RC_SUCCESS))
        return rc;
    bool bFailed = false;
    if ((rc = _CheckValue(s, position, value, &bFailed)) != RC_SUCCESS)
        return rc;
    if (bFailed) {
        st->bElementFailed = TRUE;
        return RC_SUCCESS;
    }
    if (s.type == ELEMENT_NUMBER && !st->bLengthKnown) {
        if ((rc = _LengthRule(s, position, value)) != RC_SUCCESS)
            return rc;
        if (st->bElementFailed)
            return RC_SUCCESS;
    }
    HRESULT hResult = nullptr;
    if ((rc = _Record(s, position, *pBits, value, &hResult)) != RC_SUCCESS)
        return rc;
    VALUE_TYPE type = VALUE_TYPE_NONE;
    if (value.h != nullptr)
        ValueQueryType(value.h, &type);
    else if (value.bNumber)
        type = value.number.type;
    if (s.type == ELEMENT_NUMBER && type == VALUE_TYPE_UNSIGNED)
        return _Masks(s, value);
    return RC_SUCCESS;
}

RC _LogMissingStructure(const STEP &s, FILEPOS position)
{
    RC rc = MapperLog(s.hMapper, s.st->logFlags, position, SEVERITY_ERROR, "Structure for element '%s' not set!",
                      _Name(s));
    TRACE_HIGH("Structure for element '%s' doesn't exist!", _Name(s));
    return rc;
}

bool _Usable(HSTRUCTURE hStructure)
{
    if (hStructure == nullptr)
        return false;
    BOOL bZombie = FALSE;
    StructureQueryZombie(hStructure, &bZombie);
    return !bZombie;
}

RC _ReadOffset(const STEP &s, FILEPOS position, FILEPOS available, ValueRef &value, INT64 *pBits)
{
    STRUCTURE_WALK_STATE *st = s.st;
    HSTRUCTUREMAPPER hMapper = s.hMapper;
    RC rc = StructureElementReadValue(MapperRuntime(hMapper), s.hElement, position, available, &value.h, pBits,
                                      &st->bElementFailed);
    if (rc != RC_SUCCESS) {
        st->bElementFailed = TRUE;
        return TRACE_RC(rc);
    }
    if (st->bElementFailed || value.h == nullptr)
        return RC_SUCCESS;
    if (st->bVerbose && (rc = _LogReadValue(s, position, value.h, NUMBER_DISPLAY_NONE)) != RC_SUCCESS)
        return rc;
    UINT64 v = 0;
    if ((rc = ValueQueryNumberUnsigned(value.h, &v)) != RC_SUCCESS)
        return TRACE_RC(rc);
    BOOL bFollow = TRUE;
    if ((rc = StructureElementOffsetQueryFollowNullReference(s.hElement, &bFollow)) != RC_SUCCESS)
        return TRACE_RC(rc);
    if (v == 0 && !bFollow) {
        if (st->bVerbose &&
            (rc = MapperLog(hMapper, st->logFlags | LOG_MESSAGE_HIGHLIGHT, position, SEVERITY_DEBUG,
                            "Don't follow NULL reference of offset element named '%s'", _Name(s))) != RC_SUCCESS)
            return rc;
        st->bAbort = FALSE;
        return RC_SUCCESS;
    }
    UINT64 cbArray = 0;
    if ((rc = ByteArrayQueryLength(hMapper->hArray, &cbArray)) != RC_SUCCESS)
        return TRACE_RC(rc);
    INT64 base = 0;
    HSTRUCTUREELEMENT hRelative = nullptr;
    if ((rc = StructureElementOffsetQueryRelativeToElement(s.hElement, &hRelative)) != RC_SUCCESS)
        return TRACE_RC(rc);
    if (hRelative == s.hElement) {
        base = st->start / 8 + st->consumed / 8 + st->iterationConsumed / 8;
    } else if (hRelative != nullptr) {
        HRESULT hBase = nullptr;
        if ((rc = ResultsQueryResultByElement(hMapper->hResults, hRelative, &hBase)) != RC_SUCCESS)
            return TRACE_RC(rc);
        base = hBase != nullptr ? ResultStartOf(hBase) / 8 : 0;
    }
    INT64 additional = 0;
    const LENGTH_DATA *pAdditional = nullptr;
    if ((rc = StructureElementOffsetQueryAdditionalOffsetData(s.hElement, &pAdditional, TRUE)) != RC_SUCCESS)
        return TRACE_RC(rc);
    if (pAdditional != nullptr && pAdditional->evaluator != nullptr) {
        if ((rc = MapperEvaluateSigned(hMapper, pAdditional->evaluator, nullptr, nullptr, &additional)) != RC_SUCCESS)
            return rc;
    } else if (pAdditional != nullptr) {
        additional = pAdditional->length;
    }
    INT64 target = 0;
    bool bValid = v <= static_cast<UINT64>(INT64_MAX) && CheckedAdd(static_cast<INT64>(v), base, &target) &&
                  CheckedAdd(target, additional, &target);
    if (!bValid || target < 0 || static_cast<UINT64>(target) >= cbArray) {
        rc = MapperLog(hMapper, st->logFlags | LOG_MESSAGE_HIGHLIGHT, position, SEVERITY_ERROR,
                       "Offset with value '%lld'/%lld' points behind file size '%lld'", static_cast<long long>(v),
                       static_cast<long long>(bValid ? target : INT64_MAX), static_cast<long long>(cbArray));
        st->bElementFailed = TRUE;
        st->bAbort = TRUE;
        return rc;
    }
    HSTRUCTURE hTarget = nullptr;
    if ((rc = StructureElementOffsetQueryReferencedStructure(s.hElement, &hTarget)) != RC_SUCCESS)
        return TRACE_RC(rc);
    if (!_Usable(hTarget))
        return _LogMissingStructure(s, position);
    HRESULT hResult = nullptr;
    if ((rc = _Record(s, position, *pBits, value, &hResult)) != RC_SUCCESS)
        return rc;
    HSTRUCTUREELEMENT hSize = nullptr;
    if ((rc = StructureElementOffsetQueryReferencedSizeElement(s.hElement, &hSize)) != RC_SUCCESS)
        return TRACE_RC(rc);
    OFFSET_TARGET t = {hTarget, s.hElement, hSize, target, static_cast<INT64>(cbArray) - target};
    if ((rc = st->offsetTargets.push_back(t)) != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC _ReadStructure(const STEP &s, FILEPOS position, FILEPOS available, INT64 *pBits)
{
    STRUCTURE_WALK_STATE *st = s.st;
    HSTRUCTURE hStructure = nullptr;
    RC rc = StructureElementStructureQueryStructure(s.hElement, &hStructure);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    if (!_Usable(hStructure))
        return _LogMissingStructure(s, position);
    BOOL bSuccess = FALSE;
    if ((rc = StructureReadValues(s.hMapper, hStructure, nullptr, FALSE, TRUE, position, available, st->level + 1, pBits,
                                  &bSuccess, &st->bCancel)) != RC_SUCCESS)
        return TRACE_RC(rc);
    if (!bSuccess)
        st->bElementFailed = TRUE;
    return RC_SUCCESS;
}

// Structure references: the floating variants first, then the referenced
// structure after them.
RC _ReadReference(const STEP &s, FILEPOS position, FILEPOS available, INT64 *pBits)
{
    STRUCTURE_WALK_STATE *st = s.st;
    HSTRUCTUREMAPPER hMapper = s.hMapper;
    RC rc;
    HSTRUCTURE hBlock = nullptr;
    if ((rc = StructureQueryBuildingBlock(st->hStructure, &hBlock)) != RC_SUCCESS)
        return TRACE_RC(rc);
    FILEPOS used = 0;
    HSTRUCTURE hCurrent = hBlock;
    // Base chains are free of loops (the model refuses them); the guard only
    // keeps a damaged one from holding the thread.
    for (int guard = 0; hCurrent != nullptr && guard < 100000 && !st->bCancel; ++guard) {
        int cFloating = 0;
        HSTRUCTURE const *pFloating = nullptr;
        if ((rc = StructureQueryFloatingStructures(hCurrent, &cFloating, &pFloating)) != RC_SUCCESS)
            return TRACE_RC(rc);
        bool bMatched = false, bDone = false;
        for (int i = 0; i < cFloating && !st->bCancel; ++i) {
            INT64 consumed = 0;
            BOOL bSuccess = FALSE;
            rc = StructureReadValues(hMapper, pFloating[i], nullptr, FALSE, TRUE, position + used, available - used,
                                     st->level + 1, &consumed, &bSuccess, &st->bCancel);
            if (rc != RC_SUCCESS) {
                // Counts as failing; the base structure's variants are next.
                TRACE_RC(rc);
                break;
            }
            if (!bSuccess)
                continue;
            if (consumed == 0) {
                // Nothing gained: trying again would find the same.
                bDone = true;
                break;
            }
            used += consumed;
            st->iterationConsumed += consumed;
            ++st->matched;
            bMatched = true;
            break;
        }
        if (bDone || st->bCancel)
            break;
        if (bMatched) {
            hCurrent = hBlock;
            continue;
        }
        if ((rc = StructureQueryParent(hCurrent, &hCurrent)) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    if (st->bCancel)
        return RC_SUCCESS;
    HSTRUCTURE hReferenced = nullptr;
    if ((rc = StructureElementStructureRefQueryStructure(s.hElement, &hReferenced)) != RC_SUCCESS)
        return TRACE_RC(rc);
    if (!_Usable(hReferenced))
        return _LogMissingStructure(s, position + used);
    BOOL bSuccess = FALSE;
    if ((rc = StructureReadValues(hMapper, hReferenced, s.hName, FALSE, TRUE, position + used, available - used,
                                  st->level + 1, pBits, &bSuccess, &st->bCancel)) != RC_SUCCESS)
        return TRACE_RC(rc);
    if (!bSuccess)
        st->bElementFailed = TRUE;
    return RC_SUCCESS;
}

// The element's repeat bounds, evaluated on every visit: an expression (a
// flag test, say) may make the element optional or leave it out.  A bound
// that cannot be evaluated fails the element.
RC _ReadRepeatBounds(HSTRUCTUREMAPPER hMapper, STRUCTURE_WALK_STATE *st, const ELEMENT_PROFILE &profile)
{
    RC rc;
    st->elementRepeatMin = profile.boundMin;
    st->elementRepeatMax = profile.boundMax;
    if (profile.hRepeatMin != nullptr &&
        (rc = MapperEvaluateRepeatBound(hMapper, profile.repeatMin, profile.hRepeatMin, false,
                                        &st->elementRepeatMin)) != RC_SUCCESS) {
        st->bElementFailed = TRUE;
        return rc;
    }
    if (profile.hRepeatMax != nullptr &&
        (rc = MapperEvaluateRepeatBound(hMapper, profile.repeatMax, profile.hRepeatMax, true,
                                        &st->elementRepeatMax)) != RC_SUCCESS) {
        st->bElementFailed = TRUE;
        return rc;
    }
    return RC_SUCCESS;
}

// A full iteration skips optional elements; a maximum of none reads
// nothing.  Either way the element is passed over without failing.
bool _PassedOver(const STRUCTURE_WALK_STATE *st)
{
    return (WalkRoomInIteration(st) == 0 && st->elementRepeatMin == 0) || st->elementRepeatMax == 0;
}

// What every repetition of the element needs to know, asked once.
RC _PrepareStep(STEP *s)
{
    STRUCTURE_WALK_STATE *st = s->st;
    s->bMustMatch = s->pProfile->bMustMatch;
    s->hName = s->pProfile->hName;
    // A value that must match is what decides whether the structure is
    // there: its messages stand out.
    s->msgFlags = s->bMustMatch ? LOG_MESSAGE_HIGHLIGHT : 0;
    st->elementBits = 0;
    st->elementRepeatCount = 0;
    s->hScript = s->pProfile->hScript;
    s->bCompact = s->hScript == nullptr && MapperValuesInNodes();
    return RC_SUCCESS;
}

// The bits the next repetition may read: what is left of the element's
// budget, and no more than the room in the range and in the iteration.  A
// room gone negative on one side leaves the bound to the other side; only
// when both are negative does the smaller one stand.
FILEPOS _RoomForRepetition(const STRUCTURE_WALK_STATE *st, FILEPOS budget)
{
    FILEPOS roomRange = st->maximum - st->consumed - st->iterationConsumed;
    FILEPOS roomIteration = WalkRoomInIteration(st);
    FILEPOS limit;
    if (roomRange < 0 && roomIteration >= 0)
        limit = roomIteration;
    else if (roomIteration < 0 && roomRange >= 0)
        limit = roomRange;
    else
        limit = roomRange < roomIteration ? roomRange : roomIteration;
    FILEPOS available = budget - st->elementBits;
    return limit < available ? limit : available;
}

// Reads one repetition through the element's kind; the outcome is in
// *pBits and the walk's element-failed flag.
RC _ReadRepetition(const STEP &s, FILEPOS position, FILEPOS available, ValueRef &value, INT64 *pBits)
{
    STRUCTURE_WALK_STATE *st = s.st;
    RC rc = RC_SUCCESS;
    switch (s.type) {
    case ELEMENT_BINARY:
    case ELEMENT_NUMBER:
    case ELEMENT_STRING:
        rc = _ReadPlain(s, position, available, value, pBits);
        break;
    case ELEMENT_CUSTOM:
    case ELEMENT_GRAMMAR_REF:
    case ELEMENT_SCRIPT:
        rc = StructureElementReadValue(MapperRuntime(s.hMapper), s.hElement, position, available, &value.h, pBits,
                                       &st->bElementFailed);
        break;
    case ELEMENT_OFFSET:
        rc = _ReadOffset(s, position, available, value, pBits);
        break;
    case ELEMENT_STRUCTURE:
        rc = _ReadStructure(s, position, available, pBits);
        break;
    case ELEMENT_STRUCTURE_REF:
        rc = _ReadReference(s, position, available, pBits);
        break;
    default:
        TRACE_FATAL("Invalid structure element: '%d'", static_cast<int>(s.type));
        break;
    }
    if (rc != RC_SUCCESS)
        return rc;
    if (!st->bElementFailed && *pBits < 0) {
        // A read may not move backwards.
        TRACE_HIGH("Element '%s' gave a negative length", _Name(s));
        st->bElementFailed = TRUE;
    }
    return RC_SUCCESS;
}

// Whether the element is read once more.  It stops at a full iteration, at
// its maximum, after one repetition in variable order (each pass there
// matches one element), and once a repetition that consumed nothing has
// met the minimum: more of them would find the same.  Below the minimum,
// repetitions of nothing are allowed only up to a bound, since a grammar
// that asks for a million empty reads cannot make progress.
RC _RepeatsAgain(const STEP &s, FILEPOS position, INT64 bits, int *pcZeroBit, bool *pbAgain)
{
    STRUCTURE_WALK_STATE *st = s.st;
    *pbAgain = false;
    if (WalkRoomInIteration(st) == 0)
        return RC_SUCCESS;
    if (st->elementRepeatMax != -1 && st->elementRepeatCount >= st->elementRepeatMax)
        return RC_SUCCESS;
    if (st->order == ORDER_TYPE_VARIABLE) {
        TRACE_INFO("Order: Variable");
        return RC_SUCCESS;
    }
    if (bits == 0) {
        if (st->elementRepeatCount >= st->elementRepeatMin)
            return RC_SUCCESS;
        if (++*pcZeroBit > kMaxZeroBitRepetitions) {
            st->bElementFailed = TRUE;
            return MapperLog(s.hMapper, st->logFlags | LOG_MESSAGE_HIGHLIGHT, position, SEVERITY_ERROR,
                             "Element '%s' repeated '%d' times without consuming bits - stop here", _Name(s),
                             kMaxZeroBitRepetitions);
        }
    }
    if (MapperIsCancelled(s.hMapper)) {
        st->bCancel = TRUE;
        return RC_SUCCESS;
    }
    *pbAgain = true;
    return RC_SUCCESS;
}

} // namespace

RC ProcessElement(HSTRUCTUREMAPPER hMapper, STRUCTURE_WALK_STATE *st, HSTRUCTUREELEMENT hElement, FILEPOS budget,
                  const ELEMENT_PROFILE **ppKept)
{
    ELEMENT_PROFILE local;
    const ELEMENT_PROFILE *pProfile = ppKept != nullptr ? *ppKept : nullptr;
    RC rc;
    // The kept profile serves as long as its slot holds it, as _Profile's
    // look-up would find it.
    if (pProfile == nullptr || pProfile->hElement != hElement || pProfile->changeCount != GrammarModelChangeCount()) {
        if ((rc = _Profile(hMapper, hElement, &local, &pProfile)) != RC_SUCCESS)
            return rc;
        if (ppKept != nullptr)
            *ppKept = pProfile != &local ? pProfile : nullptr;
    }
    // A nested walk may give the slot to another element: an element that
    // may start one works with a copy.  Numbers, strings and binary
    // elements without a script start none, and read the slot itself.
    ELEMENT_PROFILE profile;
    if (!pProfile->bStartsNoWalk) {
        profile = *pProfile;
        pProfile = &profile;
    }
    STEP s = {hMapper, st, hElement, pProfile, pProfile->type, nullptr, FALSE, 0, nullptr, false};
    if ((rc = _ReadRepeatBounds(hMapper, st, *pProfile)) != RC_SUCCESS)
        return rc;
    if (_PassedOver(st)) {
        st->elementBits = 0;
        st->elementRepeatCount = 0;
        return RC_SUCCESS;
    }
    if ((rc = _PrepareStep(&s)) != RC_SUCCESS)
        return rc;
    int cZeroBit = 0;
    for (bool bAgain = true; bAgain;) {
        FILEPOS position = st->start + st->consumed + st->iterationConsumed;
        ValueRef value;
        INT64 bits = 0;
        if ((rc = _ReadRepetition(s, position, _RoomForRepetition(st, budget), value, &bits)) != RC_SUCCESS) {
            st->bElementFailed = TRUE;
            return TRACE_RC(rc);
        }
        if (st->bElementFailed || st->bCancel) {
            if (st->bVerbose)
                return MapperLog(hMapper, st->logFlags | LOG_MESSAGE_HIGHLIGHT, position, SEVERITY_DEBUG,
                                 "Failed to read element '%s'", _Name(s));
            return RC_SUCCESS;
        }
        st->elementBits += bits;
        st->iterationConsumed += bits;
        ++st->elementRepeatCount;
        ++st->matched;
        // The iteration ran past the range it was given (a nested structure
        // that padded itself, say): this element does not fit after all.
        if (st->consumed + st->iterationConsumed > st->maximum) {
            st->bElementFailed = TRUE;
            if (st->bVerbose)
                return MapperLog(hMapper, st->logFlags | LOG_MESSAGE_HIGHLIGHT, position, SEVERITY_INFO,
                                 "Actual structure length '%ld' exceeds defined length '%ld'",
                                 static_cast<long>((st->consumed + st->iterationConsumed) / 8),
                                 static_cast<long>(st->structureLength / 8));
            return RC_SUCCESS;
        }
        if (s.hScript != nullptr) {
            if ((rc = MapperRunElementScript(hMapper, s.hScript, value.h)) != RC_SUCCESS)
                return rc;
            // The script may have changed the element: the next repetition
            // reads it as it is now.
            const ELEMENT_PROFILE *pNow = nullptr;
            if ((rc = _Profile(hMapper, hElement, &local, &pNow)) != RC_SUCCESS)
                return rc;
            profile = *pNow;
        }
        if ((rc = _RepeatsAgain(s, position, bits, &cZeroBit, &bAgain)) != RC_SUCCESS)
            return rc;
    }
    return RC_SUCCESS;
}
