// The script engine: language set-up, engine lifetime, the class cache,
// script output, and the service table through which the core reaches all of
// it.  Each language is one table of operations (LanguageOps); the
// interpreters themselves are in lua/ and python/.
#include "scriptengine_int.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "gio.h"
#include "ownership.h"

namespace {

// What a script leaves behind may include a bus error handler of its own
// or a blocked signal (a module it loaded, Python's faulthandler, ctypes):
// the guard of mapped file reads is put back after every call that runs a
// script's code, so that a file shortened by another program never ends
// the process.
RC _AfterScript(RC rc)
{
    // By the time this runs the script call has finished, because rc arrives as an argument and
    // the language operation was evaluated to produce it. The result code passes through
    // unchanged, so a caller can wrap the operation in its return statement.
    GioRestoreMappedReadGuard();
    return rc;
}

// ---- Languages -------------------------------------------------------------------

// Ruby gives engines on which every operation succeeds without effect.
const LanguageOps s_rubyOps = {
    .language = SCRIPT_LANGUAGE_RUBY,
    .pszDisplayName = "",
    .pszTag = "",
    .pfnModuleInit = nullptr,
    .pfnModuleTerminate = nullptr,
    .pfnModuleIsUp = nullptr,
    .pfnCreate = nullptr,
    .pfnDestroy = nullptr,
    .pfnLoad = nullptr,
    .pfnProcessLine = nullptr,
    .pfnEvaluate = nullptr,
    .pfnSetInt64 = nullptr,
    .pfnSetObject = nullptr,
    .pfnCall = nullptr,
    .pfnMethodExists = nullptr,
    .pfnReturnedValues = nullptr,
    .pfnFindClass = nullptr,
    .rcSetVar = RC_SUCCESS,
};

// What the process keeps per language.
struct Language {
    SCRIPT_LANGUAGE language;
    // Points at a static table; a null slot in it means the language has nothing to do for that
    // operation, and callers test the slot before calling through it.
    const LanguageOps *pOps;
    int cModules = 0;               // live module records; under s_modulesLock
    // Changed without s_modulesLock when engines come and go on different threads, hence atomic.
    // ScriptEngineTerminate reads it to decide whether a language may be torn down.
    std::atomic<int> cEngines{0};   // live engines
};

// The two counters start at zero through their default initialisers. Entries hold an atomic and
// cannot be copied, so code that walks this array has to do so by reference.
Language s_aLanguages[] = {{SCRIPT_LANGUAGE_LUA, &g_luaOps},
                           {SCRIPT_LANGUAGE_RUBY, &s_rubyOps},
                           {SCRIPT_LANGUAGE_PYTHON, &g_pythonOps}};

// The language of that value; NULL for a value that names none.
Language *_LanguageOf(SCRIPT_LANGUAGE language)
{
    // The result points into the static array and stays valid for the life of the process, so
    // callers may keep it and change its counters.
    for (Language &entry : s_aLanguages)
        if (entry.language == language)
            return &entry;
    return nullptr;
}

// ---- Process-wide state -------------------------------------------------------

struct LanguageModule {
    // A fresh record counts its creator as the first holder; ScriptEngineTerminate releases the
    // record when the count is down to 1.
    std::atomic<int> cReferences{1};
    SCRIPT_LANGUAGE language;
    // A counted reference taken in ScriptEngineInit, or null when the caller passed none; it is
    // given back when the record is deleted.
    HSTRINGFACTORY hFactory = nullptr;
};

// Guards both module counters together with language set-up and tear-down, so one thread cannot
// initialise a language while another is ending it.
std::mutex s_modulesLock;
int s_cModules = 0;            // live module records, all languages

// Declared ahead of their definitions because the service table below needs their addresses.
RC _EngineCreate(HSCRIPTENGINE *phEngine, SCRIPT_LANGUAGE language, HLOGSRC hLogSrc, HSTRINGFACTORY hFactory);
RC _EngineDestroy(HSCRIPTENGINE hEngine);
RC _EngineLoad(HSCRIPTENGINE hEngine, HSTRING hSource);
RC _EngineEvaluate(HSCRIPTENGINE hEngine);
RC _EngineSetWrappedObjectVarSimple(HSCRIPTENGINE hEngine, const char *pszName, const char *pszClassName,
                                    void *pObject);
RC _EngineSetInt64Simple(HSCRIPTENGINE hEngine, void *pTarget, const char *pszName, INT64 value);
RC _EngineQueryReturnedValues(HSCRIPTENGINE hEngine, const GROWARRAY **ppValues);

// Filled by position, so an entry must stay in the order of the members of SCRIPT_SERVICES. The
// address of this table also serves as its identity: ScriptServicesAreOurs compares it with the
// installed one.
const SCRIPT_SERVICES s_services = {
    _EngineCreate,
    _EngineDestroy,
    _EngineLoad,
    _EngineEvaluate,
    _EngineSetWrappedObjectVarSimple,
    _EngineSetInt64Simple,
    _EngineQueryReturnedValues,
    RunnerServiceCreate,
    RunnerServiceDestroy,
    RunnerServiceProcessResults,
    RunnerServiceProcessDataType,
    RunnerServiceProcessDataTypeBack,
};

// The checks every operation on an engine starts with.
RC _CheckEngine(HSCRIPTENGINE hEngine)
{
    return CheckScriptHandle(hEngine);
}

// ---- Class cache ------------------------------------------------------------------

RC _ClassDestroy(void *pValue)
{
    // Given to SortColCreate as the release function of the class table, and called directly when
    // an insertion fails. The record owns its name, which doubles as the key in the table; the
    // record is deleted even if releasing the name reports an error.
    _ScriptClass *pClass = static_cast<_ScriptClass *>(pValue);
    RC rc = StringDestroy(pClass->hName);
    vx::Delete(pClass);
    return rc;
}

// ---- Lifetime -------------------------------------------------------------------

// Releases what the engine holds besides its interpreter.
RC _EngineFree(HSCRIPTENGINE hEngine)
{
    // Works on a partly built engine too: _EngineCreate uses it to roll back, when the class table
    // or the factory may still be null. Every step runs despite earlier errors, and the first
    // error is the one returned.
    RC rcFirst = RC_SUCCESS;
    auto note = [&rcFirst](RC rc) {
        if (rc != RC_SUCCESS && rcFirst == RC_SUCCESS)
            rcFirst = rc;
    };
    // The class names were created with the engine's factory, so the table that releases them goes
    // before the factory reference.
    if (hEngine->hClasses != nullptr)
        note(SortColDestroy(hEngine->hClasses));
    if (hEngine->hFactory != nullptr)
        note(StringFactoryDestroy(hEngine->hFactory));
    ByteBufferClear(&hEngine->aOutput[SCRIPT_STDOUT]);
    ByteBufferClear(&hEngine->aOutput[SCRIPT_STDERR]);
    vx::Delete(hEngine);
    return rcFirst;
}

RC _EngineCreate(HSCRIPTENGINE *phEngine, SCRIPT_LANGUAGE language, HLOGSRC hLogSrc, HSTRINGFACTORY hFactory)
{
    Language *pLanguage = _LanguageOf(language);
    if (pLanguage == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const LanguageOps *pOps = pLanguage->pOps;
    // A null pfnModuleIsUp, as in the Ruby table, means the language needs no set-up, so its
    // engines can be created without this check.
    if (pOps->pfnModuleIsUp != nullptr && !pOps->pfnModuleIsUp()) {
        TRACE_FATAL("%s engine without the %s set-up", pOps->pszDisplayName, pOps->pszDisplayName);
        return TRACE_RC(RC_INVALID_CONTEXT);
    }
    HSCRIPTENGINE hEngine = vx::New<_ScriptEngine>();
    if (hEngine == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    hEngine->cReferences.store(1);
    hEngine->pOps = pOps;
    // Stored without taking a reference, unlike the factory below, and _EngineFree does not
    // release it. The log source therefore has to outlive the engine, whose destruction still
    // writes to it.
    hEngine->hLogSrc = hLogSrc;
    // Both buffers must be initialised before the scope guard is armed, since _EngineFree clears
    // them on every early return from here on.
    ByteBufferInit(&hEngine->aOutput[SCRIPT_STDOUT]);
    ByteBufferInit(&hEngine->aOutput[SCRIPT_STDERR]);
    vx::ScopeExit freeEngine([hEngine] { _EngineFree(hEngine); });
    RC rc = RC_SUCCESS;
    if (hFactory != nullptr && (rc = StringFactoryCreateReference(&hEngine->hFactory, hFactory)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // Classes are sorted and looked up by name through CompareStringHandles, and the table owns
    // its records through _ClassDestroy.
    if ((rc = SortColCreate(&hEngine->hClasses, CompareStringHandles, nullptr, _ClassDestroy)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // The interpreter comes last so that it finds a complete engine. If this fails, the guard runs
    // _EngineFree but not pfnDestroy, so a language's pfnCreate has to undo its own partial work.
    if (pOps->pfnCreate != nullptr && (rc = pOps->pfnCreate(hEngine)) != RC_SUCCESS)
        return TRACE_RC(rc);
    freeEngine.Dismiss();
    // Counted only once nothing can fail any more; a failed creation leaves the live count as it
    // was and cannot block ScriptEngineTerminate.
    pLanguage->cEngines.fetch_add(1);
    *phEngine = hEngine;
    return RC_SUCCESS;
}

RC _EngineDestroy(HSCRIPTENGINE hEngine)
{
    if (!ScriptServicesAreOurs())
        return TRACE_RC(RC_INVALID_CONTEXT);
    // fetch_sub returns the value before the subtraction: with two holders the first call sees 2
    // and returns, the second sees 1 and goes on to destroy. The acquire-release order makes what
    // other holders wrote visible to the thread that tears the engine down.
    if (hEngine->cReferences.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return RC_SUCCESS;
    // From here on the engine is taken down completely whatever fails; the first error is
    // remembered and returned at the end, so a failure code does not mean the handle is still
    // usable.
    RC rcFirst = RC_SUCCESS;
    // Output that never saw its newline still belongs to the log.
    for (int stream : {SCRIPT_STDOUT, SCRIPT_STDERR})
        if (hEngine->aOutput[stream].cUsedEntries > 0)
            EngineEmitOutput(hEngine, stream);
    const LanguageOps *pOps = hEngine->pOps;
    RC rc = RC_SUCCESS;
    if (pOps->pfnDestroy != nullptr && (rc = _AfterScript(pOps->pfnDestroy(hEngine))) != RC_SUCCESS)
        rcFirst = rc;
    // Lowered after the interpreter is gone, so ScriptEngineTerminate keeps refusing to end the
    // language while pfnDestroy is still running.
    _LanguageOf(pOps->language)->cEngines.fetch_sub(1);
    // Important held-back messages must not die with the engine; without a
    // LogSrc there are none to release.
    if (hEngine->hLogSrc != nullptr && (rc = LogSrcReleaseMessages(hEngine->hLogSrc, FALSE)) != RC_SUCCESS &&
        rcFirst == RC_SUCCESS)
        rcFirst = rc;
    if ((rc = _EngineFree(hEngine)) != RC_SUCCESS && rcFirst == RC_SUCCESS)
        rcFirst = rc;
    if (rcFirst != RC_SUCCESS)
        TRACE_DESTROY_ERROR("ScriptEngine", "ScriptEngineDestroy");
    return rcFirst;
}

// ---- Loading and running ------------------------------------------------------------

RC _SourceText(HSTRING hSource, const char **ppszText)
{
    RC rc = StringQueryUTF8String(hSource, ppszText);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC _EngineLoad(HSCRIPTENGINE hEngine, HSTRING hSource)
{
    RC rc = _CheckEngine(hEngine);
    if (rc != RC_SUCCESS)
        return rc;
    // The empty slot is tested before the source is converted, so for such a language the source
    // text is not looked at.
    if (hEngine->pOps->pfnLoad == nullptr)
        return RC_SUCCESS;
    const char *pszSource = nullptr;
    if ((rc = _SourceText(hSource, &pszSource)) != RC_SUCCESS)
        return rc;
    return _AfterScript(hEngine->pOps->pfnLoad(hEngine, pszSource));
}

RC _EngineEvaluate(HSCRIPTENGINE hEngine)
{
    RC rc = _CheckEngine(hEngine);
    if (rc != RC_SUCCESS)
        return rc;
    return hEngine->pOps->pfnEvaluate != nullptr ? _AfterScript(hEngine->pOps->pfnEvaluate(hEngine)) : RC_SUCCESS;
}

RC _EngineQueryReturnedValues(HSCRIPTENGINE hEngine, const GROWARRAY **ppValues)
{
    *ppValues = nullptr;
    RC rc = _CheckEngine(hEngine);
    if (rc != RC_SUCCESS)
        return rc;
    // A language without this operation succeeds and leaves *ppValues null, so callers have to
    // check the pointer as well as the result code.
    return hEngine->pOps->pfnReturnedValues != nullptr
               ? _AfterScript(hEngine->pOps->pfnReturnedValues(hEngine, ppValues))
               : RC_SUCCESS;
}

// ---- Variables ---------------------------------------------------------------------

RC _EngineSetWrappedObjectVarSimple(HSCRIPTENGINE hEngine, const char *pszName, const char *pszClassName,
                                    void *pObject)
{
    RC rc = _CheckEngine(hEngine);
    if (rc != RC_SUCCESS)
        return rc;
    if (hEngine->pOps->pfnSetObject == nullptr)
        return RC_SUCCESS;
    // ScriptEngineQueryClassByName reports an unknown class as success with a null handle; here
    // that becomes an error, because an object cannot be wrapped without its class.
    HSCRIPTCLASS hClass = nullptr;
    if ((rc = ScriptEngineQueryClassByName(hEngine, &hClass, pszClassName)) != RC_SUCCESS)
        return rc;
    if (hClass == nullptr)
        return TRACE_RC(RC_CLASS_NOT_FOUND);
    vx::Ref<HSTRING> name;
    if ((rc = StringCreateFromUtf8String(name.out(), hEngine->hFactory, pszName)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // Repeats the engine checks, but keeps the actual assignment in one place for both the service
    // table and the public function.
    return ScriptEngineSetWrappedObjectVar(hEngine, name.get(), pObject, hClass);
}

RC _EngineSetInt64Simple(HSCRIPTENGINE hEngine, void *pTarget, const char *pszName, INT64 value)
{
    RC rc = _CheckEngine(hEngine);
    if (rc != RC_SUCCESS)
        return rc;
    vx::Ref<HSTRING> name;
    if ((rc = StringCreateFromNativeString(name.out(), hEngine->hFactory, pszName)) != RC_SUCCESS)
        return TRACE_RC(rc);
    return ScriptEngineSetInt64(hEngine, pTarget, name.get(), value);
}

// The common start of the operations that name a script global: the engine
// checks, then the UTF-8 of the name.  *ppszName stays NULL when the
// operation ends there (a failure, or a language whose slot is empty, which
// does nothing).
template <typename Slot>
RC _NamedOperation(HSCRIPTENGINE hEngine, Slot LanguageOps::*slot, HSTRING hName, const char **ppszName)
{
    *ppszName = nullptr;
    // The slot is tested before the name, so a language without the operation returns success even
    // for a null name. That is why callers test the returned name and not the result code: success
    // with a null name means there is nothing left to do, and calling through the slot would jump
    // to null.
    RC rc = _CheckEngine(hEngine);
    if (rc != RC_SUCCESS || hEngine->pOps->*slot == nullptr)
        return rc;
    if (hName == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const char *pszName = nullptr;
    if ((rc = StringQueryUTF8String(hName, &pszName)) != RC_SUCCESS)
        return TRACE_RC(rc);
    *ppszName = pszName;
    return RC_SUCCESS;
}

} // namespace

// ---- Shared helpers -------------------------------------------------------------------

RC EngineAppendOutput(HSCRIPTENGINE hEngine, int stream, const char *pText, size_t cb)
{
    // Collects text until EngineEmitOutput sends it; the two streams have separate buffers, so
    // their partial lines do not mix. With 10 bytes held and 5 added, room for 16 is ensured: the
    // text fills indexes 10 to 14 and the terminator later goes to 15.
    BYTEBUFFER &buffer = hEngine->aOutput[stream];
    // One byte more for the terminator that emitting adds.
    if (ByteBufferEnsure(&buffer, buffer.cUsedEntries + cb + 1) != RC_SUCCESS)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    std::memcpy(buffer.pEntries + buffer.cUsedEntries, pText, cb);
    buffer.cUsedEntries += cb;
    return RC_SUCCESS;
}

RC EngineEmitOutput(HSCRIPTENGINE hEngine, int stream)
{
    BYTEBUFFER &buffer = hEngine->aOutput[stream];
    if (ByteBufferEnsure(&buffer, buffer.cUsedEntries + 1) != RC_SUCCESS)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    // The terminator is written behind the used bytes and not counted, so cUsedEntries remains the
    // length of the text.
    buffer.pEntries[buffer.cUsedEntries] = 0;
    char *pszText = reinterpret_cast<char *>(buffer.pEntries);
    RC rc = RC_SUCCESS;
    // A callback gets the text as collected, newline included, and replaces the log and stdout
    // entirely.
    if (hEngine->pfOutput != nullptr) {
        rc = hEngine->pfOutput(hEngine, hEngine->pOutputData, pszText);
    } else {
        // The log and stdout paths add their own line end, so one trailing newline is dropped. For
        // "hi\n" cb goes from 3 to 2 and the text becomes "hi"; "hi\n\n" keeps its first newline.
        size_t cb = buffer.cUsedEntries;
        if (cb > 0 && pszText[cb - 1] == '\n')
            pszText[--cb] = 0;
        if (hEngine->hLogSrc != nullptr)
            rc = LogSrcMessage(hEngine->hLogSrc, 0, nullptr, hEngine->pOps->pszTag, SCRIPT_LOG_NUMBER,
                               stream == SCRIPT_STDOUT ? SEVERITY_INFO : SEVERITY_ERROR, "%s: '%s'",
                               hEngine->pOps->pszDisplayName, pszText);
        else {
            std::fwrite(pszText, 1, cb, stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        }
    }
    // Emptied even when delivery failed, so the same text is not sent twice. The storage is kept
    // for the next line.
    buffer.cUsedEntries = 0;
    return rc;
}

void EngineLogError(HSCRIPTENGINE hEngine, const char *pszFormat, ...)
{
    // Without a log source the message is dropped; unlike script output it does not fall back to
    // stdout.
    if (hEngine->hLogSrc == nullptr)
        return;
    va_list args;
    va_start(args, pszFormat);
    LogSrcMessageV(hEngine->hLogSrc, 0, nullptr, LOG_MODULE_SCRIPT, SCRIPT_LOG_NUMBER, SEVERITY_ERROR, pszFormat,
                   args);
    va_end(args);
}

// Engines and runners come only from this library's table; while another
// table is installed a handle given to our functions is not ours to read.
bool ScriptServicesAreOurs()
{
    return ScriptServicesQuery() == &s_services;
}

RC CheckScriptHandle(const void *handle)
{
    // Compares the handle with null but does not read through it, so it is usable for engines and
    // runners alike. A null handle gives RC_INVALID_PARAMETER, a foreign service table
    // RC_INVALID_CONTEXT.
    if (handle == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (!ScriptServicesAreOurs())
        return TRACE_RC(RC_INVALID_CONTEXT);
    return RC_SUCCESS;
}

// ---- Languages --------------------------------------------------------------------------

const LanguageOps *LanguageOpsFor(SCRIPT_LANGUAGE language)
{
    const Language *pLanguage = _LanguageOf(language);
    return pLanguage != nullptr ? pLanguage->pOps : nullptr;
}

RC ScriptEngineInit(HSCRIPTENGINEMODULE *phModule, SCRIPT_LANGUAGE language, HSTRINGFACTORY hFactory)
{
    if (phModule == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phModule = nullptr;
    Language *pLanguage = _LanguageOf(language);
    if (pLanguage == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    LanguageModule *pModule = vx::New<LanguageModule>();
    if (pModule == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    // Undoes the record on each failure below. It is declared before the lock, so on an early
    // return the lock is released first and the clean-up runs outside it.
    vx::ScopeExit dropModule([pModule] {
        if (pModule->hFactory != nullptr)
            StringFactoryDestroy(pModule->hFactory);
        vx::Delete(pModule);
    });
    pModule->language = language;
    RC rc = RC_SUCCESS;
    if (hFactory != nullptr && (rc = StringFactoryCreateReference(&pModule->hFactory, hFactory)) != RC_SUCCESS)
        return TRACE_RC(rc);
    std::lock_guard<std::mutex> lock(s_modulesLock);
    const LanguageOps *pOps = pLanguage->pOps;
    // The language is set up for its first module record only. A failure returns before the
    // counters move, so the next call tries the set-up again.
    if (pLanguage->cModules == 0 && pOps->pfnModuleInit != nullptr && (rc = pOps->pfnModuleInit()) != RC_SUCCESS)
        return TRACE_RC(rc);
    dropModule.Dismiss();
    pLanguage->cModules++;
    // The first record of any language installs the service table, which the engine checks depend
    // on; ScriptEngineTerminate removes it with the last.
    if (s_cModules++ == 0)
        ScriptServicesInstall(&s_services);
    *phModule = reinterpret_cast<HSCRIPTENGINEMODULE>(pModule);
    return RC_SUCCESS;
}

RC ScriptEngineQueryLiveCount(SCRIPT_LANGUAGE language, int *pcEngines)
{
    const Language *pLanguage = _LanguageOf(language);
    if (pcEngines == nullptr || pLanguage == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pcEngines = pLanguage->cEngines.load();
    return RC_SUCCESS;
}

RC ScriptEngineTerminate(HSCRIPTENGINEMODULE hModule)
{
    if (hModule == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    LanguageModule *pModule = reinterpret_cast<LanguageModule *>(hModule);
    SCRIPT_LANGUAGE language = pModule->language;
    Language *pLanguage = _LanguageOf(language);
    if (pLanguage == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const LanguageOps *pOps = pLanguage->pOps;
    std::lock_guard<std::mutex> lock(s_modulesLock);
    // Giving up one of several references touches neither the language nor the counters of live
    // records.
    if (pModule->cReferences.load() > 1) {
        pModule->cReferences.fetch_sub(1);
        return RC_SUCCESS;
    }
    // Tearing a language down under live engines would pull the interpreter
    // (or the whole service table) from under them: keep the set-up.
    bool bLastOfLanguage = pLanguage->cModules == 1;
    // Engines of every language are added up because the service table is shared: removing it
    // would make the handles of all of them unusable.
    int cEngines = 0;
    for (const Language &entry : s_aLanguages)
        cEngines += entry.cEngines.load();
    // The first condition protects one interpreter, the second the shared table. Say a Ruby engine
    // lives and one Ruby and one Lua record exist: ending Ruby passes, as it has no
    // pfnModuleTerminate and two records remain. Ending Lua then finds s_cModules at 1 and
    // cEngines at 1 and is refused. A refusal changes nothing, so the caller still holds the
    // module and can end it once the engines are gone.
    if ((bLastOfLanguage && pOps->pfnModuleTerminate != nullptr && pLanguage->cEngines.load() > 0) ||
        (s_cModules == 1 && cEngines > 0)) {
        TRACE_FATAL("Script language %d ended while %d engines are alive", static_cast<int>(language), cEngines);
        return TRACE_RC(RC_INVALID_CONTEXT);
    }
    RC rc = RC_SUCCESS;
    if (bLastOfLanguage && pOps->pfnModuleTerminate != nullptr)
        rc = pOps->pfnModuleTerminate();
    // The record is given up even if pfnModuleTerminate failed; its error is returned, but the
    // module handle is dead afterwards.
    pLanguage->cModules--;
    if (--s_cModules == 0)
        ScriptServicesInstall(nullptr);
    if (pModule->hFactory != nullptr) {
        RC rcFactory = StringFactoryDestroy(pModule->hFactory);
        if (rc == RC_SUCCESS)
            rc = rcFactory;
    }
    vx::Delete(pModule);
    return rc;
}

// ---- Engines ------------------------------------------------------------------------------

RC ScriptEngineCreateWithScript(HSCRIPTENGINE *phEngine, HSCRIPT hScript, HLOGSRC hLogSrc, HSTRINGFACTORY hFactory)
{
    if (phEngine == nullptr || hScript == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phEngine = nullptr;
    SCRIPT_LANGUAGE language = SCRIPT_LANGUAGE_UNKNOWN;
    HSTRING hSource = nullptr;
    RC rc = ScriptQueryLanguage(hScript, &language);
    if (rc == RC_SUCCESS)
        rc = ScriptQuerySource(hScript, &hSource);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // Holds the new engine until loading has succeeded; on an early return the engine is released
    // and *phEngine stays null.
    vx::Ref<HSCRIPTENGINE> engine;
    if ((rc = ScriptEngineCreate(engine.out(), language, hLogSrc, hFactory)) != RC_SUCCESS)
        return rc;
    // A script without source still yields an engine, with nothing loaded. Loading does not
    // evaluate; that remains a separate call.
    if (hSource != nullptr && (rc = ScriptEngineLoad(engine.get(), hSource)) != RC_SUCCESS)
        return rc;
    *phEngine = engine.release();
    return RC_SUCCESS;
}

RC ScriptEngineCreateReference(HSCRIPTENGINE *phEngine, HSCRIPTENGINE hEngine)
{
    if (phEngine == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = _CheckEngine(hEngine);
    if (rc != RC_SUCCESS)
        return rc;
    // Relaxed order is enough here, since the caller already holds a reference that keeps the
    // engine alive. Each reference needs its own destroy call.
    hEngine->cReferences.fetch_add(1, std::memory_order_relaxed);
    *phEngine = hEngine;
    return RC_SUCCESS;
}

RC ScriptEngineQueryLanguage(HSCRIPTENGINE hEngine, SCRIPT_LANGUAGE *pLanguage)
{
    if (pLanguage == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = _CheckEngine(hEngine);
    if (rc != RC_SUCCESS)
        return rc;
    *pLanguage = hEngine->pOps->language;
    return RC_SUCCESS;
}

RC ScriptEngineProcessLine(HSCRIPTENGINE hEngine, HSTRING hLine)
{
    RC rc = _CheckEngine(hEngine);
    if (rc != RC_SUCCESS)
        return rc;
    if (hLine == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hEngine->pOps->pfnProcessLine == nullptr)
        return RC_SUCCESS;
    const char *pszLine = nullptr;
    if ((rc = _SourceText(hLine, &pszLine)) != RC_SUCCESS)
        return rc;
    return _AfterScript(hEngine->pOps->pfnProcessLine(hEngine, pszLine));
}

RC ScriptEngineQueryMethodExists(HSCRIPTENGINE hEngine, HSTRING hName, BOOL *pbExists)
{
    if (pbExists == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pbExists = FALSE;
    const char *pszName = nullptr;
    RC rc = _NamedOperation(hEngine, &LanguageOps::pfnMethodExists, hName, &pszName);
    // Leaves *pbExists at FALSE both for a failure and for a language that cannot look methods up.
    if (pszName == nullptr)
        return rc;
    return hEngine->pOps->pfnMethodExists(hEngine, pszName, pbExists);
}

RC ScriptEngineCallMethod(HSCRIPTENGINE hEngine, void *pTarget, HSTRING hName, const GROWARRAY *pArgs)
{
    const char *pszName = nullptr;
    RC rc = _NamedOperation(hEngine, &LanguageOps::pfnCall, hName, &pszName);
    if (pszName == nullptr)
        return rc;
    // The entries are read as SCRIPT_CALL_ARG, so an array with another entry size would be walked
    // with the wrong stride. A null or empty array means no arguments, and its entry size does not
    // matter.
    if (pArgs != nullptr && pArgs->cUsedEntries > 0 && pArgs->ctEntrySize != sizeof(SCRIPT_CALL_ARG))
        return TRACE_RC(RC_INVALID_PARAMETER);
    return _AfterScript(hEngine->pOps->pfnCall(hEngine, pTarget, pszName, pArgs));
}

RC ScriptEngineSetWrappedObjectVar(HSCRIPTENGINE hEngine, HSTRING hName, void *pObject, HSCRIPTCLASS hClass)
{
    RC rc = _CheckEngine(hEngine);
    if (rc != RC_SUCCESS)
        return rc;
    if (hEngine->pOps->pfnSetObject == nullptr)
        return RC_SUCCESS;
    if (hClass == nullptr || hName == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The language gets its own class entry, the one pfnFindClass returned, and not the cached
    // record around it.
    return hEngine->pOps->pfnSetObject(hEngine, hName, hClass->pEntry, pObject);
}

RC ScriptEngineSetInt64(HSCRIPTENGINE hEngine, void *pTarget, HSTRING hName, INT64 value)
{
    const char *pszName = nullptr;
    RC rc = _NamedOperation(hEngine, &LanguageOps::pfnSetInt64, hName, &pszName);
    if (pszName == nullptr)
        return rc;
    return hEngine->pOps->pfnSetInt64(hEngine, pTarget, pszName, value);
}

RC ScriptEngineQueryClassByName(HSCRIPTENGINE hEngine, HSCRIPTCLASS *phClass, const char *pszClassName)
{
    if (phClass == nullptr || pszClassName == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phClass = nullptr;
    RC rc = _CheckEngine(hEngine);
    if (rc != RC_SUCCESS)
        return rc;
    if (hEngine->pOps->pfnFindClass == nullptr)
        return TRACE_RC(RC_NOT_IMPLEMENTED);
    vx::Ref<HSTRING> name;
    if ((rc = StringCreateFromUtf8String(name.out(), hEngine->hFactory, pszClassName)) != RC_SUCCESS)
        return TRACE_RC(rc);
    void *pValue = nullptr;
    int index = 0;
    BOOL bFound = FALSE;
    // On a miss, index is used below as the place for the new record, so nothing may change the
    // table between this lookup and the insertion.
    if ((rc = SortColQueryElementByKey(hEngine->hClasses, name.get(), &pValue, &index, &bFound)) != RC_SUCCESS)
        return TRACE_RC(rc);
    if (bFound) {
        *phClass = static_cast<HSCRIPTCLASS>(pValue);
        return RC_SUCCESS;
    }
    const void *pEntry = nullptr;
    rc = hEngine->pOps->pfnFindClass(pszClassName, &pEntry);
    // A class the language does not know is success with *phClass null. The miss is not cached, so
    // the next query asks the language again.
    if (rc != RC_SUCCESS || pEntry == nullptr)
        return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
    HSCRIPTCLASS hClass = vx::New<_ScriptClass>();
    if (hClass == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    // The record takes over the name, which is also the key in the table. From here _ClassDestroy
    // releases both, as it does when the insertion fails.
    hClass->hName = name.release();
    hClass->pEntry = pEntry;
    if ((rc = SortColInsertElementAtIndex(hEngine->hClasses, index, hClass->hName, hClass)) != RC_SUCCESS) {
        _ClassDestroy(hClass);
        return TRACE_RC(rc);
    }
    *phClass = hClass;
    return RC_SUCCESS;
}

RC ScriptEngineSetOutputCallback(HSCRIPTENGINE hEngine, int selector, FNSCRIPTENGINEOUTPUT pfOutput, void *pUserData)
{
    RC rc = _CheckEngine(hEngine);
    if (rc != RC_SUCCESS)
        return rc;
    // Selector 0 is the one that has an effect; others are accepted and ignored. A null pfOutput
    // brings back the log or stdout route of EngineEmitOutput, and pUserData is kept as given, so
    // it must stay valid while the callback is set.
    if (selector == 0) {
        hEngine->pfOutput = pfOutput;
        hEngine->pOutputData = pUserData;
    }
    return RC_SUCCESS;
}

RC ScriptEngineSetVar(HSCRIPTENGINE hEngine)
{
    RC rc = _CheckEngine(hEngine);
    if (rc != RC_SUCCESS)
        return rc;
    // The answer is a fixed result code in the language table: nothing is set, and for Ruby it is
    // success.
    RC rcSetVar = hEngine->pOps->rcSetVar;
    return rcSetVar != RC_SUCCESS ? TRACE_RC(rcSetVar) : RC_SUCCESS;
}
