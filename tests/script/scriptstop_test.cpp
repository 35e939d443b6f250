// An engine breaks a script off when the thread's stop check answers yes,
// in both languages: the call fails with the language's script error, says
// it was the stop (nothing logged as a failing script), and the engine runs
// the next script as before.  A script that fails on its own is logged and
// not taken for the stop.
#include <gtest/gtest.h>

#include <string>

#include "scriptenvironment.h"

namespace {

BOOL AlwaysStop(void *)
{
    return TRUE;
}

BOOL NeverStop(void *)
{
    return FALSE;
}

// Installs a check for the test's thread and takes it away again.
class CheckScope {
public:
    CheckScope(FNSCRIPTCANCELCHECK pfCheck, void *pContext)
    {
        ScriptCancelCheckSwap(pfCheck, pContext, &m_pfPrevious, &m_pPrevious);
    }
    ~CheckScope() { ScriptCancelCheckSwap(m_pfPrevious, m_pPrevious, nullptr, nullptr); }
    CheckScope(const CheckScope &) = delete;
    CheckScope &operator=(const CheckScope &) = delete;

private:
    FNSCRIPTCANCELCHECK m_pfPrevious = nullptr;
    void *m_pPrevious = nullptr;
};

struct Language {
    const char *name;
    SCRIPT_LANGUAGE language;
    RC rcScriptError;
    const char *endless;
    const char *failing;
    const char *failingText; // what the log shows of the failing script
};

void PrintTo(const Language &language, std::ostream *pStream)
{
    *pStream << language.name;
}

const Language kLanguages[] = {
    {"Lua", SCRIPT_LANGUAGE_LUA, RC_EXECUTE_LUA, "n = 0 while true do n = n + 1 end", "error('own failure', 0)",
     "Error executing Lua script: 'own failure'"},
    {"Python", SCRIPT_LANGUAGE_PYTHON, RC_EXECUTE_PYTHON,
     "n = 0\nwhile True:\n    try:\n        while True:\n            n += 1\n    except BaseException:\n        pass\n",
     "raise ValueError('own failure')\n", "ValueError: own failure"},
};

class ScriptStop : public ::testing::TestWithParam<Language> {};

TEST_P(ScriptStop, AnEndlessScriptIsStoppedAndTheEngineRunsTheNext)
{
    const Language &l = GetParam();
    vxtest::TestEngine engine(l.language);
    ASSERT_EQ(engine.createCode(), 0u);
    {
        CheckScope check(AlwaysStop, nullptr);
        EXPECT_EQ(ScriptCancelStopped(), FALSE);
        EXPECT_EQ(engine.Run(l.endless), l.rcScriptError);
        EXPECT_EQ(ScriptCancelStopped(), TRUE);
        EXPECT_TRUE(engine.log.messages.empty()) << engine.log.All();
    }
    // A new check starts without a stop.
    CheckScope check(NeverStop, nullptr);
    EXPECT_EQ(ScriptCancelStopped(), FALSE);
    EXPECT_EQ(engine.Run("x = 1"), 0u) << engine.log.All();
    EXPECT_EQ(engine.Run(l.failing), l.rcScriptError);
    EXPECT_EQ(ScriptCancelStopped(), FALSE);
    EXPECT_TRUE(engine.log.Mentions(l.failingText)) << engine.log.All();
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, ScriptStop, ::testing::ValuesIn(kLanguages),
                         [](const ::testing::TestParamInfo<Language> &info) { return std::string(info.param.name); });

// A Lua script cannot take away the hook that stops it, on any thread of its
// state: switching hooks off, on a coroutine or inside one, before or after
// it is made, leaves the stop in place; nor can it catch the stop where
// hooks are off.
// A script that tries to outrun the stop, under a name for the test.
struct StopCase {
    const char *name;
    const char *source;
};

void PrintTo(const StopCase &stopCase, std::ostream *pStream)
{
    *pStream << stopCase.name;
}

std::string StopCaseName(const ::testing::TestParamInfo<StopCase> &info)
{
    return std::string(info.param.name);
}

// Runs the case's script with every check answering stop: the run fails
// with the language's script error, counts as stopped and logs nothing.
void ExpectStopped(vxtest::TestEngine &engine, const StopCase &stopCase, RC rcScriptError)
{
    CheckScope check(AlwaysStop, nullptr);
    EXPECT_EQ(engine.Run(stopCase.source), rcScriptError);
    EXPECT_EQ(ScriptCancelStopped(), TRUE);
    EXPECT_TRUE(engine.log.messages.empty()) << engine.log.All();
}

const StopCase kHookCases[] = {
    {"SetHookOff", "debug.sethook()\nlocal n = 0\nwhile true do n = n + 1 end"},
    {"SetHookOffThroughPackageLoaded", "package.loaded.debug.sethook()\nwhile true do end"},
    {"SavedHookPutBack",
     "local h, m, c = debug.gethook()\ndebug.sethook()\npcall(debug.sethook, h, m, c)\nwhile true do end"},
    {"OwnHookRefused", "pcall(debug.sethook, function() end, '', 1000000000)\nwhile true do end"},
    {"OffOnACoroutine",
     "local co = coroutine.create(function() while true do end end)\ndebug.sethook(co)\n"
     "while true do coroutine.resume(co) end"},
    {"OffInsideACoroutine", "local f = coroutine.wrap(function() debug.sethook() while true do end end)\nf()"},
    {"CoroutineMadeAfterOff",
     "debug.sethook()\nlocal co = coroutine.create(function() while true do end end)\n"
     "while true do coroutine.resume(co) end"},
    {"OffInsideCaughtLoops", "while true do pcall(function() debug.sethook() while true do end end) end"},
    // The stop's error reaches no handler of the script's: it would run
    // with hooks off.
    {"CaughtByAnXpcallHandlerThatLoops", "xpcall(function() while true do end end, function() while true do end end)"},
    {"OffFromALoadedChunk", "local f = loadstring('debug.sethook() while true do end')\nf()"},
};

class LuaHookStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(LuaHookStop, TheScriptIsStoppedWhateverItDoesToHooks)
{
    vxtest::TestEngine engine(SCRIPT_LANGUAGE_LUA);
    ASSERT_EQ(engine.createCode(), 0u);
    ExpectStopped(engine, GetParam(), RC_EXECUTE_LUA);
    // The engine runs on, and xpcall still hands a script's own error to its
    // handler and its results back.
    CheckScope check(NeverStop, nullptr);
    EXPECT_EQ(engine.Run("local ok, e = xpcall(function() error('own', 0) end, function(m) return 'handled ' .. m end)\n"
                         "assert(not ok and e == 'handled own')\n"
                         "local ok2, a, b = xpcall(function() return 1, 2 end, print)\n"
                         "assert(ok2 and a == 1 and b == 2)"),
              0u)
        << engine.log.All();
}

INSTANTIATE_TEST_SUITE_P(Hooks, LuaHookStop, ::testing::ValuesIn(kHookCases), StopCaseName);

// Nor can a Python script take away the trace that stops it: switching
// tracing off (directly, through a sys module imported afresh, through
// threading's alias of sys, or from a profile function), a trace of its own set before the stop's, catching
// the stop around such a loop, or a generator's cleanup that loops.
const StopCase kTraceCases[] = {
    {"SetTraceOffInTheLoop", "import sys\nwhile True:\n    sys.settrace(None)\n"},
    {"SetTraceOffThroughAFreshSysModule",
     "import sys\ndel sys.modules['sys']\nimport sys\nwhile True:\n    sys.settrace(None)\n"},
    {"OwnTraceSetFirst", "import sys\nsys.settrace(lambda *a: None)\nwhile True:\n    pass\n"},
    {"ThreadingTraceHookPutOnThisThread",
     "import threading\nthreading.settrace(lambda *a: None)\nwhile True:\n"
     "    threading._sys.settrace(threading._trace_hook)\n"},
    {"ProfileFunctionSwitchesTracingOff",
     "import sys\ndef p(*a):\n    sys.settrace(None)\nsys.setprofile(p)\nwhile True:\n    len('x')\n"},
    {"CaughtAroundALoopThatSwitchesTracingOff",
     "import sys\nwhile True:\n    try:\n        while True:\n            sys.settrace(None)\n"
     "    except BaseException:\n        pass\n"},
    {"GeneratorCleanupThatLoops",
     "import sys\ndef g():\n    try:\n        while True:\n            yield sys.settrace(None)\n"
     "    finally:\n        while True:\n            sys.settrace(None)\nfor _ in g():\n    pass\n"},
    // Putting the stop's trace on runs nothing of the script's on another
    // thread (here an audit hook that loops there).
    {"AuditHookThatLoopsOffTheScriptsThread",
     "import sys, _thread\nme = _thread.get_ident()\ndef h(event, args):\n"
     "    if event == 'sys.settrace' and _thread.get_ident() != me:\n        while True:\n            pass\n"
     "sys.addaudithook(h)\nwhile True:\n    pass\n"},
    // The stop closes the open generator, whose cleanup meets it again:
    // nothing of it is shown as the script's failure.
    {"StoppedWhileAGeneratorWithALoopingCleanupIsOpen",
     "import sys\ndef g():\n    try:\n        yield\n    finally:\n        while True:\n            sys.settrace(None)\n"
     "def run():\n    it = g()\n    next(it)\n    while True:\n        sys.settrace(None)\nrun()\n"},
};

class PythonTraceStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(PythonTraceStop, TheScriptIsStoppedWhateverItDoesToTracing)
{
    vxtest::TestEngine engine(SCRIPT_LANGUAGE_PYTHON);
    ASSERT_EQ(engine.createCode(), 0u);
    ExpectStopped(engine, GetParam(), RC_EXECUTE_PYTHON);
    // The engine runs on, nothing of the stop is left over for the next
    // script, and a script's own trace function sees its events and is
    // what sys.gettrace gives back, also in a call long enough to be
    // traced for the stop.
    CheckScope check(NeverStop, nullptr);
    EXPECT_EQ(engine.Run("import sys\nsys.setprofile(None)\nsys.settrace(None)\nassert sys.gettrace() is None\n"
                         "seen = []\ndef t(frame, event, arg):\n    seen.append(event)\n    return t\n"
                         "def f():\n    return 1\nfor i in range(2000000):\n    pass\n"
                         "sys.settrace(t)\nassert sys.gettrace() is t\nf()\nsys.settrace(None)\n"
                         "assert sys.gettrace() is None\nassert 'call' in seen and 'line' in seen, seen\n"),
              0u)
        << engine.log.All();
    EXPECT_EQ(ScriptCancelStopped(), FALSE);
}

INSTANTIATE_TEST_SUITE_P(Tracing, PythonTraceStop, ::testing::ValuesIn(kTraceCases), StopCaseName);

// A hook of the script's own would run with hooks off, where nothing stops
// it: setting one is a script error that says so, and the script's loop
// inside such a hook never starts.
TEST(LuaHooks, SettingAHookIsAScriptErrorThatSaysWhy)
{
    vxtest::TestEngine engine(SCRIPT_LANGUAGE_LUA);
    ASSERT_EQ(engine.createCode(), 0u);
    CheckScope check(NeverStop, nullptr);
    EXPECT_EQ(engine.Run("debug.sethook(function() while true do end end, 'l')\nx = 1"), RC_EXECUTE_LUA);
    EXPECT_EQ(ScriptCancelStopped(), FALSE);
    EXPECT_TRUE(engine.log.Mentions("scripts cannot set hooks")) << engine.log.All();
    // Nothing of the script's is reported as its hook.
    engine.log.messages.clear();
    EXPECT_EQ(engine.Run("assert(debug.gethook() == nil)\nassert(select('#', debug.gethook()) == 0)"), 0u)
        << engine.log.All();
}

} // namespace
