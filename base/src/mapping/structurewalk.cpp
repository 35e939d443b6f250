// The structure walk: how often a structure repeats and how long it is, one
// structure result per iteration, the elements in fixed or variable order,
// padding and alignment, and the structures offset elements point to.
#include "structuremapper_int.h"

#include <climits>
#include <cstring>

#include "bytearray.h"
#include "elementnumber.h"
#include "expressionevaluator.h"
#include "scriptservices.h"
#include "structure.h"
#include "structureelement.h"
#include "trace.h"
#include "value.h"
#include "wykstring.h"

namespace {

int32_t _ClampCount(INT64 n)
{
    return n > INT32_MAX ? INT32_MAX : n < 0 ? 0 : static_cast<int32_t>(n);
}

// A repeat maximum: -1 is unlimited; any other negative number allows none.
int32_t _ClampMaximum(INT64 n)
{
    return n == -1 ? -1 : _ClampCount(n);
}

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
    ResultCreateReference(&st->hIterationResult, h);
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

// Works out the structure's length (set-up step 7).  Returns a code only
// for failures of called operations.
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
    HRESULTS hResults = hMapper->hResults;
    RC rc;
    // 1. Debug flag and message flags.
    BOOL bDebug = FALSE;
    if ((rc = StructureQueryDebug(hStructure, &bDebug)) != RC_SUCCESS)
        return TRACE_RC(rc);
    st->logFlags = bDebug ? LOG_MESSAGE_FORCED : 0;
    st->bVerbose = bDebug || hMapper->bDebug ? TRUE : FALSE;
    if (!MapperCountWalk(hMapper, startBits)) {
        *pConsumed = 0;
        *pbSuccess = FALSE;
        *pbCancel = TRUE;
        return RC_SUCCESS;
    }
    // 2. Recursion.
    if (level > kMaxStructureLevel) {
        if ((rc = MapperLog(hMapper, st->logFlags, startBits, SEVERITY_ERROR,
                            "Structure recursion level reached '%d' - stop here", level)) != RC_SUCCESS)
            return rc;
        *pConsumed = 0;
        *pbSuccess = FALSE;
        return RC_SUCCESS;
    }
    // 3. and 4. Name and repeat counts.
    if ((rc = StructureQueryName(hStructure, &st->hName)) != RC_SUCCESS)
        return TRACE_RC(rc);
    st->pszName = MapperText(st->hName);
    INT64 n = 1;
    HEXPRESSIONEVALUATOR hEvaluator = nullptr;
    if ((rc = StructureQueryRepeatMin(hStructure, &n, nullptr, &hEvaluator)) != RC_SUCCESS)
        return TRACE_RC(rc);
    if (hEvaluator != nullptr && (rc = MapperEvaluateSigned(hMapper, hEvaluator, nullptr, nullptr, &n)) != RC_SUCCESS)
        return rc;
    st->repeatMin = _ClampCount(n);
    if (maximumBits <= 0 && st->repeatMin == 0) {
        *pConsumed = 0;
        *pbSuccess = FALSE;
        return RC_SUCCESS;
    }
    hEvaluator = nullptr;
    n = 1;
    if ((rc = StructureQueryRepeatMax(hStructure, &n, nullptr, &hEvaluator)) != RC_SUCCESS)
        return TRACE_RC(rc);
    if (hEvaluator != nullptr && (rc = MapperEvaluateSigned(hMapper, hEvaluator, nullptr, nullptr, &n)) != RC_SUCCESS)
        return rc;
    st->repeatMax = _ClampMaximum(n);
    // 5. Repeat-count element.
    HSTRUCTUREELEMENT hCountElement = nullptr;
    if ((rc = StructureQueryRepeatCountElement(hStructure, &hCountElement)) != RC_SUCCESS)
        return TRACE_RC(rc);
    if (hCountElement != nullptr) {
        HRESULT hCount = nullptr;
        if ((rc = ResultsQueryResultByElement(hResults, hCountElement, &hCount)) != RC_SUCCESS)
            return TRACE_RC(rc);
        if (hCount == nullptr) {
            HSTRING hCountName = nullptr;
            StructureElementQueryName(hCountElement, &hCountName);
            if ((rc = MapperLog(hMapper, st->logFlags | LOG_MESSAGE_HIGHLIGHT, startBits, SEVERITY_ERROR,
                                "Repeat count element '%s' of structure '%s' not found", MapperText(hCountName),
                                st->pszName)) != RC_SUCCESS)
                return rc;
            *pConsumed = 0;
            *pbSuccess = FALSE;
            *pbCancel = TRUE;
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
            st->repeatCount = _ClampCount(s);
        }
        // The count element says how many there are: the repeat counts of
        // the structure (1 to 1 unless set) must not overrule it.
        if (st->repeatCount >= 0) {
            st->repeatMax = -1;
            if (st->repeatMin > st->repeatCount)
                st->repeatMin = st->repeatCount;
        }
    }
    // 6. Order and elements.
    if ((rc = StructureQueryOrder(hStructure, &st->order)) != RC_SUCCESS ||
        (rc = StructureQueryElementCount(hStructure, &st->elementCount)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // 7. Length.
    if ((rc = _PrepareLength(hMapper, st)) != RC_SUCCESS)
        return rc;
    // 8. A length beyond the room consumes nothing.
    INT64 definedBits = _LengthBits(st->lengthValue, st->lengthOffset);
    if (definedBits > maximumBits) {
        if ((rc = MapperLog(hMapper, st->logFlags, startBits, SEVERITY_INFO,
                            "Length field of size '%ld' exceeds remaining size '%ld'", static_cast<long>(st->lengthValue),
                            static_cast<long>(maximumBits / 8))) != RC_SUCCESS)
            return rc;
        *pConsumed = 0;
        *pbSuccess = TRUE;
        return RC_SUCCESS;
    }
    // 9. Empty structures.
    if (st->elementCount == 0 && st->lengthValue == 0 && !st->bLengthIsExpression && st->hLengthText == nullptr) {
        if (bStartStructure) {
            st->lengthValue = maximumBits / 8;
        } else if (st->bLengthFixed) {
            *pConsumed = 0;
            *pbSuccess = TRUE;
            return RC_SUCCESS;
        } else {
            if ((rc = MapperLog(hMapper, st->logFlags, startBits, SEVERITY_ERROR,
                                "Structure '%s' is empty and size was not explicitely set", st->pszName)) != RC_SUCCESS)
                return rc;
            *pConsumed = 0;
            *pbSuccess = FALSE;
            return RC_SUCCESS;
        }
    }
    // 10. Alignment.
    if ((rc = StructureQueryAlignment(hStructure, &st->alignment)) != RC_SUCCESS)
        return TRACE_RC(rc);
    if (st->alignment > static_cast<UINT64>(INT32_MAX))
        st->alignment = INT32_MAX;
    const bool bVariable = st->order == ORDER_TYPE_VARIABLE;
    FILEPOS previousPassConsumed = 0;
    RC rcPass = RC_SUCCESS;

    for (;;) {
        // 1.
        st->bElementFailed = FALSE;
        if (MapperIsCancelled(hMapper))
            st->bCancel = TRUE;
        if (st->bCancel)
            break;
        FILEPOS position = st->start + st->consumed;
        // 2. Stop checks.
        bool bStop = false;
        if (st->iteration > 0 && previousPassConsumed == 0) {
            if (st->bLengthFixed) {
                if (st->structureLength == 0) {
                    bStop = true;
                    if (st->bVerbose)
                        rcPass = MapperLog(hMapper, st->logFlags, position, SEVERITY_DEBUG,
                                           "Stop mapping '%s' - maximum structure size is zero", st->pszName);
                }
            } else {
                bStop = true;
                if (st->bVerbose)
                    rcPass = MapperLog(hMapper, st->logFlags, position, SEVERITY_DEBUG,
                                       "Stop mapping '%s' - no more elements mapped in last iteration", st->pszName);
            }
        }
        if (!bStop && st->repeatMax != -1 && st->iteration >= st->repeatMax) {
            bStop = true;
            if (st->bVerbose)
                rcPass = MapperLog(hMapper, st->logFlags, position, SEVERITY_DEBUG,
                                   "Stop mapping '%s' - maximum repeat count '%d' reached", st->pszName, st->repeatMax);
        }
        if (!bStop && st->repeatCount >= 0 && st->iteration >= st->repeatCount) {
            bStop = true;
            if (st->bVerbose)
                rcPass = MapperLog(hMapper, st->logFlags, position, SEVERITY_DEBUG,
                                   "Stop mapping '%s' - repeat count '%d' reached", st->pszName, st->repeatCount);
        }
        if (!bStop && st->consumed >= st->maximum) {
            bStop = true;
            if (st->bVerbose)
                rcPass = MapperLog(hMapper,
                                   bStartStructure ? st->logFlags | LOG_MESSAGE_FORCED | LOG_MESSAGE_HIGHLIGHT
                                                   : st->logFlags,
                                   position, SEVERITY_DEBUG, "Stop mapping '%s' - remaining size '%lld' consumed",
                                   st->pszName, static_cast<long long>(st->maximum / 8));
        }
        if (!bStop && st->structureLength == 0) {
            bStop = true;
            if (st->bVerbose)
                rcPass = MapperLog(hMapper, st->logFlags, position, SEVERITY_DEBUG,
                                   "Stop mapping '%s' - maximum structure size is zero", st->pszName);
        }
        if (!bStop && bVariable) {
            if (st->matched == 0) {
                bStop = true;
                TRACE_INFO("Order: Variable");
                if (st->bVerbose)
                    rcPass = MapperLog(hMapper, st->logFlags, position, SEVERITY_DEBUG,
                                       "Stop mapping '%s' - no more element matched", st->pszName);
            } else if (st->consumed == st->structureLength) {
                bStop = true;
                TRACE_INFO("Order: Variable");
                if (st->bVerbose)
                    rcPass = MapperLog(hMapper, st->logFlags, position, SEVERITY_DEBUG,
                                       "Stop mapping '%s' - maximum length of structure '%lld' reached", st->pszName,
                                       static_cast<long long>(st->structureLength / 8));
            }
        }
        if (rcPass != RC_SUCCESS)
            break;
        // 3. Close the open iteration, padded.
        bool bClampStop = false;
        if (st->hIterationResult != nullptr) {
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
                    bClampStop = true;
                }
            }
            if (padding < 0)
                padding = 0;
            if (!bVariable || bStop || bClampStop) {
                // An iteration that got nothing at all is no iteration.
                if (padding == 0 && (st->consumed == 0 || ResultChildCountOf(st->hIterationResult) == 0)) {
                    rcPass = _CutIteration(hMapper, st);
                } else {
                    rcPass = _CloseIteration(hMapper, st, st->start + st->consumed + padding);
                    st->consumed += padding;
                }
                if (rcPass != RC_SUCCESS)
                    break;
            }
        }
        // 4.
        if (bStop || bClampStop)
            break;
        // 5. A new pass.
        st->alignmentPadding = 0;
        st->matched = 0;
        st->iterationConsumed = 0;
        if (st->hIterationResult == nullptr) {
            if (st->bLengthFromElements) {
                for (size_t i = 0; i < st->variables.size(); ++i)
                    if (!st->variables[i].bResolvedElsewhere)
                        _SetVariable(&st->variables[i], nullptr);
                st->bLengthKnown = FALSE;
                st->bLengthFixed = FALSE;
            }
            if (st->alignment > 0) {
                INT64 unit = static_cast<INT64>(st->alignment) * 8;
                INT64 here = st->start + st->consumed;
                INT64 remainder = here % unit;
                if (remainder < 0)
                    remainder += unit;
                if (remainder != 0) {
                    INT64 padding = unit - remainder;
                    INT64 need = 0;
                    if (!CheckedMul(st->lengthValue, 8, &need) || !CheckedAdd(need, padding, &need) ||
                        need > st->maximum) {
                        rcPass = MapperLog(hMapper, st->logFlags, here, SEVERITY_ERROR,
                                           "Alignment '%ld' bits + structure size '%ld' exceeds remaining size '%ld'",
                                           static_cast<long>(padding), static_cast<long>(st->lengthValue),
                                           static_cast<long>(st->maximum / 8));
                        break;
                    }
                    if (st->bVerbose &&
                        (rcPass = MapperLog(hMapper, st->logFlags, here, SEVERITY_DEBUG,
                                            "Skip '%d' bits at pos '%ld' due to alignment of '%d'",
                                            static_cast<int>(padding), static_cast<long>(here / 8),
                                            static_cast<int>(st->alignment))) != RC_SUCCESS)
                        break;
                    HSTRUCTUREELEMENT hAlignment = nullptr;
                    if ((rcPass = StructureQueryAlignmentElement(hStructure, &hAlignment)) != RC_SUCCESS) {
                        TRACE_RC(rcPass);
                        break;
                    }
                    HRESULT hPadding = nullptr;
                    if (hAlignment != nullptr &&
                        (rcPass = bInline ? ResultsAddStructureElementAt(hResults, hAlignment, here, padding, 0,
                                                                         nullptr, &hPadding)
                                          : ResultsAddStructureElement(hResults, hAlignment, padding, 0, nullptr,
                                                                       &hPadding)) != RC_SUCCESS) {
                        TRACE_RC(rcPass);
                        break;
                    }
                    st->alignmentPadding = padding;
                    st->totalAlignment += padding;
                    st->start += padding;
                    st->maximum -= padding;
                    if (st->structureLength > st->maximum)
                        st->structureLength = st->maximum;
                }
            }
            if ((rcPass = _OpenIteration(hMapper, st, hName, bInline)) != RC_SUCCESS)
                break;
            if (st->bVerbose &&
                (rcPass = MapperLog(hMapper, st->logFlags, st->start + st->consumed, SEVERITY_DEBUG,
                                    "Try '%s' at pos '%ld' ...", st->pszName,
                                    static_cast<long>((st->start + st->consumed) / 8))) != RC_SUCCESS)
                break;
        }
        // 6. The elements.
        if (st->elementCount == 0) {
            previousPassConsumed = 0;
            ++st->iteration;
            continue;
        }
        for (int i = 0; i < st->elementCount; ++i) {
            HSTRUCTUREELEMENT hElement = nullptr;
            if ((rcPass = StructureQueryElementByIndex(hStructure, i, &hElement)) != RC_SUCCESS) {
                TRACE_RC(rcPass);
                break;
            }
            if ((rcPass = ProcessElement(hMapper, st, hElement, WalkRoomInIteration(st))) != RC_SUCCESS) {
                TRACE_RC(rcPass);
                break;
            }
            if (st->bCancel || st->bAbort)
                break;
            if (st->bElementFailed) {
                if (st->elementRepeatCount >= st->elementRepeatMin) {
                    st->bElementFailed = FALSE;
                } else {
                    if (st->bVerbose) {
                        HSTRING hElementName = nullptr;
                        StructureElementQueryName(hElement, &hElementName);
                        rcPass = MapperLog(hMapper, st->logFlags | LOG_MESSAGE_HIGHLIGHT,
                                           st->start + st->consumed + st->iterationConsumed, SEVERITY_DEBUG,
                                           "Minimum element repeat count of '%d' for element '%s' not reached ('%d')",
                                           st->elementRepeatMin, MapperText(hElementName), st->elementRepeatCount);
                    }
                    break;
                }
            }
            if (WalkRoomInIteration(st) == 0)
                break;
            if (bVariable && st->iterationConsumed != 0) {
                TRACE_INFO("Order: Variable");
                break;
            }
        }
        if (rcPass != RC_SUCCESS)
            break;
        // 7. After the elements.
        if (st->bCancel)
            break;
        if (st->bElementFailed && !bVariable && st->matched < st->elementCount) {
            rcPass = _CutIteration(hMapper, st);
            break;
        }
        if (bVariable && st->iteration == 0 && st->consumed == 0 && st->iterationConsumed == 0) {
            if (st->bVerbose && (rcPass = MapperLog(hMapper, st->logFlags, st->start, SEVERITY_DEBUG,
                                                    "No element of structure '%s' matched", st->pszName)) != RC_SUCCESS)
                break;
            rcPass = _CutIteration(hMapper, st);
            break;
        }
        st->consumed += st->iterationConsumed;
        if (!st->offsetTargets.empty() && (rcPass = _ProcessOffsetTargets(hMapper, st)) != RC_SUCCESS)
            break;
        previousPassConsumed = st->iterationConsumed;
        ++st->iteration;
    }

    // End 1. and 2.: too few iterations fail the walk and take their results
    // with them.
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
    // 3.
    BOOL bSuccess = st->bAbort && (st->iteration == 0 || (st->iteration < st->repeatMin && st->bElementFailed))
                        ? FALSE
                        : TRUE;
    if (bSuccess && st->bVerbose &&
        (rc = MapperLog(hMapper, st->logFlags, st->start + st->consumed, SEVERITY_DEBUG, "Processed '%s' ...",
                        st->pszName)) != RC_SUCCESS)
        return rc;
    // 4. The rest of a defined length.
    if (st->consumed < definedBits) {
        if (st->bVerbose &&
            (rc = MapperLog(hMapper, st->logFlags, st->start + st->consumed, SEVERITY_INFO,
                            "Skip '%d' bytes at pos '%ld' ...", static_cast<int>((definedBits - st->consumed) / 8),
                            static_cast<long>((st->start + st->consumed) / 8))) != RC_SUCCESS)
            return rc;
        st->consumed = definedBits;
    }
    // 5. Hand results over.
    if ((rc = ResultsProcess(hResults, hMapper->pfConsumer, hMapper->pConsumerData, FALSE)) != RC_SUCCESS)
        return TRACE_RC(rc);
    if (hMapper->hResultRunner != nullptr &&
        (rc = ScriptRunnerProcessResults(hMapper->hResultRunner, hResults, FALSE)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // 6. Progress.
    if (hMapper->pfProgress != nullptr) {
        UINT64 cbArray = 0;
        ByteArrayQueryLength(hMapper->hArray, &cbArray);
        double percent = cbArray > 0 ? (static_cast<double>(st->start) + static_cast<double>(st->consumed) +
                                        static_cast<double>(st->lengthOffset) * 8.0) *
                                           100.0 / (static_cast<double>(cbArray) * 8.0)
                                     : 100.0;
        BOOL bCancel = FALSE;
        if ((rc = hMapper->pfProgress(hMapper->pProgressData, hMapper, "Mapping structures ...", percent, &bCancel)) !=
            RC_SUCCESS)
            return TRACE_RC(rc);
        if (bCancel) {
            st->bCancel = TRUE;
            MapperSetCancelled(hMapper);
        }
    }
    // 7. A successful walk writes the important messages held so far.
    if (bSuccess && (rc = LogSrcReleaseMessages(hMapper->hLogSrc, FALSE)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // 8.
    *pConsumed = st->consumed + st->totalAlignment;
    *pbSuccess = bSuccess;
    *pbCancel = st->bCancel;
    return rcPass;
}
