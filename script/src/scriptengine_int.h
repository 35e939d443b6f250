// The engine record shared by the language parts of the script engine, and
// the table of operations each language fills in.
#pragma once

#include <atomic>

#include "scriptengine.h"

// A class as the engine hands it out: an entry of the engine's class cache.
struct _ScriptClass {
    HSTRING hName;      // owned; also the cache key
    const void *pEntry; // the binding's class entry
};

enum { SCRIPT_STDOUT = 0, SCRIPT_STDERR = 1 };

// What one language keeps for one engine (a Lua state, a Python
// sub-interpreter): each language derives its own record and alone reads it.
struct LanguageState {
};

// What one language does for the engine.  The engine looks its language's
// table up once, when it is made, and reaches the language only through it.
// An empty slot is an operation the language takes and does nothing with
// (RC_SUCCESS, outputs cleared): Ruby's table has no operation at all.
struct LanguageOps {
    SCRIPT_LANGUAGE language;
    const char *pszDisplayName; // "Lua: '...'" in the output lines
    const char *pszTag;         // log module of the output lines

    // The process-wide set-up, for a language that has one: made by the
    // first module of the language, ended by its last; engines of the
    // language need it up.
    RC (*pfnModuleInit)();
    RC (*pfnModuleTerminate)();
    bool (*pfnModuleIsUp)();

    // Makes the engine's pState; on failure leaves it NULL.
    RC (*pfnCreate)(HSCRIPTENGINE hEngine);
    // Gives back what the engine's pState holds (the values the engine
    // returned first: they may hold Strings of the engine's factory).
    RC (*pfnDestroy)(HSCRIPTENGINE hEngine);
    RC (*pfnLoad)(HSCRIPTENGINE hEngine, const char *pszSource);
    // ScriptEngineProcessLine: Lua loads the line, Python keeps it as what
    // the next evaluation runs.
    RC (*pfnProcessLine)(HSCRIPTENGINE hEngine, const char *pszLine);
    RC (*pfnEvaluate)(HSCRIPTENGINE hEngine);
    RC (*pfnSetInt64)(HSCRIPTENGINE hEngine, void *pTarget, const char *pszName, INT64 value);
    RC (*pfnSetObject)(HSCRIPTENGINE hEngine, HSTRING hName, const void *pClassEntry, void *pObject);
    RC (*pfnCall)(HSCRIPTENGINE hEngine, void *pTarget, const char *pszName, const GROWARRAY *pArgs);
    RC (*pfnMethodExists)(HSCRIPTENGINE hEngine, const char *pszName, BOOL *pbExists);
    RC (*pfnReturnedValues)(HSCRIPTENGINE hEngine, const GROWARRAY **ppValues);
    // The binding's class entry of that name (NULL and RC_SUCCESS for a
    // name it does not know).  Empty: class lookups give RC_NOT_IMPLEMENTED.
    RC (*pfnFindClass)(const char *pszClassName, const void **ppEntry);
    // What ScriptEngineSetVar gives.
    RC rcSetVar;
};

// A binding's class lookup (QueryLuaSwigClassByName, ...) in the form of
// the pfnFindClass slot.
template <typename Class, RC (*pfnQuery)(const char *, const Class **)>
RC FindBindingClass(const char *pszClassName, const void **ppEntry)
{
    const Class *pClass = nullptr;
    RC rc = pfnQuery(pszClassName, &pClass);
    *ppEntry = pClass;
    return rc;
}

extern const LanguageOps g_luaOps;    // lua/luaengine.cpp
extern const LanguageOps g_pythonOps; // python/pyengine.cpp

// The table of a language that has engines; NULL for any other value.
const LanguageOps *LanguageOpsFor(SCRIPT_LANGUAGE language);

struct _ScriptEngine {
    std::atomic<int> cReferences;
    const LanguageOps *pOps;   // the engine's language
    LanguageState *pState;     // the language's own record, made and given back through pOps
    HLOGSRC hLogSrc;           // borrowed
    HSORTCOL hClasses;         // String name -> _ScriptClass
    HSTRINGFACTORY hFactory;   // own reference or NULL
    BYTEBUFFER aOutput[2];     // stdout, stderr text waiting to be emitted
    FNSCRIPTENGINEOUTPUT pfOutput;
    void *pOutputData;
};

// ---- Shared helpers (scriptengine.cpp) ----------------------------------------

// Appends script output to a stream's buffer; RC_OUT_OF_MEMORY when it
// cannot grow.
RC EngineAppendOutput(HSCRIPTENGINE hEngine, int stream, const char *pText, size_t cb);
// Emits a stream's buffer (output callback, log, or standard output) and
// empties it.
RC EngineEmitOutput(HSCRIPTENGINE hEngine, int stream);
// Logs a script error through the engine's LogSrc ("SCR", 2000, error).
void EngineLogError(HSCRIPTENGINE hEngine, const char *pszFormat, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// ---- The runner (scriptrunner.cpp): the service-table slots -------------------------

RC RunnerServiceCreate(HSCRIPTRUNNER *phRunner, HSCRIPT hScript, HLOGSRC hLogSrc, HSTRINGFACTORY hFactory);
RC RunnerServiceDestroy(HSCRIPTRUNNER hRunner);
RC RunnerServiceProcessResults(HSCRIPTRUNNER hRunner, HRESULTS hResults, BOOL bFinal);
RC RunnerServiceProcessDataType(HSCRIPTRUNNER hRunner, HSTRUCTUREELEMENT hElement, const BYTEARRAYRANGE *pBitRange,
                                HBYTEVIEW hView, HRESULTS hResults);
RC RunnerServiceProcessDataTypeBack(HSCRIPTRUNNER hRunner, HRESULT hResult, HVALUE hValue, HBYTEARRAY hArray);
// Whether this library's service table is the installed one: only then is a
// runner or engine handle ours to read.
bool ScriptServicesAreOurs();
// The check an operation on an engine or a runner starts with:
// RC_INVALID_PARAMETER for no handle, RC_INVALID_CONTEXT when it cannot be
// ours (another service table is installed).
RC CheckScriptHandle(const void *handle);
