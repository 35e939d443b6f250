// The script runner with Lua scripts: creation (top level once, init when
// defined), terminate at most once and only after init, results handed in
// creation order with the threshold and the forced pass, the entry calls
// with their arguments and the codes for another script type.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scriptenvironment.h"

namespace {

using vxtest::Text;

// A Script of the type and language with the source; destroyed with the
// object.
class TestScript {
public:
    TestScript(SCRIPT_TYPE type, const std::string &source, SCRIPT_LANGUAGE language = SCRIPT_LANGUAGE_LUA)
    {
        EXPECT_EQ(ScriptCreate(&m_h), 0u);
        EXPECT_EQ(ScriptSetType(m_h, type), 0u);
        EXPECT_EQ(ScriptSetLanguage(m_h, language), 0u);
        Text text(source.c_str());
        EXPECT_EQ(ScriptSetSource(m_h, text), 0u);
    }
    ~TestScript() { ScriptDestroy(m_h); }
    TestScript(const TestScript &) = delete;
    TestScript &operator=(const TestScript &) = delete;
    operator HSCRIPT() const { return m_h; }

private:
    HSCRIPT m_h = nullptr;
};

// The Lua print output the log received, in order.
std::vector<std::string> Printed(const vxtest::RecordingLog &log)
{
    std::vector<std::string> lines;
    for (const auto &m : log.messages)
        if (m.module == "LUA")
            lines.push_back(m.text);
    return lines;
}

// Results whose root has cChildren element results of 8 bits.
HRESULTS MakeResults(int cChildren)
{
    HRESULTS hResults = nullptr;
    EXPECT_EQ(ResultsCreate(&hResults), 0u);
    for (int i = 0; i < cChildren; i++)
        EXPECT_EQ(ResultsAddStructureElement(hResults, nullptr, 8, 0, nullptr, nullptr), 0u);
    return hResults;
}

const char kCounting[] = R"(
calls = 0
function init() print("init") end
function processResult(r) calls = calls + 1 end
function terminate() print("terminate " .. calls) end
)";

TEST(ScriptRunner, TopLevelRunsOnceThenInitAndTerminateAtDestruction)
{
    vxtest::RecordingLog log;
    TestScript script(SCRIPT_TYPE_GENERIC, "print('top')\nfunction init() print('init') end\n"
                                           "function terminate() print('terminate') end\n");
    HSCRIPTRUNNER hRunner = nullptr;
    ASSERT_EQ(ScriptRunnerCreate(&hRunner, script, log.src(), nullptr), 0u);
    EXPECT_EQ(Printed(log), (std::vector<std::string>{"Lua: 'top'", "Lua: 'init'"}));
    EXPECT_EQ(ScriptRunnerDestroy(hRunner), 0u);
    EXPECT_EQ(Printed(log), (std::vector<std::string>{"Lua: 'top'", "Lua: 'init'", "Lua: 'terminate'"}));
}

TEST(ScriptRunner, WithoutInitTerminateIsNeverCalled)
{
    vxtest::RecordingLog log;
    TestScript script(SCRIPT_TYPE_PROCESS_RESULTS, "function processResult(r) end\n"
                                                   "function terminate() print('terminate') end\n");
    HSCRIPTRUNNER hRunner = nullptr;
    ASSERT_EQ(ScriptRunnerCreate(&hRunner, script, log.src(), nullptr), 0u);
    HRESULTS hResults = MakeResults(3);
    EXPECT_EQ(ScriptRunnerProcessResults(hRunner, hResults, TRUE), 0u);
    EXPECT_EQ(ScriptRunnerProcessResult(hRunner, nullptr), 0u);
    EXPECT_EQ(ScriptRunnerDestroy(hRunner), 0u);
    EXPECT_TRUE(Printed(log).empty());
    ResultsDestroy(hResults);
}

TEST(ScriptRunner, AFailingInitGivesNoRunnerAndNoTerminate)
{
    vxtest::RecordingLog log;
    TestScript script(SCRIPT_TYPE_GENERIC, "function init() error('no') end\n"
                                           "function terminate() print('terminate') end\n");
    HSCRIPTRUNNER hRunner = reinterpret_cast<HSCRIPTRUNNER>(1);
    EXPECT_EQ(ScriptRunnerCreate(&hRunner, script, log.src(), nullptr), 37u);
    EXPECT_EQ(hRunner, nullptr);
    EXPECT_TRUE(log.Mentions("Error executing Lua script")) << log.All();
    EXPECT_TRUE(Printed(log).empty());
}

TEST(ScriptRunner, ACompileErrorGivesNoRunner)
{
    vxtest::RecordingLog log;
    TestScript script(SCRIPT_TYPE_GENERIC, "function (");
    HSCRIPTRUNNER hRunner = nullptr;
    EXPECT_EQ(ScriptRunnerCreate(&hRunner, script, log.src(), nullptr), 37u);
    EXPECT_EQ(hRunner, nullptr);
    EXPECT_TRUE(log.Mentions("Error loading Lua script")) << log.All();
}

// While the log holds messages back, a failed creation passes the script's
// error on; its print output, being of no importance, is dropped when the
// engine ends.  A successful runner's print output is dropped the same way.
TEST(ScriptRunner, HeldBackMessagesKeepTheErrorsOfAFailedScriptOnly)
{
    vxtest::RecordingLog log;
    ASSERT_EQ(LogSrcRetainMessages(log.src(), TRUE), 0u);
    TestScript broken(SCRIPT_TYPE_GENERIC, "print('before')\nerror('broken')\n");
    HSCRIPTRUNNER hRunner = nullptr;
    EXPECT_EQ(ScriptRunnerCreate(&hRunner, broken, log.src(), nullptr), 37u);
    EXPECT_TRUE(log.Mentions("broken")) << log.All();
    EXPECT_TRUE(Printed(log).empty()) << log.All();

    TestScript fine(SCRIPT_TYPE_GENERIC, "print('kept')\n");
    ASSERT_EQ(ScriptRunnerCreate(&hRunner, fine, log.src(), nullptr), 0u);
    EXPECT_EQ(ScriptRunnerDestroy(hRunner), 0u);
    EXPECT_TRUE(Printed(log).empty()) << log.All();
    EXPECT_EQ(LogSrcRetainMessages(log.src(), FALSE), 0u);
}

// A root with three children: four results handed in creation order, the
// root first, then terminate once.
TEST(ScriptRunner, AForcedPassHandsEveryResultInOrderThenTerminates)
{
    vxtest::RecordingLog log;
    TestScript script(SCRIPT_TYPE_PROCESS_RESULTS, R"(
function init() end
function processResult(r) print(r:getLevel() .. ':' .. r:getStartBitPos()) end
function terminate() print('terminate') end
)");
    HSCRIPTRUNNER hRunner = nullptr;
    ASSERT_EQ(ScriptRunnerCreate(&hRunner, script, log.src(), nullptr), 0u);
    HRESULTS hResults = MakeResults(3);
    EXPECT_EQ(ScriptRunnerProcessResults(hRunner, hResults, TRUE), 0u);
    std::vector<std::string> expected = {"Lua: '0:0'", "Lua: '1:0'", "Lua: '1:8'", "Lua: '1:16'",
                                         "Lua: 'terminate'"};
    EXPECT_EQ(Printed(log), expected);
    EXPECT_EQ(ScriptRunnerDestroy(hRunner), 0u);
    EXPECT_EQ(Printed(log), expected);
    ResultsDestroy(hResults);
}

TEST(ScriptRunner, ThresholdDecidesWhetherAPassWithoutFinalCallsAnything)
{
    for (int cChildren : {99, 100}) {
        vxtest::RecordingLog log;
        TestScript script(SCRIPT_TYPE_PROCESS_RESULTS, "function processResult(r) print('r') end\n");
        HSCRIPTRUNNER hRunner = nullptr;
        ASSERT_EQ(ScriptRunnerCreate(&hRunner, script, log.src(), nullptr), 0u);
        HRESULTS hResults = MakeResults(cChildren);
        EXPECT_EQ(ScriptRunnerProcessResults(hRunner, hResults, FALSE), 0u);
        EXPECT_EQ(Printed(log).size(), cChildren < 100 ? 0u : static_cast<size_t>(cChildren + 1)) << cChildren;
        EXPECT_EQ(ScriptRunnerDestroy(hRunner), 0u);
        ResultsDestroy(hResults);
    }
}

TEST(ScriptRunner, ASecondForcedPassHandsEverythingAgainWithoutASecondTerminate)
{
    vxtest::RecordingLog log;
    TestScript script(SCRIPT_TYPE_PROCESS_RESULTS, kCounting);
    HSCRIPTRUNNER hRunner = nullptr;
    ASSERT_EQ(ScriptRunnerCreate(&hRunner, script, log.src(), nullptr), 0u);
    HRESULTS hResults = MakeResults(2);
    EXPECT_EQ(ScriptRunnerProcessResults(hRunner, hResults, TRUE), 0u);
    EXPECT_EQ(ScriptRunnerProcessResults(hRunner, hResults, TRUE), 0u);
    EXPECT_EQ(ScriptRunnerDestroy(hRunner), 0u);
    EXPECT_EQ(Printed(log), (std::vector<std::string>{"Lua: 'init'", "Lua: 'terminate 3'"}));
    ResultsDestroy(hResults);
}

TEST(ScriptRunner, AFailingProcessResultStopsTheHandingButTerminateFollows)
{
    vxtest::RecordingLog log;
    TestScript script(SCRIPT_TYPE_PROCESS_RESULTS, R"(
calls = 0
function init() end
function processResult(r) calls = calls + 1; if calls == 2 then error('stop') end end
function terminate() print('terminate ' .. calls) end
)");
    HSCRIPTRUNNER hRunner = nullptr;
    ASSERT_EQ(ScriptRunnerCreate(&hRunner, script, log.src(), nullptr), 0u);
    HRESULTS hResults = MakeResults(5);
    EXPECT_EQ(ScriptRunnerProcessResults(hRunner, hResults, TRUE), 0u);
    EXPECT_EQ(Printed(log), (std::vector<std::string>{"Lua: 'terminate 2'"}));
    EXPECT_TRUE(log.Mentions("stop")) << log.All();
    EXPECT_EQ(ScriptRunnerDestroy(hRunner), 0u);
    ResultsDestroy(hResults);
}

TEST(ScriptRunner, DestroyingARunnerWithTwoReferencesOnlyLowersTheCount)
{
    vxtest::RecordingLog log;
    TestScript script(SCRIPT_TYPE_GENERIC, "function init() end\nfunction terminate() print('terminate') end\n");
    HSCRIPTRUNNER hRunner = nullptr, hSecond = nullptr;
    ASSERT_EQ(ScriptRunnerCreate(&hRunner, script, log.src(), nullptr), 0u);
    ASSERT_EQ(ScriptRunnerCreateReference(&hSecond, hRunner), 0u);
    EXPECT_EQ(ScriptRunnerDestroy(hRunner), 0u);
    EXPECT_TRUE(Printed(log).empty());
    EXPECT_EQ(ScriptRunnerDestroy(hSecond), 0u);
    EXPECT_EQ(Printed(log), (std::vector<std::string>{"Lua: 'terminate'"}));
}

// Every operation checks the script type (9) before calling anything.
TEST(ScriptRunner, AnotherScriptTypeGivesNineAndCallsNothing)
{
    vxtest::RecordingLog log;
    const char kAll[] = R"(
function processResult(r) print('x') end
function parseByteRange() print('x') end
function fillByteRange() print('x') end
function processGrammar() print('x') end
function processByteArray() print('x') end
)";
    TestScript dataType(SCRIPT_TYPE_DATA_TYPE, kAll);
    TestScript results(SCRIPT_TYPE_PROCESS_RESULTS, kAll);
    HSCRIPTRUNNER hData = nullptr, hResultsRunner = nullptr;
    ASSERT_EQ(ScriptRunnerCreate(&hData, dataType, log.src(), nullptr), 0u);
    ASSERT_EQ(ScriptRunnerCreate(&hResultsRunner, results, log.src(), nullptr), 0u);
    HRESULTS hResults = MakeResults(1);
    BYTEARRAYRANGE range = {0, 8};
    EXPECT_EQ(ScriptRunnerProcessResults(hData, hResults, TRUE), 9u);
    EXPECT_EQ(ScriptRunnerProcessResult(hData, nullptr), 9u);
    EXPECT_EQ(ScriptRunnerProcessDataType(hResultsRunner, nullptr, &range, nullptr, hResults), 9u);
    EXPECT_EQ(ScriptRunnerProcessDataTypeBack(hResultsRunner, nullptr, nullptr, nullptr), 9u);
    EXPECT_EQ(ScriptRunnerProcessOnGrammar(hData, nullptr), 9u);
    EXPECT_EQ(ScriptRunnerProcessOnByteArray(hData, nullptr), 9u);
    EXPECT_EQ(ScriptRunnerProcessOnGrammar(nullptr, nullptr), 8u);
    EXPECT_EQ(ScriptRunnerProcessDataType(nullptr, nullptr, &range, nullptr, hResults), 8u);
    EXPECT_TRUE(Printed(log).empty());
    EXPECT_EQ(ScriptRunnerDestroy(hData), 0u);
    EXPECT_EQ(ScriptRunnerDestroy(hResultsRunner), 0u);
    ResultsDestroy(hResults);
}

TEST(ScriptRunner, DataTypeEntriesGetTheirArgumentsInOrder)
{
    vxtest::RecordingLog log;
    TestScript script(SCRIPT_TYPE_DATA_TYPE, R"(
function parseByteRange(element, view, start, length, results)
  print(tostring(element ~= nil) .. ' ' .. tostring(view ~= nil) .. ' ' .. tostring(start) .. ' ' ..
        tostring(length) .. ' ' .. tostring(results ~= nil))
end
function fillByteRange(value, array, start, length)
  print(value:getString() .. ' ' .. tostring(start) .. ' ' .. tostring(length))
end
)");
    HSCRIPTRUNNER hRunner = nullptr;
    ASSERT_EQ(ScriptRunnerCreate(&hRunner, script, log.src(), nullptr), 0u);
    HRESULTS hResults = MakeResults(2);
    HBYTEARRAY hArray = nullptr;
    ASSERT_EQ(ByteArrayCreate(&hArray), 0u);
    HBYTEVIEW hView = nullptr;
    ASSERT_EQ(ByteViewCreate(&hView, hArray), 0u);
    HSTRUCTUREELEMENT hElement = nullptr;
    ASSERT_EQ(StructureElementCreate(&hElement, ELEMENT_NUMBER, nullptr, TRUE), 0u);
    BYTEARRAYRANGE range = {16, 24};
    EXPECT_EQ(ScriptRunnerProcessDataType(hRunner, hElement, &range, hView, hResults), 0u) << log.All();
    HRESULT hRoot = nullptr, hSecond = nullptr;
    ASSERT_EQ(ResultsQueryRootResult(hResults, &hRoot), 0u);
    ASSERT_EQ(ResultQueryChildByIndex(hRoot, 1, &hSecond), 0u);
    HVALUE hValue = nullptr;
    ASSERT_EQ(ValueCreate(&hValue), 0u);
    Text seven("seven");
    ASSERT_EQ(ValueSetString(hValue, seven), 0u);
    EXPECT_EQ(ScriptRunnerProcessDataTypeBack(hRunner, hSecond, hValue, hArray), 0u) << log.All();
    EXPECT_EQ(Printed(log), (std::vector<std::string>{"Lua: 'true true 16 24 true'", "Lua: 'seven 8 8'"}));
    EXPECT_EQ(ScriptRunnerDestroy(hRunner), 0u);
    ValueDestroy(hValue);
    StructureElementDestroy(hElement);
    ByteViewDestroy(hView);
    ByteArrayDestroy(hArray);
    ResultsDestroy(hResults);
}

TEST(ScriptRunner, AMissingEntryFunctionFailsAsAnyMissingFunction)
{
    vxtest::RecordingLog log;
    TestScript script(SCRIPT_TYPE_FILE, "x = 1\n");
    HSCRIPTRUNNER hRunner = nullptr;
    ASSERT_EQ(ScriptRunnerCreate(&hRunner, script, log.src(), nullptr), 0u);
    HBYTEARRAY hArray = nullptr;
    ASSERT_EQ(ByteArrayCreate(&hArray), 0u);
    EXPECT_EQ(ScriptRunnerProcessOnByteArray(hRunner, hArray), 37u);
    EXPECT_TRUE(log.Mentions("Error executing Lua script")) << log.All();
    EXPECT_EQ(ScriptRunnerDestroy(hRunner), 0u);
    ByteArrayDestroy(hArray);
}

} // namespace
