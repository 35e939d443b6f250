/* The script engine and script runner as the core sees them.
 *
 * The grammar model and the mapping engine run scripts through the
 * functions below.  They dispatch through one process-wide table of
 * services (SCRIPT_SERVICES), which the scripting library installs when it
 * starts; the core itself never links against an interpreter.
 *
 * Until a table is installed the built-in one serves: creating an engine
 * succeeds and gives an engine that runs nothing, so a mapper can be made
 * and grammars without scripts map fully; loading or running a script and
 * creating a runner trace and give 5 (RC_NOT_IMPLEMENTED).  Tests install
 * recording fakes.
 *
 * A table must stay installed while any engine or runner it made is alive:
 * every operation on an object goes to the table installed at the time of
 * the call.  Install a table at start-up, before engines exist.
 *
 * Every function returns an RC and traces its failures. */
#ifndef VX_SCRIPTSERVICES_H
#define VX_SCRIPTSERVICES_H

#include "basetypes.h"
#include "bytestorage.h"
#include "grammarscript.h"
#include "mem.h"

VX_EXTERN_C_BEGIN

/* ---- Operations ---------------------------------------------------------
 * Each is the implementation behind the function of the same name below;
 * the comments there give the contract every table keeps. */
typedef RC (*FNSCRIPTENGINECREATE)(HSCRIPTENGINE *phEngine, SCRIPT_LANGUAGE language, HLOGSRC hLogSrc,
                                   HSTRINGFACTORY hFactory);
typedef RC (*FNSCRIPTENGINEDESTROY)(HSCRIPTENGINE hEngine);
typedef RC (*FNSCRIPTENGINELOAD)(HSCRIPTENGINE hEngine, HSTRING hSource);
typedef RC (*FNSCRIPTENGINEEVALUATE)(HSCRIPTENGINE hEngine);
typedef RC (*FNSCRIPTENGINESETWRAPPEDOBJECTVARSIMPLE)(HSCRIPTENGINE hEngine, const char *pszName,
                                                       const char *pszClassName, void *pObject);
typedef RC (*FNSCRIPTENGINESETINT64SIMPLE)(HSCRIPTENGINE hEngine, void *pTarget, const char *pszName, INT64 value);
typedef RC (*FNSCRIPTENGINEQUERYRETURNEDVALUES)(HSCRIPTENGINE hEngine, const GROWARRAY **ppValues);
typedef RC (*FNSCRIPTRUNNERCREATE)(HSCRIPTRUNNER *phRunner, HSCRIPT hScript, HLOGSRC hLogSrc,
                                   HSTRINGFACTORY hFactory);
typedef RC (*FNSCRIPTRUNNERDESTROY)(HSCRIPTRUNNER hRunner);
typedef RC (*FNSCRIPTRUNNERPROCESSRESULTS)(HSCRIPTRUNNER hRunner, HRESULTS hResults, BOOL bFinal);
typedef RC (*FNSCRIPTRUNNERPROCESSDATATYPE)(HSCRIPTRUNNER hRunner, HSTRUCTUREELEMENT hElement,
                                            const BYTEARRAYRANGE *pBitRange, HBYTEVIEW hView, HRESULTS hResults);
typedef RC (*FNSCRIPTRUNNERPROCESSDATATYPEBACK)(HSCRIPTRUNNER hRunner, HRESULT hResult, HVALUE hValue,
                                                HBYTEARRAY hArray);

/* The table of services; every slot is required. */
typedef struct SCRIPT_SERVICES {
    FNSCRIPTENGINECREATE pfScriptEngineCreate;
    FNSCRIPTENGINEDESTROY pfScriptEngineDestroy;
    FNSCRIPTENGINELOAD pfScriptEngineLoad;
    FNSCRIPTENGINEEVALUATE pfScriptEngineEvaluate;
    FNSCRIPTENGINESETWRAPPEDOBJECTVARSIMPLE pfScriptEngineSetWrappedObjectVarSimple;
    FNSCRIPTENGINESETINT64SIMPLE pfScriptEngineSetInt64Simple;
    FNSCRIPTENGINEQUERYRETURNEDVALUES pfScriptEngineQueryReturnedValues;
    FNSCRIPTRUNNERCREATE pfScriptRunnerCreate;
    FNSCRIPTRUNNERDESTROY pfScriptRunnerDestroy;
    FNSCRIPTRUNNERPROCESSRESULTS pfScriptRunnerProcessResults;
    FNSCRIPTRUNNERPROCESSDATATYPE pfScriptRunnerProcessDataType;
    FNSCRIPTRUNNERPROCESSDATATYPEBACK pfScriptRunnerProcessDataTypeBack;
} SCRIPT_SERVICES;

/* Installs a table (borrowed: it must stay valid while installed); NULL
 * restores the built-in table.  The switch is atomic, so a call running on
 * another thread sees either table whole.  A table with an empty slot gives
 * 8 and leaves the installed table in place. */
RC ScriptServicesInstall(const SCRIPT_SERVICES *pServices);
/* The installed table (the built-in one when none is installed); never
 * NULL. */
const SCRIPT_SERVICES *ScriptServicesQuery(void);
/* The built-in table, for a table that passes some operations on to it. */
const SCRIPT_SERVICES *ScriptServicesQueryDefault(void);

/* ---- Stopping a running script -------------------------------------------
 * Script engines poll ScriptCancelRequested now and then while a script
 * runs (Lua every few thousand instructions) and break the script off with
 * a script error when it answers TRUE, so that a script looping without end
 * cannot hold a cancelled mapping run.  The check is per thread: the code
 * that runs scripts on a thread (a mapping run) installs its own and puts
 * the previous one back when it ends. */
typedef BOOL (*FNSCRIPTCANCELCHECK)(void *pContext);
/* Installs the check (NULL: none) for the calling thread and hands out the
 * one it replaces (either out may be NULL). */
void ScriptCancelCheckSwap(FNSCRIPTCANCELCHECK pfCheck, void *pContext, FNSCRIPTCANCELCHECK *ppfPrevious,
                           void **ppPreviousContext);
/* Asks the calling thread's check; FALSE when none is installed. */
BOOL ScriptCancelRequested(void);
/* An engine calls this when a script call fails because the engine broke
 * the script off for the check's TRUE (and not for an error of the
 * script's own), so that the code that installed the check can tell the
 * stop from a failing script: ScriptCancelStopped then answers TRUE on this
 * thread until the next ScriptCancelCheckSwap. */
void ScriptCancelNoteStopped(void);
BOOL ScriptCancelStopped(void);

/* Counts, for a watcher on another thread, the calls through the script
 * operations below (engine and runner) that are running on the calling
 * thread: *pcCalls goes up as such a call starts and down as it returns
 * (atomically; read it with an atomic load).  NULL stops counting.  Gives
 * the counter it replaces.  A run that does not end after a stop can so
 * tell a script that does not return from work of its own. */
int *ScriptCallCounterSwap(int *pcCalls);

/* ---- The engine ---------------------------------------------------------- */

/* A new engine for the language with count 1 in *phEngine; the LogSrc
 * (borrowed, may be NULL) receives the engine's output and script errors,
 * the factory (may be NULL) is referenced.  Language 0 gives 8 and no
 * engine; a NULL out gives 8; failing to set up an interpreter gives its
 * code (35 for Lua).  On failure *phEngine is set to NULL.  The built-in
 * table makes an engine that runs nothing for every other language. */
RC ScriptEngineCreate(HSCRIPTENGINE *phEngine, SCRIPT_LANGUAGE language, HLOGSRC hLogSrc, HSTRINGFACTORY hFactory);
/* Drops one reference; at zero closes the interpreter and frees the engine.
 * NULL gives 8. */
RC ScriptEngineDestroy(HSCRIPTENGINE hEngine);
/* Compiles the source (a String, read not kept) for the next
 * ScriptEngineEvaluate.  NULL engine or source gives 8; a compile error is
 * logged and gives 37 (Lua).  The built-in table gives 5. */
RC ScriptEngineLoad(HSCRIPTENGINE hEngine, HSTRING hSource);
/* Runs the loaded script's top level; its return values are then available
 * through ScriptEngineQueryReturnedValues.  A script error is logged and
 * gives 37 (Lua) or 38 (Python).  NULL gives 8; the built-in table gives 5. */
RC ScriptEngineEvaluate(HSCRIPTENGINE hEngine);
/* Sets the script global pszName to a proxy of the core object pObject of
 * script class pszClassName ("StructureMapper", "Value", "Structure",
 * "StructureElement", ...); the proxy does not own the object.  NULL engine
 * or name gives 8; a class the language does not offer gives 33.  The
 * built-in engine sets nothing and gives 0 for a known class. */
RC ScriptEngineSetWrappedObjectVarSimple(HSCRIPTENGINE hEngine, const char *pszName, const char *pszClassName,
                                         void *pObject);
/* Sets the script global pszName (or the attribute of pTarget when given;
 * the core passes NULL) to the integer.  NULL engine or name gives 8.  The
 * built-in engine sets nothing and gives 0. */
RC ScriptEngineSetInt64Simple(HSCRIPTENGINE hEngine, void *pTarget, const char *pszName, INT64 value);
/* Hands out the values the last evaluation returned: a growable array of
 * HVALUE entries, entry 0 the first returned value, or NULL when there are
 * none.  The array and its Values stay the engine's (borrowed) until its
 * next evaluation.  NULL engine or out gives 8.  The built-in engine hands
 * out none. */
RC ScriptEngineQueryReturnedValues(HSCRIPTENGINE hEngine, const GROWARRAY **ppValues);

/* ---- The runner ---------------------------------------------------------- */

/* A new runner with count 1 in *phRunner for the script (referenced), with
 * its own engine, the script loaded, its top level run and its function
 * init called when defined.  The LogSrc and the factory may be NULL.  NULL
 * out or script gives 8; a load or run error gives 37 or 38.  On failure
 * *phRunner is set to NULL.  The built-in table gives 5. */
RC ScriptRunnerCreate(HSCRIPTRUNNER *phRunner, HSCRIPT hScript, HLOGSRC hLogSrc, HSTRINGFACTORY hFactory);
/* Drops one reference; at zero calls the script's terminate (when init ran)
 * and frees the runner.  A failure of terminate is returned.  NULL gives
 * 8. */
RC ScriptRunnerDestroy(HSCRIPTRUNNER hRunner);
/* Hands the results not yet handed over to the script's processResult
 * (bFinal: all of them, then terminate).  NULL runner gives 8; a script not
 * of type ProcessResults gives 9.  The built-in table gives 5. */
RC ScriptRunnerProcessResults(HSCRIPTRUNNER hRunner, HRESULTS hResults, BOOL bFinal);
/* Calls the script's parseByteRange with the element, the byte view, the
 * start and length of pBitRange (in bits) and the results, which the script
 * fills itself.  NULL runner or range gives 8; a script not of type DataType
 * gives 9; a script error 37 or 45.  The built-in table gives 5. */
RC ScriptRunnerProcessDataType(HSCRIPTRUNNER hRunner, HSTRUCTUREELEMENT hElement, const BYTEARRAYRANGE *pBitRange,
                               HBYTEVIEW hView, HRESULTS hResults);
/* Calls the script's fillByteRange with the value, the byte array and the
 * result's start and length in bits; the script writes the bytes itself.
 * NULL runner gives 8; a script not of type DataType gives 9.  The built-in
 * table gives 5. */
RC ScriptRunnerProcessDataTypeBack(HSCRIPTRUNNER hRunner, HRESULT hResult, HVALUE hValue, HBYTEARRAY hArray);

VX_EXTERN_C_END

#endif
