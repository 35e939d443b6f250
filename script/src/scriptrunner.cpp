// The script runner: one Script, an engine of its own, and the calls of the
// script's entry functions with core objects as arguments.
#include <atomic>
#include <initializer_list>

#include "ownership.h"
#include "scriptengine_int.h"
#include "scriptrunner.h"

// Runs one script in an engine of its own and calls the script's functions by name, with core
// objects and unsigned numbers as arguments. Creation evaluates the script and then calls its
// init; after that an operation goes through only if the runner's script type matches. Most
// operations build an argument list for a single call, while results scripts reuse a list and
// entry name prepared at creation. Holders share the runner through a reference count, and the
// last release runs the script's terminate while the engine still exists, then frees everything.
struct _ScriptRunner {
    std::atomic<int> cReferences;
    // TRUE only when the script defines init and that call succeeded; _Terminate does nothing
    // otherwise.
    BOOL bInitCalled;
    BOOL bTerminateCalled;
    // Made by the runner and given the runner's own log source, so it has to be destroyed before
    // that is released.
    HSCRIPTENGINE hEngine;
    HSCRIPT hScript;          // own reference
    HLOGSRC hLogSrc;          // own reference or NULL
    HSTRINGFACTORY hFactory;  // own reference or NULL
    SCRIPT_TYPE type;
    HSTRING hEntryName;       // results scripts: "processResult"
    GROWARRAY resultArgs;     // results scripts: one object argument of class "Result"
};

namespace {

constexpr int32_t kArgGrowth = 256;

RC _CheckRunner(HSCRIPTRUNNER hRunner)
{
    return CheckScriptHandle(hRunner);
}

// The handle check has to come first, because type may be read only from a runner that belongs to
// this library. A runner of another script type gives RC_INVALID_CONTEXT.
RC _CheckType(HSCRIPTRUNNER hRunner, SCRIPT_TYPE type)
{
    RC rc = _CheckRunner(hRunner);
    if (rc != RC_SUCCESS)
        return rc;
    if (hRunner->type != type)
        return TRACE_RC(RC_INVALID_CONTEXT);
    return RC_SUCCESS;
}

// Calls the script function of that name; bOnlyIfDefined skips a function
// the script does not define (init, terminate) and reports whether it ran.
RC _Call(HSCRIPTRUNNER hRunner, const char *pszName, const GROWARRAY *pArgs, bool bOnlyIfDefined = false,
         bool *pbCalled = nullptr)
{
    // Cleared before anything can fail, so an early return also reports that nothing ran.
    if (pbCalled != nullptr)
        *pbCalled = false;
    vx::Ref<HSTRING> name;
    RC rc = StringCreateFromUtf8String(name.out(), hRunner->hFactory, pszName);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // Starts as TRUE so that a required function is called without asking first; only optional
    // ones are looked up.
    BOOL bExists = TRUE;
    if (bOnlyIfDefined)
        rc = ScriptEngineQueryMethodExists(hRunner->hEngine, name.get(), &bExists);
    // An optional function the script lacks is no error: the call is skipped, rc stays RC_SUCCESS
    // and *pbCalled stays false.
    if (rc == RC_SUCCESS && bExists) {
        rc = ScriptEngineCallMethod(hRunner->hEngine, nullptr, name.get(), pArgs);
        if (pbCalled != nullptr)
            *pbCalled = rc == RC_SUCCESS;
    }
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// terminate runs at most once, and never without a successful init.
RC _Terminate(HSCRIPTRUNNER hRunner)
{
    if (!hRunner->bInitCalled || hRunner->bTerminateCalled)
        return RC_SUCCESS;
    bool bCalled = false;
    RC rc = _Call(hRunner, "terminate", nullptr, true, &bCalled);
    if (bCalled)
        hRunner->bTerminateCalled = TRUE;
    return rc;
}

// Appends an entry to the list and hands it out; NULL when it cannot grow.
SCRIPT_CALL_ARG *_AppendArg(GROWARRAY *pArgs)
{
    // Room is made before the count changes, so a failure leaves the list as it was. With two
    // entries used, space for three is ensured, index 2 is handed out and the count becomes 3. The
    // pointer is good only until the next append, which may move the entries.
    if (GrowArrayEnsure(pArgs, pArgs->cUsedEntries + 1) != RC_SUCCESS)
        return nullptr;
    SCRIPT_CALL_ARG *pArg = static_cast<SCRIPT_CALL_ARG *>(GrowArrayEntry(pArgs, pArgs->cUsedEntries++));
    // Number arguments never set this field, so it is cleared here; type and value are left to the
    // caller.
    pArg->pObject = nullptr;
    return pArg;
}

// Looks the class up before appending, so an unknown class adds no half-filled entry. The class
// comes from this runner's engine, which ties the list to that engine, and the object pointer is
// stored without taking a reference.
RC _AddObjectArg(HSCRIPTRUNNER hRunner, GROWARRAY *pArgs, const char *pszClass, void *pObject)
{
    HSCRIPTCLASS hClass = nullptr;
    RC rc = ScriptEngineQueryClassByName(hRunner->hEngine, &hClass, pszClass);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    SCRIPT_CALL_ARG *pArg = _AppendArg(pArgs);
    if (pArg == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    pArg->type = SCRIPT_ARG_OBJECT;
    pArg->value.hClass = hClass;
    pArg->pObject = pObject;
    return RC_SUCCESS;
}

RC _AddUInt64Arg(GROWARRAY *pArgs, UINT64 u)
{
    SCRIPT_CALL_ARG *pArg = _AppendArg(pArgs);
    if (pArg == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    pArg->type = SCRIPT_ARG_UINT64;
    pArg->value.u = u;
    return RC_SUCCESS;
}

// One entry argument: an object of a script class, or an unsigned number.
struct EntryArg {
    const char *pszClass; // NULL: a number
    void *pObject;
    // Read only when pszClass is NULL; object arguments pass 0.
    UINT64 u;
};

// The single-call operations: a local argument list, the call, the list
// freed.
RC _CallWithArgs(HSCRIPTRUNNER hRunner, const char *pszEntry, std::initializer_list<EntryArg> args)
{
    GROWARRAY list;
    GrowArrayInit(&list, sizeof(SCRIPT_CALL_ARG), kArgGrowth, nullptr);
    // Covers every way out, including an argument that fails after earlier ones were added.
    vx::ScopeExit freeList([&list] { GrowArrayClear(&list, FALSE); });
    for (const EntryArg &arg : args) {
        // The order of args becomes the parameter order of the script function.
        RC rc = arg.pszClass != nullptr ? _AddObjectArg(hRunner, &list, arg.pszClass, arg.pObject)
                                        : _AddUInt64Arg(&list, arg.u);
        if (rc != RC_SUCCESS)
            return rc;
    }
    return _Call(hRunner, pszEntry, &list);
}

// Callback for ResultsProcess; pUserData is the runner that RunnerServiceProcessResults passes
// along.
RC _ProcessResultWithScript(HRESULT hResult, void *pUserData)
{
    return ScriptRunnerProcessResult(static_cast<HSCRIPTRUNNER>(pUserData), hResult);
}

// Releases everything the runner holds; the first failure is returned.
RC _Free(HSCRIPTRUNNER hRunner)
{
    RC rcFirst = RC_SUCCESS;
    // Remembers the first failure and lets the release go on, so one failing step does not keep
    // the later handles from being released.
    auto note = [&rcFirst](RC rc) {
        if (rc != RC_SUCCESS && rcFirst == RC_SUCCESS)
            rcFirst = rc;
    };
    GrowArrayClear(&hRunner->resultArgs, FALSE);
    // The engine goes before the log source and the factory it was created with.
    if (hRunner->hEngine != nullptr)
        note(ScriptEngineDestroy(hRunner->hEngine));
    if (hRunner->hEntryName != nullptr)
        note(StringDestroy(hRunner->hEntryName));
    if (hRunner->hScript != nullptr)
        note(ScriptDestroy(hRunner->hScript));
    if (hRunner->hFactory != nullptr)
        note(StringFactoryDestroy(hRunner->hFactory));
    // Messages a script logged while the log held back are not to stay
    // hidden once its runner is gone.
    if (hRunner->hLogSrc != nullptr) {
        note(LogSrcReleaseMessages(hRunner->hLogSrc, TRUE));
        note(LogSrcDestroy(hRunner->hLogSrc));
    }
    vx::Delete(hRunner);
    return rcFirst;
}

} // namespace

RC RunnerServiceCreate(HSCRIPTRUNNER *phRunner, HSCRIPT hScript, HLOGSRC hLogSrc, HSTRINGFACTORY hFactory)
{
    if (phRunner == nullptr || hScript == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phRunner = nullptr;
    HSCRIPTRUNNER hRunner = vx::New<_ScriptRunner>();
    if (hRunner == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    hRunner->cReferences = 1;
    // Done before the first step that can fail, because _Free clears this list unconditionally.
    GrowArrayInit(&hRunner->resultArgs, sizeof(SCRIPT_CALL_ARG), kArgGrowth, nullptr);
    RC rc = RC_SUCCESS;
    do {
        if ((rc = ScriptCreateReference(&hRunner->hScript, hScript)) != RC_SUCCESS)
            break;
        if ((rc = ScriptQueryType(hScript, &hRunner->type)) != RC_SUCCESS)
            break;
        if (hLogSrc != nullptr && (rc = LogSrcCreateReference(&hRunner->hLogSrc, hLogSrc)) != RC_SUCCESS)
            break;
        // Without a factory from the caller, the one of the log source's log is used. Finding none
        // is no error: hFactory then stays NULL and the runner works without one.
        if (hFactory == nullptr && hLogSrc != nullptr) {
            HLOG hLog = nullptr;
            if (LogSrcQueryLog(hLogSrc, &hLog) == RC_SUCCESS && hLog != nullptr)
                LogQueryStringFactory(hLog, &hFactory);
        }
        if (hFactory != nullptr && (rc = StringFactoryCreateReference(&hRunner->hFactory, hFactory)) != RC_SUCCESS)
            break;
        if ((rc = ScriptEngineCreateWithScript(&hRunner->hEngine, hScript, hRunner->hLogSrc, hRunner->hFactory)) !=
            RC_SUCCESS)
            break;
        // Running the script's body is what defines its functions, so it has to precede the lookup
        // of init.
        if ((rc = ScriptEngineEvaluate(hRunner->hEngine)) != RC_SUCCESS)
            break;
        bool bCalled = false;
        if ((rc = _Call(hRunner, "init", nullptr, true, &bCalled)) != RC_SUCCESS)
            break;
        // A script without init leaves this FALSE, so its terminate is not called either, even if
        // it defines one.
        hRunner->bInitCalled = bCalled ? TRUE : FALSE;
        if (hRunner->type == SCRIPT_TYPE_PROCESS_RESULTS) {
            if ((rc = StringCreateFromUtf8String(&hRunner->hEntryName, hRunner->hFactory, "processResult")) !=
                RC_SUCCESS)
                break;
            // The object stays NULL here; ScriptRunnerProcessResult fills entry 0 for each result,
            // which saves a class lookup per call.
            if ((rc = _AddObjectArg(hRunner, &hRunner->resultArgs, "Result", nullptr)) != RC_SUCCESS)
                break;
        }
    } while (false);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        // Nothing ran to the end: terminate is not owed.
        hRunner->bInitCalled = FALSE;
        // Its return code is dropped so that the caller gets the error that stopped the creation.
        _Free(hRunner);
        return rc;
    }
    *phRunner = hRunner;
    return RC_SUCCESS;
}

RC RunnerServiceDestroy(HSCRIPTRUNNER hRunner)
{
    RC rc = _CheckRunner(hRunner);
    if (rc != RC_SUCCESS)
        return rc;
    // fetch_sub gives the count before the decrement: with two holders the first release sees 2
    // and returns, the second sees 1 and goes on to free the runner.
    if (hRunner->cReferences.fetch_sub(1) != 1)
        return RC_SUCCESS;
    // Has to run before _Free, since terminate needs the engine. The runner is freed even when
    // terminate fails, and that failure is then returned in preference to one from _Free.
    RC rcTerminate = _Terminate(hRunner);
    rc = _Free(hRunner);
    if (rcTerminate != RC_SUCCESS)
        return TRACE_RC(rcTerminate);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC RunnerServiceProcessResults(HSCRIPTRUNNER hRunner, HRESULTS hResults, BOOL bFinal)
{
    RC rc = _CheckType(hRunner, SCRIPT_TYPE_PROCESS_RESULTS);
    if (rc != RC_SUCCESS)
        return rc;
    if ((rc = ResultsProcess(hResults, _ProcessResultWithScript, hRunner, bFinal)) != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC RunnerServiceProcessDataType(HSCRIPTRUNNER hRunner, HSTRUCTUREELEMENT hElement, const BYTEARRAYRANGE *pBitRange,
                                HBYTEVIEW hView, HRESULTS hResults)
{
    // Checked here because the range is dereferenced below to build the number arguments.
    if (pBitRange == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = _CheckType(hRunner, SCRIPT_TYPE_DATA_TYPE);
    if (rc != RC_SUCCESS)
        return rc;
    // A range with Pos 16 and Length 8 reaches the script as parseByteRange(element, view, 16, 8,
    // results).
    return _CallWithArgs(hRunner, "parseByteRange",
                         {{"Element", hElement, 0},
                          {"ByteView", hView, 0},
                          {nullptr, nullptr, static_cast<UINT64>(pBitRange->Pos)},
                          {nullptr, nullptr, static_cast<UINT64>(pBitRange->Length)},
                          {"Results", hResults, 0}});
}

RC RunnerServiceProcessDataTypeBack(HSCRIPTRUNNER hRunner, HRESULT hResult, HVALUE hValue, HBYTEARRAY hArray)
{
    RC rc = _CheckType(hRunner, SCRIPT_TYPE_DATA_TYPE);
    if (rc != RC_SUCCESS)
        return rc;
    // The script gets the position and length in bits, read from the result; if either query
    // fails, the script is not called.
    FILEPOS start = 0, length = 0;
    if ((rc = ResultQueryStartBits(hResult, &start)) != RC_SUCCESS ||
        (rc = ResultQueryLengthBits(hResult, &length)) != RC_SUCCESS)
        return TRACE_RC(rc);
    return _CallWithArgs(hRunner, "fillByteRange",
                         {{"Value", hValue, 0},
                          {"ByteArray", hArray, 0},
                          {nullptr, nullptr, static_cast<UINT64>(start)},
                          {nullptr, nullptr, static_cast<UINT64>(length)}});
}

RC ScriptRunnerCreateReference(HSCRIPTRUNNER *phRunner, HSCRIPTRUNNER hRunner)
{
    if (phRunner == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = _CheckRunner(hRunner);
    if (rc != RC_SUCCESS)
        return rc;
    // Hands out the same runner, engine and argument list included; each reference needs its own
    // RunnerServiceDestroy.
    hRunner->cReferences.fetch_add(1);
    *phRunner = hRunner;
    return RC_SUCCESS;
}

RC ScriptRunnerProcessResult(HSCRIPTRUNNER hRunner, HRESULT hResult)
{
    RC rc = _CheckType(hRunner, SCRIPT_TYPE_PROCESS_RESULTS);
    if (rc != RC_SUCCESS)
        return rc;
    // A NULL result marks the end of the results and runs terminate; once that has succeeded, the
    // final release does not run it again.
    if (hResult == nullptr)
        return _Terminate(hRunner);
    // Entry 0 is the single "Result" argument made at creation. It is shared by all holders of the
    // runner, so calls for two results must not overlap.
    SCRIPT_CALL_ARG *pArg = static_cast<SCRIPT_CALL_ARG *>(GrowArrayEntry(&hRunner->resultArgs, 0));
    pArg->pObject = hResult;
    rc = ScriptEngineCallMethod(hRunner->hEngine, nullptr, hRunner->hEntryName, &hRunner->resultArgs);
    // Cleared on failure too, so the list keeps no pointer to a result the runner holds no
    // reference to.
    pArg->pObject = nullptr;
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC ScriptRunnerProcessOnGrammar(HSCRIPTRUNNER hRunner, HGRAMMAR hGrammar)
{
    RC rc = _CheckType(hRunner, SCRIPT_TYPE_GRAMMAR);
    if (rc != RC_SUCCESS)
        return rc;
    // The argument list lives for this call only, so repeated calls carry nothing over on the
    // runner's side; what the script itself stored stays in the engine.
    return _CallWithArgs(hRunner, "processGrammar", {{"Grammar", hGrammar, 0}});
}

RC ScriptRunnerProcessOnByteArray(HSCRIPTRUNNER hRunner, HBYTEARRAY hArray)
{
    // Whole byte arrays go only to scripts of the file type; data type scripts get a ByteArray
    // through fillByteRange instead.
    RC rc = _CheckType(hRunner, SCRIPT_TYPE_FILE);
    if (rc != RC_SUCCESS)
        return rc;
    return _CallWithArgs(hRunner, "processByteArray", {{"ByteArray", hArray, 0}});
}
