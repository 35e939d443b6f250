// The scripting library linked in: for the tests and tools built on the
// program's library.
#include "lifecycle/scriptinglibrary.h"

namespace vx {

ScriptingEntryPoints scriptingEntryPoints()
{
    return {ScriptEngineInit, ScriptEngineTerminate};
}

} // namespace vx
