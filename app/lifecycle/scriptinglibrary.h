#pragma once
// How the program reaches the scripting library's set-up.  The program
// itself loads the library, with the Lua and Python interpreters, from a
// module of its own when the first script needs it (app/scriptingmodule.cpp),
// so that a start does not load and relocate the interpreters; the tests and
// tools that link the program's library link the scripting library in
// (app/scriptinglinked.cpp).  Each executable links one of the two.
#include <scriptengine.h>

namespace vx {

struct ScriptingEntryPoints {
    RC (*init)(HSCRIPTENGINEMODULE *phModule, SCRIPT_LANGUAGE language, HSTRINGFACTORY hFactory) = nullptr;
    RC (*terminate)(HSCRIPTENGINEMODULE hModule) = nullptr;
};

// The library's set-up functions; both null when it cannot be reached (the
// reason went to the system log).  On the window's thread.
ScriptingEntryPoints scriptingEntryPoints();

} // namespace vx
