/* The hand-written half of the Lua binding: proxies, the class registry, the
 * module table, argument checks with their fixed texts and the conversions.
 * The generated half (script/Generated/lua_orvandine.cpp) holds one wrapper
 * per API function and the tables that describe the module. */
#ifndef VX_SCRIPT_LUARUNTIME_H
#define VX_SCRIPT_LUARUNTIME_H

#include <base.h>
#include <lua.hpp>

namespace vxlua {
struct Type;
}

/* An entry of the engine's class table: a class name and its type. */
struct LuaSwigClass {
    const char *pszName;
    const vxlua::Type *type;
};

namespace vxlua {

struct Class;

/* Every type that crosses the boundary: the classes and the handle types.
 * name is the readable type name of error texts and swig_type. */
struct Type {
    const char *name;
    const Class *cls;  // nullptr for handle types
};

struct Method {
    const char *name;
    lua_CFunction fn;
};

struct Attribute {
    const char *name;
    lua_CFunction get;
    lua_CFunction set;
};

struct Class {
    const char *name;
    const Type *type;
    lua_CFunction ctor;
    void (*destroy)(void *);  // releases an owned object; nullptr: nothing to release
    const Method *methods;    // ends with {nullptr, nullptr}
    const Attribute *attributes;
};

struct Constant {
    const char *name;
    const char *text;  // nullptr for a number
    lua_Number number;
};

struct Module {
    const Type *const *types;
    int cTypes;
    const Class *const *classes;
    int cClasses;
    const Method *functions;
    const Constant *constants;
    int cConstants;
    const LuaSwigClass *engineClasses;
    int cEngineClasses;
};

extern const Module kOrvandine;  // generated

/* A proxy: the full userdata behind every object a script sees. */
struct Proxy {
    const Type *type;
    int owns;
    void *ptr;
    union {
        BOOL b;
        uint32_t u32;
        RC rc;
    } value;  // the copy a value handle owns
};

/* ---- Checks; each raises its Lua error and does not return on failure --- */

void CheckCount(lua_State *L, const char *pszDisplay, int lo, int hi);
void CheckObject(lua_State *L, int i, const char *pszDisplay, const char *pszDeclared);  // userdata or nil
void CheckNumber(lua_State *L, int i, const char *pszDisplay, const char *pszDeclared);
void CheckText(lua_State *L, int i, const char *pszDisplay, const char *pszDeclared);    // string, number, nil
void CheckBoolean(lua_State *L, int i, const char *pszDisplay, const char *pszDeclared);
void CheckHandle(lua_State *L, int i, const char *pszDisplay, const char *pszDeclared);  // userdata only
/* The object of a proxy of that type, nullptr for nil; the class error
 * otherwise (failure name). */
void *ToObject(lua_State *L, int i, const char *pszFailure, const Type *pType);
void CheckNotNegative(lua_State *L, int i);
[[noreturn]] void RaiseText(lua_State *L, const char *pszText);

/* ---- Conversions -------------------------------------------------------- */

int ToInt(lua_State *L, int i);
INT64 ToInt64(lua_State *L, int i);
UINT64 ToUInt64(lua_State *L, int i);
BYTE ToByte(lua_State *L, int i);
double ToDouble(lua_State *L, int i);
const char *ToText(lua_State *L, int i);
BOOL ToBool(lua_State *L, int i);

/* ---- Results ------------------------------------------------------------ */

void PushNumber(lua_State *L, lua_Number n);
void PushUInt64(lua_State *L, UINT64 n);
void PushText(lua_State *L, const char *psz);  // nil for nullptr
void PushString(lua_State *L, HSTRING hString);  // UTF-8 form; nil for none
void PushObject(lua_State *L, const Type *pType, void *ptr, bool owns);  // nil for nullptr
void PushBoolHandle(lua_State *L, BOOL b);
void PushLengthUnitHandle(lua_State *L, LENGTH_UNIT unit);
void PushRCHandle(lua_State *L, RC rc);
BOOL HandleBool(lua_State *L, int i);
LENGTH_UNIT HandleLengthUnit(lua_State *L, int i);

/* A temporary String of a text argument (nullptr for nil), released by
 * ReleaseTempString after the core call. */
HSTRING TempString(const char *pszText);
void ReleaseTempString(HSTRING hString);

/* The handle types the generated code refers to. */
extern const Type kBoolHandle, kLengthUnitHandle, kRCHandle, kUInt64Handle, kInt64Handle, kDoubleHandle, kByteHandle;

/* The proxy at i when it is one of ours, else nullptr. */
Proxy *ToProxy(lua_State *L, int i);
/* swig_type's answer for the value at i. */
const char *TypeName(lua_State *L, int i);

} // namespace vxlua

/* A non-owning Element proxy in the global of that name (nothing in the
 * system calls it; kept with the other entry points of the binding).  Runs
 * in protected mode, as SetLuaObject does. */
RC SetLuaStructureElementObject(lua_State *L, HSTRING hName, HSTRUCTUREELEMENT hElement);

#endif
