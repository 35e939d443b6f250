// The Lua engine: one Lua 5.1 state per engine.
//
// Everything that touches the state from C and could raise a Lua error (a
// metamethod on _G, running out of memory) runs under lua_cpcall, so that a
// script's mischief becomes a script error and never reaches the panic
// handler, which would end the process.  The protected functions below are
// entered through longjmp-based error handling: they keep no C++ objects
// with destructors alive across Lua calls.
//
// Chunks are compiled once per source and kept in a registry table keyed by
// their text; the last loaded one also sits in a fixed registry slot, from
// which the load leaves it on the stack for the evaluation.
#include <lua.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "bindings_int.h"
#include "ownership.h"
#include "scriptengine_int.h"

namespace {

// The Lua part of an engine.
struct LuaEngine : LanguageState {
    lua_State *L = nullptr;
    int loadedChunkRef = -1; // registry slot of the chunk the last load compiled
    GROWARRAY returned;      // HVALUE entries, owned: what the last evaluation left on the stack
};

LuaEngine *_Lua(HSCRIPTENGINE hEngine)
{
    return static_cast<LuaEngine *>(hEngine->pState);
}

RC _ReturnedValueDestroy(void *pEntry)
{
    HVALUE hValue = *static_cast<HVALUE *>(pEntry);
    return hValue != nullptr ? ValueDestroy(hValue) : RC_SUCCESS;
}

const char kEngineKey[] = "_VantorixItScriptEngine";
const char kChunksKey[] = "_VantorixItChunks";
const char kBinaryChunkRefused[] = "attempt to load a binary chunk";

// How many instructions run between two questions whether to stop: rare
// enough to cost nothing measurable, often enough to stop within moments.
constexpr int kStopCheckInstructions = 10000;

// How many times this thread's scripts were broken off: a call that fails
// after the count moved failed because of the stop, not of its own.
thread_local unsigned t_cStops = 0;

// A count hook, so that a script looping without end stops when the run it
// belongs to is cancelled; the error unwinds it as a script error.  Once
// stopped, every instruction asks again: a script that catches the error
// with pcall is stopped at its first instruction outside the pcall.
//
// It is on every thread of the state: a coroutine takes its creator's hook,
// and no script can change a hook (see _SafeSetHook), so every coroutine
// has this one.
void _StopHook(lua_State *L, lua_Debug *)
{
    if (ScriptCancelRequested()) {
        ++t_cStops;
        if (lua_gethookcount(L) != 1)
            lua_sethook(L, _StopHook, LUA_MASKCOUNT, 1);
        luaL_error(L, "script stopped: the mapping was cancelled");
    } else if (lua_gethookcount(L) != kStopCheckInstructions) {
        lua_sethook(L, _StopHook, LUA_MASKCOUNT, kStopCheckInstructions);
    }
}

// debug.sethook([thread,] [hook, mask [, count]]).  Scripts set no hooks:
// a thread has one hook, the one above, and a hook function runs with
// hooks off, where nothing could stop a script that loops inside it.
// Switching hooks off changes nothing (the script had none to switch off);
// setting one is a script error that says why.
int _SafeSetHook(lua_State *L)
{
    const int arg = lua_isthread(L, 1) ? 1 : 0;
    if (lua_isnoneornil(L, arg + 1))
        return 0;
    return luaL_error(L, "debug.sethook: scripts cannot set hooks here (the program's own hook stops "
                         "cancelled scripts)");
}

// debug.gethook([thread]): no hook of the script's.
int _SafeGetHook(lua_State *)
{
    return 0;
}

// The error handler of xpcall (upvalue 1: the script's).  The stop's error
// is raised inside the hook, where Lua runs an error handler with hooks
// off: a handler of the script's that looped there could never be stopped,
// so the stop passes it by.
int _XpcallHandler(lua_State *L)
{
    if (ScriptCancelRequested())
        return 1;
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
}

// xpcall(f, handler), as Lua's own, through _XpcallHandler.
int _SafeXpcall(lua_State *L)
{
    luaL_checkany(L, 2);
    lua_settop(L, 2);
    lua_pushcclosure(L, _XpcallHandler, 1);
    lua_insert(L, 1); // the handler under the function
    const int status = lua_pcall(L, 0, LUA_MULTRET, 1);
    lua_pushboolean(L, status == 0);
    lua_replace(L, 1);
    return lua_gettop(L);
}

void _InstallSafeHooks(lua_State *L)
{
    lua_pushcfunction(L, _SafeXpcall);
    lua_setglobal(L, "xpcall");
    lua_getglobal(L, "debug");
    if (lua_istable(L, -1)) {
        lua_pushcfunction(L, _SafeSetHook);
        lua_setfield(L, -2, "sethook");
        lua_pushcfunction(L, _SafeGetHook);
        lua_setfield(L, -2, "gethook");
    }
    lua_pop(L, 1);
}

// The text of an error object; never raises, never allocates in Lua.
std::string _ErrorText(lua_State *L, int index)
{
    switch (lua_type(L, index)) {
    case LUA_TSTRING: {
        size_t cb = 0;
        const char *p = lua_tolstring(L, index, &cb);
        return std::string(p, cb);
    }
    case LUA_TNUMBER: {
        char sz[64];
        std::snprintf(sz, sizeof sz, LUA_NUMBER_FMT, lua_tonumber(L, index));
        return sz;
    }
    default:
        return std::string("(error object is a ") + lua_typename(L, lua_type(L, index)) + " value)";
    }
}

int _LuaPanic(lua_State *L)
{
    const char *psz = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "?";
    TRACE_FATAL("Lua panic: '%s'", psz);
    return 0;
}

// ---- Loading code: binary chunks are refused on every road -------------------

int _LoadText(lua_State *L, const char *p, size_t cb, const char *pszChunkName)
{
    if (cb > 0 && p[0] == LUA_SIGNATURE[0]) {
        lua_pushstring(L, kBinaryChunkRefused);
        return LUA_ERRSYNTAX;
    }
    return luaL_loadbuffer(L, p, cb, pszChunkName);
}

// The loaders' way of answering: the function, or nil and the message.
int _LoadAnswer(lua_State *L, int status)
{
    if (status == 0)
        return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

int _SafeLoadString(lua_State *L)
{
    size_t cb = 0;
    const char *p = luaL_checklstring(L, 1, &cb);
    const char *pszChunkName = luaL_optstring(L, 2, p);
    return _LoadAnswer(L, _LoadText(L, p, cb, pszChunkName));
}

// load(func [, chunkname]): the pieces are gathered first, then compiled.
int _SafeLoad(lua_State *L)
{
    luaL_checktype(L, 1, LUA_TFUNCTION);
    const char *pszChunkName = luaL_optstring(L, 2, "=(load)");
    lua_settop(L, 2);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (;;) {
        lua_pushvalue(L, 1);
        lua_call(L, 0, 1);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            break;
        }
        if (!lua_isstring(L, -1)) {
            lua_pop(L, 1);
            luaL_pushresult(&b);
            lua_pushnil(L);
            lua_pushstring(L, "reader function must return a string");
            return 2;
        }
        if (lua_objlen(L, -1) == 0) {
            lua_pop(L, 1);
            break;
        }
        luaL_addvalue(&b);
    }
    luaL_pushresult(&b);
    size_t cb = 0;
    const char *p = lua_tolstring(L, -1, &cb);
    return _LoadAnswer(L, _LoadText(L, p, cb, pszChunkName));
}

// luaL_loadfile's reading (stdin for no name, a first line starting with '#'
// skipped with its line kept for the numbering), with the binary check.
int _LoadFile(lua_State *L, const char *pszFile)
{
    int nameIndex = lua_gettop(L) + 1;
    if (pszFile == nullptr)
        lua_pushliteral(L, "=stdin");
    else
        lua_pushfstring(L, "@%s", pszFile);
    FILE *f = pszFile == nullptr ? stdin : std::fopen(pszFile, "rb");
    if (f == nullptr) {
        lua_pushfstring(L, "cannot open %s: %s", lua_tostring(L, nameIndex) + 1, std::strerror(errno));
        lua_remove(L, nameIndex);
        return LUA_ERRFILE;
    }
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    size_t cbRead = 0;
    do {
        char *p = luaL_prepbuffer(&b);
        cbRead = std::fread(p, 1, LUAL_BUFFERSIZE, f);
        luaL_addsize(&b, cbRead);
    } while (cbRead == LUAL_BUFFERSIZE);
    bool bFailed = std::ferror(f) != 0;
    if (pszFile != nullptr)
        std::fclose(f);
    luaL_pushresult(&b);
    if (bFailed) {
        lua_pushfstring(L, "cannot read %s", lua_tostring(L, nameIndex) + 1);
        lua_remove(L, nameIndex);
        lua_remove(L, nameIndex);
        return LUA_ERRFILE;
    }
    size_t cb = 0;
    const char *p = lua_tolstring(L, -1, &cb);
    if (cb > 0 && p[0] == '#') {
        const char *pEnd = static_cast<const char *>(std::memchr(p, '\n', cb));
        size_t cbSkip = pEnd != nullptr ? static_cast<size_t>(pEnd - p) : cb;
        p += cbSkip;
        cb -= cbSkip;
    }
    int status = _LoadText(L, p, cb, lua_tostring(L, nameIndex));
    lua_remove(L, nameIndex + 1); // the text
    lua_remove(L, nameIndex);     // the name
    return status;
}

int _SafeLoadFile(lua_State *L)
{
    const char *pszFile = luaL_optstring(L, 1, nullptr);
    return _LoadAnswer(L, _LoadFile(L, pszFile));
}

int _SafeDoFile(lua_State *L)
{
    const char *pszFile = luaL_optstring(L, 1, nullptr);
    int n = lua_gettop(L);
    if (_LoadFile(L, pszFile) != 0)
        lua_error(L);
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - n;
}

// The next template of a search path pushed, or NULL at its end.
const char *_PushNextTemplate(lua_State *L, const char *pszPath)
{
    while (*pszPath == *LUA_PATHSEP)
        pszPath++;
    if (*pszPath == '\0')
        return nullptr;
    const char *pEnd = std::strchr(pszPath, *LUA_PATHSEP);
    if (pEnd == nullptr)
        pEnd = pszPath + std::strlen(pszPath);
    lua_pushlstring(L, pszPath, static_cast<size_t>(pEnd - pszPath));
    return pEnd;
}

// The searcher of Lua modules in package.path (upvalue 1: the package
// table), loading through _LoadFile.
int _SafeLuaSearcher(lua_State *L)
{
    const char *pszName = luaL_checkstring(L, 1);
    pszName = luaL_gsub(L, pszName, ".", LUA_DIRSEP);
    lua_getfield(L, lua_upvalueindex(1), "path");
    const char *pszPath = lua_tostring(L, -1);
    if (pszPath == nullptr)
        return luaL_error(L, LUA_QL("package.path") " must be a string");
    lua_pushliteral(L, "");
    const char *pszFound = nullptr;
    while ((pszPath = _PushNextTemplate(L, pszPath)) != nullptr) {
        const char *pszFile = luaL_gsub(L, lua_tostring(L, -1), LUA_PATH_MARK, pszName);
        lua_remove(L, -2);
        FILE *f = std::fopen(pszFile, "r");
        if (f != nullptr) {
            std::fclose(f);
            pszFound = pszFile;
            break;
        }
        lua_pushfstring(L, "\n\tno file " LUA_QS, pszFile);
        lua_remove(L, -2);
        lua_concat(L, 2);
    }
    if (pszFound == nullptr)
        return 1; // the list of files tried
    if (_LoadFile(L, pszFound) != 0)
        return luaL_error(L, "error loading module " LUA_QS " from file " LUA_QS ":\n\t%s", lua_tostring(L, 1),
                          pszFound, lua_tostring(L, -1));
    return 1;
}

void _InstallSafeLoaders(lua_State *L)
{
    lua_pushcfunction(L, _SafeLoadString);
    lua_setglobal(L, "loadstring");
    lua_pushcfunction(L, _SafeLoad);
    lua_setglobal(L, "load");
    lua_pushcfunction(L, _SafeLoadFile);
    lua_setglobal(L, "loadfile");
    lua_pushcfunction(L, _SafeDoFile);
    lua_setglobal(L, "dofile");
    lua_getglobal(L, "package");
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "loaders");
        if (lua_istable(L, -1)) {
            lua_pushvalue(L, -2);
            lua_pushcclosure(L, _SafeLuaSearcher, 1);
            lua_rawseti(L, -2, 2);
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

// ---- print ------------------------------------------------------------------------

int _LuaPrint(lua_State *L)
{
    lua_getfield(L, LUA_REGISTRYINDEX, kEngineKey);
    HSCRIPTENGINE hEngine = static_cast<HSCRIPTENGINE>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    if (hEngine == nullptr)
        return luaL_error(L, "print without its engine");
    // A print that failed half-way left its text behind: it is not output.
    hEngine->aOutput[SCRIPT_STDOUT].cUsedEntries = 0;
    int n = lua_gettop(L);
    lua_getglobal(L, "tostring");
    for (int i = 1; i <= n; i++) {
        lua_pushvalue(L, -1);
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        size_t cb = 0;
        const char *p = lua_tolstring(L, -1, &cb);
        if (p == nullptr)
            return luaL_error(L, LUA_QL("tostring") " must return a string to " LUA_QL("print"));
        if ((i > 1 && EngineAppendOutput(hEngine, SCRIPT_STDOUT, "\t", 1) != RC_SUCCESS) ||
            EngineAppendOutput(hEngine, SCRIPT_STDOUT, p, cb) != RC_SUCCESS)
            return luaL_error(L, "not enough memory");
        lua_pop(L, 1);
    }
    EngineEmitOutput(hEngine, SCRIPT_STDOUT);
    return 0;
}

// ---- Protected steps ----------------------------------------------------------------

struct SetUpStep {
    HSCRIPTENGINE hEngine;
    RC rc;
};

int _SetUp(lua_State *L)
{
    SetUpStep *pStep = static_cast<SetUpStep *>(lua_touserdata(L, 1));
    // Everything made here lives as long as the state: collecting while it
    // is built would only walk the young heap again and again.
    lua_gc(L, LUA_GCSTOP, 0);
    luaL_openlibs(L);
    // Ending the process is no script's business.
    lua_getglobal(L, "os");
    if (lua_istable(L, -1)) {
        lua_pushnil(L);
        lua_setfield(L, -2, "exit");
    }
    lua_pop(L, 1);
    _InstallSafeLoaders(L);
    _InstallSafeHooks(L);
    lua_pushcfunction(L, _LuaPrint);
    lua_setglobal(L, "print");
    lua_pushlightuserdata(L, pStep->hEngine);
    lua_setfield(L, LUA_REGISTRYINDEX, kEngineKey);
    lua_newtable(L);
    lua_setfield(L, LUA_REGISTRYINDEX, kChunksKey);
    lua_pushboolean(L, 0);
    _Lua(pStep->hEngine)->loadedChunkRef = luaL_ref(L, LUA_REGISTRYINDEX);
    pStep->rc = InitLuaClasses(L);
    lua_gc(L, LUA_GCRESTART, 0);
    return 0;
}

struct LoadStep {
    HSCRIPTENGINE hEngine;
    const char *pszSource;
    size_t cbSource;
    bool bFailed;
    std::string *pError;
};

int _Load(lua_State *L)
{
    LoadStep *pStep = static_cast<LoadStep *>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    lua_getfield(L, LUA_REGISTRYINDEX, kChunksKey); // 1
    lua_pushlstring(L, pStep->pszSource, pStep->cbSource); // 2
    lua_pushvalue(L, 2);
    lua_rawget(L, 1); // 3
    if (!lua_isfunction(L, 3)) {
        lua_pop(L, 1);
        if (_LoadText(L, pStep->pszSource, pStep->cbSource, pStep->pszSource) != 0) {
            pStep->bFailed = true;
            *pStep->pError = _ErrorText(L, -1);
            return 0;
        }
        lua_pushvalue(L, 2);
        lua_pushvalue(L, 3);
        lua_rawset(L, 1);
    }
    lua_rawseti(L, LUA_REGISTRYINDEX, _Lua(pStep->hEngine)->loadedChunkRef);
    return 0;
}

struct SetIntStep {
    const char *pszName;
    INT64 value;
};

int _SetInt(lua_State *L)
{
    SetIntStep *pStep = static_cast<SetIntStep *>(lua_touserdata(L, 1));
    lua_pushnumber(L, static_cast<lua_Number>(pStep->value));
    lua_setglobal(L, pStep->pszName);
    return 0;
}

struct SetObjectStep {
    const LuaSwigClass *pClass;
    HSTRING hName;
    void *pObject;
    RC rc;
};

int _SetObject(lua_State *L)
{
    SetObjectStep *pStep = static_cast<SetObjectStep *>(lua_touserdata(L, 1));
    pStep->rc = SetLuaObject(L, pStep->pClass, pStep->hName, pStep->pObject);
    return 0;
}

struct CallStep {
    const char *pszName;
    const GROWARRAY *pArgs;
    RC rc;
    bool bFailed;
    std::string *pError;
};

// Pushes one argument; a code when it cannot be made.
RC _PushArgument(lua_State *L, const SCRIPT_CALL_ARG &arg)
{
    switch (arg.type) {
    case SCRIPT_ARG_OBJECT:
        if (arg.value.hClass == nullptr)
            return RC_INVALID_PARAMETER;
        return SetLuaObject(L, static_cast<const LuaSwigClass *>(arg.value.hClass->pEntry), nullptr, arg.pObject);
    case SCRIPT_ARG_DOUBLE:
        lua_pushnumber(L, arg.value.d);
        return RC_SUCCESS;
    case SCRIPT_ARG_INT64:
        lua_pushnumber(L, static_cast<lua_Number>(arg.value.i));
        return RC_SUCCESS;
    case SCRIPT_ARG_UINT64:
        lua_pushnumber(L, static_cast<lua_Number>(arg.value.u));
        return RC_SUCCESS;
    case SCRIPT_ARG_STRING: {
        if (arg.value.hString == nullptr) {
            lua_pushnil(L);
            return RC_SUCCESS;
        }
        const char *psz = nullptr;
        RC rc = StringQueryUTF8String(arg.value.hString, &psz);
        if (rc != RC_SUCCESS)
            return rc;
        lua_pushstring(L, psz);
        return RC_SUCCESS;
    }
    case SCRIPT_ARG_BOOL:
        lua_pushboolean(L, arg.value.b != 0);
        return RC_SUCCESS;
    default:
        return RC_INVALID_PARAMETER;
    }
}

int _Call(lua_State *L)
{
    CallStep *pStep = static_cast<CallStep *>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    int cArgs = pStep->pArgs != nullptr ? pStep->pArgs->cUsedEntries : 0;
    luaL_checkstack(L, cArgs + 1, "too many arguments");
    lua_getglobal(L, pStep->pszName);
    for (int i = 0; i < cArgs; i++) {
        const SCRIPT_CALL_ARG *pArg = static_cast<const SCRIPT_CALL_ARG *>(GrowArrayEntry(pStep->pArgs, i));
        if ((pStep->rc = _PushArgument(L, *pArg)) != RC_SUCCESS)
            return 0;
    }
    if (lua_pcall(L, cArgs, 0, 0) != 0) {
        pStep->bFailed = true;
        *pStep->pError = _ErrorText(L, -1);
    }
    return 0;
}

struct ExistsStep {
    const char *pszName;
    bool bExists;
};

int _Exists(lua_State *L)
{
    ExistsStep *pStep = static_cast<ExistsStep *>(lua_touserdata(L, 1));
    lua_getglobal(L, pStep->pszName);
    pStep->bExists = lua_isfunction(L, -1);
    return 0;
}

// A script error ("loading" or "executing"): logged, traced, RC_EXECUTE_LUA.
// A call broken off since stopsBefore is the stop, which is no failure of
// the script: it is only traced, and said so to whoever asked for the stop.
RC _ScriptError(HSCRIPTENGINE hEngine, const char *pszStep, const std::string &error, unsigned stopsBefore)
{
    if (t_cStops != stopsBefore) {
        ScriptCancelNoteStopped();
        TRACE_INFO("Lua script stopped: '%s'", error.c_str());
        return TRACE_RC(RC_EXECUTE_LUA);
    }
    EngineLogError(hEngine, "Error %s Lua script: '%s'", pszStep, error.c_str());
    TRACE_FATAL("Error %s Lua script: '%s'", pszStep, error.c_str());
    return TRACE_RC(RC_EXECUTE_LUA);
}

// Runs a protected step; a Lua error in it is a script error (RC_EXECUTE_LUA).
RC _Protected(HSCRIPTENGINE hEngine, lua_CFunction pfStep, void *pStep)
{
    lua_State *L = _Lua(hEngine)->L;
    unsigned stopsBefore = t_cStops;
    // lua_cpcall pushes two values of its own: room for them, whatever the
    // last evaluation left on the stack.
    if (!lua_checkstack(L, 4))
        return _ScriptError(hEngine, "executing", "stack overflow", stopsBefore);
    if (lua_cpcall(L, pfStep, pStep) != 0) {
        std::string error = _ErrorText(L, -1);
        lua_pop(L, 1);
        return _ScriptError(hEngine, "executing", error, stopsBefore);
    }
    return RC_SUCCESS;
}

// ---- The operations ---------------------------------------------------------------

RC LuaEngineDestroy(HSCRIPTENGINE hEngine)
{
    LuaEngine *pLua = _Lua(hEngine);
    if (pLua == nullptr)
        return RC_SUCCESS;
    // The values may hold Strings of the engine's factory: they go first.
    RC rc = GrowArrayClear(&pLua->returned, TRUE);
    if (pLua->L != nullptr)
        lua_close(pLua->L);
    vx::Delete(pLua);
    hEngine->pState = nullptr;
    return rc;
}

RC LuaEngineCreate(HSCRIPTENGINE hEngine)
{
    LuaEngine *pLua = vx::New<LuaEngine>();
    if (pLua == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    GrowArrayInit(&pLua->returned, sizeof(HVALUE), GROWARRAY_DEFAULT_INCREMENT, _ReturnedValueDestroy);
    hEngine->pState = pLua;
    lua_State *L = luaL_newstate();
    if (L == nullptr) {
        LuaEngineDestroy(hEngine);
        return TRACE_RC(RC_INIT_LUA);
    }
    lua_atpanic(L, _LuaPanic);
    pLua->L = L;
    lua_sethook(L, _StopHook, LUA_MASKCOUNT, kStopCheckInstructions);
    SetUpStep step = {hEngine, RC_SUCCESS};
    if (lua_cpcall(L, _SetUp, &step) != 0) {
        TRACE_FATAL("Lua set-up failed: '%s'", _ErrorText(L, -1).c_str());
        step.rc = RC_INIT_LUA;
    }
    if (step.rc != RC_SUCCESS) {
        LuaEngineDestroy(hEngine);
        return TRACE_RC(step.rc);
    }
    return RC_SUCCESS;
}

RC LuaEngineLoad(HSCRIPTENGINE hEngine, const char *pszSource)
{
    lua_State *L = _Lua(hEngine)->L;
    lua_settop(L, 0);
    std::string error;
    LoadStep step = {hEngine, pszSource, std::strlen(pszSource), false, &error};
    if (lua_cpcall(L, _Load, &step) != 0) {
        step.bFailed = true;
        error = _ErrorText(L, -1);
    }
    lua_settop(L, 0);
    if (step.bFailed) {
        return _ScriptError(hEngine, "loading", error, t_cStops);
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, _Lua(hEngine)->loadedChunkRef);
    return RC_SUCCESS;
}

RC LuaEngineEvaluate(HSCRIPTENGINE hEngine)
{
    lua_State *L = _Lua(hEngine)->L;
    // Without a loaded chunk this is the error of calling nothing.
    if (lua_gettop(L) == 0)
        lua_pushnil(L);
    unsigned stopsBefore = t_cStops;
    if (lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
        std::string error = _ErrorText(L, -1);
        lua_pop(L, 1);
        return _ScriptError(hEngine, "executing", error, stopsBefore);
    }
    return RC_SUCCESS;
}

// Lua has globals only: no target.
RC LuaEngineSetInt64(HSCRIPTENGINE hEngine, void * /*pTarget*/, const char *pszName, INT64 value)
{
    SetIntStep step = {pszName, value};
    return _Protected(hEngine, _SetInt, &step);
}

RC LuaEngineSetObject(HSCRIPTENGINE hEngine, HSTRING hName, const void *pClassEntry, void *pObject)
{
    SetObjectStep step = {static_cast<const LuaSwigClass *>(pClassEntry), hName, pObject, RC_SUCCESS};
    RC rc = _Protected(hEngine, _SetObject, &step);
    if (rc != RC_SUCCESS)
        return rc;
    return step.rc != RC_SUCCESS ? TRACE_RC(step.rc) : RC_SUCCESS;
}

RC LuaEngineCall(HSCRIPTENGINE hEngine, void * /*pTarget*/, const char *pszName, const GROWARRAY *pArgs)
{
    std::string error;
    CallStep step = {pszName, pArgs, RC_SUCCESS, false, &error};
    unsigned stopsBefore = t_cStops;
    RC rc = _Protected(hEngine, _Call, &step);
    if (rc != RC_SUCCESS)
        return rc;
    if (step.rc != RC_SUCCESS)
        return TRACE_RC(step.rc);
    if (step.bFailed) {
        return _ScriptError(hEngine, "executing", error, stopsBefore);
    }
    return RC_SUCCESS;
}

RC LuaEngineMethodExists(HSCRIPTENGINE hEngine, const char *pszName, BOOL *pbExists)
{
    ExistsStep step = {pszName, false};
    RC rc = _Protected(hEngine, _Exists, &step);
    *pbExists = step.bExists ? TRUE : FALSE;
    return rc;
}

RC LuaEngineReturnedValues(HSCRIPTENGINE hEngine, const GROWARRAY **ppValues)
{
    lua_State *L = _Lua(hEngine)->L;
    GROWARRAY &values = _Lua(hEngine)->returned;
    int n = lua_gettop(L);
    // Values beyond this call's count are not reused: release them now, so
    // that what the array counts is all it holds.
    for (int i = n; i < values.cUsedEntries; i++) {
        HVALUE *phValue = static_cast<HVALUE *>(GrowArrayEntry(&values, i));
        if (*phValue != nullptr)
            ValueDestroy(*phValue);
        *phValue = nullptr;
    }
    if (n == 0) {
        values.cUsedEntries = 0;
        return RC_SUCCESS;
    }
    if (values.cUsedEntries < n && GrowArrayEnsure(&values, n) != RC_SUCCESS) {
        values.cUsedEntries = values.cUsedEntries < n ? values.cUsedEntries : n;
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    RC rcFirst = RC_SUCCESS;
    for (int i = 0; i < n; i++) {
        RC rc = RC_SUCCESS;
        HVALUE *phValue = static_cast<HVALUE *>(GrowArrayEntry(&values, i));
        int type = lua_type(L, i + 1);
        bool bHandled = type == LUA_TNUMBER || type == LUA_TSTRING || type == LUA_TBOOLEAN;
        // An entry of a type without a Value form is a fresh Value of type
        // none, never what an earlier call left there.
        if (!bHandled && *phValue != nullptr) {
            ValueDestroy(*phValue);
            *phValue = nullptr;
        }
        if (*phValue == nullptr && (rc = ValueCreate(phValue)) != RC_SUCCESS) {
            if (rcFirst == RC_SUCCESS)
                rcFirst = TRACE_RC(rc);
            continue;
        }
        switch (type) {
        case LUA_TNUMBER:
            rc = ValueSetNumberFloat(*phValue, lua_tonumber(L, i + 1));
            break;
        case LUA_TBOOLEAN:
            rc = ValueSetBoolean(*phValue, lua_toboolean(L, i + 1) ? TRUE : FALSE);
            break;
        case LUA_TSTRING: {
            size_t cb = 0;
            const char *p = lua_tolstring(L, i + 1, &cb);
            vx::Ref<HSTRING> string;
            if (cb > 0x7FFFFFFF)
                rc = RC_OUT_OF_RANGE;
            else if ((rc = StringCreate(string.out(), hEngine->hFactory)) == RC_SUCCESS &&
                     (rc = StringSetUtf8StringWithLength(string.get(), p, static_cast<int>(cb))) == RC_SUCCESS &&
                     (rc = ValueSetStringRef(*phValue, string.get())) == RC_SUCCESS)
                (void)string.release(); // the value took it over
            break;
        }
        default:
            EngineLogError(hEngine, "Unhandled script return value of type '%s'", lua_typename(L, type));
            rc = RC_SUCCESS;
            break;
        }
        if (rc != RC_SUCCESS && rcFirst == RC_SUCCESS)
            rcFirst = TRACE_RC(rc);
    }
    values.cUsedEntries = n;
    // A list with a missing entry is never handed out.
    if (rcFirst != RC_SUCCESS)
        return rcFirst;
    *ppValues = &values;
    return RC_SUCCESS;
}

} // namespace

const LanguageOps g_luaOps = {
    .language = SCRIPT_LANGUAGE_LUA,
    .pszDisplayName = "Lua",
    .pszTag = LOG_MODULE_LUA,
    .pfnModuleInit = nullptr,
    .pfnModuleTerminate = nullptr,
    .pfnModuleIsUp = nullptr,
    .pfnCreate = LuaEngineCreate,
    .pfnDestroy = LuaEngineDestroy,
    .pfnLoad = LuaEngineLoad,
    .pfnProcessLine = LuaEngineLoad,
    .pfnEvaluate = LuaEngineEvaluate,
    .pfnSetInt64 = LuaEngineSetInt64,
    .pfnSetObject = LuaEngineSetObject,
    .pfnCall = LuaEngineCall,
    .pfnMethodExists = LuaEngineMethodExists,
    .pfnReturnedValues = LuaEngineReturnedValues,
    .pfnFindClass = FindBindingClass<LuaSwigClass, QueryLuaSwigClassByName>,
    .rcSetVar = RC_NOT_IMPLEMENTED,
};
