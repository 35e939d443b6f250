// Stand-in for the Lua binding until it is built: the class table knows the
// class names, the module is empty, and objects cannot be handed over yet.
#include "bindings_int.h"

#include <cstring>

struct LuaSwigClass {
    const char *pszName;
};

namespace {

const LuaSwigClass s_aClasses[] = {{"ByteArray"}, {"ByteView"}, {"GrammarManager"}, {"Grammar"},
                                   {"LogSrc"},    {"Results"},  {"Result"},         {"Structure"},
                                   {"Element"},   {"StructureMapper"}, {"Value"}};

} // namespace

RC InitLuaClasses(lua_State *)
{
    return RC_SUCCESS;
}

RC QueryLuaSwigClassByName(const char *pszClassName, const LuaSwigClass **ppClass)
{
    *ppClass = nullptr;
    if (std::strcmp(pszClassName, "StructureElement") == 0)
        pszClassName = "Element";
    for (const LuaSwigClass &c : s_aClasses)
        if (std::strcmp(c.pszName, pszClassName) == 0) {
            *ppClass = &c;
            break;
        }
    return RC_SUCCESS;
}

RC SetLuaObject(lua_State *, const LuaSwigClass *, HSTRING, void *)
{
    return TRACE_RC(RC_NOT_IMPLEMENTED);
}
