// The table through which the core reaches the script engine and runner,
// and the built-in table that serves until the scripting library installs
// its own.
//
// The built-in engine is a bare counted record.  It is handed out under the
// engine handle type but is not the scripting library's engine structure, so
// the two never meet in one definition.
#include "scriptservices.h"
#include "mem.h"
#include "rc.h"
#include "trace.h"
#include "ownership_int.h"

#include <atomic>
#include <cstring>
#include <new>
#include <utility>

namespace {

// The built-in engine: a reference count, starting at 1 for the creator, and the language it was
// created for. It holds no source and no variables; among the built-in functions only the destroy
// function looks at the record again.
struct BuiltinEngine {
    std::atomic<int> cReferences{1};
    SCRIPT_LANGUAGE language;
};

// Valid only for handles made by _BuiltinEngineCreate, since the cast checks nothing. Calls are
// dispatched by the table installed at that moment, not by the handle, so an engine must be
// destroyed while the table that made it is still the installed one.
BuiltinEngine *_Engine(HSCRIPTENGINE hEngine)
{
    return reinterpret_cast<BuiltinEngine *>(hEngine);
}

// The classes that scripts know; an engine that runs nothing still refuses
// a name outside them, so a misspelt class in the core shows up at once.
const char *const s_apszClasses[] = {"ByteArray", "ByteView",  "GrammarManager",   "Grammar",
                                     "LogSrc",    "Results",   "Result",           "Structure",
                                     "Element",   "StructureElement", "StructureMapper", "Value"};

// The comparison is exact and case-sensitive: "ByteView" is found, "Byteview" is not. The name
// must not be null, which ScriptEngineSetWrappedObjectVarSimple ensures for calls that come
// through it.
bool _IsKnownClass(const char *pszClassName)
{
    for (const char *pszClass : s_apszClasses)
        if (std::strcmp(pszClass, pszClassName) == 0)
            return true;
    return false;
}

// Refuses only the unknown language. The handle is written on success alone and phEngine is not
// checked here; ScriptEngineCreate passes the address of a local.
RC _BuiltinEngineCreate(HSCRIPTENGINE *phEngine, SCRIPT_LANGUAGE language, HLOGSRC, HSTRINGFACTORY)
{
    if (language == SCRIPT_LANGUAGE_UNKNOWN)
        return TRACE_RC(RC_INVALID_PARAMETER);
    BuiltinEngine *pEngine = vx::New<BuiltinEngine>();
    if (pEngine == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    pEngine->language = language;
    *phEngine = reinterpret_cast<HSCRIPTENGINE>(pEngine);
    return RC_SUCCESS;
}

RC _BuiltinEngineDestroy(HSCRIPTENGINE hEngine)
{
    BuiltinEngine *pEngine = _Engine(hEngine);
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // The acquire-release order makes the other holders' earlier writes visible before the record
    // is freed.
    if (pEngine->cReferences.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return RC_SUCCESS;
    vx::Delete(pEngine);
    return RC_SUCCESS;
}

// Loading fails openly, so that a caller which depends on a script learns that none will run.
RC _BuiltinEngineLoad(HSCRIPTENGINE, HSTRING)
{
    return TRACE_RC(RC_NOT_IMPLEMENTED);
}

RC _BuiltinEngineEvaluate(HSCRIPTENGINE)
{
    return TRACE_RC(RC_NOT_IMPLEMENTED);
}

// Checks the class name and then drops the variable: neither the name nor the object is kept, so
// the object's lifetime is unaffected.
RC _BuiltinEngineSetWrappedObjectVarSimple(HSCRIPTENGINE, const char *, const char *pszClassName, void *)
{
    if (!_IsKnownClass(pszClassName))
        return TRACE_RC(RC_CLASS_NOT_FOUND);
    return RC_SUCCESS;
}

// Accepts the value and forgets it, as nothing could read it back.
RC _BuiltinEngineSetInt64Simple(HSCRIPTENGINE, void *, const char *, INT64)
{
    return RC_SUCCESS;
}

// Success with a null list means that there are no returned values; callers must test the pointer
// before reading the array.
RC _BuiltinEngineQueryReturnedValues(HSCRIPTENGINE, const GROWARRAY **ppValues)
{
    *ppValues = nullptr;
    return RC_SUCCESS;
}

RC _BuiltinRunnerCreate(HSCRIPTRUNNER *, HSCRIPT, HLOGSRC, HSTRINGFACTORY)
{
    return TRACE_RC(RC_NOT_IMPLEMENTED);
}

// No runner ever comes from the built-in table, so any handle is foreign.
RC _BuiltinRunnerDestroy(HSCRIPTRUNNER)
{
    return TRACE_RC(RC_INVALID_PARAMETER);
}

RC _BuiltinRunnerProcessResults(HSCRIPTRUNNER, HRESULTS, BOOL)
{
    return TRACE_RC(RC_NOT_IMPLEMENTED);
}

RC _BuiltinRunnerProcessDataType(HSCRIPTRUNNER, HSTRUCTUREELEMENT, const BYTEARRAYRANGE *, HBYTEVIEW, HRESULTS)
{
    return TRACE_RC(RC_NOT_IMPLEMENTED);
}

RC _BuiltinRunnerProcessDataTypeBack(HSCRIPTRUNNER, HRESULT, HVALUE, HBYTEARRAY)
{
    return TRACE_RC(RC_NOT_IMPLEMENTED);
}

// The initialiser is positional, so the entries must stay in the field order of SCRIPT_SERVICES.
const SCRIPT_SERVICES s_builtin = {
    _BuiltinEngineCreate,
    _BuiltinEngineDestroy,
    _BuiltinEngineLoad,
    _BuiltinEngineEvaluate,
    _BuiltinEngineSetWrappedObjectVarSimple,
    _BuiltinEngineSetInt64Simple,
    _BuiltinEngineQueryReturnedValues,
    _BuiltinRunnerCreate,
    _BuiltinRunnerDestroy,
    _BuiltinRunnerProcessResults,
    _BuiltinRunnerProcessDataType,
    _BuiltinRunnerProcessDataTypeBack,
};

// Never null: it starts at the built-in table, and ScriptServicesInstall stores either that table
// or one found complete. The wrappers can therefore dereference it unchecked.
std::atomic<const SCRIPT_SERVICES *> s_pServices{&s_builtin};

// The acquire load pairs with the release store in ScriptServicesInstall, so a thread that sees a
// new table also sees the contents written before it was installed.
const SCRIPT_SERVICES &_Services()
{
    return *s_pServices.load(std::memory_order_acquire);
}

// The wrappers call through the table without testing the pointers, so a function added to
// SCRIPT_SERVICES must be added here too.
bool _IsComplete(const SCRIPT_SERVICES &s)
{
    return s.pfScriptEngineCreate != nullptr && s.pfScriptEngineDestroy != nullptr && s.pfScriptEngineLoad != nullptr &&
           s.pfScriptEngineEvaluate != nullptr && s.pfScriptEngineSetWrappedObjectVarSimple != nullptr &&
           s.pfScriptEngineSetInt64Simple != nullptr && s.pfScriptEngineQueryReturnedValues != nullptr &&
           s.pfScriptRunnerCreate != nullptr && s.pfScriptRunnerDestroy != nullptr &&
           s.pfScriptRunnerProcessResults != nullptr && s.pfScriptRunnerProcessDataType != nullptr &&
           s.pfScriptRunnerProcessDataTypeBack != nullptr;
}

} // namespace

// Keeps the pointer and does not copy the table, so the table must outlive its installation and
// any call still running through it. Null brings back the built-in table; an incomplete table is
// refused and the current one stays.
RC ScriptServicesInstall(const SCRIPT_SERVICES *pServices)
{
    if (pServices == nullptr) {
        s_pServices.store(&s_builtin, std::memory_order_release);
        return RC_SUCCESS;
    }
    if (!_IsComplete(*pServices))
        return TRACE_RC(RC_INVALID_PARAMETER);
    s_pServices.store(pServices, std::memory_order_release);
    return RC_SUCCESS;
}

const SCRIPT_SERVICES *ScriptServicesQuery(void)
{
    return &_Services();
}

// Answers the built-in table whichever one is installed.
const SCRIPT_SERVICES *ScriptServicesQueryDefault(void)
{
    return &s_builtin;
}

namespace {

// The counter of the calls running on this thread (ScriptCallCounterSwap).
thread_local int *t_pcCalls = nullptr;

// One call through the installed table, counted while it runs.
class CountedCall {
public:
    // The counter is remembered at construction, so the destructor lowers the same one even if
    // ScriptCallCounterSwap runs during the call. Nested calls add up: a call made from within a
    // call takes the counter from 1 to 2 and back.
    CountedCall() : m_pc(t_pcCalls)
    {
        if (m_pc != nullptr)
            std::atomic_ref<int>(*m_pc).fetch_add(1);
    }
    ~CountedCall()
    {
        if (m_pc != nullptr)
            std::atomic_ref<int>(*m_pc).fetch_sub(1);
    }
    // A copy would lower the counter a second time for a single raise.
    CountedCall(const CountedCall &) = delete;
    CountedCall &operator=(const CountedCall &) = delete;

private:
    int *m_pc;
};

} // namespace

// Returns the previous counter so that the caller can put it back; null turns counting off for
// this thread. The integer must outlive every call that began while it was set.
int *ScriptCallCounterSwap(int *pcCalls)
{
    return std::exchange(t_pcCalls, pcCalls);
}

// The checks every table can rely on are made here once, so that a table
// (and a test's fake) sees only calls that can succeed.

RC ScriptEngineCreate(HSCRIPTENGINE *phEngine, SCRIPT_LANGUAGE language, HLOGSRC hLogSrc, HSTRINGFACTORY hFactory)
{
    if (phEngine == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phEngine = nullptr;
    // The table writes into a local, so the caller's handle stays null if the table fails after
    // having written one.
    HSCRIPTENGINE hEngine = nullptr;
    // Declared after the parameter check, so refused calls are not counted, and it lives until the
    // table function has returned.
    const CountedCall counted;
    RC rc = _Services().pfScriptEngineCreate(&hEngine, language, hLogSrc, hFactory);
    if (rc != RC_SUCCESS)
        return rc;
    *phEngine = hEngine;
    return RC_SUCCESS;
}

RC ScriptEngineDestroy(HSCRIPTENGINE hEngine)
{
    if (hEngine == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const CountedCall counted;
    return _Services().pfScriptEngineDestroy(hEngine);
}

RC ScriptEngineLoad(HSCRIPTENGINE hEngine, HSTRING hSource)
{
    if (hEngine == nullptr || hSource == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const CountedCall counted;
    return _Services().pfScriptEngineLoad(hEngine, hSource);
}

RC ScriptEngineEvaluate(HSCRIPTENGINE hEngine)
{
    if (hEngine == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const CountedCall counted;
    return _Services().pfScriptEngineEvaluate(hEngine);
}

RC ScriptEngineSetWrappedObjectVarSimple(HSCRIPTENGINE hEngine, const char *pszName, const char *pszClassName,
                                         void *pObject)
{
    // pObject is not checked, so a table must be ready for a null object.
    if (hEngine == nullptr || pszName == nullptr || pszClassName == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const CountedCall counted;
    return _Services().pfScriptEngineSetWrappedObjectVarSimple(hEngine, pszName, pszClassName, pObject);
}

RC ScriptEngineSetInt64Simple(HSCRIPTENGINE hEngine, void *pTarget, const char *pszName, INT64 value)
{
    // A null pTarget is let through to the table.
    if (hEngine == nullptr || pszName == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const CountedCall counted;
    return _Services().pfScriptEngineSetInt64Simple(hEngine, pTarget, pszName, value);
}

RC ScriptEngineQueryReturnedValues(HSCRIPTENGINE hEngine, const GROWARRAY **ppValues)
{
    if (hEngine == nullptr || ppValues == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *ppValues = nullptr;
    const CountedCall counted;
    return _Services().pfScriptEngineQueryReturnedValues(hEngine, ppValues);
}

RC ScriptRunnerCreate(HSCRIPTRUNNER *phRunner, HSCRIPT hScript, HLOGSRC hLogSrc, HSTRINGFACTORY hFactory)
{
    if (phRunner == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phRunner = nullptr;
    // Tested after the output is cleared, so a null script also leaves the caller with a null
    // runner.
    if (hScript == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HSCRIPTRUNNER hRunner = nullptr;
    const CountedCall counted;
    RC rc = _Services().pfScriptRunnerCreate(&hRunner, hScript, hLogSrc, hFactory);
    if (rc != RC_SUCCESS)
        return rc;
    *phRunner = hRunner;
    return RC_SUCCESS;
}

RC ScriptRunnerDestroy(HSCRIPTRUNNER hRunner)
{
    if (hRunner == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const CountedCall counted;
    return _Services().pfScriptRunnerDestroy(hRunner);
}

RC ScriptRunnerProcessResults(HSCRIPTRUNNER hRunner, HRESULTS hResults, BOOL bFinal)
{
    // Only the runner is checked; hResults reaches the table as given, null included.
    if (hRunner == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const CountedCall counted;
    return _Services().pfScriptRunnerProcessResults(hRunner, hResults, bFinal);
}

RC ScriptRunnerProcessDataType(HSCRIPTRUNNER hRunner, HSTRUCTUREELEMENT hElement, const BYTEARRAYRANGE *pBitRange,
                               HBYTEVIEW hView, HRESULTS hResults)
{
    if (hRunner == nullptr || pBitRange == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const CountedCall counted;
    return _Services().pfScriptRunnerProcessDataType(hRunner, hElement, pBitRange, hView, hResults);
}

RC ScriptRunnerProcessDataTypeBack(HSCRIPTRUNNER hRunner, HRESULT hResult, HVALUE hValue, HBYTEARRAY hArray)
{
    if (hRunner == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const CountedCall counted;
    return _Services().pfScriptRunnerProcessDataTypeBack(hRunner, hResult, hValue, hArray);
}

namespace {
// The thread's own check: a mapping run on one thread never sees another
// run's cancel state.
thread_local FNSCRIPTCANCELCHECK t_pfCancelCheck = nullptr;
thread_local void *t_pCancelContext = nullptr;
// Whether a script was broken off for the installed check.
thread_local bool t_bStopped = false;
} // namespace

// Installs a check for this thread and hands out the old pair, which the caller passes back in a
// second call to restore it. Each swap clears the stopped flag, so ScriptCancelStopped must be
// asked before the restoring call.
void ScriptCancelCheckSwap(FNSCRIPTCANCELCHECK pfCheck, void *pContext, FNSCRIPTCANCELCHECK *ppfPrevious,
                           void **ppPreviousContext)
{
    if (ppfPrevious != nullptr)
        *ppfPrevious = t_pfCancelCheck;
    if (ppPreviousContext != nullptr)
        *ppPreviousContext = t_pCancelContext;
    t_pfCancelCheck = pfCheck;
    t_pCancelContext = pContext;
    t_bStopped = false;
}

// Without an installed check the answer is FALSE. Otherwise the check is run anew on each call and
// its answer is not remembered.
BOOL ScriptCancelRequested(void)
{
    return t_pfCancelCheck != nullptr && t_pfCancelCheck(t_pCancelContext) ? TRUE : FALSE;
}

// Kept apart from the request itself: the check may ask for a stop after the script has already
// finished, and then nothing was broken off.
void ScriptCancelNoteStopped(void)
{
    t_bStopped = true;
}

BOOL ScriptCancelStopped(void)
{
    return t_bStopped ? TRUE : FALSE;
}
