#pragma once
// Process-wide set-up of the two script languages: Lua first, then Python
// (only when Lua came up), each without a string factory.
struct _ScriptEngineModule;

namespace vx {

struct ScriptLanguagesState {
    _ScriptEngineModule *lua = nullptr;
    _ScriptEngineModule *python = nullptr;
};

// Start-up step after the defaults; a failure is traced and start-up goes on.
ScriptLanguagesState setUpScriptLanguages();
// Tear-down: Lua, then Python (which finalises the interpreter); each
// module pointer is cleared before its call.
void tearDownScriptLanguages(ScriptLanguagesState &state);

} // namespace vx
