// The engine record shared by the language parts of the script engine.
#pragma once

#include <atomic>

#include "scriptengine.h"

struct lua_State;
struct PythonEngine;

// A class as the engine hands it out: an entry of the engine's class cache.
struct _ScriptClass {
    HSTRING hName;      // owned; also the cache key
    const void *pEntry; // the binding's class entry
};

enum { SCRIPT_STDOUT = 0, SCRIPT_STDERR = 1 };

struct _ScriptEngine {
    std::atomic<int> cReferences;
    const char *pszDisplayName;
    const char *pszTag;
    HLOGSRC hLogSrc;           // borrowed
    HSORTCOL hClasses;         // String name -> _ScriptClass
    HSTRINGFACTORY hFactory;   // own reference or NULL
    SCRIPT_LANGUAGE language;
    GROWARRAY returned;        // HVALUE entries, owned
    BYTEBUFFER aOutput[2];     // stdout, stderr text waiting to be emitted
    FNSCRIPTENGINEOUTPUT pfOutput;
    void *pOutputData;
    lua_State *L;
    int loadedChunkRef;        // registry slot of the chunk the last load compiled
    PythonEngine *pPython;
};

// ---- Shared helpers (scriptengine.cpp) ----------------------------------------

// Appends script output to a stream's buffer; 1 when it cannot grow.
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

// ---- Lua (lua/luaengine.cpp) ------------------------------------------------------

RC LuaEngineCreate(HSCRIPTENGINE hEngine);
void LuaEngineDestroy(HSCRIPTENGINE hEngine);
RC LuaEngineLoad(HSCRIPTENGINE hEngine, const char *pszSource);
RC LuaEngineEvaluate(HSCRIPTENGINE hEngine);
RC LuaEngineSetInt64(HSCRIPTENGINE hEngine, const char *pszName, INT64 value);
RC LuaEngineSetObject(HSCRIPTENGINE hEngine, HSTRING hName, const void *pClassEntry, void *pObject);
RC LuaEngineCall(HSCRIPTENGINE hEngine, const char *pszName, const GROWARRAY *pArgs);
RC LuaEngineMethodExists(HSCRIPTENGINE hEngine, const char *pszName, BOOL *pbExists);
RC LuaEngineReturnedValues(HSCRIPTENGINE hEngine, const GROWARRAY **ppValues);

// ---- Python (python/pyengine.cpp) -------------------------------------------------

// Process-wide set-up and tear-down of the interpreter.
RC PythonModuleInit();
RC PythonModuleTerminate();
bool PythonModuleIsUp();

RC PythonEngineCreate(HSCRIPTENGINE hEngine);
RC PythonEngineDestroy(HSCRIPTENGINE hEngine);
RC PythonEngineLoad(HSCRIPTENGINE hEngine, const char *pszSource);
RC PythonEngineSetSource(HSCRIPTENGINE hEngine, const char *pszSource);
RC PythonEngineEvaluate(HSCRIPTENGINE hEngine);
RC PythonEngineSetInt64(HSCRIPTENGINE hEngine, void *pTarget, const char *pszName, INT64 value);
RC PythonEngineSetObject(HSCRIPTENGINE hEngine, HSTRING hName, const void *pClassEntry, void *pObject);
RC PythonEngineCall(HSCRIPTENGINE hEngine, void *pTarget, const char *pszName, const GROWARRAY *pArgs);
RC PythonEngineMethodExists(HSCRIPTENGINE hEngine, const char *pszName, BOOL *pbExists);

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
