// Proxies, the class registry, argument checks and conversions of the Lua
// binding.  Errors are raised with lua_error and a bare text (no position),
// so that a script sees exactly the texts below.
#include "lua/luaruntime.h"
#include "bindings_int.h"

#include "apiops.h"

#include <cmath>
#include <cstdarg>
#include <cstring>

namespace vxlua {

namespace {

// Registry table: proxy metatable -> true.  A userdata is a proxy only when
// its metatable is one of these and its size is a proxy's.
const char kMetatablesKey[] = "orvandine.metatables";

void MakeMetatable(lua_State *L, const Type *pType);

[[noreturn]] void RaiseF(lua_State *L, const char *pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    lua_pushvfstring(L, pszFormat, args);
    va_end(args);
    lua_error(L);
    for (;;) {
    }
}

[[noreturn]] void RaiseType(lua_State *L, const char *pszName, int i, const char *pszExpected)
{
    RaiseF(L, "Error in %s (arg %d), expected '%s' got '%s'", pszName, i, pszExpected, TypeName(L, i));
}

Proxy *NewProxy(lua_State *L, const Type *pType, void *ptr, bool owns)
{
    auto *p = static_cast<Proxy *>(lua_newuserdata(L, sizeof(Proxy)));
    p->type = pType;
    p->owns = owns ? 1 : 0;
    p->ptr = ptr;
    p->value.u32 = 0;
    // The type's metatable: registry[type name], made on first use.
    lua_getfield(L, LUA_REGISTRYINDEX, pType->name);
    if (!lua_istable(L, -1)) {
        // Only when a script took the registry's __index away.
        lua_pop(L, 1);
        MakeMetatable(L, pType);
    }
    lua_setmetatable(L, -2);
    return p;
}

// Saturating conversion of a Lua number to a signed 64-bit integer:
// truncated toward zero, NaN 0.
INT64 Saturate64(lua_Number n)
{
    if (std::isnan(n))
        return 0;
    if (n >= 9223372036854775808.0)
        return INT64_MAX;
    if (n <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<INT64>(n);
}

} // namespace

const char *TypeName(lua_State *L, int i)
{
    if (Proxy *p = ToProxy(L, i))
        return p->type->name;
    if (lua_isuserdata(L, i))
        return "userdata (unknown type)";
    return lua_typename(L, lua_type(L, i));
}

Proxy *ToProxy(lua_State *L, int i)
{
    if (lua_type(L, i) != LUA_TUSERDATA || lua_objlen(L, i) != sizeof(Proxy))
        return nullptr;
    if (!lua_getmetatable(L, i))
        return nullptr;
    lua_getfield(L, LUA_REGISTRYINDEX, kMetatablesKey);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 2);
        return nullptr;
    }
    lua_pushvalue(L, -2);
    lua_rawget(L, -2);
    bool ours = lua_toboolean(L, -1) != 0;
    lua_pop(L, 3);
    return ours ? static_cast<Proxy *>(lua_touserdata(L, i)) : nullptr;
}

void RaiseText(lua_State *L, const char *pszText)
{
    lua_pushstring(L, pszText);
    lua_error(L);
    for (;;) {
    }
}

void CheckCount(lua_State *L, const char *pszDisplay, int lo, int hi)
{
    int n = lua_gettop(L);
    if (n < lo || n > hi)
        RaiseF(L, "Error in %s expected %d..%d args, got %d", pszDisplay, lo, hi, n);
}

void CheckObject(lua_State *L, int i, const char *pszDisplay, const char *pszDeclared)
{
    if (!lua_isuserdata(L, i) && !lua_isnil(L, i))
        RaiseType(L, pszDisplay, i, pszDeclared);
}

void CheckNumber(lua_State *L, int i, const char *pszDisplay, const char *pszDeclared)
{
    if (!lua_isnumber(L, i))
        RaiseType(L, pszDisplay, i, pszDeclared);
}

void CheckText(lua_State *L, int i, const char *pszDisplay, const char *pszDeclared)
{
    if (!lua_isstring(L, i) && !lua_isnil(L, i))
        RaiseType(L, pszDisplay, i, pszDeclared);
}

void CheckBoolean(lua_State *L, int i, const char *pszDisplay, const char *pszDeclared)
{
    if (!lua_isboolean(L, i))
        RaiseType(L, pszDisplay, i, pszDeclared);
}

void CheckHandle(lua_State *L, int i, const char *pszDisplay, const char *pszDeclared)
{
    if (!lua_isuserdata(L, i))
        RaiseType(L, pszDisplay, i, pszDeclared);
}

void *ToObject(lua_State *L, int i, const char *pszFailure, const Type *pType)
{
    if (lua_isnil(L, i))
        return nullptr;
    Proxy *p = ToProxy(L, i);
    if (p == nullptr || p->type != pType)
        RaiseType(L, pszFailure, i, pType->name);
    return p->ptr;
}

void CheckNotNegative(lua_State *L, int i)
{
    if (lua_tonumber(L, i) < 0)
        RaiseText(L, "number must not be negative");
}

int ToInt(lua_State *L, int i)
{
    INT64 v = Saturate64(lua_tonumber(L, i));
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int>(v);
}

INT64 ToInt64(lua_State *L, int i)
{
    return Saturate64(lua_tonumber(L, i));
}

UINT64 ToUInt64(lua_State *L, int i)
{
    lua_Number n = lua_tonumber(L, i);
    if (std::isnan(n) || n <= 0)
        return 0;
    if (n >= 18446744073709551616.0)
        return UINT64_MAX;
    if (n >= 9223372036854775808.0)
        return static_cast<UINT64>(n - 9223372036854775808.0) | (UINT64{1} << 63);
    return static_cast<UINT64>(n);
}

BYTE ToByte(lua_State *L, int i)
{
    return static_cast<BYTE>(static_cast<UINT64>(Saturate64(lua_tonumber(L, i))) & 0xFF);
}

double ToDouble(lua_State *L, int i)
{
    return lua_tonumber(L, i);
}

const char *ToText(lua_State *L, int i)
{
    return lua_isnil(L, i) ? nullptr : lua_tostring(L, i);
}

BOOL ToBool(lua_State *L, int i)
{
    return lua_toboolean(L, i) ? TRUE : FALSE;
}

void PushNumber(lua_State *L, lua_Number n)
{
    lua_pushnumber(L, n);
}

void PushUInt64(lua_State *L, UINT64 n)
{
    lua_pushnumber(L, static_cast<lua_Number>(n));
}

void PushText(lua_State *L, const char *psz)
{
    if (psz == nullptr)
        lua_pushnil(L);
    else
        lua_pushstring(L, psz);
}

void PushString(lua_State *L, HSTRING hString)
{
    const char *psz = nullptr;
    if (hString != nullptr)
        HandleRC(StringQueryUTF8String(hString, &psz), "StringQueryUTF8String");
    PushText(L, psz);
}

void PushObject(lua_State *L, const Type *pType, void *ptr, bool owns)
{
    if (ptr == nullptr)
        lua_pushnil(L);
    else
        NewProxy(L, pType, ptr, owns);
}

void PushBoolHandle(lua_State *L, BOOL b)
{
    Proxy *p = NewProxy(L, &kBoolHandle, nullptr, true);
    p->value.b = b;
    p->ptr = &p->value;
}

void PushLengthUnitHandle(lua_State *L, LENGTH_UNIT unit)
{
    Proxy *p = NewProxy(L, &kLengthUnitHandle, nullptr, true);
    p->value.u32 = static_cast<uint32_t>(unit);
    p->ptr = &p->value;
}

void PushRCHandle(lua_State *L, RC rc)
{
    Proxy *p = NewProxy(L, &kRCHandle, nullptr, true);
    p->value.rc = rc;
    p->ptr = &p->value;
}

BOOL HandleBool(lua_State *L, int i)
{
    Proxy *p = ToProxy(L, i);
    return p != nullptr ? *static_cast<const BOOL *>(p->ptr) : FALSE;
}

LENGTH_UNIT HandleLengthUnit(lua_State *L, int i)
{
    Proxy *p = ToProxy(L, i);
    return p != nullptr ? static_cast<LENGTH_UNIT>(*static_cast<const uint32_t *>(p->ptr)) : LENGTH_UNIT_BYTES;
}

HSTRING TempString(const char *pszText)
{
    HSTRING h = nullptr;
    if (pszText != nullptr)
        HandleRC(StringCreateFromUtf8String(&h, nullptr, pszText), "StringCreateFromUtf8String");
    return h;
}

void ReleaseTempString(HSTRING hString)
{
    if (hString != nullptr)
        HandleRC(StringDestroy(hString), "StringDestroy");
}

// ---- The registry, the metatables and the module table ------------------

namespace {

const char kTypeTableKey[] = "swig_runtime_data_type_pointer4";

// __index of a proxy: attribute getter, else method, else nil.
int ProxyIndex(lua_State *L)
{
    if (!lua_getmetatable(L, 1))
        return 0;
    lua_getfield(L, -1, ".get");
    if (lua_istable(L, -1)) {
        lua_pushvalue(L, 2);
        lua_rawget(L, -2);
        if (lua_isfunction(L, -1)) {
            lua_pushvalue(L, 1);
            lua_call(L, 1, 1);
            return 1;
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    lua_getfield(L, -1, ".fn");
    if (lua_istable(L, -1)) {
        lua_pushvalue(L, 2);
        lua_gettable(L, -2);  // FnIndex makes a method not asked for before
        return 1;
    }
    return 0;
}

// __index of a class's method table (upvalue: the class record): a method's
// function is made when it is first looked up and then kept in the table.
int FnIndex(lua_State *L)
{
    const auto *c = static_cast<const Class *>(lua_touserdata(L, lua_upvalueindex(1)));
    if (c == nullptr || lua_type(L, 2) != LUA_TSTRING)
        return 0;
    const char *pszName = lua_tostring(L, 2);
    for (const Method *m = c->methods; m != nullptr && m->name != nullptr; ++m) {
        if (std::strcmp(m->name, pszName) == 0) {
            lua_pushcfunction(L, m->fn);
            lua_pushvalue(L, 2);
            lua_pushvalue(L, -2);
            lua_rawset(L, 1);
            return 1;
        }
    }
    return 0;
}

// __newindex of a proxy: attribute setter; other names are ignored.
int ProxyNewIndex(lua_State *L)
{
    if (!lua_getmetatable(L, 1))
        return 0;
    lua_getfield(L, -1, ".set");
    if (lua_istable(L, -1)) {
        lua_pushvalue(L, 2);
        lua_rawget(L, -2);
        if (lua_isfunction(L, -1)) {
            lua_pushvalue(L, 1);
            lua_pushvalue(L, 3);
            lua_call(L, 2, 0);
        }
    }
    return 0;
}

// __gc: an owning proxy releases its object, once.
int ProxyCollect(lua_State *L)
{
    Proxy *p = ToProxy(L, 1);
    if (p == nullptr || !p->owns || p->ptr == nullptr || p->type->cls == nullptr)
        return 0;
    p->owns = 0;
    if (p->type->cls->destroy != nullptr)
        p->type->cls->destroy(p->ptr);
    p->ptr = nullptr;
    return 0;
}

int ModuleIndex(lua_State *L)
{
    lua_getmetatable(L, 1);
    lua_getfield(L, -1, ".get");
    lua_pushvalue(L, 2);
    lua_rawget(L, -2);
    if (lua_isfunction(L, -1)) {
        lua_call(L, 0, 1);
        return 1;
    }
    lua_pushnil(L);
    return 1;
}

int ModuleNewIndex(lua_State *L)
{
    lua_getmetatable(L, 1);
    lua_getfield(L, -1, ".set");
    lua_pushvalue(L, 2);
    lua_rawget(L, -2);
    if (lua_isfunction(L, -1)) {
        lua_pushvalue(L, 3);
        lua_call(L, 1, 0);
        return 0;
    }
    lua_settop(L, 3);
    lua_rawset(L, 1);
    return 0;
}

int SwigType(lua_State *L)
{
    lua_pushstring(L, TypeName(L, 1));
    return 1;
}

int SwigEquals(lua_State *L)
{
    if (!lua_isuserdata(L, 1) || !lua_isuserdata(L, 2))
        return 0;
    Proxy *a = ToProxy(L, 1);
    Proxy *b = ToProxy(L, 2);
    lua_pushboolean(L, a != nullptr && b != nullptr && a->ptr == b->ptr);
    return 1;
}

int CountMethods(const Method *m)
{
    int n = 0;
    for (; m != nullptr && m->name != nullptr; ++m)
        ++n;
    return n;
}

// Makes the metatable of a type, registers it under the type's readable name
// and leaves it on the stack.
void MakeMetatable(lua_State *L, const Type *pType)
{
    const Class *c = pType->cls;
    lua_createtable(L, 0, c != nullptr ? 8 : 2);
    lua_pushstring(L, c != nullptr ? c->name : pType->name);
    lua_setfield(L, -2, ".type");
    lua_pushcfunction(L, ProxyCollect);
    lua_setfield(L, -2, "__gc");
    if (c != nullptr) {
        int cAttributes = 0;
        for (const Attribute *a = c->attributes; a != nullptr && a->name != nullptr; ++a)
            ++cAttributes;
        lua_createtable(L, 0, cAttributes);  // .get
        lua_createtable(L, 0, cAttributes);  // .set
        for (const Attribute *a = c->attributes; a != nullptr && a->name != nullptr; ++a) {
            lua_pushcfunction(L, a->get);
            lua_setfield(L, -3, a->name);
            lua_pushcfunction(L, a->set);
            lua_setfield(L, -2, a->name);
        }
        lua_setfield(L, -3, ".set");
        lua_setfield(L, -2, ".get");
        // .fn starts empty: its methods come one by one as scripts use them.
        lua_newtable(L);
        lua_createtable(L, 0, 1);
        lua_pushlightuserdata(L, const_cast<Class *>(c));
        lua_pushcclosure(L, FnIndex, 1);
        lua_setfield(L, -2, "__index");
        lua_setmetatable(L, -2);
        lua_setfield(L, -2, ".fn");
        // Methods named like metamethods (__str__) also act as metamethods,
        // so they are in place from the start.
        for (const Method *m = c->methods; m != nullptr && m->name != nullptr; ++m) {
            if (std::strncmp(m->name, "__", 2) == 0) {
                lua_pushcfunction(L, m->fn);
                lua_setfield(L, -2, m->name);
            }
        }
        lua_pushcfunction(L, ProxyIndex);
        lua_setfield(L, -2, "__index");
        lua_pushcfunction(L, ProxyNewIndex);
        lua_setfield(L, -2, "__newindex");
    }
    // registry[metatables][mt] = true; registry[name] = mt
    lua_getfield(L, LUA_REGISTRYINDEX, kMetatablesKey);
    lua_pushvalue(L, -2);
    lua_pushboolean(L, 1);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, pType->name);
}

// __index of the registry: a type's metatable is made the first time it is
// asked for.  Most scripts touch two or three of the API's classes, and a
// custom element read makes a fresh state for every read, so building all
// of them up front would cost more than everything else the read does.
// Whoever asks (a new proxy, a script through debug.getregistry()) finds the
// same table as if it had been there from the start.
int RegistryIndex(lua_State *L)
{
    if (lua_type(L, 2) == LUA_TSTRING) {
        const char *pszKey = lua_tostring(L, 2);
        const Module &m = kOrvandine;
        for (int i = 0; i < m.cTypes; ++i) {
            if (std::strcmp(m.types[i]->name, pszKey) == 0) {
                MakeMetatable(L, m.types[i]);
                return 1;
            }
        }
    }
    lua_pushnil(L);
    return 1;
}

int OpenModule(lua_State *L)
{
    const Module &m = kOrvandine;
    // The type table is static and shared by every state of the process.
    lua_pushlightuserdata(L, const_cast<Module *>(&m));
    lua_setfield(L, LUA_REGISTRYINDEX, kTypeTableKey);

    lua_newtable(L);
    lua_setfield(L, LUA_REGISTRYINDEX, kMetatablesKey);
    // The types' metatables come on demand (RegistryIndex).
    if (!lua_getmetatable(L, LUA_REGISTRYINDEX)) {
        lua_createtable(L, 0, 1);
        lua_pushvalue(L, -1);
        lua_setmetatable(L, LUA_REGISTRYINDEX);
    }
    lua_pushcfunction(L, RegistryIndex);
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);

    lua_pushcfunction(L, SwigType);
    lua_setfield(L, LUA_GLOBALSINDEX, "swig_type");
    lua_pushcfunction(L, SwigEquals);
    lua_setfield(L, LUA_GLOBALSINDEX, "swig_equals");

    // The module's fields are all made here, so that iterating over it sees
    // every class, function and constant.
    lua_createtable(L, 0, CountMethods(m.functions) + m.cClasses + m.cConstants);  // the module
    for (const Method *f = m.functions; f->name != nullptr; ++f) {
        lua_pushcfunction(L, f->fn);
        lua_setfield(L, -2, f->name);
    }
    for (int i = 0; i < m.cClasses; ++i) {
        lua_pushcfunction(L, m.classes[i]->ctor);
        lua_setfield(L, -2, m.classes[i]->name);
    }
    for (int i = 0; i < m.cConstants; ++i) {
        const Constant &c = m.constants[i];
        if (c.text != nullptr)
            lua_pushstring(L, c.text);
        else
            lua_pushnumber(L, c.number);
        lua_setfield(L, -2, c.name);
    }
    // The metatable comes last: with its __newindex in place, every field
    // stored above would have gone through a metamethod call.
    lua_createtable(L, 0, 4);
    lua_newtable(L);
    lua_setfield(L, -2, ".get");
    lua_newtable(L);
    lua_setfield(L, -2, ".set");
    lua_pushcfunction(L, ModuleIndex);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, ModuleNewIndex);
    lua_setfield(L, -2, "__newindex");
    lua_setmetatable(L, -2);
    lua_setfield(L, LUA_GLOBALSINDEX, "orvandine");
    return 0;
}

} // namespace

} // namespace vxlua

using namespace vxlua;

RC InitLuaClasses(lua_State *L)
{
    if (L == nullptr)
        return RC_INVALID_PARAMETER;
    // Protected, so that running out of memory is a code and not a panic;
    // the stack is left as it was.
    int top = lua_gettop(L);
    int status = lua_cpcall(L, OpenModule, nullptr);
    lua_settop(L, top);
    return status == 0 ? RC_SUCCESS : RC_OUT_OF_MEMORY;
}

RC QueryLuaSwigClassByName(const char *pszName, const LuaSwigClass **ppClass)
{
    if (ppClass == nullptr)
        return RC_INVALID_PARAMETER;
    *ppClass = nullptr;
    if (pszName == nullptr)
        return RC_SUCCESS;
    for (int i = 0; i < kOrvandine.cEngineClasses; ++i) {
        if (std::strcmp(kOrvandine.engineClasses[i].pszName, pszName) == 0) {
            // Names of one class ("StructureElement" is "Element") share
            // the first entry of that class, so the engine sees one class.
            int first = 0;
            while (kOrvandine.engineClasses[first].type != kOrvandine.engineClasses[i].type)
                ++first;
            *ppClass = &kOrvandine.engineClasses[first];
            break;
        }
    }
    return RC_SUCCESS;
}

RC SetLuaObject(lua_State *L, const LuaSwigClass *pClass, HSTRING hName, void *pObject)
{
    if (L == nullptr || pClass == nullptr)
        return RC_INVALID_PARAMETER;
    const char *pszName = nullptr;
    if (hName != nullptr) {
        RC rc = StringQueryUTF8String(hName, &pszName);
        if (rc != RC_SUCCESS)
            return rc;
    }
    // The caller runs protected, so running out of memory here (or of C
    // stack in a deeply re-entered state) unwinds to its protected call,
    // which reports it as a script error.
    if (pszName == nullptr) {
        PushObject(L, pClass->type, pObject, false);
        return RC_SUCCESS;
    }
    // Raw access: a script's metatable on the globals must not run here.
    lua_pushstring(L, pszName);
    PushObject(L, pClass->type, pObject, false);
    lua_rawset(L, LUA_GLOBALSINDEX);
    return RC_SUCCESS;
}

RC SetLuaStructureElementObject(lua_State *L, HSTRING hName, HSTRUCTUREELEMENT hElement)
{
    const LuaSwigClass *pClass = nullptr;
    QueryLuaSwigClassByName("Element", &pClass);
    return SetLuaObject(L, pClass, hName, hElement);
}
