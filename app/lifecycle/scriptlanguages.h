#pragma once
// Process-wide set-up of the two script languages: Lua first, then Python
// (only when Lua came up), each without a string factory.
//
// The set-up waits for the first script: starting the Python interpreter
// costs about as much as building a document window, and most sessions run
// no script at all.  At start-up the program installs script services that,
// on the first engine or runner asked for, set both languages up on the
// window's thread (which the interpreter's finalisation needs) and pass the
// call on.  A worker that asks first waits for the window's thread to do it
// (or for the program's end, when it gets the built-in services);
// the window's thread never waits for a worker.

namespace vx {

// Start-up step after the defaults: installs the services that set the
// languages up on first use.
void installScriptLanguagesOnDemand();
// Sets both languages up unless tried already (a failure is traced, and
// scripts then run nothing, as without the languages).  On the window's
// thread only.  Whether Lua came up.
bool setUpScriptLanguages();
// Whether the set-up was made.
bool scriptLanguagesUp();
// Tear-down: Lua, then Python (which finalises the interpreter), when they
// were set up; restores the built-in services when they never were.  A
// worker that asks for an engine afterwards no longer waits for a set-up.
void tearDownScriptLanguages();

} // namespace vx
