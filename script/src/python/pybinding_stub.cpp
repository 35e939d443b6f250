// Stand-in for the Python binding until it is built: the class table knows
// the class names, no module is added, and objects cannot be handed over yet.
#include "bindings_int.h"

#include <cstring>

struct PythonSwigClass {
    const char *pszName;
};

namespace {

const PythonSwigClass s_aClasses[] = {{"ByteArray"}, {"ByteView"}, {"GrammarManager"}, {"Grammar"},
                                      {"LogSrc"},    {"Results"},  {"Result"},         {"Structure"},
                                      {"Element"},   {"StructureMapper"}, {"Value"}};

} // namespace

RC InitPythonClasses(_object *)
{
    return RC_SUCCESS;
}

RC QueryPythonSwigClassByName(const char *pszClassName, const PythonSwigClass **ppClass)
{
    *ppClass = nullptr;
    if (std::strcmp(pszClassName, "StructureElement") == 0)
        pszClassName = "Element";
    for (const PythonSwigClass &c : s_aClasses)
        if (std::strcmp(c.pszName, pszClassName) == 0) {
            *ppClass = &c;
            break;
        }
    return RC_SUCCESS;
}

RC CreatePythonObject(_object **ppObject, const PythonSwigClass *, void *)
{
    *ppObject = nullptr;
    return TRACE_RC(RC_NOT_IMPLEMENTED);
}

RC SetPythonObject(_object *, const PythonSwigClass *, HSTRING, void *)
{
    return TRACE_RC(RC_NOT_IMPLEMENTED);
}
