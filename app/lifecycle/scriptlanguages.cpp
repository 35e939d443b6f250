#include "lifecycle/scriptlanguages.h"

#include "lifecycle/startuplog.h"

namespace vx {

ScriptLanguagesState setUpScriptLanguages()
{
    ScriptLanguagesState state;
    // HOOK: ScriptEngineInit for Lua, then for Python with thread support
    // (releasing the interpreter lock at once) goes here.
    state.luaUp = true;
    StartupLog::note(QStringLiteral("lua"));
    if (state.luaUp) {
        state.pythonUp = true;
        StartupLog::note(QStringLiteral("python"));
    }
    return state;
}

void tearDownScriptLanguages(ScriptLanguagesState &state)
{
    // HOOK: ScriptEngineTerminate for the Lua module, then the Python module.
    if (state.luaUp) {
        state.luaUp = false;
        StartupLog::note(QStringLiteral("~lua"));
    }
    if (state.pythonUp) {
        state.pythonUp = false;
        StartupLog::note(QStringLiteral("~python"));
    }
}

} // namespace vx
