/* ScriptEngine: one embedded interpreter for one SCRIPT_LANGUAGE (a Lua 5.1
 * state or a Python sub-interpreter), and ScriptEngineModule, the
 * process-wide set-up of one language.  Result codes are the core's (rc.h).
 *
 * The operations the core uses (create, destroy, load, evaluate, the simple
 * setters, the returned values) are declared in scriptservices.h and reach
 * this library through the service table that ScriptEngineInit installs;
 * the rest are declared here.
 *
 * Languages: SCRIPT_LANGUAGE_LUA and SCRIPT_LANGUAGE_PYTHON run scripts;
 * SCRIPT_LANGUAGE_RUBY gives an engine on which every operation succeeds
 * without effect (class lookups give RC_NOT_IMPLEMENTED);
 * SCRIPT_LANGUAGE_UNKNOWN and every other value are refused with
 * RC_INVALID_PARAMETER where an engine or module is made.
 *
 * Script output (Lua's print, Python's standard output and error) goes to
 * the engine's output callback when one is set, else to its LogSrc as
 * "%s: '%s'" with the display name ("Lua", "Python"), module "LUA" or "PYT",
 * number 2000, severity info (stdout) or error (stderr), else to the
 * process's standard output.  Script errors are logged through the LogSrc
 * with module "SCR", number 2000, severity error, and returned as codes:
 * RC_EXECUTE_LUA for Lua, RC_EXECUTE_PYTHON (evaluation) or
 * RC_CALL_PYTHON_METHOD (call) for Python.  Script errors never end the
 * process (SystemExit, sys.exit() and os.exit included).
 *
 * Threads: an engine is used by one thread at a time, but that thread may
 * change (made on one thread, used on another, destroyed on a third).
 * Python engines of any threads may run at once; each takes the interpreter
 * lock with its own thread state for the calling thread, and an engine made
 * or used while another engine's script runs on the same thread works too.
 *
 * Every function returns an RC and traces its failures; a NULL engine gives
 * RC_INVALID_PARAMETER, and an engine while another library's script
 * services are installed RC_INVALID_CONTEXT. */
#ifndef VX_SCRIPTENGINE_H
#define VX_SCRIPTENGINE_H

#include <base.h>

VX_EXTERN_C_BEGIN

typedef struct _ScriptEngineModule *HSCRIPTENGINEMODULE;
/* A class as an engine hands it out: valid as long as the engine. */
typedef struct _ScriptClass *HSCRIPTCLASS;

/* The log tag of script errors. */
#define LOG_MODULE_SCRIPT "SCR"
/* The message number of everything the engines log. */
#define SCRIPT_LOG_NUMBER 2000

typedef enum SCRIPT_ARG_TYPE {
    SCRIPT_ARG_OBJECT = 0,
    SCRIPT_ARG_DOUBLE = 1,
    SCRIPT_ARG_INT64 = 2,
    SCRIPT_ARG_UINT64 = 3,
    SCRIPT_ARG_STRING = 4,
    SCRIPT_ARG_BOOL = 5,
    /* Every int is a value of the type: callers may pass any. */
    SCRIPT_ARG_TYPE_INT_MIN = -2147483647 - 1,
    SCRIPT_ARG_TYPE_INT_MAX = 2147483647
} SCRIPT_ARG_TYPE;

/* One argument of ScriptEngineCallMethod.  An argument list is a GROWARRAY
 * of these (entry size sizeof(SCRIPT_CALL_ARG)), owned by the caller. */
typedef struct SCRIPT_CALL_ARG {
    SCRIPT_ARG_TYPE type;
    union {
        HSCRIPTCLASS hClass; /* object: the class of pObject */
        double d;
        INT64 i;
        UINT64 u;
        HSTRING hString;     /* borrowed */
        BOOL b;
        UINT64 raw;
    } value;
    void *pObject;           /* object: the core object handed to the script */
} SCRIPT_CALL_ARG;

/* Receives one emitted piece of script output in place of the log. */
typedef RC (*FNSCRIPTENGINEOUTPUT)(HSCRIPTENGINE hEngine, void *pUserData, const char *pszText);

/* ---- Languages ------------------------------------------------------------ */

/* Sets one language up for the process (count 1).  Python: an isolated
 * interpreter (program name "VantorixIt", no signal handlers, no site),
 * whose lock is released before returning.  The first module of the process
 * installs this library's script services; the factory (may be NULL) is
 * referenced.  Call on the main thread before the first engine.  A value
 * that names no language gives RC_INVALID_PARAMETER; RC_OUT_OF_MEMORY when
 * memory runs out. */
RC ScriptEngineInit(HSCRIPTENGINEMODULE *phModule, SCRIPT_LANGUAGE language, HSTRINGFACTORY hFactory);
/* Drops a reference; at zero tears the language down (Python: finalises the
 * interpreter, on the thread that set it up) and the last module restores
 * the built-in script services.  Engines must be gone first: a module whose
 * language still has engines, or the last module while any engine lives,
 * keeps its set-up and gives RC_INVALID_CONTEXT. */
RC ScriptEngineTerminate(HSCRIPTENGINEMODULE hModule);

/* ---- Engines ---------------------------------------------------------------- */

/* How many engines of the language are alive in the process: made (for a
 * mapper, a runner or anyone else) and not yet destroyed.  Tests and fuzz
 * targets check with it that a run ended every engine it made.  Language 0
 * or above 3, or a NULL out, gives 8. */
RC ScriptEngineQueryLiveCount(SCRIPT_LANGUAGE language, int *pcEngines);

/* An engine of the script's language with its source loaded (when it has
 * one); on failure no engine and the code. */
RC ScriptEngineCreateWithScript(HSCRIPTENGINE *phEngine, HSCRIPT hScript, HLOGSRC hLogSrc, HSTRINGFACTORY hFactory);
RC ScriptEngineCreateReference(HSCRIPTENGINE *phEngine, HSCRIPTENGINE hEngine);
/* The engine's language. */
RC ScriptEngineQueryLanguage(HSCRIPTENGINE hEngine, SCRIPT_LANGUAGE *pLanguage);

/* Lua: as ScriptEngineLoad.  Python: only replaces the kept source (what
 * ScriptEngineEvaluate runs) with the line.  NULL line gives
 * RC_INVALID_PARAMETER. */
RC ScriptEngineProcessLine(HSCRIPTENGINE hEngine, HSTRING hLine);
/* Whether the script defines the name: Lua: a global function of that name;
 * Python: a name in __main__ (RC_GET_PYTHON_DICTIONARY without its
 * dictionary, RC_SET_PYTHON_VARIABLE when the lookup fails).  Ruby: false. */
RC ScriptEngineQueryMethodExists(HSCRIPTENGINE hEngine, HSTRING hName, BOOL *pbExists);
/* Calls the script function of that name with the arguments (NULL: none).
 * pTarget: NULL, or for Python a borrowed PyObject whose attribute is
 * called instead of __main__'s.  Lua: RC_EXECUTE_LUA on a script error
 * (calling a name that is no function included), RC_INVALID_PARAMETER for
 * an object without class.  Python: at most 8 arguments (more:
 * RC_OUT_OF_RANGE, nothing called), RC_CLASS_NOT_SET for an object without
 * class, RC_CREATE_PYTHON_OBJECT when an argument cannot be made,
 * RC_CALL_PYTHON_METHOD when the call fails.  What the function returns is
 * not read. */
RC ScriptEngineCallMethod(HSCRIPTENGINE hEngine, void *pTarget, HSTRING hName, const GROWARRAY *pArgs);
/* Sets the global of that name to a proxy of the core object that does not
 * own it.  NULL class or name gives RC_INVALID_PARAMETER; Python:
 * RC_CREATE_PYTHON_OBJECT when the proxy cannot be made,
 * RC_SET_PYTHON_VARIABLE when the variable cannot be set. */
RC ScriptEngineSetWrappedObjectVar(HSCRIPTENGINE hEngine, HSTRING hName, void *pObject, HSCRIPTCLASS hClass);
/* Sets the global of that name (Python: the attribute of pTarget when
 * given) to the integer.  Python: RC_SET_PYTHON_VARIABLE on failure. */
RC ScriptEngineSetInt64(HSCRIPTENGINE hEngine, void *pTarget, HSTRING hName, INT64 value);
/* The class of that name ("ByteArray", "ByteView", "GrammarManager",
 * "Grammar", "LogSrc", "Results", "Result", "Structure", "Element",
 * "StructureElement" (the class of "Element"), "StructureMapper", "Value"),
 * cached per engine.  A name outside them gives no class and RC_SUCCESS;
 * Ruby gives RC_NOT_IMPLEMENTED. */
RC ScriptEngineQueryClassByName(HSCRIPTENGINE hEngine, HSCRIPTCLASS *phClass, const char *pszClassName);
/* With selector 0 stores the output receiver (NULL: the log again); other
 * selectors change nothing.  Returns RC_SUCCESS. */
RC ScriptEngineSetOutputCallback(HSCRIPTENGINE hEngine, int selector, FNSCRIPTENGINEOUTPUT pfOutput,
                                 void *pUserData);
/* Placeholder: Lua gives RC_NOT_IMPLEMENTED, the other languages
 * RC_SUCCESS; no effect. */
RC ScriptEngineSetVar(HSCRIPTENGINE hEngine);

VX_EXTERN_C_END

#endif
