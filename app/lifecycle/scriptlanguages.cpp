#include "lifecycle/scriptlanguages.h"

#include "lifecycle/startuplog.h"

#include <script.h>
#include <trace.h>

namespace vx {

ScriptLanguagesState setUpScriptLanguages()
{
    ScriptLanguagesState state;
    RC rc = ScriptEngineInit(&state.lua, SCRIPT_LANGUAGE_LUA, nullptr);
    if (rc != 0) {
        TRACE_RC(rc);
        state.lua = nullptr;
        return state; // a failed Lua set-up leaves Python unset
    }
    StartupLog::note(QStringLiteral("lua"));
    rc = ScriptEngineInit(&state.python, SCRIPT_LANGUAGE_PYTHON, nullptr);
    if (rc != 0) {
        TRACE_RC(rc);
        state.python = nullptr;
        return state;
    }
    StartupLog::note(QStringLiteral("python"));
    return state;
}

void tearDownScriptLanguages(ScriptLanguagesState &state)
{
    if (HSCRIPTENGINEMODULE lua = state.lua) {
        state.lua = nullptr;
        if (ScriptEngineTerminate(lua) != 0)
            TRACE_DESTROY_ERROR("Lua", "ScriptEngineTerminate");
        StartupLog::note(QStringLiteral("~lua"));
    }
    if (HSCRIPTENGINEMODULE python = state.python) {
        state.python = nullptr;
        if (ScriptEngineTerminate(python) != 0)
            TRACE_DESTROY_ERROR("Python", "ScriptEngineTerminate");
        StartupLog::note(QStringLiteral("~python"));
    }
}

} // namespace vx
