// The expression evaluator object over the expression library.
//
// The library knows nothing of RC, String or the log; this unit converts
// its codes (1..23 become 50..72, its general failure the code of the step
// that failed) and writes the messages users see.
#include "expressionevaluator.h"
#include "expreval.h"
#include "locks.h"
#include "log.h"
#include "mem.h"
#include "rc.h"
#include "trace.h"
#include "value.h"
#include "wykstring.h"
#include "ownership_int.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>

namespace {

const char kModule[] = "EXP";
constexpr int kMessageNumber = 1;
const char kUnlimited[] = "unlimited";
const char kThisPrefix[] = "this.";
constexpr size_t kThisPrefixLength = sizeof(kThisPrefix) - 1;

} // namespace

struct _ExpressionEvaluator {
    std::atomic<int> cReferences{1};
    std::atomic<bool> bParsed{false};
    HSEMAPHORE hSemaphore = nullptr;
    HLOGSRC hLogSrc = nullptr;
    HSTRING hText = nullptr;
    GROWARRAY names{};
    std::atomic<bool> bNamesListed{false};
    int errorStart = 0;
    int errorEnd = 0;
    EXPR_OBJECT *pObject = nullptr;
    EXPR_VALUE_LIST *pVariables = nullptr;
    // Scratch objects handed to the resolver, made on first use and reused
    // by every evaluation (under the semaphore).
    HSTRING hScratchName = nullptr;
    HVALUE hScratchValue = nullptr;
    // The names handed to the resolver: the k-th variable's as its list
    // entry spells it with the String made of it, made when an evaluation
    // first meets that entry there and kept until the expression is parsed
    // again (under the semaphore).
    struct ResolverName {
        const char *pszName;
        HSTRING hName;
    };
    vx::PodVec<ResolverName> resolverNames;
    // The cancel question of the evaluation that runs now (under the
    // semaphore); the library's break callback asks it.
    EXPRESSION_CANCEL_CALLBACK pfCancel = nullptr;
    void *pCancelContext = nullptr;
};

namespace {

// Library code of a step to RC: 1..23 keep their own texts (50..72); the
// general failure, and anything the library might add later, become the
// step's own code.
RC _ConvertCode(int code, RC rcGeneral)
{
    if (code >= EXPR_CODE_NO_MEMORY && code <= EXPR_CODE_BAD_VALUE)
        return RC_FROM_EXPR_CODE(code);
    return rcGeneral;
}

const char *_CodeText(RC rc)
{
    const char *pszText = "";
    ErrorQueryText(rc, &pszText);
    return pszText;
}

// Converted codes are logged for the user, not traced.  The log's own
// failures are traced by the log; they do not replace the expression's
// code.
void _LogShort(HLOGSRC hLogSrc, RC rc)
{
    if (hLogSrc != nullptr)
        LogSrcMessage(hLogSrc, 0, nullptr, kModule, kMessageNumber, SEVERITY_ERROR, "Expression parser error: '%s'",
                      _CodeText(rc));
}

void _LogLong(HLOGSRC hLogSrc, RC rc, HEXPRESSIONEVALUATOR hEvaluator)
{
    if (hLogSrc == nullptr)
        return;
    const char *pszText = hEvaluator->hText != nullptr ? StringGetUtf8String(hEvaluator->hText) : nullptr;
    LogSrcMessage(hLogSrc, 0, nullptr, kModule, kMessageNumber, SEVERITY_ERROR, "Expression parser error: '%s': '%s'",
                  _CodeText(rc), pszText != nullptr ? pszText : "");
}

// Holds the evaluator's semaphore for a scope.
class SemaphoreHold {
public:
    explicit SemaphoreHold(HSEMAPHORE hSemaphore) : m_hSemaphore(hSemaphore)
    {
        m_rc = SemaphoreWait(hSemaphore, SEMAPHORE_WAIT_FOREVER, 0);
        if (m_rc != RC_SUCCESS)
            TRACE_RC(m_rc);
    }
    ~SemaphoreHold()
    {
        if (m_rc == RC_SUCCESS && SemaphoreSignal(m_hSemaphore) != RC_SUCCESS)
            TRACE_FATAL("Error releasing the expression evaluator's semaphore");
    }
    SemaphoreHold(const SemaphoreHold &) = delete;
    SemaphoreHold &operator=(const SemaphoreHold &) = delete;
    RC Result() const { return m_rc; }

private:
    HSEMAPHORE m_hSemaphore;
    RC m_rc;
};

// The library's break callback: the evaluation's owner decides.
int _Breaker(EXPR_OBJECT *pObject)
{
    auto *hEvaluator = static_cast<HEXPRESSIONEVALUATOR>(exprGetUserData(pObject));
    if (hEvaluator == nullptr || hEvaluator->pfCancel == nullptr)
        return 0;
    return hEvaluator->pfCancel(hEvaluator->pCancelContext) ? 1 : 0;
}

RC _DestroyNameEntry(void *pEntry)
{
    return StringDestroyCallback(*static_cast<HSTRING *>(pEntry));
}

RC _TraceNotParsed()
{
    TRACE_FATAL("Expression is not parsed");
    return TRACE_RC(RC_INVALID_CONTEXT);
}

void _FreeResolverNames(HEXPRESSIONEVALUATOR hEvaluator)
{
    for (size_t i = 0; i < hEvaluator->resolverNames.size(); ++i)
        if (StringDestroy(hEvaluator->resolverNames[i].hName) != RC_SUCCESS)
            TRACE_DESTROY_ERROR("String", "ExpressionEvaluatorParse");
    hEvaluator->resolverNames.release();
}

// The tree refers into the variable list, so the object goes first.  The
// names handed to the resolver name entries of the list.
void _FreeParse(HEXPRESSIONEVALUATOR hEvaluator)
{
    _FreeResolverNames(hEvaluator);
    exprFree(hEvaluator->pObject);
    hEvaluator->pObject = nullptr;
    exprValListFree(hEvaluator->pVariables);
    hEvaluator->pVariables = nullptr;
}

// Frees everything the evaluator holds; used by Destroy and by a failed
// Create.
void _Release(HEXPRESSIONEVALUATOR hEvaluator)
{
    _FreeParse(hEvaluator);
    if (hEvaluator->hText != nullptr && StringDestroy(hEvaluator->hText) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("String", "ExpressionEvaluatorDestroy");
    if (hEvaluator->hScratchName != nullptr && StringDestroy(hEvaluator->hScratchName) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("String", "ExpressionEvaluatorDestroy");
    if (hEvaluator->hScratchValue != nullptr && ValueDestroy(hEvaluator->hScratchValue) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("Value", "ExpressionEvaluatorDestroy");
    if (hEvaluator->hLogSrc != nullptr && LogSrcDestroy(hEvaluator->hLogSrc) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("LogSrc", "ExpressionEvaluatorDestroy");
    if (hEvaluator->hSemaphore != nullptr && SemaphoreDestroy(hEvaluator->hSemaphore) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("Semaphore", "ExpressionEvaluatorDestroy");
    if (GrowArrayClear(&hEvaluator->names, TRUE) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("String", "ExpressionEvaluatorDestroy");
    vx::Delete(hEvaluator);
}

// The UTF-8 text to parse.  A String may hold NUL characters, which its
// zero-terminated UTF-8 form would silently cut off (and a comment would
// hide from the tokenizer), so *pbNul tells whether the text has one; the
// first is then at byte strlen(*ppszUtf8).
RC _ParseInput(HSTRING hText, const char **ppszUtf8, bool *pbNul)
{
    const char *pszUtf8 = nullptr;
    RC rc = StringQueryUTF8String(hText, &pszUtf8);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    const uint16_t *pUnits = nullptr;
    int cUnits = 0;
    rc = StringQueryUnicodeString(hText, &pUnits, &cUnits);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    *pbNul = std::find(pUnits, pUnits + cUnits, 0) != pUnits + cUnits;
    *ppszUtf8 = pszUtf8;
    return RC_SUCCESS;
}

// The String and Value handed to the resolver.
RC _EnsureScratch(HEXPRESSIONEVALUATOR hEvaluator)
{
    if (hEvaluator->hScratchName == nullptr) {
        RC rc = StringCreate(&hEvaluator->hScratchName, nullptr);
        if (rc != RC_SUCCESS) {
            hEvaluator->hScratchName = nullptr;
            return TRACE_RC(rc);
        }
    }
    if (hEvaluator->hScratchValue == nullptr) {
        RC rc = ValueCreate(&hEvaluator->hScratchValue);
        if (rc != RC_SUCCESS) {
            hEvaluator->hScratchValue = nullptr;
            return TRACE_RC(rc);
        }
    }
    return RC_SUCCESS;
}

// The String to hand to the resolver for the k-th variable it is asked
// for (pszName as the variable's entry spells it): the one kept for it,
// else one made now and kept; the scratch name, set to it, when there is no
// memory to keep one.
RC _ResolverName(HEXPRESSIONEVALUATOR hEvaluator, size_t k, const char *pszName, HSTRING *phName)
{
    vx::PodVec<_ExpressionEvaluator::ResolverName> &names = hEvaluator->resolverNames;
    if (k < names.size() && names[k].pszName == pszName) {
        *phName = names[k].hName;
        return RC_SUCCESS;
    }
    const int cb = static_cast<int>(std::strlen(pszName));
    HSTRING hName = nullptr;
    RC rc = StringCreate(&hName, nullptr);
    if (rc == RC_SUCCESS && (rc = StringSetUtf8StringWithLength(hName, pszName, cb)) != RC_SUCCESS) {
        StringDestroy(hName);
        return TRACE_RC(rc);
    }
    if (rc == RC_SUCCESS && k <= names.size()) {
        // An entry met elsewhere before (the list changed): names from
        // there on are made again.
        for (size_t i = k; i < names.size(); ++i)
            if (StringDestroy(names[i].hName) != RC_SUCCESS)
                TRACE_DESTROY_ERROR("String", "ExpressionEvaluatorEvaluate");
        names.resize_down(k);
        if (names.push_back({pszName, hName}) == RC_SUCCESS) {
            *phName = hName;
            return RC_SUCCESS;
        }
    }
    if (hName != nullptr)
        StringDestroy(hName);
    rc = StringSetUtf8StringWithLength(hEvaluator->hScratchName, pszName, cb);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    *phName = hEvaluator->hScratchName;
    return RC_SUCCESS;
}

// Sets the expression's variables from the resolver.  Returns the
// resolver's failure (traced); the variables not reached keep their values.
RC _ResolveVariables(HEXPRESSIONEVALUATOR hEvaluator, HLOGSRC hLogSrc, EXPRESSION_VARIABLE_CALLBACK pfResolver,
                     void *pContext)
{
    const char *pszName = nullptr;
    double *pAddress = nullptr;
    size_t k = 0;
    for (EXPR_VALUE_ENTRY *pEntry = exprValListGetNext(hEvaluator->pVariables, &pszName, nullptr, &pAddress, nullptr);
         pEntry != nullptr;
         pEntry = exprValListGetNext(hEvaluator->pVariables, &pszName, nullptr, &pAddress, pEntry)) {
        if (std::strcmp(pszName, kUnlimited) == 0) {
            *pAddress = -1;
            continue;
        }
        HSTRING hName = nullptr;
        RC rc = _ResolverName(hEvaluator, k++, pszName, &hName);
        if (rc != RC_SUCCESS)
            return rc;
        BOOL bFound = FALSE;
        rc = pfResolver(hEvaluator, hName, hEvaluator->hScratchValue, pContext, &bFound);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        if (!bFound) {
            // A stale value from an earlier evaluation would be a wrong
            // answer; 0 is at least a known one.
            *pAddress = 0;
            if (hLogSrc != nullptr)
                LogSrcMessage(hLogSrc, 0, nullptr, kModule, kMessageNumber, SEVERITY_ERROR, "Variable '%s' not found",
                              pszName);
            continue;
        }
        double value = 0;
        rc = ValueQueryNumberFloat(hEvaluator->hScratchValue, &value);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        *pAddress = value;
    }
    return RC_SUCCESS;
}

// The built-in functions and constants. Every evaluator knows the same ones
// and none changes them (parsed expressions point at the constants' values,
// which are never written), so the process keeps one copy, made by the
// first evaluator; a copy that failed to be made is tried again by the
// next. (A copy per evaluator would cost some 4 KiB in 70 blocks for each
// length expression of a grammar.)
std::mutex s_builtInMutex;
std::atomic<bool> s_bBuiltInReady{false};
EXPR_FUNC_LIST *s_pBuiltInFunctions = nullptr;
EXPR_VALUE_LIST *s_pBuiltInConstants = nullptr;

RC _BuiltInLists(HLOGSRC hLogSrc)
{
    if (s_bBuiltInReady.load(std::memory_order_acquire))
        return RC_SUCCESS;
    std::lock_guard<std::mutex> lock(s_builtInMutex);
    if (s_bBuiltInReady.load(std::memory_order_relaxed))
        return RC_SUCCESS;
    EXPR_FUNC_LIST *pFunctions = nullptr;
    EXPR_VALUE_LIST *pConstants = nullptr;
    int code = EXPR_CODE_SUCCESS;
    RC rcStep = RC_SUCCESS;
    if ((code = exprFuncListCreate(&pFunctions)) != EXPR_CODE_SUCCESS)
        rcStep = RC_EXP_CREATE_FUNCTION_LIST;
    else if ((code = exprFuncListInit(pFunctions)) != EXPR_CODE_SUCCESS)
        rcStep = RC_EXP_INIT_FUNCTION_LIST;
    else if ((code = exprValListCreate(&pConstants)) != EXPR_CODE_SUCCESS)
        rcStep = RC_EXP_CREATE_VALUE_LIST;
    else if ((code = exprValListInit(pConstants)) != EXPR_CODE_SUCCESS)
        rcStep = RC_EXP_INIT_VALUE_LIST;
    if (code != EXPR_CODE_SUCCESS) {
        exprFuncListFree(pFunctions);
        exprValListFree(pConstants);
        const RC rc = _ConvertCode(code, rcStep);
        _LogShort(hLogSrc, rc);
        return rc;
    }
    s_pBuiltInFunctions = pFunctions;
    s_pBuiltInConstants = pConstants;
    s_bBuiltInReady.store(true, std::memory_order_release);
    return RC_SUCCESS;
}

bool _HasVariables(HEXPRESSIONEVALUATOR hEvaluator)
{
    return exprValListGetNext(hEvaluator->pVariables, nullptr, nullptr, nullptr, nullptr) != nullptr;
}

} // namespace

RC ExpressionEvaluatorCreate(HEXPRESSIONEVALUATOR *phEvaluator, HLOGSRC hLogSrc)
{
    if (phEvaluator == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HEXPRESSIONEVALUATOR hEvaluator = vx::New<_ExpressionEvaluator>();
    if (hEvaluator == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    GrowArrayInit(&hEvaluator->names, sizeof(HSTRING), GROWARRAY_DEFAULT_INCREMENT, _DestroyNameEntry);

    RC rc = RC_SUCCESS;
    if (hLogSrc != nullptr) {
        rc = LogSrcCreateReference(&hEvaluator->hLogSrc, hLogSrc);
        if (rc != RC_SUCCESS) {
            hEvaluator->hLogSrc = nullptr;
            _Release(hEvaluator);
            return TRACE_RC(rc);
        }
    }

    rc = _BuiltInLists(hLogSrc);
    if (rc != RC_SUCCESS) {
        _Release(hEvaluator);
        return rc;
    }

    rc = SemaphoreCreate(&hEvaluator->hSemaphore, 1, 1);
    if (rc != RC_SUCCESS) {
        hEvaluator->hSemaphore = nullptr;
        _Release(hEvaluator);
        return TRACE_RC(rc);
    }
    *phEvaluator = hEvaluator;
    return RC_SUCCESS;
}

RC ExpressionEvaluatorDestroy(HEXPRESSIONEVALUATOR hEvaluator)
{
    if (hEvaluator == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hEvaluator->cReferences.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return RC_SUCCESS;
    _Release(hEvaluator);
    return RC_SUCCESS;
}

RC ExpressionEvaluatorParse(HEXPRESSIONEVALUATOR hEvaluator, HSTRING hText)
{
    if (hEvaluator == nullptr || hText == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    SemaphoreHold hold(hEvaluator->hSemaphore);
    if (hold.Result() != RC_SUCCESS)
        return hold.Result();

    hEvaluator->bParsed.store(false, std::memory_order_release);
    HSTRING hCopy = nullptr;
    RC rc = StringCreateCopy(&hCopy, hText);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    if (hEvaluator->hText != nullptr && StringDestroy(hEvaluator->hText) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("String", "ExpressionEvaluatorParse");
    hEvaluator->hText = hCopy;
    const char *pszUtf8 = nullptr;
    bool bNul = false;
    rc = _ParseInput(hCopy, &pszUtf8, &bNul);
    if (rc != RC_SUCCESS)
        return rc;

    hEvaluator->bNamesListed.store(false, std::memory_order_release);
    _FreeParse(hEvaluator);
    int code = exprValListCreate(&hEvaluator->pVariables);
    if (code != EXPR_CODE_SUCCESS) {
        rc = _ConvertCode(code, RC_EXP_CREATE_VALUE_LIST);
        _LogShort(hEvaluator->hLogSrc, rc);
        return rc;
    }
    code = exprCreate(&hEvaluator->pObject, s_pBuiltInFunctions, hEvaluator->pVariables, s_pBuiltInConstants,
                      _Breaker, hEvaluator);
    if (code != EXPR_CODE_SUCCESS) {
        hEvaluator->pObject = nullptr;
        rc = _ConvertCode(code, RC_EXP_CREATE_EVALUATOR);
        _LogShort(hEvaluator->hLogSrc, rc);
        return rc;
    }

    size_t cb = std::strlen(pszUtf8);
    if (bNul) {
        // No text with a NUL character is an expression, wherever it stands.
        hEvaluator->errorStart = hEvaluator->errorEnd = cb <= INT_MAX ? static_cast<int>(cb) : -1;
        rc = RC_FROM_EXPR_CODE(EXPR_CODE_INVALID_CHARACTER);
        _LogLong(hEvaluator->hLogSrc, rc, hEvaluator);
        return rc;
    }
    code = exprParseBuffer(hEvaluator->pObject, pszUtf8, cb);
    if (code != EXPR_CODE_SUCCESS) {
        exprGetErrorPosition(hEvaluator->pObject, &hEvaluator->errorStart, &hEvaluator->errorEnd);
        rc = _ConvertCode(code, RC_EXP_PARSE);
        _LogLong(hEvaluator->hLogSrc, rc, hEvaluator);
        return rc;
    }
    hEvaluator->bParsed.store(true, std::memory_order_release);
    return RC_SUCCESS;
}

RC ExpressionEvaluatorEvaluate(HEXPRESSIONEVALUATOR hEvaluator, HLOGSRC hLogSrc, EXPRESSION_VARIABLE_CALLBACK pfResolver,
                               void *pContext, HVALUE hResult)
{
    return ExpressionEvaluatorEvaluateCancellable(hEvaluator, hLogSrc, pfResolver, pContext, hResult, nullptr, nullptr);
}

RC ExpressionEvaluatorEvaluateCancellable(HEXPRESSIONEVALUATOR hEvaluator, HLOGSRC hLogSrc,
                                          EXPRESSION_VARIABLE_CALLBACK pfResolver, void *pContext, HVALUE hResult,
                                          EXPRESSION_CANCEL_CALLBACK pfCancel, void *pCancelContext)
{
    if (hEvaluator == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (!hEvaluator->bParsed.load(std::memory_order_acquire))
        return _TraceNotParsed();
    SemaphoreHold hold(hEvaluator->hSemaphore);
    if (hold.Result() != RC_SUCCESS)
        return hold.Result();
    // A parse that failed while this call waited.
    if (!hEvaluator->bParsed.load(std::memory_order_acquire))
        return _TraceNotParsed();

    RC rcResolver = RC_SUCCESS;
    if (pfResolver != nullptr && _HasVariables(hEvaluator)) {
        RC rc = _EnsureScratch(hEvaluator);
        if (rc != RC_SUCCESS)
            return rc;
        rcResolver = _ResolveVariables(hEvaluator, hLogSrc, pfResolver, pContext);
    }

    hEvaluator->pfCancel = pfCancel;
    hEvaluator->pCancelContext = pCancelContext;
    double result = 0;
    int code = exprEval(hEvaluator->pObject, &result);
    hEvaluator->pfCancel = nullptr;
    hEvaluator->pCancelContext = nullptr;
    if (code != EXPR_CODE_SUCCESS) {
        RC rc = _ConvertCode(code, RC_EXP_EVALUATE);
        _LogLong(hLogSrc, rc, hEvaluator);
        return rc;
    }
    if (rcResolver != RC_SUCCESS)
        return rcResolver;
    if (hResult != nullptr) {
        RC rc = ValueSetNumberFloat(hResult, result);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    return RC_SUCCESS;
}

RC ExpressionEvaluatorQueryVariables(HEXPRESSIONEVALUATOR hEvaluator, const GROWARRAY **ppNames)
{
    if (hEvaluator == nullptr || ppNames == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (!hEvaluator->bParsed.load(std::memory_order_acquire))
        return _TraceNotParsed();
    if (hEvaluator->bNamesListed.load(std::memory_order_acquire)) {
        *ppNames = &hEvaluator->names;
        return RC_SUCCESS;
    }
    SemaphoreHold hold(hEvaluator->hSemaphore);
    if (hold.Result() != RC_SUCCESS)
        return hold.Result();
    if (!hEvaluator->bParsed.load(std::memory_order_acquire))
        return _TraceNotParsed();
    if (!hEvaluator->bNamesListed.load(std::memory_order_acquire)) {
        GROWARRAY *pNames = &hEvaluator->names;
        for (int32_t i = 0; i < pNames->cUsedEntries; ++i)
            if (_DestroyNameEntry(GrowArrayEntry(pNames, i)) != RC_SUCCESS)
                TRACE_DESTROY_ERROR("String", "ExpressionEvaluatorQueryVariables");
        GrowArrayEmpty(pNames);
        const char *pszName = nullptr;
        for (EXPR_VALUE_ENTRY *pEntry = exprValListGetNext(hEvaluator->pVariables, &pszName, nullptr, nullptr, nullptr);
             pEntry != nullptr;
             pEntry = exprValListGetNext(hEvaluator->pVariables, &pszName, nullptr, nullptr, pEntry)) {
            if (std::strncmp(pszName, kThisPrefix, kThisPrefixLength) == 0)
                pszName += kThisPrefixLength;
            if (pNames->cUsedEntries == INT32_MAX || GrowArrayEnsure(pNames, pNames->cUsedEntries + 1) != RC_SUCCESS)
                return TRACE_RC(RC_OUT_OF_MEMORY);
            HSTRING hName = nullptr;
            RC rc = StringCreateFromUtf8String(&hName, nullptr, pszName);
            if (rc != RC_SUCCESS)
                return TRACE_RC(rc);
            *static_cast<HSTRING *>(GrowArrayEntry(pNames, pNames->cUsedEntries)) = hName;
            ++pNames->cUsedEntries;
        }
        hEvaluator->bNamesListed.store(true, std::memory_order_release);
    }
    *ppNames = &hEvaluator->names;
    return RC_SUCCESS;
}

RC ExpressionEvaluatorQueryContainsVars(HEXPRESSIONEVALUATOR hEvaluator, BOOL *pbContainsVars)
{
    if (hEvaluator == nullptr || pbContainsVars == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pbContainsVars = _HasVariables(hEvaluator) ? TRUE : FALSE;
    return RC_SUCCESS;
}

RC ExpressionEvaluatorQueryErrorPositions(HEXPRESSIONEVALUATOR hEvaluator, int *pStart, int *pEnd)
{
    if (hEvaluator == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (pStart != nullptr)
        *pStart = hEvaluator->errorStart;
    if (pEnd != nullptr)
        *pEnd = hEvaluator->errorEnd;
    return RC_SUCCESS;
}

RC ExpressionEvaluatorSetVar(HEXPRESSIONEVALUATOR hEvaluator, const char *pszName, HVALUE hValue)
{
    if (hEvaluator == nullptr || pszName == nullptr || hValue == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    double value = 0;
    RC rc = ValueQueryNumberFloat(hValue, &value);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    int code = exprValListSet(hEvaluator->pVariables, pszName, value);
    if (code != EXPR_CODE_SUCCESS) {
        rc = _ConvertCode(code, RC_EXP_EVALUATE);
        _LogShort(hEvaluator->hLogSrc, rc);
        return rc;
    }
    return RC_SUCCESS;
}
