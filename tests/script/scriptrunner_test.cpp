// The script runner with Lua and with Python scripts (every case runs in
// both): creation (top level once, init when defined), terminate at most
// once and only after init, results handed in creation order with the
// threshold and the forced pass, the entry calls with their arguments, the
// codes for another script type and for no runner, and the held-back
// messages of a failed creation and of a destruction.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "scriptenvironment.h"

namespace {

using vxtest::Text;

// A Script of the type and language with the source; destroyed with the
// object.
class TestScript {
public:
    // The checks are EXPECT because ASSERT cannot be used in a constructor. A failed step is
    // therefore recorded and construction goes on, so the test body still runs with whatever
    // handle resulted.
    TestScript(SCRIPT_TYPE type, const std::string &source, SCRIPT_LANGUAGE language)
    {
        EXPECT_EQ(ScriptCreate(&m_h), 0u);
        EXPECT_EQ(ScriptSetType(m_h, type), 0u);
        EXPECT_EQ(ScriptSetLanguage(m_h, language), 0u);
        // The Text is gone when the constructor returns, while the script is run much later. The
        // script must therefore keep its own hold on the source and not rely on this handle.
        Text text(source.c_str());
        EXPECT_EQ(ScriptSetSource(m_h, text), 0u);
    }
    ~TestScript() { ScriptDestroy(m_h); }
    // A copy would hold the same handle and its destructor would destroy the script a second time.
    TestScript(const TestScript &) = delete;
    TestScript &operator=(const TestScript &) = delete;
    operator HSCRIPT() const { return m_h; }

private:
    HSCRIPT m_h = nullptr;
};

// One script in both languages.
struct Source {
    const char *lua;
    const char *python;
};

// What differs between the two languages, so that a test body can be written once and compare with
// these fields.
struct Language {
    const char *name;
    SCRIPT_LANGUAGE language;
    // Printed() compares this with the module of a log message.
    const char *printModule;
    // The opening quote is part of the prefix. The character that closes the message is not, and
    // Printed() cuts it off separately.
    const char *printPrefix;
    RC rcRun;  // a failing top level or init
    RC rcCall; // a failing or missing entry function
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Language. Without it a failing case would show the parameter as raw bytes.
void PrintTo(const Language &language, std::ostream *pStream)
{
    *pStream << language.name;
}

// Lua reports 37 for a script that does not load and for a function that fails. Python tells them
// apart, with 38 for the first and 45 for the second, so a test that mixes up rcRun and rcCall
// fails in Python only.
const Language kLua = {"lua", SCRIPT_LANGUAGE_LUA, "LUA", "Lua: '", 37, 37};
const Language kPython = {"python", SCRIPT_LANGUAGE_PYTHON, "PYT", "Python: '", 38, 45};

// GoogleTest builds a new fixture for each test and language, so log and scripts start empty.
// Inside one test they are shared: runners created there one after another write to the same log
// unless the test passes another one.
class Runner : public ::testing::TestWithParam<Language> {
protected:
    const Language &lang() const { return GetParam(); }
    // Returns a pointer that the fixture keeps owning. Tests dereference it at once and keep the
    // HSCRIPT it converts to, which stays valid until the fixture goes, after the runners the test
    // body destroys. The unique_ptr keeps a TestScript in place when a later call makes the vector
    // grow.
    TestScript *Make(SCRIPT_TYPE type, const Source &source)
    {
        m_scripts.push_back(
            std::make_unique<TestScript>(type, lang().language == SCRIPT_LANGUAGE_LUA ? source.lua : source.python,
                                         lang().language));
        return m_scripts.back().get();
    }
    // What the scripts printed, in order, without the language's prefix.
    std::vector<std::string> Printed() const
    {
        // Module, severity and prefix must all match, so error messages of the same language are
        // left out. For Lua: 'top' the text has 10 characters and the prefix 6, so 10 - 6 - 1 = 3
        // characters are taken, giving top without its closing quote.
        std::vector<std::string> lines;
        const std::string prefix = lang().printPrefix;
        for (const auto &m : log.messages)
            if (m.module == lang().printModule && m.severity == SEVERITY_INFO &&
                m.text.compare(0, prefix.size(), prefix) == 0)
                lines.push_back(m.text.substr(prefix.size(), m.text.size() - prefix.size() - 1));
        return lines;
    }

    // Made with the default mask, under which print output held back is dropped and not released.
    // The test that needs the other behaviour creates its own log with SEVERITY_MASK_DOCUMENT.
    vxtest::RecordingLog log;

private:
    std::vector<std::unique_ptr<TestScript>> m_scripts;
};

using Lines = std::vector<std::string>;

// Results whose root has cChildren element results of 8 bits.
HRESULTS MakeResults(int cChildren)
{
    // The elements lie one after another, so child i starts at bit 8 * i: three children start at
    // 0, 8 and 16. The root is a result too, so a complete pass hands cChildren + 1 results. The
    // caller must destroy the returned handle.
    HRESULTS hResults = nullptr;
    EXPECT_EQ(ResultsCreate(&hResults), 0u);
    for (int i = 0; i < cChildren; i++)
        EXPECT_EQ(ResultsAddStructureElement(hResults, nullptr, 8, 0, nullptr, nullptr), 0u);
    return hResults;
}

// The count is printed in terminate, so a single line tells both that terminate ran and how many
// results had been handed by then. Python needs the global statement, since the assignment would
// otherwise make calls a local name.
const Source kCounting = {R"(
calls = 0
function init() print("init") end
function processResult(r) calls = calls + 1 end
function terminate() print("terminate " .. calls) end
)",
                          R"(
calls = 0
def init(): print("init")
def processResult(r):
    global calls
    calls += 1
def terminate(): print("terminate %d" % calls)
)"};

TEST_P(Runner, TopLevelRunsOnceThenInitAndTerminateAtDestruction)
{
    HSCRIPT script = *Make(SCRIPT_TYPE_GENERIC, {"print('top')\nfunction init() print('init') end\n"
                                                 "function terminate() print('terminate') end\n",
                                                 "print('top')\ndef init(): print('init')\n"
                                                 "def terminate(): print('terminate')\n"});
    HSCRIPTRUNNER hRunner = nullptr;
    ASSERT_EQ(ScriptRunnerCreate(&hRunner, script, log.src(), nullptr), 0u) << log.All();
    // Both lines are there before any operation is called, so creation itself runs the top level
    // and then init.
    EXPECT_EQ(Printed(), (Lines{"top", "init"}));
    EXPECT_EQ(ScriptRunnerDestroy(hRunner), 0u);
    // Comparing the whole list again shows that destruction adds terminate and does not run the
    // top level or init a second time.
    EXPECT_EQ(Printed(), (Lines{"top", "init", "terminate"}));
}

TEST_P(Runner, WithoutInitTerminateIsNeverCalled)
{
    // The script defines terminate but no init, which is what makes terminate not due, in the
    // forced pass as well as at destruction.
    HSCRIPT script = *Make(SCRIPT_TYPE_PROCESS_RESULTS,
                           {"function processResult(r) end\nfunction terminate() print('terminate') end\n",
                            "def processResult(r): pass\ndef terminate(): print('terminate')\n"});
    HSCRIPTRUNNER hRunner = nullptr;
    ASSERT_EQ(ScriptRunnerCreate(&hRunner, script, log.src(), nullptr), 0u) << log.All();
    HRESULTS hResults = MakeResults(3);
    EXPECT_EQ(ScriptRunnerProcessResults(hRunner, hResults, TRUE), 0u);
    // A null result is accepted here and reaches a script function that ignores its argument, so
    // the call succeeds.
    EXPECT_EQ(ScriptRunnerProcessResult(hRunner, nullptr), 0u);
    EXPECT_EQ(ScriptRunnerDestroy(hRunner), 0u);
    // Checked after the destruction, so that both occasions for calling terminate have passed.
    EXPECT_TRUE(Printed().empty());
    ResultsDestroy(hResults);
}

TEST_P(Runner, AFailingInitGivesNoRunnerAndNoTerminate)
{
    HSCRIPT script = *Make(SCRIPT_TYPE_GENERIC, {"function init() error('no') end\n"
                                                 "function terminate() print('terminate') end\n",
                                                 "def init(): raise ValueError('no')\n"
                                                 "def terminate(): print('terminate')\n"});
    // Starting from a value that is not null proves that a failed creation writes null to the
    // handle and does not just leave it alone.
    HSCRIPTRUNNER hRunner = reinterpret_cast<HSCRIPTRUNNER>(1);
    // A failing init counts as a failing function call: 37 for Lua, 45 for Python.
    EXPECT_EQ(ScriptRunnerCreate(&hRunner, script, log.src(), nullptr), lang().rcCall);
    EXPECT_EQ(hRunner, nullptr);
    EXPECT_TRUE(log.Mentions("no")) << log.All();
    // The log would show terminate if the cleanup of the failed creation had called it.
    EXPECT_TRUE(Printed().empty());
}

TEST_P(Runner, ACompileErrorGivesNoRunner)
{
    HSCRIPT script = *Make(SCRIPT_TYPE_GENERIC, {"function (", "def f(:"});
    HSCRIPTRUNNER hRunner = nullptr;
    // The source does not get past the compiler, so this is the code of a failing top level, 38
    // and not 45 in Python.
    EXPECT_EQ(ScriptRunnerCreate(&hRunner, script, log.src(), nullptr), lang().rcRun);
    EXPECT_EQ(hRunner, nullptr);
    EXPECT_TRUE(log.Mentions(lang().language == SCRIPT_LANGUAGE_LUA ? "Error loading Lua script"
                                                                     : "Error parsing Python script"))
        << log.All();
}

// While the log holds messages back, a failed creation passes the script's
// error on; its print output, being of no importance, is dropped when the
// engine ends.  A successful runner's print output is dropped the same way.
TEST_P(Runner, HeldBackMessagesKeepTheErrorsOfAFailedScriptOnly)
{
    // From here to the matching call with FALSE the log holds messages back, so what the checks in
    // between find has come through in spite of that.
    ASSERT_EQ(LogSrcRetainMessages(log.src(), TRUE), 0u);
    HSCRIPT broken = *Make(SCRIPT_TYPE_GENERIC, {"print('before')\nerror('broken')\n",
                                                 "print('before')\nraise ValueError('broken')\n"});
    HSCRIPTRUNNER hRunner = nullptr;
    EXPECT_EQ(ScriptRunnerCreate(&hRunner, broken, log.src(), nullptr), lang().rcRun);
    EXPECT_TRUE(log.Mentions("broken")) << log.All();
    // The print came before the error in the same script, yet only the error gets through.
    EXPECT_TRUE(Printed().empty()) << log.All();

    HSCRIPT fine = *Make(SCRIPT_TYPE_GENERIC, {"print('kept')\n", "print('kept')\n"});
    ASSERT_EQ(ScriptRunnerCreate(&hRunner, fine, log.src(), nullptr), 0u);
    EXPECT_EQ(ScriptRunnerDestroy(hRunner), 0u);
    // Looked at before the holding back is switched off, so the result depends on the end of the
    // runner alone.
    EXPECT_TRUE(Printed().empty()) << log.All();
    EXPECT_EQ(LogSrcRetainMessages(log.src(), FALSE), 0u);
}

// Under a mask that makes every severity important (a document's log),
// the print output a runner's script left held back comes out when the
// runner ends, and that of a failed creation right away.
TEST_P(Runner, HeldBackMessagesAreReleasedAfterAFailedCreationAndAtDestruction)
{
    // Printed() reads the fixture's log, so this test has to search documentLog itself with
    // Mentions.
    vxtest::RecordingLog documentLog(SEVERITY_MASK_DOCUMENT);
    ASSERT_EQ(LogSrcRetainMessages(documentLog.src(), TRUE), 0u);
    HSCRIPT broken = *Make(SCRIPT_TYPE_GENERIC, {"print('before')\nerror('broken')\n",
                                                 "print('before')\nraise ValueError('broken')\n"});
    HSCRIPTRUNNER hRunner = nullptr;
    EXPECT_EQ(ScriptRunnerCreate(&hRunner, broken, documentLog.src(), nullptr), lang().rcRun);
    // The failed creation has already ended the engine, so the text is out although the log is
    // still holding messages back.
    EXPECT_TRUE(documentLog.Mentions("before")) << documentLog.All();

    HSCRIPT fine = *Make(SCRIPT_TYPE_GENERIC, {"print('held')\n", "print('held')\n"});
    ASSERT_EQ(ScriptRunnerCreate(&hRunner, fine, documentLog.src(), nullptr), 0u);
    // While the runner lives its output stays held. This check must come before the destruction,
    // which releases it.
    EXPECT_FALSE(documentLog.Mentions("held")) << documentLog.All();
    EXPECT_EQ(ScriptRunnerDestroy(hRunner), 0u);
    EXPECT_TRUE(documentLog.Mentions("held")) << documentLog.All();
    EXPECT_EQ(LogSrcRetainMessages(documentLog.src(), FALSE), 0u);
}

// A root with three children: four results handed in creation order, the
// root first, then terminate once.
TEST_P(Runner, AForcedPassHandsEveryResultInOrderThenTerminates)
{
    // The init does nothing but has to be defined, because without it terminate would not be
    // called.
    HSCRIPT script = *Make(SCRIPT_TYPE_PROCESS_RESULTS, {R"(
function init() end
function processResult(r) print(r:getLevel() .. ':' .. r:getStartBitPos()) end
function terminate() print('terminate') end
)",
                                                         R"(
def init(): pass
def processResult(r): print("%d:%d" % (r.getLevel(), r.getStartBitPos()))
def terminate(): print('terminate')
)"});
    HSCRIPTRUNNER hRunner = nullptr;
    ASSERT_EQ(ScriptRunnerCreate(&hRunner, script, log.src(), nullptr), 0u) << log.All();
    HRESULTS hResults = MakeResults(3);
    EXPECT_EQ(ScriptRunnerProcessResults(hRunner, hResults, TRUE), 0u);
    // Level and start bit of each result: the root is 0:0, its three 8-bit children are on level 1
    // at bits 0, 8 and 16. The forced pass ends with terminate.
    Lines expected = {"0:0", "1:0", "1:8", "1:16", "terminate"};
    EXPECT_EQ(Printed(), expected);
    EXPECT_EQ(ScriptRunnerDestroy(hRunner), 0u);
    // The same list after the destruction: terminate has had its one call and is not repeated.
    EXPECT_EQ(Printed(), expected);
    ResultsDestroy(hResults);
}

TEST_P(Runner, ThresholdDecidesWhetherAPassWithoutFinalCallsAnything)
{
    HSCRIPT script = *Make(SCRIPT_TYPE_PROCESS_RESULTS,
                           {"function processResult(r) print('r') end\n", "def processResult(r): print('r')\n"});
    // The two sides of the threshold. With 99 children there are 100 results with the root and
    // nothing is handed; with 100 children there are 101 and the pass hands them all.
    for (int cChildren : {99, 100}) {
        // Both rounds use the fixture's log, so lines of the first would be counted in the second.
        log.messages.clear();
        HSCRIPTRUNNER hRunner = nullptr;
        ASSERT_EQ(ScriptRunnerCreate(&hRunner, script, log.src(), nullptr), 0u);
        HRESULTS hResults = MakeResults(cChildren);
        EXPECT_EQ(ScriptRunnerProcessResults(hRunner, hResults, FALSE), 0u);
        EXPECT_EQ(Printed().size(), cChildren < 100 ? 0u : static_cast<size_t>(cChildren + 1)) << cChildren;
        // One more child: 99 reach the threshold and everything is handed,
        // after 100 only the new one.
        EXPECT_EQ(ResultsAddStructureElement(hResults, nullptr, 8, 0, nullptr, nullptr), 0u);
        EXPECT_EQ(ScriptRunnerProcessResults(hRunner, hResults, FALSE), 0u);
        // For 99 children the number goes from 0 to 101, for 100 children from 101 to 102. In the
        // second case a single waiting result is handed, so the waiting results need not reach the
        // threshold by themselves.
        EXPECT_EQ(Printed().size(), static_cast<size_t>(cChildren + 2)) << cChildren;
        EXPECT_EQ(ScriptRunnerDestroy(hRunner), 0u);
        ResultsDestroy(hResults);
    }
}

TEST_P(Runner, ASecondForcedPassHandsEverythingAgainWithoutASecondTerminate)
{
    HSCRIPT script = *Make(SCRIPT_TYPE_PROCESS_RESULTS, kCounting);
    HSCRIPTRUNNER hRunner = nullptr;
    ASSERT_EQ(ScriptRunnerCreate(&hRunner, script, log.src(), nullptr), 0u) << log.All();
    HRESULTS hResults = MakeResults(2);
    EXPECT_EQ(ScriptRunnerProcessResults(hRunner, hResults, TRUE), 0u);
    EXPECT_EQ(ScriptRunnerProcessResults(hRunner, hResults, TRUE), 0u);
    EXPECT_EQ(ScriptRunnerDestroy(hRunner), 0u);
    // The first forced pass hands the root and two children and then calls terminate, hence 3. A
    // further terminate, from the second pass or the destruction, would add another line here.
    EXPECT_EQ(Printed(), (Lines{"init", "terminate 3"}));
    ResultsDestroy(hResults);
}

TEST_P(Runner, AFailingProcessResultStopsTheHandingButTerminateFollows)
{
    // The counter is raised before the error is thrown, so the failing call is included in the
    // number that terminate prints.
    HSCRIPT script = *Make(SCRIPT_TYPE_PROCESS_RESULTS, {R"(
calls = 0
function init() end
function processResult(r) calls = calls + 1; if calls == 2 then error('stop') end end
function terminate() print('terminate ' .. calls) end
)",
                                                         R"(
calls = 0
def init(): pass
def processResult(r):
    global calls
    calls += 1
    if calls == 2: raise ValueError('stop')
def terminate(): print('terminate %d' % calls)
)"});
    HSCRIPTRUNNER hRunner = nullptr;
    ASSERT_EQ(ScriptRunnerCreate(&hRunner, script, log.src(), nullptr), 0u) << log.All();
    HRESULTS hResults = MakeResults(5);
    // The pass returns 0 although the script failed; the error can be seen in the log only.
    EXPECT_EQ(ScriptRunnerProcessResults(hRunner, hResults, TRUE), 0u);
    // Six results were due, the root and five children. A count of 2 shows that the second call
    // failed and that no further result was handed.
    EXPECT_EQ(Printed(), (Lines{"terminate 2"}));
    EXPECT_TRUE(log.Mentions("stop")) << log.All();
    EXPECT_EQ(ScriptRunnerDestroy(hRunner), 0u);
    ResultsDestroy(hResults);
}

TEST_P(Runner, DestroyingARunnerWithTwoReferencesOnlyLowersTheCount)
{
    HSCRIPT script = *Make(SCRIPT_TYPE_GENERIC, {"function init() end\nfunction terminate() print('terminate') end\n",
                                                 "def init(): pass\ndef terminate(): print('terminate')\n"});
    HSCRIPTRUNNER hRunner = nullptr, hSecond = nullptr;
    ASSERT_EQ(ScriptRunnerCreate(&hRunner, script, log.src(), nullptr), 0u) << log.All();
    // Both handles now stand for one runner, and each needs its own ScriptRunnerDestroy.
    ASSERT_EQ(ScriptRunnerCreateReference(&hSecond, hRunner), 0u);
    EXPECT_EQ(ScriptRunnerDestroy(hRunner), 0u);
    // The first destruction must leave the runner working, so terminate may not have run yet.
    EXPECT_TRUE(Printed().empty());
    EXPECT_EQ(ScriptRunnerDestroy(hSecond), 0u);
    EXPECT_EQ(Printed(), (Lines{"terminate"}));
}

// A failing terminate at destruction is returned, and the runner is still
// released (the leak checks of the sanitizer run see to that).
TEST_P(Runner, AFailingTerminateAtDestructionIsReturned)
{
    HSCRIPT script = *Make(SCRIPT_TYPE_GENERIC, {"function init() end\nfunction terminate() error('late') end\n",
                                                 "def init(): pass\ndef terminate(): raise ValueError('late')\n"});
    HSCRIPTRUNNER hRunner = nullptr;
    ASSERT_EQ(ScriptRunnerCreate(&hRunner, script, log.src(), nullptr), 0u) << log.All();
    // The code reports the script's failure, not a failed release. The handle is used up either
    // way and must not be destroyed again.
    EXPECT_EQ(ScriptRunnerDestroy(hRunner), lang().rcCall);
    EXPECT_TRUE(log.Mentions("late")) << log.All();
}

// Every operation checks the script type (9) before calling anything; the
// operations that check the runner give 8 without one.
TEST_P(Runner, AnotherScriptTypeGivesNineAndCallsNothing)
{
    // Whichever entry function is called prints x, so one look at the output reveals a call that
    // should not happen. The Python versions take *a to accept any number of arguments, as Lua
    // functions do anyway.
    const Source kAll = {R"(
function processResult(r) print('x') end
function parseByteRange() print('x') end
function fillByteRange() print('x') end
function processGrammar() print('x') end
function processByteArray() print('x') end
)",
                         R"(
def processResult(*a): print('x')
def parseByteRange(*a): print('x')
def fillByteRange(*a): print('x')
def processGrammar(*a): print('x')
def processByteArray(*a): print('x')
)"};
    HSCRIPT dataType = *Make(SCRIPT_TYPE_DATA_TYPE, kAll);
    HSCRIPT results = *Make(SCRIPT_TYPE_PROCESS_RESULTS, kAll);
    HSCRIPT grammar = *Make(SCRIPT_TYPE_GRAMMAR, kAll);
    HSCRIPTRUNNER hData = nullptr, hResultsRunner = nullptr, hGrammarRunner = nullptr;
    ASSERT_EQ(ScriptRunnerCreate(&hData, dataType, log.src(), nullptr), 0u) << log.All();
    ASSERT_EQ(ScriptRunnerCreate(&hResultsRunner, results, log.src(), nullptr), 0u);
    ASSERT_EQ(ScriptRunnerCreate(&hGrammarRunner, grammar, log.src(), nullptr), 0u);
    HRESULTS hResults = MakeResults(1);
    BYTEARRAYRANGE range = {0, 8};
    EXPECT_EQ(ScriptRunnerProcessResults(hData, hResults, TRUE), 9u);
    // The null arguments in these calls do no harm, because the type is refused before they are
    // looked at.
    EXPECT_EQ(ScriptRunnerProcessResult(hData, nullptr), 9u);
    EXPECT_EQ(ScriptRunnerProcessDataType(hResultsRunner, nullptr, &range, nullptr, hResults), 9u);
    EXPECT_EQ(ScriptRunnerProcessDataTypeBack(hResultsRunner, nullptr, nullptr, nullptr), 9u);
    EXPECT_EQ(ScriptRunnerProcessOnGrammar(hData, nullptr), 9u);
    EXPECT_EQ(ScriptRunnerProcessOnByteArray(hData, nullptr), 9u);
    EXPECT_EQ(ScriptRunnerProcessOnByteArray(hGrammarRunner, nullptr), 9u);
    EXPECT_EQ(ScriptRunnerProcessResults(hGrammarRunner, hResults, TRUE), 9u);
    // Without a runner there is no script type to compare, so the answer is 8 and not 9.
    EXPECT_EQ(ScriptRunnerProcessOnGrammar(nullptr, nullptr), 8u);
    EXPECT_EQ(ScriptRunnerProcessDataType(nullptr, nullptr, &range, nullptr, hResults), 8u);
    EXPECT_EQ(ScriptRunnerProcessDataTypeBack(nullptr, nullptr, nullptr, nullptr), 8u);
    // Has to stand before the permitted call below, which prints an x of its own.
    EXPECT_TRUE(Printed().empty());
    // The right type gets its entry function.
    EXPECT_EQ(ScriptRunnerProcessOnGrammar(hGrammarRunner, nullptr), 0u) << log.All();
    // Exactly one x: the grammar runner called processGrammar and none of the other four
    // functions.
    EXPECT_EQ(Printed(), (Lines{"x"}));
    EXPECT_EQ(ScriptRunnerDestroy(hData), 0u);
    EXPECT_EQ(ScriptRunnerDestroy(hResultsRunner), 0u);
    EXPECT_EQ(ScriptRunnerDestroy(hGrammarRunner), 0u);
    ResultsDestroy(hResults);
}

TEST_P(Runner, EntryFunctionsGetTheirArgumentsInOrder)
{
    // The script's argument order is not that of the C calls. ScriptRunnerProcessDataType takes
    // the range before the view, while parseByteRange gets the view first and then the range as
    // two numbers. Lua can only show that an object is not nil, so the type names are checked in
    // Python.
    HSCRIPT script = *Make(SCRIPT_TYPE_DATA_TYPE, {R"(
function parseByteRange(element, view, start, length, results)
  print(tostring(element ~= nil) .. ' ' .. tostring(view ~= nil) .. ' ' .. tostring(start) .. ' ' ..
        tostring(length) .. ' ' .. tostring(results ~= nil))
end
function fillByteRange(value, array, start, length)
  print(value:getString() .. ' ' .. tostring(start) .. ' ' .. tostring(length) .. ' ' .. array:getLength())
end
)",
                                                   R"(
def parseByteRange(element, view, start, length, results):
    print(type(element).__name__, type(view).__name__, start, length, type(results).__name__)
def fillByteRange(value, array, start, length):
    print(value.getString(), start, length, array.getLength())
)"});
    HSCRIPTRUNNER hRunner = nullptr;
    ASSERT_EQ(ScriptRunnerCreate(&hRunner, script, log.src(), nullptr), 0u) << log.All();
    HRESULTS hResults = MakeResults(2);
    HBYTEARRAY hArray = nullptr;
    ASSERT_EQ(ByteArrayCreate(&hArray), 0u);
    HBYTEVIEW hView = nullptr;
    ASSERT_EQ(ByteViewCreate(&hView, hArray), 0u);
    HSTRUCTUREELEMENT hElement = nullptr;
    ASSERT_EQ(StructureElementCreate(&hElement, ELEMENT_NUMBER, nullptr, TRUE), 0u);
    // Two different numbers, so that start and length swapped on the way would show. The array is
    // still empty, and the range reaches the script unchanged all the same.
    BYTEARRAYRANGE range = {16, 24};
    EXPECT_EQ(ScriptRunnerProcessDataType(hRunner, hElement, &range, hView, hResults), 0u) << log.All();
    HRESULT hRoot = nullptr, hSecond = nullptr;
    ASSERT_EQ(ResultsQueryRootResult(hResults, &hRoot), 0u);
    // Index 1 is the second child, which starts at bit 8 and is 8 bits long. fillByteRange gets
    // its start and length from this result, as the call passes no range.
    ASSERT_EQ(ResultQueryChildByIndex(hRoot, 1, &hSecond), 0u);
    HVALUE hValue = nullptr;
    ASSERT_EQ(ValueCreate(&hValue), 0u);
    Text seven("seven");
    ASSERT_EQ(ValueSetString(hValue, seven), 0u);
    EXPECT_EQ(ScriptRunnerProcessDataTypeBack(hRunner, hSecond, hValue, hArray), 0u) << log.All();
    // In the second line seven is the value, 8 and 8 are start and length of the second child, and
    // 0 is the length of the empty array.
    EXPECT_EQ(Printed(), lang().language == SCRIPT_LANGUAGE_LUA
                             ? (Lines{"true true 16 24 true", "seven 8 8 0"})
                             : (Lines{"Element ByteView 16 24 Results", "seven 8 8 0"}));
    EXPECT_EQ(ScriptRunnerDestroy(hRunner), 0u);
    ValueDestroy(hValue);
    StructureElementDestroy(hElement);
    ByteViewDestroy(hView);
    ByteArrayDestroy(hArray);
    ResultsDestroy(hResults);
}

TEST_P(Runner, AMissingEntryFunctionFailsAsAnyMissingFunction)
{
    HSCRIPT script = *Make(SCRIPT_TYPE_FILE, {"x = 1\n", "x = 1\n"});
    HSCRIPTRUNNER hRunner = nullptr;
    // Creation does not look for the entry function, so a script without it still gives a runner.
    // The lack shows when the function is called.
    ASSERT_EQ(ScriptRunnerCreate(&hRunner, script, log.src(), nullptr), 0u) << log.All();
    HBYTEARRAY hArray = nullptr;
    ASSERT_EQ(ByteArrayCreate(&hArray), 0u);
    EXPECT_EQ(ScriptRunnerProcessOnByteArray(hRunner, hArray), lang().rcCall);
    // The Python message names the missing function, while for Lua the general text is checked.
    EXPECT_TRUE(log.Mentions(lang().language == SCRIPT_LANGUAGE_LUA ? "Error executing Lua script"
                                                                     : "processByteArray"))
        << log.All();
    EXPECT_EQ(ScriptRunnerDestroy(hRunner), 0u);
    ByteArrayDestroy(hArray);
}

// Script actions that would end the process are script errors: the runner
// reports them and the process goes on.
TEST_P(Runner, EndingTheProcessOrStartingThreadsIsAScriptError)
{
    // The first three pairs fail inside init, the last one at the top level, so both stages of
    // creation are covered. The third Lua script raises a plain error as the counterpart to the
    // Python thread start.
    const Source kSources[] = {
        {"function init() os.exit(3) end", "def init():\n    raise SystemExit(3)\n"},
        {"function init() os.exit() end", "import sys\ndef init():\n    sys.exit()\n"},
        {"function init() error('thread') end", "import _thread\ndef init():\n    _thread.start_new_thread(print, ())\n"},
        {"os.exit(0)", "import threading\nthreading.Thread(target=print).start()\n"},
    };
    for (const Source &source : kSources) {
        // An error left from the round before would otherwise satisfy the search for one below.
        log.messages.clear();
        HSCRIPT script = *Make(SCRIPT_TYPE_GENERIC, source);
        HSCRIPTRUNNER hRunner = nullptr;
        RC rc = ScriptRunnerCreate(&hRunner, script, log.src(), nullptr);
        // No exact code is compared, since it depends on the language and on whether init or the
        // top level failed.
        EXPECT_NE(rc, 0u) << source.lua;
        EXPECT_EQ(hRunner, nullptr);
        bool bLogged = false;
        for (const auto &m : log.messages)
            bLogged = bLogged || m.severity == SEVERITY_ERROR;
        EXPECT_TRUE(bLogged) << log.All();
    }
}

// Runs each test of the fixture once per language. The last argument makes the test names end in
// lua or python; GoogleTest wants such names unique and made of letters, digits and underscores,
// which Language::name must respect.
INSTANTIATE_TEST_SUITE_P(Languages, Runner, ::testing::Values(kLua, kPython),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
