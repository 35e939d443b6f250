// The script engine: language set-up, engine lifetime, the class cache, the
// returned values, script output, and the service table through which the
// core reaches all of it.  The interpreters themselves are in lua/ and
// python/.
#include "scriptengine_int.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "bindings_int.h"

namespace {

// ---- Process-wide state -------------------------------------------------------

struct LanguageModule {
    std::atomic<int> cReferences{1};
    SCRIPT_LANGUAGE language;
    HSTRINGFACTORY hFactory = nullptr;
};

std::mutex s_modulesLock;
int s_cModules = 0;            // live module records, all languages
int s_acLanguageModules[4];    // live module records per language
std::atomic<int> s_acEngines[4]; // live engines per language

bool _IsValidLanguage(SCRIPT_LANGUAGE language)
{
    return language >= SCRIPT_LANGUAGE_LUA && language <= SCRIPT_LANGUAGE_PYTHON;
}

RC _EngineCreate(HSCRIPTENGINE *phEngine, SCRIPT_LANGUAGE language, HLOGSRC hLogSrc, HSTRINGFACTORY hFactory);
RC _EngineDestroy(HSCRIPTENGINE hEngine);
RC _EngineLoad(HSCRIPTENGINE hEngine, HSTRING hSource);
RC _EngineEvaluate(HSCRIPTENGINE hEngine);
RC _EngineSetWrappedObjectVarSimple(HSCRIPTENGINE hEngine, const char *pszName, const char *pszClassName,
                                    void *pObject);
RC _EngineSetInt64Simple(HSCRIPTENGINE hEngine, void *pTarget, const char *pszName, INT64 value);
RC _EngineQueryReturnedValues(HSCRIPTENGINE hEngine, const GROWARRAY **ppValues);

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

// Engines come only from this library's table; while another table is
// installed a handle given to the functions below is not ours to read.
bool _OurServicesInstalled()
{
    return ScriptServicesQuery() == &s_services;
}

// The checks every operation on an engine starts with: 8 for no engine, 9
// when the handle cannot be ours.
RC _CheckEngine(HSCRIPTENGINE hEngine)
{
    if (hEngine == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (!_OurServicesInstalled())
        return TRACE_RC(RC_INVALID_CONTEXT);
    return RC_SUCCESS;
}

// ---- Class cache ------------------------------------------------------------------

RC _ClassDestroy(void *pValue)
{
    _ScriptClass *pClass = static_cast<_ScriptClass *>(pValue);
    RC rc = StringDestroy(pClass->hName);
    Free(pClass);
    return rc;
}

RC _ReturnedValueDestroy(void *pEntry)
{
    HVALUE hValue = *static_cast<HVALUE *>(pEntry);
    return hValue != nullptr ? ValueDestroy(hValue) : RC_SUCCESS;
}

// ---- Lifetime -------------------------------------------------------------------

// Releases what the engine holds besides its interpreter.
RC _EngineFree(HSCRIPTENGINE hEngine)
{
    RC rcFirst = RC_SUCCESS;
    auto note = [&rcFirst](RC rc) {
        if (rc != RC_SUCCESS && rcFirst == RC_SUCCESS)
            rcFirst = rc;
    };
    note(GrowArrayClear(&hEngine->returned, TRUE));
    if (hEngine->hClasses != nullptr)
        note(SortColDestroy(hEngine->hClasses));
    if (hEngine->hFactory != nullptr)
        note(StringFactoryDestroy(hEngine->hFactory));
    ByteBufferClear(&hEngine->aOutput[SCRIPT_STDOUT]);
    ByteBufferClear(&hEngine->aOutput[SCRIPT_STDERR]);
    hEngine->~_ScriptEngine();
    Free(hEngine);
    return rcFirst;
}

RC _EngineCreate(HSCRIPTENGINE *phEngine, SCRIPT_LANGUAGE language, HLOGSRC hLogSrc, HSTRINGFACTORY hFactory)
{
    if (!_IsValidLanguage(language))
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (language == SCRIPT_LANGUAGE_PYTHON && !PythonModuleIsUp()) {
        TRACE_FATAL("Python engine without the Python set-up");
        return TRACE_RC(RC_INVALID_CONTEXT);
    }
    void *pv = CAlloc(sizeof(_ScriptEngine));
    if (pv == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    HSCRIPTENGINE hEngine = new (pv) _ScriptEngine();
    hEngine->cReferences.store(1);
    hEngine->language = language;
    hEngine->hLogSrc = hLogSrc;
    hEngine->loadedChunkRef = -1;
    GrowArrayInit(&hEngine->returned, sizeof(HVALUE), GROWARRAY_DEFAULT_INCREMENT, _ReturnedValueDestroy);
    ByteBufferInit(&hEngine->aOutput[SCRIPT_STDOUT]);
    ByteBufferInit(&hEngine->aOutput[SCRIPT_STDERR]);
    RC rc = RC_SUCCESS;
    if (hFactory != nullptr && (rc = StringFactoryCreateReference(&hEngine->hFactory, hFactory)) != RC_SUCCESS) {
        _EngineFree(hEngine);
        return TRACE_RC(rc);
    }
    if ((rc = SortColCreate(&hEngine->hClasses, CompareStringHandles, nullptr, _ClassDestroy)) != RC_SUCCESS) {
        _EngineFree(hEngine);
        return TRACE_RC(rc);
    }
    switch (language) {
    case SCRIPT_LANGUAGE_LUA:
        hEngine->pszDisplayName = "Lua";
        hEngine->pszTag = LOG_MODULE_LUA;
        rc = LuaEngineCreate(hEngine);
        break;
    case SCRIPT_LANGUAGE_PYTHON:
        hEngine->pszDisplayName = "Python";
        hEngine->pszTag = LOG_MODULE_PYTHON;
        rc = PythonEngineCreate(hEngine);
        break;
    default: // Ruby: the bare record
        hEngine->pszDisplayName = "";
        hEngine->pszTag = "";
        break;
    }
    if (rc != RC_SUCCESS) {
        _EngineFree(hEngine);
        return TRACE_RC(rc);
    }
    s_acEngines[language].fetch_add(1);
    *phEngine = hEngine;
    return RC_SUCCESS;
}

RC _EngineDestroy(HSCRIPTENGINE hEngine)
{
    if (!_OurServicesInstalled())
        return TRACE_RC(RC_INVALID_CONTEXT);
    if (hEngine->cReferences.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return RC_SUCCESS;
    RC rcFirst = RC_SUCCESS;
    // Output that never saw its newline still belongs to the log.
    for (int stream : {SCRIPT_STDOUT, SCRIPT_STDERR})
        if (hEngine->aOutput[stream].cUsedEntries > 0)
            EngineEmitOutput(hEngine, stream);
    // The values may hold Strings of the engine's factory: release them first.
    RC rc = GrowArrayClear(&hEngine->returned, TRUE);
    if (rc != RC_SUCCESS)
        rcFirst = rc;
    switch (hEngine->language) {
    case SCRIPT_LANGUAGE_LUA:
        LuaEngineDestroy(hEngine);
        break;
    case SCRIPT_LANGUAGE_PYTHON:
        if ((rc = PythonEngineDestroy(hEngine)) != RC_SUCCESS && rcFirst == RC_SUCCESS)
            rcFirst = rc;
        break;
    default:
        break;
    }
    s_acEngines[hEngine->language].fetch_sub(1);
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
    const char *pszSource = nullptr;
    switch (hEngine->language) {
    case SCRIPT_LANGUAGE_LUA:
        if ((rc = _SourceText(hSource, &pszSource)) != RC_SUCCESS)
            return rc;
        return LuaEngineLoad(hEngine, pszSource);
    case SCRIPT_LANGUAGE_PYTHON:
        if ((rc = _SourceText(hSource, &pszSource)) != RC_SUCCESS)
            return rc;
        return PythonEngineLoad(hEngine, pszSource);
    default:
        return RC_SUCCESS;
    }
}

RC _EngineEvaluate(HSCRIPTENGINE hEngine)
{
    RC rc = _CheckEngine(hEngine);
    if (rc != RC_SUCCESS)
        return rc;
    switch (hEngine->language) {
    case SCRIPT_LANGUAGE_LUA:
        return LuaEngineEvaluate(hEngine);
    case SCRIPT_LANGUAGE_PYTHON:
        return PythonEngineEvaluate(hEngine);
    default:
        return RC_SUCCESS;
    }
}

RC _EngineQueryReturnedValues(HSCRIPTENGINE hEngine, const GROWARRAY **ppValues)
{
    *ppValues = nullptr;
    RC rc = _CheckEngine(hEngine);
    if (rc != RC_SUCCESS)
        return rc;
    if (hEngine->language == SCRIPT_LANGUAGE_LUA)
        return LuaEngineReturnedValues(hEngine, ppValues);
    return RC_SUCCESS;
}

// ---- Variables ---------------------------------------------------------------------

RC _EngineSetWrappedObjectVarSimple(HSCRIPTENGINE hEngine, const char *pszName, const char *pszClassName,
                                    void *pObject)
{
    RC rc = _CheckEngine(hEngine);
    if (rc != RC_SUCCESS)
        return rc;
    if (hEngine->language == SCRIPT_LANGUAGE_RUBY)
        return RC_SUCCESS;
    HSCRIPTCLASS hClass = nullptr;
    if ((rc = ScriptEngineQueryClassByName(hEngine, &hClass, pszClassName)) != RC_SUCCESS)
        return rc;
    if (hClass == nullptr)
        return TRACE_RC(RC_CLASS_NOT_FOUND);
    HSTRING hName = nullptr;
    if ((rc = StringCreateFromUtf8String(&hName, hEngine->hFactory, pszName)) != RC_SUCCESS)
        return TRACE_RC(rc);
    rc = ScriptEngineSetWrappedObjectVar(hEngine, hName, pObject, hClass);
    StringDestroy(hName);
    return rc;
}

RC _EngineSetInt64Simple(HSCRIPTENGINE hEngine, void *pTarget, const char *pszName, INT64 value)
{
    RC rc = _CheckEngine(hEngine);
    if (rc != RC_SUCCESS)
        return rc;
    HSTRING hName = nullptr;
    if ((rc = StringCreateFromNativeString(&hName, hEngine->hFactory, pszName)) != RC_SUCCESS)
        return TRACE_RC(rc);
    rc = ScriptEngineSetInt64(hEngine, pTarget, hName, value);
    StringDestroy(hName);
    return rc;
}

// The common start of the operations that name a script global: the engine
// checks, then the UTF-8 of the name.  *ppszName stays NULL when the
// operation ends there (a failure, or Ruby, which does nothing).
RC _NamedOperation(HSCRIPTENGINE hEngine, HSTRING hName, const char **ppszName)
{
    *ppszName = nullptr;
    RC rc = _CheckEngine(hEngine);
    if (rc != RC_SUCCESS || hEngine->language == SCRIPT_LANGUAGE_RUBY)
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
    buffer.pEntries[buffer.cUsedEntries] = 0;
    char *pszText = reinterpret_cast<char *>(buffer.pEntries);
    RC rc = RC_SUCCESS;
    if (hEngine->pfOutput != nullptr) {
        rc = hEngine->pfOutput(hEngine, hEngine->pOutputData, pszText);
    } else {
        size_t cb = buffer.cUsedEntries;
        if (cb > 0 && pszText[cb - 1] == '\n')
            pszText[--cb] = 0;
        if (hEngine->hLogSrc != nullptr)
            rc = LogSrcMessage(hEngine->hLogSrc, 0, nullptr, hEngine->pszTag, SCRIPT_LOG_NUMBER,
                               stream == SCRIPT_STDOUT ? SEVERITY_INFO : SEVERITY_ERROR, "%s: '%s'",
                               hEngine->pszDisplayName, pszText);
        else {
            std::fwrite(pszText, 1, cb, stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        }
    }
    buffer.cUsedEntries = 0;
    return rc;
}

void EngineLogError(HSCRIPTENGINE hEngine, const char *pszFormat, ...)
{
    if (hEngine->hLogSrc == nullptr)
        return;
    va_list args;
    va_start(args, pszFormat);
    LogSrcMessageV(hEngine->hLogSrc, 0, nullptr, LOG_MODULE_SCRIPT, SCRIPT_LOG_NUMBER, SEVERITY_ERROR, pszFormat,
                   args);
    va_end(args);
}

bool ScriptServicesAreOurs()
{
    return _OurServicesInstalled();
}

// ---- Languages --------------------------------------------------------------------------

RC ScriptEngineInit(HSCRIPTENGINEMODULE *phModule, SCRIPT_LANGUAGE language, HSTRINGFACTORY hFactory)
{
    if (phModule == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phModule = nullptr;
    if (!_IsValidLanguage(language))
        return TRACE_RC(RC_INVALID_PARAMETER);
    void *pv = CAlloc(sizeof(LanguageModule));
    if (pv == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    LanguageModule *pModule = new (pv) LanguageModule;
    pModule->language = language;
    RC rc = RC_SUCCESS;
    if (hFactory != nullptr && (rc = StringFactoryCreateReference(&pModule->hFactory, hFactory)) != RC_SUCCESS) {
        pModule->~LanguageModule();
        Free(pModule);
        return TRACE_RC(rc);
    }
    std::lock_guard<std::mutex> lock(s_modulesLock);
    if (language == SCRIPT_LANGUAGE_PYTHON && s_acLanguageModules[language] == 0 &&
        (rc = PythonModuleInit()) != RC_SUCCESS) {
        if (pModule->hFactory != nullptr)
            StringFactoryDestroy(pModule->hFactory);
        pModule->~LanguageModule();
        Free(pModule);
        return TRACE_RC(rc);
    }
    s_acLanguageModules[language]++;
    if (s_cModules++ == 0)
        ScriptServicesInstall(&s_services);
    *phModule = reinterpret_cast<HSCRIPTENGINEMODULE>(pModule);
    return RC_SUCCESS;
}

RC ScriptEngineTerminate(HSCRIPTENGINEMODULE hModule)
{
    if (hModule == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    LanguageModule *pModule = reinterpret_cast<LanguageModule *>(hModule);
    SCRIPT_LANGUAGE language = pModule->language;
    if (!_IsValidLanguage(language))
        return TRACE_RC(RC_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(s_modulesLock);
    if (pModule->cReferences.load() > 1) {
        pModule->cReferences.fetch_sub(1);
        return RC_SUCCESS;
    }
    // Tearing a language down under live engines would pull the interpreter
    // (or the whole service table) from under them: keep the set-up.
    bool bLastOfLanguage = s_acLanguageModules[language] == 1;
    int cEngines = 0;
    for (int i = SCRIPT_LANGUAGE_LUA; i <= SCRIPT_LANGUAGE_PYTHON; i++)
        cEngines += s_acEngines[i].load();
    if ((bLastOfLanguage && language == SCRIPT_LANGUAGE_PYTHON && s_acEngines[language].load() > 0) ||
        (s_cModules == 1 && cEngines > 0)) {
        TRACE_FATAL("Script language %d ended while %d engines are alive", static_cast<int>(language), cEngines);
        return TRACE_RC(RC_INVALID_CONTEXT);
    }
    RC rc = RC_SUCCESS;
    if (bLastOfLanguage && language == SCRIPT_LANGUAGE_PYTHON)
        rc = PythonModuleTerminate();
    s_acLanguageModules[language]--;
    if (--s_cModules == 0)
        ScriptServicesInstall(nullptr);
    if (pModule->hFactory != nullptr) {
        RC rcFactory = StringFactoryDestroy(pModule->hFactory);
        if (rc == RC_SUCCESS)
            rc = rcFactory;
    }
    pModule->~LanguageModule();
    Free(pModule);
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
    HSCRIPTENGINE hEngine = nullptr;
    if ((rc = ScriptEngineCreate(&hEngine, language, hLogSrc, hFactory)) != RC_SUCCESS)
        return rc;
    if (hSource != nullptr && (rc = ScriptEngineLoad(hEngine, hSource)) != RC_SUCCESS) {
        ScriptEngineDestroy(hEngine);
        return rc;
    }
    *phEngine = hEngine;
    return RC_SUCCESS;
}

RC ScriptEngineCreateReference(HSCRIPTENGINE *phEngine, HSCRIPTENGINE hEngine)
{
    if (phEngine == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = _CheckEngine(hEngine);
    if (rc != RC_SUCCESS)
        return rc;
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
    *pLanguage = hEngine->language;
    return RC_SUCCESS;
}

RC ScriptEngineProcessLine(HSCRIPTENGINE hEngine, HSTRING hLine)
{
    RC rc = _CheckEngine(hEngine);
    if (rc != RC_SUCCESS)
        return rc;
    if (hLine == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hEngine->language != SCRIPT_LANGUAGE_PYTHON)
        return _EngineLoad(hEngine, hLine);
    const char *pszLine = nullptr;
    if ((rc = _SourceText(hLine, &pszLine)) != RC_SUCCESS)
        return rc;
    return PythonEngineSetSource(hEngine, pszLine);
}

RC ScriptEngineQueryMethodExists(HSCRIPTENGINE hEngine, HSTRING hName, BOOL *pbExists)
{
    if (pbExists == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pbExists = FALSE;
    const char *pszName = nullptr;
    RC rc = _NamedOperation(hEngine, hName, &pszName);
    if (pszName == nullptr)
        return rc;
    return hEngine->language == SCRIPT_LANGUAGE_LUA ? LuaEngineMethodExists(hEngine, pszName, pbExists)
                                                    : PythonEngineMethodExists(hEngine, pszName, pbExists);
}

RC ScriptEngineCallMethod(HSCRIPTENGINE hEngine, void *pTarget, HSTRING hName, const GROWARRAY *pArgs)
{
    const char *pszName = nullptr;
    RC rc = _NamedOperation(hEngine, hName, &pszName);
    if (pszName == nullptr)
        return rc;
    if (pArgs != nullptr && pArgs->cUsedEntries > 0 && pArgs->ctEntrySize != sizeof(SCRIPT_CALL_ARG))
        return TRACE_RC(RC_INVALID_PARAMETER);
    return hEngine->language == SCRIPT_LANGUAGE_LUA ? LuaEngineCall(hEngine, pszName, pArgs)
                                                    : PythonEngineCall(hEngine, pTarget, pszName, pArgs);
}

RC ScriptEngineSetWrappedObjectVar(HSCRIPTENGINE hEngine, HSTRING hName, void *pObject, HSCRIPTCLASS hClass)
{
    RC rc = _CheckEngine(hEngine);
    if (rc != RC_SUCCESS)
        return rc;
    if (hEngine->language == SCRIPT_LANGUAGE_RUBY)
        return RC_SUCCESS;
    if (hClass == nullptr || hName == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return hEngine->language == SCRIPT_LANGUAGE_LUA ? LuaEngineSetObject(hEngine, hName, hClass->pEntry, pObject)
                                                    : PythonEngineSetObject(hEngine, hName, hClass->pEntry, pObject);
}

RC ScriptEngineSetInt64(HSCRIPTENGINE hEngine, void *pTarget, HSTRING hName, INT64 value)
{
    const char *pszName = nullptr;
    RC rc = _NamedOperation(hEngine, hName, &pszName);
    if (pszName == nullptr)
        return rc;
    return hEngine->language == SCRIPT_LANGUAGE_LUA ? LuaEngineSetInt64(hEngine, pszName, value)
                                                    : PythonEngineSetInt64(hEngine, pTarget, pszName, value);
}

RC ScriptEngineQueryClassByName(HSCRIPTENGINE hEngine, HSCRIPTCLASS *phClass, const char *pszClassName)
{
    if (phClass == nullptr || pszClassName == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phClass = nullptr;
    RC rc = _CheckEngine(hEngine);
    if (rc != RC_SUCCESS)
        return rc;
    if (hEngine->language != SCRIPT_LANGUAGE_LUA && hEngine->language != SCRIPT_LANGUAGE_PYTHON)
        return TRACE_RC(RC_NOT_IMPLEMENTED);
    HSTRING hName = nullptr;
    if ((rc = StringCreateFromUtf8String(&hName, hEngine->hFactory, pszClassName)) != RC_SUCCESS)
        return TRACE_RC(rc);
    void *pValue = nullptr;
    int index = 0;
    BOOL bFound = FALSE;
    if ((rc = SortColQueryElementByKey(hEngine->hClasses, hName, &pValue, &index, &bFound)) != RC_SUCCESS) {
        StringDestroy(hName);
        return TRACE_RC(rc);
    }
    if (bFound) {
        StringDestroy(hName);
        *phClass = static_cast<HSCRIPTCLASS>(pValue);
        return RC_SUCCESS;
    }
    const void *pEntry = nullptr;
    if (hEngine->language == SCRIPT_LANGUAGE_LUA) {
        const LuaSwigClass *pLua = nullptr;
        rc = QueryLuaSwigClassByName(pszClassName, &pLua);
        pEntry = pLua;
    } else {
        const PythonSwigClass *pPython = nullptr;
        rc = QueryPythonSwigClassByName(pszClassName, &pPython);
        pEntry = pPython;
    }
    if (rc != RC_SUCCESS || pEntry == nullptr) {
        StringDestroy(hName);
        return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
    }
    HSCRIPTCLASS hClass = static_cast<HSCRIPTCLASS>(CAlloc(sizeof(_ScriptClass)));
    if (hClass == nullptr) {
        StringDestroy(hName);
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    hClass->hName = hName;
    hClass->pEntry = pEntry;
    if ((rc = SortColInsertElementAtIndex(hEngine->hClasses, index, hName, hClass)) != RC_SUCCESS) {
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
    return hEngine->language == SCRIPT_LANGUAGE_LUA ? TRACE_RC(RC_NOT_IMPLEMENTED) : RC_SUCCESS;
}
