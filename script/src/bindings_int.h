// What the script engines ask of the language bindings.
//
// The engine calls the Lua binding when it makes a Lua state (to open the
// module `orvandine` in it), when it looks a class up by name and when it
// hands a core object to a script; likewise for Python, whose binding adds
// the module `_orvandine` and runs its start-up text in a new
// sub-interpreter.  Class entries are the bindings' own records: the engine
// only keeps pointers to them.
#pragma once

#include <base.h>

struct lua_State;
struct _object; // PyObject

// A class of the Lua binding's table (the engine never looks inside).
struct LuaSwigClass;
// A class of the Python binding's table.
struct PythonSwigClass;

// ---- Lua --------------------------------------------------------------------

// Opens the module in a new state.  Runs in protected mode: a Lua error
// (out of memory) unwinds through the engine's protected call.
RC InitLuaClasses(lua_State *L);
// The entry of the class table with exactly that name, or NULL (and
// RC_SUCCESS) when no entry matches.  "StructureElement" gives the entry of "Element"'s class.
RC QueryLuaSwigClassByName(const char *pszClassName, const LuaSwigClass **ppClass);
// Pushes a proxy of the object of that class that does not own it; with a
// name, pops it into the global of that name (UTF-8 of the name).  Must run
// in protected mode: a Lua error there (out of memory, C stack exhausted)
// unwinds to the caller's protected call.
RC SetLuaObject(lua_State *L, const LuaSwigClass *pClass, HSTRING hName, void *pObject);

// ---- Python -------------------------------------------------------------------
// All but the lookup need the interpreter lock with the engine's thread state.

// Adds the module to the sub-interpreter whose __main__ is given and runs the
// start-up text; RC_ADD_PYTHON_MODULE or RC_ADD_PYTHON_OBJECT on failure.
RC InitPythonClasses(_object *pMainModule);
// As QueryLuaSwigClassByName; touches no interpreter.
RC QueryPythonSwigClassByName(const char *pszClassName, const PythonSwigClass **ppClass);
// A new reference to a proxy of the object that does not own it (None for a
// NULL object); RC_CREATE_PYTHON_OBJECT when none can be made.
RC CreatePythonObject(_object **ppObject, const PythonSwigClass *pClass, void *pObject);
// Sets the attribute of that name of the target to such a proxy;
// RC_CREATE_PYTHON_OBJECT or RC_SET_PYTHON_VARIABLE on failure.
RC SetPythonObject(_object *pTarget, const PythonSwigClass *pClass, HSTRING hName, void *pObject);
