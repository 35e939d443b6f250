/* Entry points of the Lua binding for the Lua script engine. */
#ifndef VX_SCRIPT_LUABINDING_H
#define VX_SCRIPT_LUABINDING_H

#include <base.h>
#include <lua.hpp>

struct LuaSwigClass;

/* Opens the module orvandine in the state (with swig_type and swig_equals);
 * 0, or the code of a failure to do so (memory). */
RC InitLuaClasses(lua_State *L);
/* The entry of the engine's class table with exactly that name (first
 * match), nullptr when none; always 0 (8 for a missing out). */
RC QueryLuaSwigClassByName(const char *pszName, const LuaSwigClass **ppClass);
/* Pushes a proxy of the object that does not own it; with a name, pops it
 * into the global of that name. */
RC SetLuaObject(lua_State *L, const LuaSwigClass *pClass, HSTRING hName, void *pObject);
/* A non-owning Element proxy in the global of that name. */
RC SetLuaStructureElementObject(lua_State *L, HSTRING hName, HSTRUCTUREELEMENT hElement);

#endif
