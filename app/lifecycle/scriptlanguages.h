#pragma once
// Process-wide set-up of the two script languages, Lua first, then Python
// (only when Lua came up).  HOOK: the script engines' own set-up and
// tear-down functions are called from here once the script library offers
// them; until then these only record that the step ran, so the start-up
// order stays visible and testable.
namespace vx {

struct ScriptLanguagesState {
    bool luaUp = false;
    bool pythonUp = false;
};

// Start-up step after the defaults; failures are traced and start-up goes on.
ScriptLanguagesState setUpScriptLanguages();
// Tear-down: Lua, then Python (which finalises the interpreter).
void tearDownScriptLanguages(ScriptLanguagesState &state);

} // namespace vx
