#include "lifecycle/scriptlanguages.h"

#include "lifecycle/scriptinglibrary.h"
#include "lifecycle/startuplog.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>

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
        if (onWindowThread())
            setUpScriptLanguages();
        else if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [] { setUpScriptLanguages(); }, Qt::BlockingQueuedConnection);
    }
    const SCRIPT_SERVICES *pServices = ScriptServicesQuery();
    return pServices == &g_onDemand ? ScriptServicesQueryDefault() : pServices;
}

// While this table is installed, every engine and runner there is came
// from the built-in one.
const SCRIPT_SERVICES &builtIn()
{
    return *ScriptServicesQueryDefault();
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
    [](HSCRIPTENGINE hEngine) { return builtIn().pfScriptEngineDestroy(hEngine); },
    [](HSCRIPTENGINE hEngine, HSTRING hSource) { return builtIn().pfScriptEngineLoad(hEngine, hSource); },
    [](HSCRIPTENGINE hEngine) { return builtIn().pfScriptEngineEvaluate(hEngine); },
    [](HSCRIPTENGINE hEngine, const char *pszName, const char *pszClassName, void *pObject) {
        return builtIn().pfScriptEngineSetWrappedObjectVarSimple(hEngine, pszName, pszClassName, pObject);
    },
    [](HSCRIPTENGINE hEngine, void *pTarget, const char *pszName, INT64 value) {
        return builtIn().pfScriptEngineSetInt64Simple(hEngine, pTarget, pszName, value);
    },
    [](HSCRIPTENGINE hEngine, const GROWARRAY **ppValues) {
        return builtIn().pfScriptEngineQueryReturnedValues(hEngine, ppValues);
    },
    runnerCreate,
    [](HSCRIPTRUNNER hRunner) { return builtIn().pfScriptRunnerDestroy(hRunner); },
    [](HSCRIPTRUNNER hRunner, HRESULTS hResults, BOOL bFinal) {
        return builtIn().pfScriptRunnerProcessResults(hRunner, hResults, bFinal);
    },
    [](HSCRIPTRUNNER hRunner, HSTRUCTUREELEMENT hElement, const BYTEARRAYRANGE *pBitRange, HBYTEVIEW hView,
       HRESULTS hResults) {
        return builtIn().pfScriptRunnerProcessDataType(hRunner, hElement, pBitRange, hView, hResults);
    },
    [](HSCRIPTRUNNER hRunner, HRESULT hResult, HVALUE hValue, HBYTEARRAY hArray) {
        return builtIn().pfScriptRunnerProcessDataTypeBack(hRunner, hResult, hValue, hArray);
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
        QObject::connect(app, &QCoreApplication::aboutToQuit, [] { g_closed.store(true); });
}

bool setUpScriptLanguages()
{
    if (g_tried)
        return g_lua != nullptr;
    g_tried = true;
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
    g_closed.store(true);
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
        if (library.terminate(python) != 0)
            TRACE_DESTROY_ERROR("Python", "ScriptEngineTerminate");
        StartupLog::note(QStringLiteral("~python"));
    }
}

} // namespace vx
