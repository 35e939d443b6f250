#include "lifecycle/scriptlanguages.h"

#include "lifecycle/scriptinglibrary.h"
#include "lifecycle/startuplog.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <scriptservices.h>
#include <trace.h>

namespace vx {

namespace {

// On the window's thread only.
HSCRIPTENGINEMODULE g_lua = nullptr;
HSCRIPTENGINEMODULE g_python = nullptr;
bool g_tried = false;
bool g_installed = false;
// Also read by workers: once the window's loop has ended nobody would answer
// them, so they no longer ask for the set-up.
std::atomic<bool> g_closed{false};
// The library's table once Lua's set-up has installed it: engines made
// through it may be handed to this table while Python comes up.
std::atomic<const SCRIPT_SERVICES *> g_library{nullptr};
// Workers waiting for the set-up wait here until it was tried or the
// program ends (a request posted after the window's loop has ended is
// never answered, and the end of the program must not wait for them).
std::mutex g_waitMutex;
std::condition_variable g_waitAnswered;
bool g_answered = false; // under g_waitMutex

void answerWaiters()
{
    {
        std::lock_guard lock(g_waitMutex);
        g_answered = true;
    }
    g_waitAnswered.notify_all();
}

void closeForWaiters()
{
    {
        std::lock_guard lock(g_waitMutex);
        g_closed.store(true);
    }
    g_waitAnswered.notify_all();
}

bool onWindowThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app == nullptr || QThread::currentThread() == app->thread();
}

extern const SCRIPT_SERVICES g_onDemand;

// The table that makes a new engine or runner: the library's once the
// languages are up, the built-in one when their set-up failed or the
// program is ending.
const SCRIPT_SERVICES *servicesAfterSetUp()
{
    if (!g_closed.load()) {
        if (onWindowThread()) {
            setUpScriptLanguages();
        } else if (QCoreApplication *app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(app, [] {
                if (!g_closed.load())
                    setUpScriptLanguages();
            }, Qt::QueuedConnection);
            std::unique_lock lock(g_waitMutex);
            g_waitAnswered.wait(lock, [] { return g_answered || g_closed.load(); });
        }
    }
    const SCRIPT_SERVICES *pServices = ScriptServicesQuery();
    return pServices == &g_onDemand ? ScriptServicesQueryDefault() : pServices;
}

// The table of the engines and runners there are while this one is
// installed: the built-in one's, or, while Python comes up, the library's
// (a worker may have made one in the moment between Lua's set-up
// installing the library's table and this one coming back).
const SCRIPT_SERVICES &enginesTable()
{
    const SCRIPT_SERVICES *pLibrary = g_library.load();
    return pLibrary != nullptr ? *pLibrary : *ScriptServicesQueryDefault();
}

RC engineCreate(HSCRIPTENGINE *phEngine, SCRIPT_LANGUAGE language, HLOGSRC hLogSrc, HSTRINGFACTORY hFactory)
{
    return servicesAfterSetUp()->pfScriptEngineCreate(phEngine, language, hLogSrc, hFactory);
}

RC runnerCreate(HSCRIPTRUNNER *phRunner, HSCRIPT hScript, HLOGSRC hLogSrc, HSTRINGFACTORY hFactory)
{
    return servicesAfterSetUp()->pfScriptRunnerCreate(phRunner, hScript, hLogSrc, hFactory);
}

const SCRIPT_SERVICES g_onDemand = {
    engineCreate,
    [](HSCRIPTENGINE hEngine) { return enginesTable().pfScriptEngineDestroy(hEngine); },
    [](HSCRIPTENGINE hEngine, HSTRING hSource) { return enginesTable().pfScriptEngineLoad(hEngine, hSource); },
    [](HSCRIPTENGINE hEngine) { return enginesTable().pfScriptEngineEvaluate(hEngine); },
    [](HSCRIPTENGINE hEngine, const char *pszName, const char *pszClassName, void *pObject) {
        return enginesTable().pfScriptEngineSetWrappedObjectVarSimple(hEngine, pszName, pszClassName, pObject);
    },
    [](HSCRIPTENGINE hEngine, void *pTarget, const char *pszName, INT64 value) {
        return enginesTable().pfScriptEngineSetInt64Simple(hEngine, pTarget, pszName, value);
    },
    [](HSCRIPTENGINE hEngine, const GROWARRAY **ppValues) {
        return enginesTable().pfScriptEngineQueryReturnedValues(hEngine, ppValues);
    },
    runnerCreate,
    [](HSCRIPTRUNNER hRunner) { return enginesTable().pfScriptRunnerDestroy(hRunner); },
    [](HSCRIPTRUNNER hRunner, HRESULTS hResults, BOOL bFinal) {
        return enginesTable().pfScriptRunnerProcessResults(hRunner, hResults, bFinal);
    },
    [](HSCRIPTRUNNER hRunner, HSTRUCTUREELEMENT hElement, const BYTEARRAYRANGE *pBitRange, HBYTEVIEW hView,
       HRESULTS hResults) {
        return enginesTable().pfScriptRunnerProcessDataType(hRunner, hElement, pBitRange, hView, hResults);
    },
    [](HSCRIPTRUNNER hRunner, HRESULT hResult, HVALUE hValue, HBYTEARRAY hArray) {
        return enginesTable().pfScriptRunnerProcessDataTypeBack(hRunner, hResult, hValue, hArray);
    },
};

} // namespace

void installScriptLanguagesOnDemand()
{
    if (g_installed || g_tried)
        return;
    const RC rc = ScriptServicesInstall(&g_onDemand);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    g_installed = true;
    g_closed.store(false);
    if (QCoreApplication *app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, [] { closeForWaiters(); });
}

bool setUpScriptLanguages()
{
    if (g_tried)
        return g_lua != nullptr;
    g_tried = true;
    struct Answer {
        ~Answer() { answerWaiters(); }
    } answer;
    const ScriptingEntryPoints library = scriptingEntryPoints();
    if (library.init == nullptr)
        return false;
    RC rc = library.init(&g_lua, SCRIPT_LANGUAGE_LUA, nullptr);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        g_lua = nullptr;
        return false; // a failed Lua set-up leaves Python unset
    }
    StartupLog::note(QStringLiteral("lua"));
    // Lua's set-up installed the library's services.  Until Python is up
    // too, a worker asks through this table and so waits for the rest.
    const SCRIPT_SERVICES *pLibrary = ScriptServicesQuery();
    g_library.store(pLibrary);
    if (g_installed)
        ScriptServicesInstall(&g_onDemand);
    rc = library.init(&g_python, SCRIPT_LANGUAGE_PYTHON, nullptr);
    if (g_installed)
        ScriptServicesInstall(pLibrary);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        g_python = nullptr;
        return true;
    }
    StartupLog::note(QStringLiteral("python"));
    return true;
}

bool scriptLanguagesUp()
{
    return g_lua != nullptr;
}

void tearDownScriptLanguages()
{
    closeForWaiters();
    g_tried = true;
    if (g_installed && ScriptServicesQuery() == &g_onDemand)
        ScriptServicesInstall(nullptr);
    g_installed = false;
    if (g_lua == nullptr)
        return;
    // Set up, so the library is there.
    const ScriptingEntryPoints library = scriptingEntryPoints();
    if (HSCRIPTENGINEMODULE lua = g_lua) {
        g_lua = nullptr;
        if (library.terminate(lua) != 0)
            TRACE_DESTROY_ERROR("Lua", "ScriptEngineTerminate");
        StartupLog::note(QStringLiteral("~lua"));
    }
    if (HSCRIPTENGINEMODULE python = g_python) {
        g_python = nullptr;
        g_library.store(nullptr);
        if (library.terminate(python) != 0)
            TRACE_DESTROY_ERROR("Python", "ScriptEngineTerminate");
        StartupLog::note(QStringLiteral("~python"));
    }
}

} // namespace vx
