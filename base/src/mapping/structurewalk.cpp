// The structure walk: how often a structure repeats and how long it is, one
// structure result per iteration, the elements in fixed or variable order,
// padding and alignment, and the structures offset elements point to.
#include "structuremapper_int.h"

#include <climits>
#include <cstring>

#include "bytearray.h"
#include "elementnumber.h"
#include "expressionevaluator.h"
#include "grammarobject_int.h"
#include "scriptservices.h"
#include "structure.h"
#include "structureelement.h"
#include "trace.h"
#include "value.h"
#include "wykstring.h"

namespace {

// (value + offset) * 8 in bits, or INT64_MAX when it does not fit.
INT64 _LengthBits(INT64 value, INT64 offset)
{
    INT64 sum = 0, bits = 0;
    if (!CheckedAdd(value, offset, &sum) || !CheckedMul(sum, 8, &bits))
        return INT64_MAX;
    return bits;
}

// Undoes what the walk set up when the call ends, however it ends.
struct WalkScope {
    HSTRUCTUREMAPPER hMapper;
    STRUCTURE_WALK_STATE *pState;
    ~WalkScope()
    {
        for (size_t i = 0; i < pState->variables.size(); ++i)
            if (pState->variables[i].hValue != nullptr)
                ValueDestroy(pState->variables[i].hValue);
        if (pState->hIterationResult != nullptr)
            ResultDestroy(pState->hIterationResult);
        hMapper->pWalk = pState->pPrevious;
    }
};

void _SetVariable(LENGTH_VARIABLE *pVar, HVALUE hValue)
{
    HVALUE hOld = pVar->hValue;
    pVar->hValue = nullptr;
    if (hValue != nullptr && ValueCreateReference(&pVar->hValue, hValue) != RC_SUCCESS)
        pVar->hValue = nullptr;
    if (hOld != nullptr)
        ValueDestroy(hOld);
    pVar->bValid = pVar->hValue != nullptr ? TRUE : FALSE;
}

bool _IsAttached(HRESULT h) { return (h->packed & RESULT_FLAG_ATTACHED) != 0; }

RC _OpenIteration(HSTRUCTUREMAPPER hMapper, STRUCTURE_WALK_STATE *st, HSTRING hGivenName, BOOL bInline)
{
    HRESULT h = nullptr;
    // An inline iteration sits where the walk stands, also after bits the
    // enclosing structure consumed without recording them.
    RC rc = bInline ? ResultsAddInlineStructureStartAt(hMapper->hResults, st->hStructure, st->start + st->consumed,
                                                       st->iteration, hGivenName, &h)
                    : ResultsAddStructureStart(hMapper->hResults, st->hStructure, st->start + st->consumed,
                                               st->iteration, hGivenName, FALSE, &h);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // Held while open: a script may cut results under the walk's feet.
    if ((rc = ResultCreateReference(&st->hIterationResult, h)) != RC_SUCCESS) {
        st->hIterationResult = nullptr;
        ResultsCut(hMapper->hResults, h);
        return TRACE_RC(rc);
    }
    return RC_SUCCESS;
}

RC _CutIteration(HSTRUCTUREMAPPER hMapper, STRUCTURE_WALK_STATE *st)
{
    HRESULT h = st->hIterationResult;
    if (h == nullptr)
        return RC_SUCCESS;
    st->hIterationResult = nullptr;
    RC rc = _IsAttached(h) ? ResultsCut(hMapper->hResults, h) : RC_SUCCESS;
    ResultDestroy(h);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC _CloseIteration(HSTRUCTUREMAPPER hMapper, STRUCTURE_WALK_STATE *st, FILEPOS endBits)
{
    HRESULT h = st->hIterationResult;
    if (h == nullptr)
        return RC_SUCCESS;
    st->hIterationResult = nullptr;
    RC rc = RC_SUCCESS;
    // Close what a script left open inside, then this iteration, if it is
    // still open.
    bool bOpen = false;
    for (HRESULT p = ResultsQueryInnermostOpen(hMapper->hResults); p != nullptr; p = ResultParentOf(p))
        if (p == h)
            bOpen = true;
    if (bOpen) {
        for (HRESULT p = ResultsQueryInnermostOpen(hMapper->hResults); p != h && rc == RC_SUCCESS;
             p = ResultsQueryInnermostOpen(hMapper->hResults))
            rc = ResultsAddStructureEnd(hMapper->hResults, 0, nullptr);
        if (rc == RC_SUCCESS)
            rc = ResultsAddStructureEnd(hMapper->hResults, endBits, nullptr);
    }
    ResultDestroy(h);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

// Works out the structure's length before the first pass: fixed, from an
// expression over results already mapped, from a previous result, or left
// to the structure's own elements (settled when they are read).  Returns a
// code only for failures of called operations.
RC _PrepareLength(HSTRUCTUREMAPPER hMapper, STRUCTURE_WALK_STATE *st)
{
    INT64 lengthValue = 0;
    HSTRING hText = nullptr;
    HEXPRESSIONEVALUATOR hEvaluator = nullptr;
    LENGTH_UNIT unit = LENGTH_UNIT_BYTES;
    int32_t offset = 0;
    RC rc;
    if ((rc = StructureQueryLength(st->hStructure, &lengthValue, &hText, &hEvaluator, &unit)) != RC_SUCCESS ||
        (rc = StructureQueryLengthOffset(st->hStructure, &offset)) != RC_SUCCESS)
        return TRACE_RC(rc);
    st->lengthOffset = offset;
    st->structureLength = st->maximum;
    st->hLengthText = hText;
    st->pszLengthText = MapperText(hText);
    FILEPOS startBits = st->start;
    if (hEvaluator != nullptr) {
        st->bLengthIsExpression = TRUE;
        st->hLengthEvaluator = hEvaluator;
        st->lengthValue = 0;
        if ((rc = ExpressionEvaluatorQueryVariables(hEvaluator, &st->pNames)) != RC_SUCCESS)
            return TRACE_RC(rc);
        int32_t cNames = st->pNames->cUsedEntries;
        if ((rc = st->variables.reserve(static_cast<size_t>(cNames))) != RC_SUCCESS)
            return TRACE_RC(rc);
        for (int32_t i = 0; i < cNames; ++i)
            st->variables.push_back(LENGTH_VARIABLE{FALSE, FALSE, nullptr});
        bool bPrepared = true;
        bool bAllElsewhere = true;
        for (int32_t i = 0; i < cNames && bPrepared; ++i) {
            HSTRING hName = *static_cast<HSTRING *>(GrowArrayEntry(st->pNames, i));
            const char *pszName = MapperText(hName);
            LENGTH_VARIABLE *pVar = &st->variables[static_cast<size_t>(i)];
            bool bPrev = std::strncmp(pszName, "prev.", 5) == 0;
            if (!bPrev) {
                HSTRUCTUREELEMENT hOwn = nullptr;
                BOOL bFound = FALSE;
                if ((rc = StructureQueryElementByName(st->hStructure, hName, &hOwn, &bFound)) != RC_SUCCESS)
                    return TRACE_RC(rc);
                ELEMENT_TYPE type = ELEMENT_NONE;
                if (bFound && hOwn != nullptr)
                    StructureElementQueryType(hOwn, &type);
                if (type == ELEMENT_NUMBER) {
                    // One of the structure's own numbers: settled when it is read.
                    bAllElsewhere = false;
                    continue;
                }
            }
            pVar->bResolvedElsewhere = TRUE;
            HRESULT hFound = nullptr;
            if ((rc = MapperFindNewestByName(hMapper, bPrev ? pszName + 5 : pszName, &hFound)) != RC_SUCCESS)
                return rc;
            HVALUE hFoundValue = nullptr;
            if (hFound != nullptr && (rc = ResultQueryValueObject(hFound, &hFoundValue)) != RC_SUCCESS)
                return TRACE_RC(rc);
            if (hFoundValue != nullptr) {
                _SetVariable(pVar, hFoundValue);
                continue;
            }
            if ((rc = MapperLog(hMapper, st->logFlags | (bPrev ? 0 : LOG_MESSAGE_HIGHLIGHT), startBits,
                                SEVERITY_ERROR, "Length with name '%s' of structure '%s' not found", pszName,
                                st->pszName)) != RC_SUCCESS)
                return rc;
            bPrepared = false;
        }
        if (!bPrepared) {
            // No element may settle a length that cannot be worked out.
            for (size_t i = 0; i < st->variables.size(); ++i)
                st->variables[i].bResolvedElsewhere = TRUE;
            return RC_SUCCESS;
        }
        if (!bAllElsewhere) {
            st->bLengthFromElements = TRUE;
            return RC_SUCCESS;
        }
        INT64 value = 0;
        GROWARRAY vars = {static_cast<int32_t>(st->variables.size()), static_cast<int32_t>(st->variables.size()),
                          sizeof(LENGTH_VARIABLE), 0, st->variables.data(), nullptr};
        if ((rc = MapperEvaluateSigned(hMapper, hEvaluator, st->pNames, &vars, &value)) != RC_SUCCESS)
            return rc;
        if (value < 0)
            return MapperLog(hMapper, st->logFlags | LOG_MESSAGE_HIGHLIGHT, startBits, SEVERITY_ERROR,
                             "Length of name '%s' evaluated to a negative result", st->pszLengthText);
        st->lengthValue = value;
        st->structureLength = _LengthBits(value, offset);
        st->bLengthKnown = TRUE;
        st->bLengthFixed = TRUE;
        return RC_SUCCESS;
    }
    if (hText != nullptr) {
        const char *pszText = st->pszLengthText;
        if (std::strncmp(pszText, "prev.", 5) == 0) {
            HRESULT hFound = nullptr;
            if ((rc = MapperFindNewestByName(hMapper, pszText + 5, &hFound)) != RC_SUCCESS)
                return rc;
            INT64 value = -1;
            HVALUE hFoundValue = nullptr;
            if (hFound != nullptr && (rc = ResultQueryValueObject(hFound, &hFoundValue)) != RC_SUCCESS)
                return TRACE_RC(rc);
            if (hFoundValue != nullptr && ValueQueryNumberSigned(hFoundValue, &value) == RC_SUCCESS && value >= 0) {
                st->lengthValue = value;
                st->structureLength = _LengthBits(value, offset);
                st->bLengthKnown = TRUE;
                st->bLengthFixed = TRUE;
                return RC_SUCCESS;
            }
            if (hFound != nullptr && value < 0)
                return MapperLog(hMapper, st->logFlags | LOG_MESSAGE_HIGHLIGHT, startBits, SEVERITY_ERROR,
                                 "Length of name '%s' evaluated to a negative result", pszText);
            return MapperLog(hMapper, st->logFlags | LOG_MESSAGE_HIGHLIGHT, startBits, SEVERITY_ERROR,
                             "Length of name '%s' not found in parsed results", pszText);
        }
        st->pszLengthElementName = std::strncmp(pszText, "this.", 5) == 0 ? pszText + 5 : pszText;
        st->bLengthFromElements = TRUE;
        return RC_SUCCESS;
    }
    st->lengthValue = lengthValue;
    st->bLengthKnown = TRUE;
    if (lengthValue != 0) {
        INT64 total = 0;
        if (!CheckedAdd(lengthValue, offset, &total))
            total = INT64_MAX;
        if (total < 0)
            total = 0;
        if (total < st->maximum / 8) {
            st->structureLength = total * 8;
            st->bLengthFixed = TRUE;
        }
    }
    return RC_SUCCESS;
}

// Maps the structures the offsets of this iteration point to.
RC _ProcessOffsetTargets(HSTRUCTUREMAPPER hMapper, STRUCTURE_WALK_STATE *st)
{
    RC rc = RC_SUCCESS;
    for (size_t i = 0; i < st->offsetTargets.size() && rc == RC_SUCCESS; ++i) {
        OFFSET_TARGET t = st->offsetTargets[i];
        HSTRING hElementName = nullptr;
        StructureElementQueryName(t.hElement, &hElementName);
        if (t.hSizeElement != nullptr) {
            HRESULT hSize = nullptr;
            if ((rc = ResultsQueryResultByElement(hMapper->hResults, t.hSizeElement, &hSize)) != RC_SUCCESS)
                break;
            UINT64 size = 0;
            HVALUE hSizeValue = nullptr;
            if (hSize != nullptr && (rc = ResultQueryValueObject(hSize, &hSizeValue)) != RC_SUCCESS)
                break;
            if (hSizeValue != nullptr && ValueQueryNumberUnsigned(hSizeValue, &size) == RC_SUCCESS) {
                t.length = size > static_cast<UINT64>(INT64_MAX / 8) ? INT64_MAX / 8 : static_cast<INT64>(size);
            } else {
                HSTRING hSizeName = nullptr;
                StructureElementQueryName(t.hSizeElement, &hSizeName);
                if ((rc = MapperLogBytes(hMapper, st->logFlags, t.position, SEVERITY_ERROR,
                                         "Size element '%s' of offset element '%s' not found", MapperText(hSizeName),
                                         MapperText(hElementName))) != RC_SUCCESS)
                    break;
            }
        }
        if (st->bVerbose &&
            (rc = MapperLogBytes(hMapper, st->logFlags, t.position, SEVERITY_DEBUG,
                                 "Process structure referenced by offset element '%s'", MapperText(hElementName))) !=
                RC_SUCCESS)
            break;
        UINT64 cbArray = 0;
        if ((rc = ByteArrayQueryLength(hMapper->hArray, &cbArray)) != RC_SUCCESS) {
            TRACE_RC(rc);
            break;
        }
        INT64 end = 0;
        if (!CheckedAdd(t.position, t.length, &end) || end < 0 || static_cast<UINT64>(end) > cbArray ||
            end > INT64_MAX / 8) {
            rc = MapperLogBytes(hMapper, 0, t.position, SEVERITY_WARNING,
                                "Offset '%lld' + Length '%lld' exceed file size '%lld'", static_cast<long long>(t.position),
                                static_cast<long long>(t.length), static_cast<long long>(cbArray));
            continue;
        }
        INT64 consumed = 0;
        BOOL bSuccess = FALSE;
        if ((rc = StructureReadValues(hMapper, t.hStructure, nullptr, FALSE, FALSE, t.position * 8, t.length * 8,
                                      st->level + 1, &consumed, &bSuccess, &st->bCancel)) != RC_SUCCESS) {
            TRACE_RC(rc);
            break;
        }
        if (!bSuccess || st->bCancel)
            break;
    }
    st->offsetTargets.clear();
    return rc;
}

// ---- Before the first pass ---------------------------------------------------------

// How a walk that ends before its first pass comes out.  It consumes
// nothing either way; a walk the mapper must not go on with also cancels
// the walks around it.
enum class EarlyEnd { None, Failed, FailedAndCancelled, Succeeded };

RC _EndBeforeFirstPass(EarlyEnd end, INT64 *pConsumed, BOOL *pbSuccess, BOOL *pbCancel)
{
    *pConsumed = 0;
    *pbSuccess = end == EarlyEnd::Succeeded ? TRUE : FALSE;
    // The caller's cancel flag is left alone unless this walk cancels.
    if (end == EarlyEnd::FailedAndCancelled)
        *pbCancel = TRUE;
    return RC_SUCCESS;
}

// A structure marked for debugging forces its messages out and makes the
// walk say what it does, as the mapper's own debug switch does for all.
RC _TakeMessageFlags(HSTRUCTUREMAPPER hMapper, STRUCTURE_WALK_STATE *st)
{
    BOOL bDebug = FALSE;
    RC rc = StructureQueryDebug(st->hStructure, &bDebug);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    st->logFlags = bDebug ? LOG_MESSAGE_FORCED : 0;
    st->bVerbose = bDebug || hMapper->bDebug ? TRUE : FALSE;
    return RC_SUCCESS;
}

// A grammar whose structures contain themselves would nest without end.
RC _CheckNestingDepth(HSTRUCTUREMAPPER hMapper, const STRUCTURE_WALK_STATE *st, EarlyEnd *pEnd)
{
    if (st->level <= kMaxStructureLevel)
        return RC_SUCCESS;
    RC rc = MapperLog(hMapper, st->logFlags, st->start, SEVERITY_ERROR,
                      "Structure recursion level reached '%d' - stop here", st->level);
    if (rc != RC_SUCCESS)
        return rc;
    *pEnd = EarlyEnd::Failed;
    return RC_SUCCESS;
}

// The structure's name (for messages) and its repeat bounds, evaluated
// once per walk.  An optional structure with no room left is not tried.
RC _ReadRepeatBounds(HSTRUCTUREMAPPER hMapper, STRUCTURE_WALK_STATE *st, EarlyEnd *pEnd)
{
    RC rc;
    if ((rc = StructureQueryName(st->hStructure, &st->hName)) != RC_SUCCESS)
        return TRACE_RC(rc);
    st->pszName = MapperText(st->hName);
    INT64 n = 1;
    HEXPRESSIONEVALUATOR hEvaluator = nullptr;
    if ((rc = StructureQueryRepeatMin(st->hStructure, &n, nullptr, &hEvaluator)) != RC_SUCCESS)
        return TRACE_RC(rc);
    if ((rc = MapperEvaluateRepeatBound(hMapper, n, hEvaluator, false, &st->repeatMin)) != RC_SUCCESS)
        return rc;
    if (st->maximum <= 0 && st->repeatMin == 0) {
        *pEnd = EarlyEnd::Failed;
        return RC_SUCCESS;
    }
    hEvaluator = nullptr;
    n = 1;
    if ((rc = StructureQueryRepeatMax(st->hStructure, &n, nullptr, &hEvaluator)) != RC_SUCCESS)
        return TRACE_RC(rc);
    return MapperEvaluateRepeatBound(hMapper, n, hEvaluator, true, &st->repeatMax);
}

// A structure whose count an earlier element gives repeats exactly that
// often.  Without that element's result the count is unknown, and going on
// would map the rest of the file against a wrong layout: the run stops.
RC _ApplyRepeatCountElement(HSTRUCTUREMAPPER hMapper, STRUCTURE_WALK_STATE *st, EarlyEnd *pEnd)
{
    HSTRUCTUREELEMENT hCountElement = nullptr;
    RC rc = StructureQueryRepeatCountElement(st->hStructure, &hCountElement);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    if (hCountElement == nullptr)
        return RC_SUCCESS;
    HRESULT hCount = nullptr;
    if ((rc = ResultsQueryResultByElement(hMapper->hResults, hCountElement, &hCount)) != RC_SUCCESS)
        return TRACE_RC(rc);
    if (hCount == nullptr) {
        HSTRING hCountName = nullptr;
        StructureElementQueryName(hCountElement, &hCountName);
        if ((rc = MapperLog(hMapper, st->logFlags | LOG_MESSAGE_HIGHLIGHT, st->start, SEVERITY_ERROR,
                            "Repeat count element '%s' of structure '%s' not found", MapperText(hCountName),
                            st->pszName)) != RC_SUCCESS)
            return rc;
        *pEnd = EarlyEnd::FailedAndCancelled;
        return RC_SUCCESS;
    }
    VALUE_TYPE type = VALUE_TYPE_NONE;
    HVALUE hCountValue = nullptr;
    if ((rc = ResultQueryValueObject(hCount, &hCountValue)) != RC_SUCCESS)
        return TRACE_RC(rc);
    if (hCountValue != nullptr)
        ValueQueryType(hCountValue, &type);
    if (type == VALUE_TYPE_UNSIGNED) {
        UINT64 u = 0;
        ValueQueryNumberUnsigned(hCountValue, &u);
        st->repeatCount = u > static_cast<UINT64>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(u);
    } else if (type == VALUE_TYPE_SIGNED) {
        INT64 s = 0;
        ValueQueryNumberSigned(hCountValue, &s);
        st->repeatCount = MapperClampCount(s);
    }
    // The count element says how many there are: the repeat counts of the
    // structure (1 to 1 unless set) must not overrule it.
    if (st->repeatCount >= 0) {
        st->repeatMax = -1;
        if (st->repeatMin > st->repeatCount)
            st->repeatMin = st->repeatCount;
    }
    return RC_SUCCESS;
}

// Element order, element count and length: what each pass works with.
RC _ReadLayout(HSTRUCTUREMAPPER hMapper, STRUCTURE_WALK_STATE *st)
{
    RC rc;
    if ((rc = StructureQueryOrder(st->hStructure, &st->order)) != RC_SUCCESS ||
        (rc = StructureQueryElementCount(st->hStructure, &st->elementCount)) != RC_SUCCESS)
        return TRACE_RC(rc);
    return _PrepareLength(hMapper, st);
}

// A defined length that does not fit into the room is read as "not here":
// the structure consumes nothing, without failing the walk around it.
RC _CheckDefinedLengthFits(HSTRUCTUREMAPPER hMapper, const STRUCTURE_WALK_STATE *st, INT64 definedBits,
                           EarlyEnd *pEnd)
{
    if (definedBits <= st->maximum)
        return RC_SUCCESS;
    RC rc = MapperLog(hMapper, st->logFlags, st->start, SEVERITY_INFO,
                      "Length field of size '%ld' exceeds remaining size '%ld'", static_cast<long>(st->lengthValue),
                      static_cast<long>(st->maximum / 8));
    if (rc != RC_SUCCESS)
        return rc;
    *pEnd = EarlyEnd::Succeeded;
    return RC_SUCCESS;
}

// A structure without elements and without a length: the start structure
// covers the whole range, one fixed at zero length is an empty success, and
// any other has nothing to map by.
RC _SettleEmptyStructure(HSTRUCTUREMAPPER hMapper, STRUCTURE_WALK_STATE *st, BOOL bStartStructure, EarlyEnd *pEnd)
{
    if (st->elementCount != 0 || st->lengthValue != 0 || st->bLengthIsExpression || st->hLengthText != nullptr)
        return RC_SUCCESS;
    if (bStartStructure) {
        st->lengthValue = st->maximum / 8;
        return RC_SUCCESS;
    }
    if (st->bLengthFixed) {
        *pEnd = EarlyEnd::Succeeded;
        return RC_SUCCESS;
    }
    RC rc = MapperLog(hMapper, st->logFlags, st->start, SEVERITY_ERROR,
                      "Structure '%s' is empty and size was not explicitely set", st->pszName);
    if (rc != RC_SUCCESS)
        return rc;
    *pEnd = EarlyEnd::Failed;
    return RC_SUCCESS;
}

RC _ReadAlignment(STRUCTURE_WALK_STATE *st)
{
    RC rc = StructureQueryAlignment(st->hStructure, &st->alignment);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // Padding is counted in bits in 64-bit positions.
    if (st->alignment > static_cast<UINT64>(INT32_MAX))
        st->alignment = INT32_MAX;
    return RC_SUCCESS;
}

// ---- One pass ------------------------------------------------------------------------

// Whether the walk is done before another pass; the reason goes to the
// debug log.  A pass that consumed nothing would be repeated identically,
// so it ends the walk unless a fixed length still asks for more.
RC _CheckStop(HSTRUCTUREMAPPER hMapper, const STRUCTURE_WALK_STATE *st, BOOL bStartStructure,
              FILEPOS previousPassConsumed, bool *pbStop)
{
    const bool bVariable = st->order == ORDER_TYPE_VARIABLE;
    FILEPOS position = st->start + st->consumed;
    RC rc = RC_SUCCESS;
    bool bStop = false;
    if (st->iteration > 0 && previousPassConsumed == 0) {
        if (st->bLengthFixed) {
            if (st->structureLength == 0) {
                bStop = true;
                if (st->bVerbose)
                    rc = MapperLog(hMapper, st->logFlags, position, SEVERITY_DEBUG,
                                   "Stop mapping '%s' - maximum structure size is zero", st->pszName);
            }
        } else {
            bStop = true;
            if (st->bVerbose)
                rc = MapperLog(hMapper, st->logFlags, position, SEVERITY_DEBUG,
                               "Stop mapping '%s' - no more elements mapped in last iteration", st->pszName);
        }
    }
    if (!bStop && st->repeatMax != -1 && st->iteration >= st->repeatMax) {
        bStop = true;
        if (st->bVerbose)
            rc = MapperLog(hMapper, st->logFlags, position, SEVERITY_DEBUG,
                           "Stop mapping '%s' - maximum repeat count '%d' reached", st->pszName, st->repeatMax);
    }
    if (!bStop && st->repeatCount >= 0 && st->iteration >= st->repeatCount) {
        bStop = true;
        if (st->bVerbose)
            rc = MapperLog(hMapper, st->logFlags, position, SEVERITY_DEBUG,
                           "Stop mapping '%s' - repeat count '%d' reached", st->pszName, st->repeatCount);
    }
    if (!bStop && st->consumed >= st->maximum) {
        bStop = true;
        // The start structure running out of file is worth seeing also
        // without debugging.
        if (st->bVerbose)
            rc = MapperLog(hMapper,
                           bStartStructure ? st->logFlags | LOG_MESSAGE_FORCED | LOG_MESSAGE_HIGHLIGHT : st->logFlags,
                           position, SEVERITY_DEBUG, "Stop mapping '%s' - remaining size '%lld' consumed", st->pszName,
                           static_cast<long long>(st->maximum / 8));
    }
    if (!bStop && st->structureLength == 0) {
        bStop = true;
        if (st->bVerbose)
            rc = MapperLog(hMapper, st->logFlags, position, SEVERITY_DEBUG,
                           "Stop mapping '%s' - maximum structure size is zero", st->pszName);
    }
    if (!bStop && bVariable) {
        if (st->matched == 0) {
            bStop = true;
            TRACE_INFO("Order: Variable");
            if (st->bVerbose)
                rc = MapperLog(hMapper, st->logFlags, position, SEVERITY_DEBUG,
                               "Stop mapping '%s' - no more element matched", st->pszName);
        } else if (st->consumed == st->structureLength) {
            bStop = true;
            TRACE_INFO("Order: Variable");
            if (st->bVerbose)
                rc = MapperLog(hMapper, st->logFlags, position, SEVERITY_DEBUG,
                               "Stop mapping '%s' - maximum length of structure '%lld' reached", st->pszName,
                               static_cast<long long>(st->structureLength / 8));
        }
    }
    *pbStop = bStop;
    return rc;
}

// Closes the iteration of the last pass, padded up to the length it was
// meant to have.  In variable order all passes fill one iteration, so it
// stays open until the walk stops.  *pbOverrun is set when the padding of a
// fixed-length iteration would run past the room: that is the last one.
RC _ClosePaddedIteration(HSTRUCTUREMAPPER hMapper, STRUCTURE_WALK_STATE *st, BOOL bStartStructure, bool bStop,
                         INT64 definedBits, bool *pbOverrun)
{
    *pbOverrun = false;
    if (st->hIterationResult == nullptr)
        return RC_SUCCESS;
    FILEPOS padding = 0;
    if (bStop && definedBits > st->consumed + st->alignmentPadding) {
        padding = definedBits - st->consumed;
    } else if (bStartStructure) {
        padding = st->maximum - st->consumed;
    } else if (st->bLengthFixed && st->structureLength > 0) {
        padding = st->structureLength - st->iterationConsumed;
        INT64 end = 0;
        if (!CheckedAdd(st->consumed + st->alignmentPadding, padding, &end) || end > st->maximum) {
            padding = st->maximum - st->consumed;
            *pbOverrun = true;
        }
    }
    if (padding < 0)
        padding = 0;
    if (st->order == ORDER_TYPE_VARIABLE && !bStop && !*pbOverrun)
        return RC_SUCCESS;
    // An iteration that got nothing at all is no iteration: none of the
    // walk's bits, or none of its own and no results (the pass after the
    // last one that found something).  Bits its elements consumed without
    // results of their own (script elements) keep it, or they would vanish
    // from the results.
    const bool bEmpty = st->consumed == 0 || (ResultChildCountOf(st->hIterationResult) == 0 &&
                                              ResultStartOf(st->hIterationResult) >= st->start + st->consumed);
    if (padding == 0 && bEmpty)
        return _CutIteration(hMapper, st);
    RC rc = _CloseIteration(hMapper, st, st->start + st->consumed + padding);
    st->consumed += padding;
    return rc;
}

// Moves the start of the next iteration to the structure's alignment,
// recording the skipped bits as the alignment element.  *pbStop is set when
// the structure no longer fits after the padding.
RC _SkipToAlignment(HSTRUCTUREMAPPER hMapper, STRUCTURE_WALK_STATE *st, BOOL bInline, bool *pbStop)
{
    if (st->alignment == 0)
        return RC_SUCCESS;
    INT64 unit = static_cast<INT64>(st->alignment) * 8;
    INT64 here = st->start + st->consumed;
    INT64 remainder = here % unit;
    if (remainder < 0)
        remainder += unit;
    if (remainder == 0)
        return RC_SUCCESS;
    INT64 padding = unit - remainder;
    INT64 need = 0;
    RC rc;
    if (!CheckedMul(st->lengthValue, 8, &need) || !CheckedAdd(need, padding, &need) || need > st->maximum) {
        *pbStop = true;
        return MapperLog(hMapper, st->logFlags, here, SEVERITY_ERROR,
                         "Alignment '%ld' bits + structure size '%ld' exceeds remaining size '%ld'",
                         static_cast<long>(padding), static_cast<long>(st->lengthValue),
                         static_cast<long>(st->maximum / 8));
    }
    if (st->bVerbose && (rc = MapperLog(hMapper, st->logFlags, here, SEVERITY_DEBUG,
                                        "Skip '%d' bits at pos '%ld' due to alignment of '%d'",
                                        static_cast<int>(padding), static_cast<long>(here / 8),
                                        static_cast<int>(st->alignment))) != RC_SUCCESS)
        return rc;
    HSTRUCTUREELEMENT hAlignment = nullptr;
    if ((rc = StructureQueryAlignmentElement(st->hStructure, &hAlignment)) != RC_SUCCESS)
        return TRACE_RC(rc);
    HRESULT hPadding = nullptr;
    HRESULTS hResults = hMapper->hResults;
    if (hAlignment != nullptr &&
        (rc = bInline ? ResultsAddStructureElementAt(hResults, hAlignment, here, padding, 0, nullptr, &hPadding)
                      : ResultsAddStructureElement(hResults, hAlignment, padding, 0, nullptr, &hPadding)) !=
            RC_SUCCESS)
        return TRACE_RC(rc);
    // The padding belongs to the walk, not to the iteration: the structure
    // starts after it and its room shrinks by it.
    st->alignmentPadding = padding;
    st->totalAlignment += padding;
    st->start += padding;
    st->maximum -= padding;
    if (st->structureLength > st->maximum)
        st->structureLength = st->maximum;
    return RC_SUCCESS;
}

// Starts a pass.  Unless an iteration is still open (variable order), a
// new one begins: a length its own elements give is read again for it, it
// is aligned, and its structure result opens.
RC _BeginPass(HSTRUCTUREMAPPER hMapper, STRUCTURE_WALK_STATE *st, HSTRING hName, BOOL bInline, bool *pbStop)
{
    st->alignmentPadding = 0;
    st->matched = 0;
    st->iterationConsumed = 0;
    if (st->hIterationResult != nullptr)
        return RC_SUCCESS;
    if (st->bLengthFromElements) {
        for (size_t i = 0; i < st->variables.size(); ++i)
            if (!st->variables[i].bResolvedElsewhere)
                _SetVariable(&st->variables[i], nullptr);
        st->bLengthKnown = FALSE;
        st->bLengthFixed = FALSE;
    }
    RC rc = _SkipToAlignment(hMapper, st, bInline, pbStop);
    if (rc != RC_SUCCESS || *pbStop)
        return rc;
    if ((rc = _OpenIteration(hMapper, st, hName, bInline)) != RC_SUCCESS)
        return rc;
    if (st->bVerbose)
        return MapperLog(hMapper, st->logFlags, st->start + st->consumed, SEVERITY_DEBUG, "Try '%s' at pos '%ld' ...",
                         st->pszName, static_cast<long>((st->start + st->consumed) / 8));
    return RC_SUCCESS;
}

// The structure's element at index i.  The first ones are kept from pass to
// pass, with a place for their profiles, while the grammar model's change
// count stands still (every change of a structure's elements moves it);
// *pppKept is that place, or NULL for an element not kept.
RC _ElementAt(STRUCTURE_WALK_STATE *st, int i, HSTRUCTUREELEMENT *phElement, const ELEMENT_PROFILE ***pppKept)
{
    *pppKept = nullptr;
    if (i >= STRUCTURE_WALK_STATE::kKeptElements)
        return StructureQueryElementByIndex(st->hStructure, i, phElement);
    const UINT64 changeCount = GrammarModelChangeCount();
    if (st->elementsChangeCount != changeCount) {
        st->cKeptElements = 0;
        st->elementsChangeCount = changeCount;
    }
    if (i < st->cKeptElements) {
        *phElement = st->aKeptElements[i];
        *pppKept = &st->apKeptProfiles[i];
        return RC_SUCCESS;
    }
    RC rc = StructureQueryElementByIndex(st->hStructure, i, phElement);
    if (rc != RC_SUCCESS || i != st->cKeptElements)
        return rc;
    st->aKeptElements[i] = *phElement;
    st->apKeptProfiles[i] = nullptr;
    *pppKept = &st->apKeptProfiles[i];
    ++st->cKeptElements;
    return RC_SUCCESS;
}

// Maps the structure's elements in order.  An element that fails before its
// minimum repeat count ends the pass; so does a full iteration, and in
// variable order the first element that consumed anything.
RC _MapElements(HSTRUCTUREMAPPER hMapper, STRUCTURE_WALK_STATE *st)
{
    RC rc;
    for (int i = 0; i < st->elementCount; ++i) {
        HSTRUCTUREELEMENT hElement = nullptr;
        const ELEMENT_PROFILE **ppKept = nullptr;
        if ((rc = _ElementAt(st, i, &hElement, &ppKept)) != RC_SUCCESS)
            return TRACE_RC(rc);
        if ((rc = ProcessElement(hMapper, st, hElement, WalkRoomInIteration(st), ppKept)) != RC_SUCCESS)
            return TRACE_RC(rc);
        if (st->bCancel || st->bAbort)
            return RC_SUCCESS;
        if (st->bElementFailed) {
            if (st->elementRepeatCount < st->elementRepeatMin) {
                if (!st->bVerbose)
                    return RC_SUCCESS;
                HSTRING hElementName = nullptr;
                StructureElementQueryName(hElement, &hElementName);
                return MapperLog(hMapper, st->logFlags | LOG_MESSAGE_HIGHLIGHT,
                                 st->start + st->consumed + st->iterationConsumed, SEVERITY_DEBUG,
                                 "Minimum element repeat count of '%d' for element '%s' not reached ('%d')",
                                 st->elementRepeatMin, MapperText(hElementName), st->elementRepeatCount);
            }
            // Failing after its minimum only ends the element's repeats.
            st->bElementFailed = FALSE;
        }
        if (WalkRoomInIteration(st) == 0)
            return RC_SUCCESS;
        if (st->order == ORDER_TYPE_VARIABLE && st->iterationConsumed != 0) {
            TRACE_INFO("Order: Variable");
            return RC_SUCCESS;
        }
    }
    return RC_SUCCESS;
}

// Settles the pass: an iteration in fixed order whose element failed is
// taken back and ends the walk, as does a variable-order structure none of
// whose elements matched at all; otherwise what the pass consumed is the
// walk's, and the structures its offsets point to are mapped now.
RC _FinishPass(HSTRUCTUREMAPPER hMapper, STRUCTURE_WALK_STATE *st, bool *pbStop)
{
    const bool bVariable = st->order == ORDER_TYPE_VARIABLE;
    if (st->bCancel) {
        *pbStop = true;
        return RC_SUCCESS;
    }
    if (st->bElementFailed && !bVariable && st->matched < st->elementCount) {
        *pbStop = true;
        return _CutIteration(hMapper, st);
    }
    if (bVariable && st->iteration == 0 && st->consumed == 0 && st->iterationConsumed == 0) {
        *pbStop = true;
        RC rc;
        if (st->bVerbose && (rc = MapperLog(hMapper, st->logFlags, st->start, SEVERITY_DEBUG,
                                            "No element of structure '%s' matched", st->pszName)) != RC_SUCCESS)
            return rc;
        return _CutIteration(hMapper, st);
    }
    st->consumed += st->iterationConsumed;
    if (!st->offsetTargets.empty())
        return _ProcessOffsetTargets(hMapper, st);
    return RC_SUCCESS;
}

// ---- After the last pass -------------------------------------------------------------

// Whether the walk counts as mapped: an abort (a length or offset element
// that could not be used) fails it when it got no iteration at all, or
// fewer than its minimum because an element failed.
BOOL _WalkSucceeded(const STRUCTURE_WALK_STATE *st)
{
    return st->bAbort && (st->iteration == 0 || (st->iteration < st->repeatMin && st->bElementFailed)) ? FALSE : TRUE;
}

// A defined length the elements did not fill is consumed all the same, so
// what follows starts where the grammar says.
RC _SkipRestOfDefinedLength(HSTRUCTUREMAPPER hMapper, STRUCTURE_WALK_STATE *st, INT64 definedBits)
{
    if (st->consumed >= definedBits)
        return RC_SUCCESS;
    RC rc;
    if (st->bVerbose &&
        (rc = MapperLog(hMapper, st->logFlags, st->start + st->consumed, SEVERITY_INFO,
                        "Skip '%d' bytes at pos '%ld' ...", static_cast<int>((definedBits - st->consumed) / 8),
                        static_cast<long>((st->start + st->consumed) / 8))) != RC_SUCCESS)
        return rc;
    st->consumed = definedBits;
    return RC_SUCCESS;
}

// Gives the results closed so far to the consumer and to the results
// script, so a long run shows its results while it goes on.
RC _HandOverResults(HSTRUCTUREMAPPER hMapper)
{
    RC rc = ResultsProcess(hMapper->hResults, hMapper->pfConsumer, hMapper->pConsumerData, FALSE);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    if (hMapper->hResultRunner != nullptr &&
        (rc = ScriptRunnerProcessResults(hMapper->hResultRunner, hMapper->hResults, FALSE)) != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// Passes of one walk between the reports of a long walk.
constexpr unsigned kWalkProgressPasses = 4096;

// Tells the progress callback how far into the file the walk got; the
// callback's Stop cancels the whole run.
RC _ReportProgress(HSTRUCTUREMAPPER hMapper, STRUCTURE_WALK_STATE *st)
{
    if (hMapper->pfProgress == nullptr)
        return RC_SUCCESS;
    UINT64 cbArray = 0;
    ByteArrayQueryLength(hMapper->hArray, &cbArray);
    double percent = cbArray > 0 ? (static_cast<double>(st->start) + static_cast<double>(st->consumed) +
                                    static_cast<double>(st->lengthOffset) * 8.0) *
                                       100.0 / (static_cast<double>(cbArray) * 8.0)
                                 : 100.0;
    BOOL bCancel = FALSE;
    RC rc = MapperReportProgress(hMapper, percent, &bCancel);
    if (rc != RC_SUCCESS)
        return rc;
    if (bCancel) {
        st->bCancel = TRUE;
        MapperSetCancelled(hMapper);
    }
    return RC_SUCCESS;
}

} // namespace

RC StructureReadValues(HSTRUCTUREMAPPER hMapper, HSTRUCTURE hStructure, HSTRING hName, BOOL bStartStructure,
                       BOOL bInline, FILEPOS startBits, FILEPOS maximumBits, int level, INT64 *pConsumed,
                       BOOL *pbSuccess, BOOL *pbCancel)
{
    if (hMapper == nullptr || hStructure == nullptr || pConsumed == nullptr || pbSuccess == nullptr ||
        pbCancel == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    STRUCTURE_WALK_STATE state{};
    STRUCTURE_WALK_STATE *st = &state;
    st->pPrevious = hMapper->pWalk;
    hMapper->pWalk = st;
    WalkScope scope{hMapper, st};
    st->hStructure = hStructure;
    st->level = level;
    st->start = startBits;
    st->maximum = maximumBits;
    st->repeatCount = -1;
    st->matched = -1;

    RC rc;
    EarlyEnd end = EarlyEnd::None;
    if ((rc = _TakeMessageFlags(hMapper, st)) != RC_SUCCESS)
        return rc;
    if (!MapperCountWalk(hMapper, startBits))
        return _EndBeforeFirstPass(EarlyEnd::FailedAndCancelled, pConsumed, pbSuccess, pbCancel);
    if ((rc = _CheckNestingDepth(hMapper, st, &end)) != RC_SUCCESS)
        return rc;
    if (end == EarlyEnd::None && (rc = _ReadRepeatBounds(hMapper, st, &end)) != RC_SUCCESS)
        return rc;
    if (end == EarlyEnd::None && (rc = _ApplyRepeatCountElement(hMapper, st, &end)) != RC_SUCCESS)
        return rc;
    if (end != EarlyEnd::None)
        return _EndBeforeFirstPass(end, pConsumed, pbSuccess, pbCancel);
    if ((rc = _ReadLayout(hMapper, st)) != RC_SUCCESS)
        return rc;
    // The length as the grammar defines it, before any element is read; the
    // walk consumes at least this much.
    const INT64 definedBits = _LengthBits(st->lengthValue, st->lengthOffset);
    if ((rc = _CheckDefinedLengthFits(hMapper, st, definedBits, &end)) != RC_SUCCESS)
        return rc;
    if (end == EarlyEnd::None && (rc = _SettleEmptyStructure(hMapper, st, bStartStructure, &end)) != RC_SUCCESS)
        return rc;
    if (end != EarlyEnd::None)
        return _EndBeforeFirstPass(end, pConsumed, pbSuccess, pbCancel);
    if ((rc = _ReadAlignment(st)) != RC_SUCCESS)
        return rc;

    // The passes: each maps the elements once; in fixed order each pass is
    // one iteration of the structure, in variable order all passes fill one.
    FILEPOS previousPassConsumed = 0;
    RC rcPass = RC_SUCCESS;
    unsigned passes = 0;
    for (;;) {
        // A walk of many passes (a long repeat of one inline structure) also
        // tells how far it got now and then, so that its Stop is heard.
        if ((++passes & (kWalkProgressPasses - 1)) == 0 && (rcPass = _ReportProgress(hMapper, st)) != RC_SUCCESS)
            break;
        st->bElementFailed = FALSE;
        if (MapperIsCancelled(hMapper))
            st->bCancel = TRUE;
        if (st->bCancel)
            break;
        bool bStop = false;
        bool bOverrun = false;
        if ((rcPass = _CheckStop(hMapper, st, bStartStructure, previousPassConsumed, &bStop)) != RC_SUCCESS)
            break;
        if ((rcPass = _ClosePaddedIteration(hMapper, st, bStartStructure, bStop, definedBits, &bOverrun)) !=
                RC_SUCCESS ||
            bStop || bOverrun)
            break;
        if ((rcPass = _BeginPass(hMapper, st, hName, bInline, &bStop)) != RC_SUCCESS || bStop)
            break;
        if (st->elementCount == 0) {
            // A structure of length only: each pass is one empty iteration,
            // padded when it closes.
            previousPassConsumed = 0;
            ++st->iteration;
            continue;
        }
        if ((rcPass = _MapElements(hMapper, st)) != RC_SUCCESS)
            break;
        if ((rcPass = _FinishPass(hMapper, st, &bStop)) != RC_SUCCESS || bStop)
            break;
        previousPassConsumed = st->iterationConsumed;
        ++st->iteration;
    }

    // Too few iterations fail the walk and take their results with them.
    if (st->iteration < st->repeatMin && st->structureLength > 0) {
        RC rcCut = _CutIteration(hMapper, st);
        if (rcPass == RC_SUCCESS)
            rcPass = rcCut;
        *pConsumed = st->consumed + st->totalAlignment;
        *pbSuccess = FALSE;
        *pbCancel = st->bCancel;
        return rcPass;
    }
    // An iteration left open by a cancellation or a failure is closed where
    // the walk stands.
    if (st->hIterationResult != nullptr) {
        RC rcClose = _CloseIteration(hMapper, st, st->start + st->consumed);
        if (rcPass == RC_SUCCESS)
            rcPass = rcClose;
    }
    const BOOL bSuccess = _WalkSucceeded(st);
    if (bSuccess && st->bVerbose &&
        (rc = MapperLog(hMapper, st->logFlags, st->start + st->consumed, SEVERITY_DEBUG, "Processed '%s' ...",
                        st->pszName)) != RC_SUCCESS)
        return rc;
    if ((rc = _SkipRestOfDefinedLength(hMapper, st, definedBits)) != RC_SUCCESS ||
        (rc = _HandOverResults(hMapper)) != RC_SUCCESS || (rc = _ReportProgress(hMapper, st)) != RC_SUCCESS)
        return rc;
    // A successful walk writes the important messages held so far; those of
    // a failed one may still be taken back with it.
    if (bSuccess && (rc = LogSrcReleaseMessages(hMapper->hLogSrc, FALSE)) != RC_SUCCESS)
        return TRACE_RC(rc);
    *pConsumed = st->consumed + st->totalAlignment;
    *pbSuccess = bSuccess;
    *pbCancel = st->bCancel;
    return rcPass;
}
