// MAPPING_RUNTIME_DATA: the dispatch from a read operation to the mapping
// run that implements the table.
#include "mappingruntime.h"
#include "rc.h"
#include "trace.h"

namespace {

// The table of a runtime, or NULL (traced) when the runtime or the slot is
// missing.
template <typename Slot>
Slot _Slot(MAPPING_RUNTIME_DATA *pRuntime, Slot MAPPING_RUNTIME_FUNCTIONS::*pSlot)
{
    // A missing runtime and a missing table both come back as NULL, the same answer as an empty
    // slot, so _Dispatch needs a single test for all three.
    if (pRuntime == nullptr || pRuntime->pFunctions == nullptr)
        return nullptr;
    return pRuntime->pFunctions->*pSlot;
}

// Every call in this unit ends here: the slot is looked up, then called with the runtime itself as
// first argument, so the table's function can find its own state. Arguments travel by value, so
// results come back through pointers. Any failure code is traced and passed on unchanged.
template <typename Slot, typename... Args>
RC _Dispatch(MAPPING_RUNTIME_DATA *pRuntime, Slot MAPPING_RUNTIME_FUNCTIONS::*pSlot, Args... args)
{
    Slot pf = _Slot(pRuntime, pSlot);
    if (pf == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = pf(pRuntime, args...);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// The common form for queries with one result. It refuses a NULL result pointer before the table
// is consulted, but does not preset *pOut; after a failure the caller must not read it unless it
// was initialised beforehand.
template <typename Slot, typename T>
RC _Query(MAPPING_RUNTIME_DATA *pRuntime, Slot MAPPING_RUNTIME_FUNCTIONS::*pSlot, T *pOut)
{
    if (pOut == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return _Dispatch(pRuntime, pSlot, pOut);
}

} // namespace

RC MappingRuntimeDataQueryByteView(MAPPING_RUNTIME_DATA *pRuntime, HBYTEVIEW *phView)
{
    return _Query(pRuntime, &MAPPING_RUNTIME_FUNCTIONS::pfQueryByteView, phView);
}

RC MappingRuntimeDataQueryByteArray(MAPPING_RUNTIME_DATA *pRuntime, HBYTEARRAY *phArray)
{
    return _Query(pRuntime, &MAPPING_RUNTIME_FUNCTIONS::pfQueryByteArray, phArray);
}

RC MappingRuntimeDataQueryLogSrc(MAPPING_RUNTIME_DATA *pRuntime, HLOGSRC *phLogSrc)
{
    return _Query(pRuntime, &MAPPING_RUNTIME_FUNCTIONS::pfQueryLogSrc, phLogSrc);
}

RC MappingRuntimeDataQueryStringFactory(MAPPING_RUNTIME_DATA *pRuntime, HSTRINGFACTORY *phFactory)
{
    return _Query(pRuntime, &MAPPING_RUNTIME_FUNCTIONS::pfQueryStringFactory, phFactory);
}

RC MappingRuntimeDataQueryResults(MAPPING_RUNTIME_DATA *pRuntime, HRESULTS *phResults)
{
    return _Query(pRuntime, &MAPPING_RUNTIME_FUNCTIONS::pfQueryResults, phResults);
}

RC MappingRuntimeDataQueryGrammar(MAPPING_RUNTIME_DATA *pRuntime, HGRAMMAR *phGrammar)
{
    return _Query(pRuntime, &MAPPING_RUNTIME_FUNCTIONS::pfQueryGrammar, phGrammar);
}

RC MappingRuntimeDataQueryScratchValue(MAPPING_RUNTIME_DATA *pRuntime, HVALUE *phValue)
{
    return _Query(pRuntime, &MAPPING_RUNTIME_FUNCTIONS::pfQueryScratchValue, phValue);
}

// The two arrays are passed on as they come, NULL included; just the evaluator is checked here.
RC CallExpressionEvaluator(HEXPRESSIONEVALUATOR hEvaluator, const GROWARRAY *pNames, const GROWARRAY *pVariables,
                           MAPPING_RUNTIME_DATA *pRuntime)
{
    if (hEvaluator == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return _Dispatch(pRuntime, &MAPPING_RUNTIME_FUNCTIONS::pfCallExpressionEvaluator, hEvaluator, pNames, pVariables);
}

RC MappingRuntimeDataQueryDynamicEndianness(MAPPING_RUNTIME_DATA *pRuntime, ENDIAN_TYPE *pEndian)
{
    return _Query(pRuntime, &MAPPING_RUNTIME_FUNCTIONS::pfQueryDynamicEndianness, pEndian);
}

// Does not use _Query because the language goes in ahead of the result. The handle is set to NULL
// first, so it is defined even when the slot is missing or the call fails.
RC MappingRuntimeDataQueryScriptEngine(MAPPING_RUNTIME_DATA *pRuntime, SCRIPT_LANGUAGE language,
                                       HSCRIPTENGINE *phEngine)
{
    if (phEngine == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phEngine = nullptr;
    return _Dispatch(pRuntime, &MAPPING_RUNTIME_FUNCTIONS::pfQueryScriptEngine, language, phEngine);
}

// Structure and element are handed on unchecked, so the table's function has to cope with NULL
// handles. Both positions are in bits, not bytes.
RC MappingRuntimeDataSetCurrentPosition(MAPPING_RUNTIME_DATA *pRuntime, HSTRUCTURE hStructure,
                                        HSTRUCTUREELEMENT hElement, FILEPOS offsetBits, FILEPOS remainingBits)
{
    return _Dispatch(pRuntime, &MAPPING_RUNTIME_FUNCTIONS::pfSetCurrentPosition, hStructure, hElement, offsetBits,
                     remainingBits);
}

RC MappingRuntimeDataQueryCurrentRemainingSize(MAPPING_RUNTIME_DATA *pRuntime, FILEPOS *pRemainingBits)
{
    return _Query(pRuntime, &MAPPING_RUNTIME_FUNCTIONS::pfQueryCurrentRemainingSize, pRemainingBits);
}

RC MappingRuntimeDataQueryNestingDepth(MAPPING_RUNTIME_DATA *pRuntime, int *pDepth)
{
    return _Query(pRuntime, &MAPPING_RUNTIME_FUNCTIONS::pfQueryNestingDepth, pDepth);
}

// The flag is cleared before the call, so it reads FALSE unless the table's function sets it. It
// is separate from the return code, and callers need to look at both.
RC MappingRuntimeDataProcessGrammarRange(MAPPING_RUNTIME_DATA *pRuntime, HGRAMMAR hGrammar,
                                         const BYTEARRAYRANGE *pByteRange, BOOL *pbFailed)
{
    // All three pointers are tested before the flag is written, so a bad argument leaves *pbFailed
    // untouched.
    if (hGrammar == nullptr || pByteRange == nullptr || pbFailed == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pbFailed = FALSE;
    return _Dispatch(pRuntime, &MAPPING_RUNTIME_FUNCTIONS::pfProcessGrammarRange, hGrammar, pByteRange, pbFailed);
}

// Both results are preset to "no grammar" and "not answered", which is what the caller sees when
// the slot is missing. The three search strings are not checked and may reach the table's function
// as NULL.
RC MappingRuntimeDataFindGrammar(MAPPING_RUNTIME_DATA *pRuntime, HSTRING hFileName, HSTRING hUTI, HSTRING hExtension,
                                 HGRAMMAR *phGrammar, BOOL *pbAnswered)
{
    if (phGrammar == nullptr || pbAnswered == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phGrammar = nullptr;
    *pbAnswered = FALSE;
    return _Dispatch(pRuntime, &MAPPING_RUNTIME_FUNCTIONS::pfFindGrammar, hFileName, hUTI, hExtension, phGrammar,
                     pbAnswered);
}
