// The recording script services of fakescriptservices.h.
#include "fakescriptservices.h"

#include <gtest/gtest.h>

#include "grammarscript.h"
#include "mem.h"
#include "rc.h"
#include "trace.h"
#include "value.h"
#include "wykstring.h"

namespace vxtest {

// What an engine handle points to. Evaluating the engine stores plain descriptions in returned,
// and querying the results turns them into real Values in values. The pointer is also kept in
// m_engines, which decides whether a handle is still valid.
struct FakeScriptServices::Engine {
    int cReferences = 1;
    SCRIPT_LANGUAGE language = SCRIPT_LANGUAGE_UNKNOWN;
    std::vector<FakeReturnedValue> returned;
    // Owns its Values. A query hands out a pointer to this array, so the engine must outlive the
    // caller's use of it.
    GROWARRAY values{};
};

// What a runner handle points to. It holds its own reference to the script, released in
// FreeRunner, and the type read at creation, against which later calls are checked.
struct FakeScriptServices::Runner {
    HSCRIPT hScript = nullptr;
    SCRIPT_TYPE type = SCRIPT_TYPE_NONE;
};

namespace {

// The service functions are plain function pointers without a context argument, so they find the
// current fake here.
FakeScriptServices *s_pFake = nullptr;

// Entries of the array are handles, so the callback gets a pointer to a handle and not the handle
// itself.
RC _DestroyValueEntry(void *pEntry)
{
    return ValueDestroy(*static_cast<HVALUE *>(pEntry));
}

// Fills a freshly created Value from a test's description. The kind decides which of number, flag
// and text is read.
RC _SetValue(HVALUE hValue, const FakeReturnedValue &spec)
{
    switch (spec.kind) {
    case FakeReturnedValue::Float:
        return ValueSetNumberFloat(hValue, spec.number);
    case FakeReturnedValue::Boolean:
        return ValueSetBoolean(hValue, spec.flag ? TRUE : FALSE);
    case FakeReturnedValue::Text: {
        HSTRING hText = nullptr;
        RC rc = StringCreateFromUtf8String(&hText, nullptr, spec.text.c_str());
        if (rc != RC_SUCCESS)
            return rc;
        rc = ValueSetString(hValue, hText);
        // The local string handle is released whether or not the Value accepted the string.
        StringDestroy(hText);
        return rc;
    }
    // The Value stays as ValueCreate made it.
    case FakeReturnedValue::None:
        break;
    }
    return RC_SUCCESS;
}

} // namespace

// The table's slots; they reach the fake's private state through this
// friend.
struct FakeScriptServicesAccess {
    using Fake = FakeScriptServices;

    // Records the call (so nested calls made by a handler come after it),
    // answers it, and stores the answer in the record.
    template <typename Work>
    static RC Run(ScriptCall call, Work work)
    {
        // Needs a living FakeScriptServices, since the pointer is used without a check.
        Fake *f = s_pFake;
        size_t index;
        {
            // The lock covers just the bookkeeping. It must be free while work runs, because work
            // locks the same non-recursive mutex and a handler may call further services.
            std::lock_guard<std::mutex> lock(f->m_mutex);
            index = f->m_calls.size();
            f->m_calls.push_back(call);
        }
        // Work gets the local copy of the call by reference, so it can fill in handles that are
        // known only later, such as that of a new engine.
        RC rc = work(f, call);
        std::lock_guard<std::mutex> lock(f->m_mutex);
        // The record is found by index because nested calls may have grown the vector and moved
        // its elements. Only the result and the two handles are copied back; other changes to the
        // local copy are seen by the handler alone.
        f->m_calls[index].rc = rc;
        f->m_calls[index].hEngine = call.hEngine;
        f->m_calls[index].hRunner = call.hRunner;
        return rc;
    }

    // Picks the scripted result of one call: queued results first, each used once, then the
    // standing one, then success. With a standing 5 and 0 and 7 queued, four calls give 0, 7, 5
    // and 5.
    static RC Scripted(Fake *f, ScriptOp op)
    {
        std::lock_guard<std::mutex> lock(f->m_mutex);
        auto itQueue = f->m_queued.find(op);
        if (itQueue != f->m_queued.end() && !itQueue->second.empty()) {
            RC rc = itQueue->second.front();
            itQueue->second.pop_front();
            return rc;
        }
        auto itStanding = f->m_standing.find(op);
        return itStanding != f->m_standing.end() ? itStanding->second : RC_SUCCESS;
    }

    // Runs the test's handler for the operation, if there is one; its result becomes that of the
    // call. Callers come here only after the scripted result was success, so a scripted failure
    // keeps the handler from running.
    static RC Handle(Fake *f, const ScriptCall &call)
    {
        // The handler is copied under the lock and called after it is released. It may then call
        // services, read the records or even replace itself through OnCall.
        Fake::Handler handler;
        {
            std::lock_guard<std::mutex> lock(f->m_mutex);
            auto it = f->m_handlers.find(call.op);
            if (it != f->m_handlers.end())
                handler = it->second;
        }
        return handler ? handler(call) : RC_SUCCESS;
    }

    // Checks a handle by looking up its address among the live engines, without dereferencing it.
    // A null, foreign or already destroyed handle gives null, which callers turn into
    // RC_INVALID_PARAMETER.
    static Fake::Engine *FindEngine(Fake *f, HSCRIPTENGINE hEngine)
    {
        std::lock_guard<std::mutex> lock(f->m_mutex);
        auto *pEngine = reinterpret_cast<Fake::Engine *>(hEngine);
        return f->m_engines.count(pEngine) != 0 ? pEngine : nullptr;
    }

    // The same check for runners.
    static Fake::Runner *FindRunner(Fake *f, HSCRIPTRUNNER hRunner)
    {
        std::lock_guard<std::mutex> lock(f->m_mutex);
        auto *pRunner = reinterpret_cast<Fake::Runner *>(hRunner);
        return f->m_runners.count(pRunner) != 0 ? pRunner : nullptr;
    }

    // Frees the Values along with the engine. The caller must have taken the engine out of
    // m_engines or be tearing down the whole fake, or FindEngine would go on accepting the handle.
    static void FreeEngine(Fake::Engine *pEngine)
    {
        GrowArrayClear(&pEngine->values, TRUE);
        delete pEngine;
    }

    // Gives back the script reference taken in RunnerCreate; the caller's own script handle is
    // unaffected.
    static void FreeRunner(Fake::Runner *pRunner)
    {
        ScriptDestroy(pRunner->hScript);
        delete pRunner;
    }

    // ---- Engine -----------------------------------------------------------

    static RC EngineCreate(HSCRIPTENGINE *phEngine, SCRIPT_LANGUAGE language, HLOGSRC hLogSrc, HSTRINGFACTORY hFactory)
    {
        ScriptCall call;
        call.op = ScriptOp::EngineCreate;
        call.language = language;
        call.hLogSrc = hLogSrc;
        call.hFactory = hFactory;
        return Run(call, [&](Fake *f, ScriptCall &c) -> RC {
            // The scripted result is taken before the language is checked, so a queued result is
            // used up even by a call with an unknown language.
            RC rc = Scripted(f, c.op);
            if (rc == RC_SUCCESS && language == SCRIPT_LANGUAGE_UNKNOWN)
                rc = TRACE_RC(RC_INVALID_PARAMETER);
            // The handler runs before the engine exists. It can refuse the creation, leaving
            // nothing to free and the caller's handle untouched, but it cannot see the new handle.
            if (rc == RC_SUCCESS)
                rc = Handle(f, c);
            if (rc != RC_SUCCESS)
                return rc;
            auto *pEngine = new Fake::Engine;
            pEngine->language = language;
            // The array stores handles, so its entry size is that of an HVALUE, and the callback
            // destroys the Value behind each.
            GrowArrayInit(&pEngine->values, sizeof(HVALUE), GROWARRAY_DEFAULT_INCREMENT, _DestroyValueEntry);
            {
                std::lock_guard<std::mutex> lock(f->m_mutex);
                f->m_engines.insert(pEngine);
            }
            // Storing the handle in the call as well lets Run copy it to the record, so a test can
            // match later calls to this creation.
            c.hEngine = reinterpret_cast<HSCRIPTENGINE>(pEngine);
            *phEngine = c.hEngine;
            return RC_SUCCESS;
        });
    }

    static RC EngineDestroy(HSCRIPTENGINE hEngine)
    {
        ScriptCall call;
        call.op = ScriptOp::EngineDestroy;
        call.hEngine = hEngine;
        return Run(call, [&](Fake *f, ScriptCall &c) -> RC {
            // An invalid handle is refused before any scripted result is looked at, so it uses up
            // none of the queue. The other calls that take a handle check in this order too.
            Fake::Engine *pEngine = FindEngine(f, hEngine);
            if (pEngine == nullptr)
                return TRACE_RC(RC_INVALID_PARAMETER);
            RC rc = Scripted(f, c.op);
            if (rc == RC_SUCCESS)
                rc = Handle(f, c);
            // A scripted failure still drops the reference, as a failing
            // close still frees the engine.
            bool bFree;
            {
                // The engine leaves the live set in the same locked step that drops its last
                // reference, so no lookup can find it once freeing starts. The freeing itself
                // happens outside the lock.
                std::lock_guard<std::mutex> lock(f->m_mutex);
                bFree = --pEngine->cReferences == 0;
                if (bFree)
                    f->m_engines.erase(pEngine);
            }
            if (bFree)
                FreeEngine(pEngine);
            return rc;
        });
    }

    static RC EngineLoad(HSCRIPTENGINE hEngine, HSTRING hSource)
    {
        ScriptCall call;
        call.op = ScriptOp::EngineLoad;
        call.hEngine = hEngine;
        const char *psz = nullptr;
        // The source is copied as text, so a test can still read it after the caller has destroyed
        // the string. If the text cannot be had, the call is recorded without it and goes on.
        if (StringQueryUTF8String(hSource, &psz) == RC_SUCCESS && psz != nullptr)
            call.source = psz;
        return Run(call, [&](Fake *f, ScriptCall &c) -> RC {
            if (FindEngine(f, hEngine) == nullptr)
                return TRACE_RC(RC_INVALID_PARAMETER);
            RC rc = Scripted(f, c.op);
            return rc != RC_SUCCESS ? rc : Handle(f, c);
        });
    }

    // No script is run: the results come from what the test queued or set. They are fixed here, so
    // changing the standing values later does not alter what this evaluation returned.
    static RC EngineEvaluate(HSCRIPTENGINE hEngine)
    {
        ScriptCall call;
        call.op = ScriptOp::EngineEvaluate;
        call.hEngine = hEngine;
        return Run(call, [&](Fake *f, ScriptCall &c) -> RC {
            Fake::Engine *pEngine = FindEngine(f, hEngine);
            if (pEngine == nullptr)
                return TRACE_RC(RC_INVALID_PARAMETER);
            RC rc = Scripted(f, c.op);
            if (rc == RC_SUCCESS)
                rc = Handle(f, c);
            std::lock_guard<std::mutex> lock(f->m_mutex);
            // Old results go even when the evaluation fails, so a query after a failure finds an
            // empty list and not the previous values.
            pEngine->returned.clear();
            if (rc != RC_SUCCESS)
                return rc;
            // A queued list serves one successful evaluation; a failing one returns above and
            // leaves the queue alone. A queued empty list counts as an entry and means no values.
            if (!f->m_queuedValues.empty()) {
                pEngine->returned = std::move(f->m_queuedValues.front());
                f->m_queuedValues.pop_front();
            } else {
                pEngine->returned = f->m_standingValues;
            }
            return RC_SUCCESS;
        });
    }

    // Nothing is bound to a script variable. The names and the object pointer are recorded for the
    // test to check, and a handler can use the object as a script would.
    static RC EngineSetWrappedObjectVarSimple(HSCRIPTENGINE hEngine, const char *pszName, const char *pszClassName,
                                              void *pObject)
    {
        ScriptCall call;
        call.op = ScriptOp::EngineSetWrappedObjectVarSimple;
        call.hEngine = hEngine;
        call.name = pszName;
        call.className = pszClassName;
        call.pObject = pObject;
        return Run(call, [&](Fake *f, ScriptCall &c) -> RC {
            if (FindEngine(f, hEngine) == nullptr)
                return TRACE_RC(RC_INVALID_PARAMETER);
            RC rc = Scripted(f, c.op);
            return rc != RC_SUCCESS ? rc : Handle(f, c);
        });
    }

    // Like the call above, this records the target, name and value without writing to the target.
    static RC EngineSetInt64Simple(HSCRIPTENGINE hEngine, void *pTarget, const char *pszName, INT64 value)
    {
        ScriptCall call;
        call.op = ScriptOp::EngineSetInt64Simple;
        call.hEngine = hEngine;
        call.pTarget = pTarget;
        call.name = pszName;
        call.value = value;
        return Run(call, [&](Fake *f, ScriptCall &c) -> RC {
            if (FindEngine(f, hEngine) == nullptr)
                return TRACE_RC(RC_INVALID_PARAMETER);
            RC rc = Scripted(f, c.op);
            return rc != RC_SUCCESS ? rc : Handle(f, c);
        });
    }

    // Builds the Values on demand from the last evaluation's descriptions. If the call is refused
    // or scripted to fail, the earlier array and the caller's pointer stay untouched.
    static RC EngineQueryReturnedValues(HSCRIPTENGINE hEngine, const GROWARRAY **ppValues)
    {
        ScriptCall call;
        call.op = ScriptOp::EngineQueryReturnedValues;
        call.hEngine = hEngine;
        return Run(call, [&](Fake *f, ScriptCall &c) -> RC {
            Fake::Engine *pEngine = FindEngine(f, hEngine);
            if (pEngine == nullptr)
                return TRACE_RC(RC_INVALID_PARAMETER);
            RC rc = Scripted(f, c.op);
            if (rc == RC_SUCCESS)
                rc = Handle(f, c);
            if (rc != RC_SUCCESS)
                return rc;
            // Works on a copy, so the lock is not held while Values are created.
            std::vector<FakeReturnedValue> returned;
            {
                std::lock_guard<std::mutex> lock(f->m_mutex);
                returned = pEngine->returned;
            }
            return FillValues(pEngine, returned, ppValues);
        });
    }

    // The engine's list is refilled on every query; its Values are the
    // engine's until then.
    static RC FillValues(Fake::Engine *pEngine, const std::vector<FakeReturnedValue> &returned,
                         const GROWARRAY **ppValues)
    {
        *ppValues = nullptr;
        GROWARRAY *pArray = &pEngine->values;
        // Values handed out by the previous query die here, so a caller must not keep them across
        // queries. Each entry is set to null at once, so the array holds no handle to a destroyed
        // Value.
        for (int32_t i = 0; i < pArray->cUsedEntries; ++i) {
            auto *phValue = static_cast<HVALUE *>(GrowArrayEntry(pArray, i));
            ValueDestroy(*phValue);
            *phValue = nullptr;
        }
        GrowArrayEmpty(pArray);
        int32_t n = static_cast<int32_t>(returned.size());
        // With no values the caller gets success and a null array pointer, not an empty array.
        if (n == 0)
            return RC_SUCCESS;
        if (GrowArrayEnsure(pArray, n) != RC_SUCCESS)
            return TRACE_RC(RC_OUT_OF_MEMORY);
        for (int32_t i = 0; i < n; ++i) {
            auto *phValue = static_cast<HVALUE *>(GrowArrayEntry(pArray, i));
            RC rc = ValueCreate(phValue);
            if (rc != RC_SUCCESS)
                return TRACE_RC(rc);
            // The entry is counted as soon as its Value exists, before it is filled. If filling
            // the third one fails, cUsedEntries is 3 and the next query destroys all three;
            // otherwise the third would be lost.
            pArray->cUsedEntries = i + 1;
            rc = _SetValue(*phValue, returned[static_cast<size_t>(i)]);
            if (rc != RC_SUCCESS)
                return TRACE_RC(rc);
        }
        *ppValues = pArray;
        return RC_SUCCESS;
    }

    // ---- Runner -----------------------------------------------------------

    static RC RunnerCreate(HSCRIPTRUNNER *phRunner, HSCRIPT hScript, HLOGSRC hLogSrc, HSTRINGFACTORY hFactory)
    {
        ScriptCall call;
        call.op = ScriptOp::RunnerCreate;
        call.hScript = hScript;
        call.hLogSrc = hLogSrc;
        call.hFactory = hFactory;
        return Run(call, [&](Fake *f, ScriptCall &c) -> RC {
            RC rc = Scripted(f, c.op);
            SCRIPT_TYPE type = SCRIPT_TYPE_NONE;
            // The script's type is read before the handler runs, so a script whose type cannot be
            // had fails without reaching the handler.
            if (rc == RC_SUCCESS)
                rc = ScriptQueryType(hScript, &type);
            if (rc == RC_SUCCESS)
                rc = Handle(f, c);
            if (rc != RC_SUCCESS)
                return rc;
            auto *pRunner = new Fake::Runner;
            pRunner->type = type;
            // The runner takes its own reference, so the caller may destroy its script handle
            // while the runner lives. If that fails, the runner is not yet in the live set and can
            // simply be deleted.
            rc = ScriptCreateReference(&pRunner->hScript, hScript);
            if (rc != RC_SUCCESS) {
                delete pRunner;
                return rc;
            }
            {
                std::lock_guard<std::mutex> lock(f->m_mutex);
                f->m_runners.insert(pRunner);
            }
            c.hRunner = reinterpret_cast<HSCRIPTRUNNER>(pRunner);
            *phRunner = c.hRunner;
            return RC_SUCCESS;
        });
    }

    // A scripted or handler failure is returned, but the runner is freed all the same, so the
    // handle is invalid afterwards in either case.
    static RC RunnerDestroy(HSCRIPTRUNNER hRunner)
    {
        ScriptCall call;
        call.op = ScriptOp::RunnerDestroy;
        call.hRunner = hRunner;
        return Run(call, [&](Fake *f, ScriptCall &c) -> RC {
            Fake::Runner *pRunner = FindRunner(f, hRunner);
            if (pRunner == nullptr)
                return TRACE_RC(RC_INVALID_PARAMETER);
            // Lets the handler see which script the runner holds; it is still alive then, because
            // freeing comes last.
            c.hScript = pRunner->hScript;
            RC rc = Scripted(f, c.op);
            if (rc == RC_SUCCESS)
                rc = Handle(f, c);
            {
                std::lock_guard<std::mutex> lock(f->m_mutex);
                f->m_runners.erase(pRunner);
            }
            FreeRunner(pRunner);
            return rc;
        });
    }

    // The runner's checks in the real order: unknown runner, then the
    // script type, then what the test scripted.
    static RC RunnerCall(ScriptCall call, SCRIPT_TYPE required)
    {
        return Run(call, [&](Fake *f, ScriptCall &c) -> RC {
            Fake::Runner *pRunner = FindRunner(f, c.hRunner);
            if (pRunner == nullptr)
                return TRACE_RC(RC_INVALID_PARAMETER);
            c.hScript = pRunner->hScript;
            // A runner made for a data type script gets RC_INVALID_CONTEXT from
            // RunnerProcessResults, for example. This comes before the scripted result, so a
            // wrong-type call uses up nothing from the queue and runs no handler.
            if (pRunner->type != required)
                return TRACE_RC(RC_INVALID_CONTEXT);
            RC rc = Scripted(f, c.op);
            return rc != RC_SUCCESS ? rc : Handle(f, c);
        });
    }

    static RC RunnerProcessResults(HSCRIPTRUNNER hRunner, HRESULTS hResults, BOOL bFinal)
    {
        ScriptCall call;
        call.op = ScriptOp::RunnerProcessResults;
        call.hRunner = hRunner;
        call.hResults = hResults;
        call.bFinal = bFinal;
        return RunnerCall(call, SCRIPT_TYPE_PROCESS_RESULTS);
    }

    static RC RunnerProcessDataType(HSCRIPTRUNNER hRunner, HSTRUCTUREELEMENT hElement, const BYTEARRAYRANGE *pBitRange,
                                    HBYTEVIEW hView, HRESULTS hResults)
    {
        ScriptCall call;
        call.op = ScriptOp::RunnerProcessDataType;
        call.hRunner = hRunner;
        call.hElement = hElement;
        // The range is copied because the record may be read long after the caller's range is
        // gone. The pointer must not be null.
        call.bitRange = *pBitRange;
        call.hView = hView;
        call.hResults = hResults;
        return RunnerCall(call, SCRIPT_TYPE_DATA_TYPE);
    }

    // Takes the same script type as RunnerProcessDataType: one data type script serves both
    // directions.
    static RC RunnerProcessDataTypeBack(HSCRIPTRUNNER hRunner, HRESULT hResult, HVALUE hValue, HBYTEARRAY hArray)
    {
        ScriptCall call;
        call.op = ScriptOp::RunnerProcessDataTypeBack;
        call.hRunner = hRunner;
        call.hResult = hResult;
        call.hValue = hValue;
        call.hArray = hArray;
        return RunnerCall(call, SCRIPT_TYPE_DATA_TYPE);
    }

    static const SCRIPT_SERVICES table;
};

// Filled by position, so the order must match the members of SCRIPT_SERVICES. Its address also
// identifies the fake: the destructor compares the installed table with it.
const SCRIPT_SERVICES FakeScriptServicesAccess::table = {
    FakeScriptServicesAccess::EngineCreate,
    FakeScriptServicesAccess::EngineDestroy,
    FakeScriptServicesAccess::EngineLoad,
    FakeScriptServicesAccess::EngineEvaluate,
    FakeScriptServicesAccess::EngineSetWrappedObjectVarSimple,
    FakeScriptServicesAccess::EngineSetInt64Simple,
    FakeScriptServicesAccess::EngineQueryReturnedValues,
    FakeScriptServicesAccess::RunnerCreate,
    FakeScriptServicesAccess::RunnerDestroy,
    FakeScriptServicesAccess::RunnerProcessResults,
    FakeScriptServicesAccess::RunnerProcessDataType,
    FakeScriptServicesAccess::RunnerProcessDataTypeBack,
};

// The names carry the Script prefix that the enumerators lack, so EngineLoad reads as
// ScriptEngineLoad in OpNames.
const char *ScriptOpName(ScriptOp op)
{
    switch (op) {
    case ScriptOp::EngineCreate:
        return "ScriptEngineCreate";
    case ScriptOp::EngineDestroy:
        return "ScriptEngineDestroy";
    case ScriptOp::EngineLoad:
        return "ScriptEngineLoad";
    case ScriptOp::EngineEvaluate:
        return "ScriptEngineEvaluate";
    case ScriptOp::EngineSetWrappedObjectVarSimple:
        return "ScriptEngineSetWrappedObjectVarSimple";
    case ScriptOp::EngineSetInt64Simple:
        return "ScriptEngineSetInt64Simple";
    case ScriptOp::EngineQueryReturnedValues:
        return "ScriptEngineQueryReturnedValues";
    case ScriptOp::RunnerCreate:
        return "ScriptRunnerCreate";
    case ScriptOp::RunnerDestroy:
        return "ScriptRunnerDestroy";
    case ScriptOp::RunnerProcessResults:
        return "ScriptRunnerProcessResults";
    case ScriptOp::RunnerProcessDataType:
        return "ScriptRunnerProcessDataType";
    case ScriptOp::RunnerProcessDataTypeBack:
        return "ScriptRunnerProcessDataTypeBack";
    }
    // Reached only by a value that is none of the enumerators above.
    return "?";
}

FakeScriptServices::FakeScriptServices()
{
    if (s_pFake != nullptr)
        ADD_FAILURE() << "only one FakeScriptServices may exist at a time";
    // Set before the table is installed, so a call through the table finds the fake from the
    // start.
    s_pFake = this;
    RC rc = ScriptServicesInstall(Table());
    if (rc != RC_SUCCESS)
        ADD_FAILURE() << "installing the fake script services failed: " << rc;
}

FakeScriptServices::~FakeScriptServices()
{
    // Uninstalls only its own table. If a test has installed another one meanwhile, that one stays
    // in place.
    if (ScriptServicesQuery() == Table())
        ScriptServicesInstall(nullptr);
    // Leftover engines or runners mean that the code under test did not destroy what it created,
    // so the test fails unless it has allowed them. They are freed below in both cases, so the
    // fake itself adds no leak.
    if (!m_bAllowLeftovers && (!m_engines.empty() || !m_runners.empty()))
        ADD_FAILURE() << "script objects left alive: " << m_engines.size() << " engine(s), " << m_runners.size()
                      << " runner(s)";
    for (Engine *pEngine : m_engines)
        FakeScriptServicesAccess::FreeEngine(pEngine);
    for (Runner *pRunner : m_runners)
        FakeScriptServicesAccess::FreeRunner(pRunner);
    if (s_pFake == this)
        s_pFake = nullptr;
}

const SCRIPT_SERVICES *FakeScriptServices::Table()
{
    return &FakeScriptServicesAccess::table;
}

// Returns a copy, so the caller can walk it without the lock while further calls are recorded. A
// call still in progress is already in it, but without its final result.
std::vector<ScriptCall> FakeScriptServices::Calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

std::vector<ScriptCall> FakeScriptServices::CallsOf(ScriptOp op) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<ScriptCall> calls;
    for (const ScriptCall &call : m_calls)
        if (call.op == op)
            calls.push_back(call);
    return calls;
}

// Takes no lock of its own: CallsOf locks the mutex, and locking it twice on one thread is not
// allowed.
size_t FakeScriptServices::CountOf(ScriptOp op) const
{
    return CallsOf(op).size();
}

std::vector<std::string> FakeScriptServices::OpNames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> names;
    for (const ScriptCall &call : m_calls)
        names.emplace_back(ScriptOpName(call.op));
    return names;
}

// Forgets the records only; scripted results, handlers and live objects stay. Use it between
// service calls, since Run goes back to its record by index when a call ends.
void FakeScriptServices::ClearCalls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

// Holds for every later call of the operation until it is set again, except where a queued result
// comes first.
void FakeScriptServices::SetResult(ScriptOp op, RC rc)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_standing[op] = rc;
}

void FakeScriptServices::QueueResult(ScriptOp op, RC rc)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queued[op].push_back(rc);
}

// One handler per operation: a new one replaces the old, and an empty one removes it.
void FakeScriptServices::OnCall(ScriptOp op, Handler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (handler)
        m_handlers[op] = std::move(handler);
    else
        m_handlers.erase(op);
}

// Used by each successful evaluation that finds no queued list, on any engine.
void FakeScriptServices::SetReturnedValues(std::vector<FakeReturnedValue> values)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_standingValues = std::move(values);
}

// The queue is shared by all engines, so lists are handed out in the order of evaluation,
// whichever engine evaluates.
void FakeScriptServices::QueueReturnedValues(std::vector<FakeReturnedValue> values)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queuedValues.push_back(std::move(values));
}

// Lets a test check for leaks at a chosen point, before the destructor does.
int FakeScriptServices::LiveEngines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_engines.size());
}

int FakeScriptServices::LiveRunners() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_runners.size());
}

} // namespace vxtest
