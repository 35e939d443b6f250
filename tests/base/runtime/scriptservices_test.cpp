// The script service table: the built-in services, installing a table, the
// checks made before any table is asked, and the recording fake that other
// units' tests rely on.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fakescriptservices.h"
#include "grammarscript.h"
#include "held.h"
#include "mem.h"
#include "rc.h"
#include "scriptservices.h"
#include "stringholder.h"
#include "tracecapture.h"
#include "value.h"
#include "wykstring.h"

namespace {

using vxtest::FakeReturnedValue;
using vxtest::FakeScriptServices;
using vxtest::ScriptCall;
using vxtest::ScriptOp;

// Builds the text a trace must contain for a code, from the code's fixed text and its decimal
// number. For code 8 that is: Encountered error 'Invalid Parameter' ('8'). Tests search the
// captured trace for it, so a change to the trace wording has to be made here too.
std::string TraceLineFor(RC rc)
{
    const char *pszText = nullptr;
    ErrorQueryText(rc, &pszText);
    return std::string("Encountered error '") + pszText + "' ('" + std::to_string(rc) + "')";
}

// Holders so that a failing assertion cannot leak into the next test.
using vxtest::Str;

// A new script of the type.
vxtest::Held<HSCRIPT> NewScript(SCRIPT_TYPE type)
{
    vxtest::Held<HSCRIPT> hScript = vxtest::Made(ScriptCreate);
    // A failure here is recorded but does not stop the caller, which still gets the holder and
    // goes on with it.
    EXPECT_EQ(ScriptSetType(hScript, type), 0u);
    return hScript;
}

// Handles that the services pass along without looking at them.
template <typename H>
H Token(uintptr_t n)
{
    // Multiplying by 16 gives each small number its own non-null value, for example 1 becomes 0x10
    // and 3 becomes 0x30. Such a handle may be compared or passed on, but a call that reads
    // through it would touch memory that is not there.
    return reinterpret_cast<H>(n * 16);
}

// ---- The built-in services ----------------------------------------------

TEST(ScriptServicesBuiltin, EveryLanguageButNoneGivesAnEngineThatRunsNothing)
{
    // The tests of this group need the built-in table in place. If an earlier test left its own
    // table installed, this stops the test here with a clear cause.
    ASSERT_EQ(ScriptServicesQuery(), ScriptServicesQueryDefault());
    // 77 and -1 are not languages in use, yet they get an engine as well: the built-in table
    // refuses the unknown language and accepts the other values tried here.
    for (int language : {1, 2, 3, 4, 77, -1}) {
        SCOPED_TRACE(language);
        HSCRIPTENGINE hEngine = nullptr;
        ASSERT_EQ(ScriptEngineCreate(&hEngine, static_cast<SCRIPT_LANGUAGE>(language), nullptr, nullptr), 0u);
        ASSERT_NE(hEngine, nullptr);
        // Starts as a non-null value that is never read through, so that the null found afterwards
        // proves the query wrote its output and did not just leave it untouched.
        const GROWARRAY *pValues = reinterpret_cast<const GROWARRAY *>(&hEngine);
        EXPECT_EQ(ScriptEngineQueryReturnedValues(hEngine, &pValues), 0u);
        EXPECT_EQ(pValues, nullptr);
        EXPECT_EQ(ScriptEngineSetInt64Simple(hEngine, nullptr, "currentOffset", 12), 0u);
        EXPECT_EQ(ScriptEngineDestroy(hEngine), 0u);
    }
}

TEST(ScriptServicesBuiltin, LanguageNoneGivesEightAndNoEngine)
{
    vxtest::TraceCapture trace;
    // Preset to a non-null handle, because a failed creation must also clear the output. A caller
    // that destroys whatever handle it holds would otherwise pass on a stale one.
    HSCRIPTENGINE hEngine = Token<HSCRIPTENGINE>(1);
    EXPECT_EQ(ScriptEngineCreate(&hEngine, SCRIPT_LANGUAGE_UNKNOWN, nullptr, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(hEngine, nullptr);
    EXPECT_TRUE(trace.Contains(TraceLineFor(RC_INVALID_PARAMETER)));
}

TEST(ScriptServicesBuiltin, RunningScriptsIsNotImplementedAndTraced)
{
    HSCRIPTENGINE hEngine = nullptr;
    ASSERT_EQ(ScriptEngineCreate(&hEngine, SCRIPT_LANGUAGE_LUA, nullptr, nullptr), 0u);
    Str source("return 1");
    vxtest::Held<HSCRIPT> dataType = NewScript(SCRIPT_TYPE_DATA_TYPE);
    BYTEARRAYRANGE range = {8, 16};
    HSCRIPTRUNNER hBogusRunner = Token<HSCRIPTRUNNER>(3); // never dereferenced: the built-in table has no runners

    struct Case {
        const char *name;
        std::function<RC()> call;
    };
    // Each entry wraps one call so that the loop can check the same two things for each: the
    // returned code and the traced line. The calls run in the loop, not while the list is built.
    const std::vector<Case> cases = {
        {"load", [&] { return ScriptEngineLoad(hEngine, source.get()); }},
        {"evaluate", [&] { return ScriptEngineEvaluate(hEngine); }},
        {"process results", [&] { return ScriptRunnerProcessResults(hBogusRunner, nullptr, TRUE); }},
        {"data type", [&] { return ScriptRunnerProcessDataType(hBogusRunner, nullptr, &range, nullptr, nullptr); }},
        {"data type back", [&] { return ScriptRunnerProcessDataTypeBack(hBogusRunner, nullptr, nullptr, nullptr); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so a line traced by an earlier call cannot satisfy the
        // check for this one.
        vxtest::TraceCapture trace;
        EXPECT_EQ(c.call(), RC_NOT_IMPLEMENTED);
        EXPECT_TRUE(trace.Contains(TraceLineFor(RC_NOT_IMPLEMENTED)));
    }

    vxtest::TraceCapture trace;
    // Creating a runner is kept out of the list because it has one more thing to check: its
    // output, preset here, must come back null.
    HSCRIPTRUNNER hRunner = Token<HSCRIPTRUNNER>(5);
    EXPECT_EQ(ScriptRunnerCreate(&hRunner, dataType.get(), nullptr, nullptr), RC_NOT_IMPLEMENTED);
    EXPECT_EQ(hRunner, nullptr);
    EXPECT_TRUE(trace.Contains(TraceLineFor(RC_NOT_IMPLEMENTED)));
    EXPECT_EQ(ScriptEngineDestroy(hEngine), 0u);
}

TEST(ScriptServicesBuiltin, WrappedObjectsOfKnownClassesAreAcceptedOthersRefused)
{
    HSCRIPTENGINE hEngine = nullptr;
    ASSERT_EQ(ScriptEngineCreate(&hEngine, SCRIPT_LANGUAGE_PYTHON, nullptr, nullptr), 0u);
    int object = 0;
    // The class name alone decides whether the object is accepted. The object is a plain int that
    // stands in for each of these classes, so nothing here depends on its contents.
    for (const char *pszClass : {"ByteArray", "ByteView", "GrammarManager", "Grammar", "LogSrc", "Results", "Result",
                                 "Structure", "Element", "StructureElement", "StructureMapper", "Value"}) {
        SCOPED_TRACE(pszClass);
        EXPECT_EQ(ScriptEngineSetWrappedObjectVarSimple(hEngine, "currentMapper", pszClass, &object), 0u);
    }
    // The match is exact: a lower-case first letter, a trailing letter, an empty name and a name
    // that is not on the list are each refused.
    for (const char *pszClass : {"", "value", "StructureMapperX", "Mask"}) {
        SCOPED_TRACE(pszClass);
        EXPECT_EQ(ScriptEngineSetWrappedObjectVarSimple(hEngine, "x", pszClass, &object), RC_CLASS_NOT_FOUND);
    }
    EXPECT_EQ(ScriptEngineDestroy(hEngine), 0u);
}

TEST(ScriptServicesBuiltin, ForeignRunnerCannotBeDestroyed)
{
    // The built-in table makes no runners, so no handle given to it can be one of its own, and it
    // returns an error for this one.
    EXPECT_EQ(ScriptRunnerDestroy(Token<HSCRIPTRUNNER>(9)), RC_INVALID_PARAMETER);
}

TEST(ScriptServicesBuiltin, EngineAllocationFailureGivesOneAndNoEngine)
{
    HSCRIPTENGINE hEngine = Token<HSCRIPTENGINE>(1);
    // With the limit at 0 the very next allocation fails. It is lifted straight after the
    // creation, before the checks, so the injected failure hits this one call and not later code.
    MemorySetFailAfter(0);
    RC rc = ScriptEngineCreate(&hEngine, SCRIPT_LANGUAGE_LUA, nullptr, nullptr);
    MemorySetFailAfter(-1);
    EXPECT_EQ(rc, RC_OUT_OF_MEMORY);
    EXPECT_EQ(hEngine, nullptr);
}

// ---- Installing a table ---------------------------------------------------

TEST(ScriptServicesInstall, IncompleteTableIsRefusedAndTheOldOneStays)
{
    // A copy of a complete table with one entry taken out, which shows that a single null function
    // is enough for a refusal. Without that check the gap would only show when the function is
    // first called.
    SCRIPT_SERVICES table = *FakeScriptServices::Table();
    table.pfScriptRunnerProcessDataTypeBack = nullptr;
    EXPECT_EQ(ScriptServicesInstall(&table), RC_INVALID_PARAMETER);
    EXPECT_EQ(ScriptServicesQuery(), ScriptServicesQueryDefault());

    // A table with no functions at all is refused in the same way, and the default stays in place
    // after both attempts.
    SCRIPT_SERVICES empty = {};
    EXPECT_EQ(ScriptServicesInstall(&empty), RC_INVALID_PARAMETER);
    EXPECT_EQ(ScriptServicesQuery(), ScriptServicesQueryDefault());
}

TEST(ScriptServicesInstall, InstalledTableServesUntilNullRestoresTheDefault)
{
    {
        // Constructing the fake installs its table and leaving the scope puts the default back, as
        // the queries here and after the block show. The engine is therefore created and destroyed
        // inside the block, while the table that made it still serves.
        FakeScriptServices fake;
        EXPECT_EQ(ScriptServicesQuery(), FakeScriptServices::Table());
        HSCRIPTENGINE hEngine = nullptr;
        ASSERT_EQ(ScriptEngineCreate(&hEngine, SCRIPT_LANGUAGE_LUA, nullptr, nullptr), 0u);
        Str source("x = 1");
        // The fake answers 0 where the built-in table gives 5.
        EXPECT_EQ(ScriptEngineLoad(hEngine, source.get()), 0u);
        EXPECT_EQ(ScriptEngineDestroy(hEngine), 0u);
        EXPECT_EQ(fake.CountOf(ScriptOp::EngineLoad), 1u);
    }
    EXPECT_EQ(ScriptServicesQuery(), ScriptServicesQueryDefault());
    // The table can also be installed without a fake object. Nothing undoes that at the end of a
    // scope, so the null install that follows is needed to bring the default back for later tests.
    ASSERT_EQ(ScriptServicesInstall(FakeScriptServices::Table()), 0u);
    EXPECT_EQ(ScriptServicesInstall(nullptr), 0u);
    EXPECT_EQ(ScriptServicesQuery(), ScriptServicesQueryDefault());
}

// Every argument that no table can accept is refused before the table is
// asked, so fakes and the scripting library see only sound calls.
TEST(ScriptServicesInstall, NullArgumentsGiveEightWithoutReachingTheTable)
{
    FakeScriptServices fake;
    HSCRIPTENGINE hEngine = nullptr;
    // A real engine and runner are made first, so that each case below can leave out one argument
    // while the others are valid. The refusal can then only come from the argument left out.
    ASSERT_EQ(ScriptEngineCreate(&hEngine, SCRIPT_LANGUAGE_LUA, nullptr, nullptr), 0u);
    vxtest::Held<HSCRIPT> script = NewScript(SCRIPT_TYPE_DATA_TYPE);
    HSCRIPTRUNNER hRunner = nullptr;
    ASSERT_EQ(ScriptRunnerCreate(&hRunner, script.get(), nullptr, nullptr), 0u);
    // Drops the two creations recorded during the setup. Without this the check for an empty
    // record after the loop would fail.
    fake.ClearCalls();
    Str source("x");
    const GROWARRAY *pValues = nullptr;
    BYTEARRAYRANGE range = {0, 8};

    struct Case {
        const char *name;
        std::function<RC()> call;
    };
    const std::vector<Case> cases = {
        {"create, no out", [&] { return ScriptEngineCreate(nullptr, SCRIPT_LANGUAGE_LUA, nullptr, nullptr); }},
        {"destroy", [&] { return ScriptEngineDestroy(nullptr); }},
        {"load, no engine", [&] { return ScriptEngineLoad(nullptr, source.get()); }},
        {"load, no source", [&] { return ScriptEngineLoad(hEngine, nullptr); }},
        {"evaluate", [&] { return ScriptEngineEvaluate(nullptr); }},
        {"wrap, no engine", [&] { return ScriptEngineSetWrappedObjectVarSimple(nullptr, "a", "Value", nullptr); }},
        {"wrap, no name", [&] { return ScriptEngineSetWrappedObjectVarSimple(hEngine, nullptr, "Value", nullptr); }},
        {"wrap, no class", [&] { return ScriptEngineSetWrappedObjectVarSimple(hEngine, "a", nullptr, nullptr); }},
        {"int64, no engine", [&] { return ScriptEngineSetInt64Simple(nullptr, nullptr, "a", 1); }},
        {"int64, no name", [&] { return ScriptEngineSetInt64Simple(hEngine, nullptr, nullptr, 1); }},
        {"values, no engine", [&] { return ScriptEngineQueryReturnedValues(nullptr, &pValues); }},
        {"values, no out", [&] { return ScriptEngineQueryReturnedValues(hEngine, nullptr); }},
        {"runner, no out", [&] { return ScriptRunnerCreate(nullptr, script.get(), nullptr, nullptr); }},
        {"runner, no script", [&] {
             // This case uses its own preset handle, because besides the returned code it must
             // show that the output is cleared when the script is missing.
             HSCRIPTRUNNER h = Token<HSCRIPTRUNNER>(1);
             RC rc = ScriptRunnerCreate(&h, nullptr, nullptr, nullptr);
             EXPECT_EQ(h, nullptr);
             return rc;
         }},
        {"runner destroy", [&] { return ScriptRunnerDestroy(nullptr); }},
        {"results", [&] { return ScriptRunnerProcessResults(nullptr, nullptr, FALSE); }},
        {"data type, no runner", [&] { return ScriptRunnerProcessDataType(nullptr, nullptr, &range, nullptr, nullptr); }},
        {"data type, no range", [&] { return ScriptRunnerProcessDataType(hRunner, nullptr, nullptr, nullptr, nullptr); }},
        {"data type back", [&] { return ScriptRunnerProcessDataTypeBack(nullptr, nullptr, nullptr, nullptr); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::TraceCapture trace;
        EXPECT_EQ(c.call(), RC_INVALID_PARAMETER);
        EXPECT_TRUE(trace.Contains(TraceLineFor(RC_INVALID_PARAMETER)));
    }
    // Has to come before the two destroy calls below, since those do reach the fake and are
    // recorded.
    EXPECT_TRUE(fake.Calls().empty());
    EXPECT_EQ(ScriptRunnerDestroy(hRunner), 0u);
    EXPECT_EQ(ScriptEngineDestroy(hEngine), 0u);
}

// ---- The recording fake -----------------------------------------------------

TEST(FakeScriptServices, RecordsTheScriptElementSequenceWithItsArguments)
{
    FakeScriptServices fake;
    HLOGSRC hLogSrc = Token<HLOGSRC>(7);
    HSTRINGFACTORY hFactory = Token<HSTRINGFACTORY>(8);
    // Only the addresses of these two are used: the record must hold the same pointers, which
    // tells the two wrapped objects apart.
    int structure = 0, element = 0;

    HSCRIPTENGINE hEngine = nullptr;
    ASSERT_EQ(ScriptEngineCreate(&hEngine, SCRIPT_LANGUAGE_PYTHON, hLogSrc, hFactory), 0u);
    EXPECT_EQ(ScriptEngineSetWrappedObjectVarSimple(hEngine, "currentStructure", "Structure", &structure), 0u);
    EXPECT_EQ(ScriptEngineSetWrappedObjectVarSimple(hEngine, "currentElement", "StructureElement", &element), 0u);
    // A negative value shows that the sign survives the way into the record.
    EXPECT_EQ(ScriptEngineSetInt64Simple(hEngine, nullptr, "currentOffsetBits", -3), 0u);
    // The accented letter takes two bytes in UTF-8, so the comparison with the recorded source
    // further down also covers text beyond ASCII.
    Str source("return 4 -- é");
    EXPECT_EQ(ScriptEngineLoad(hEngine, source.get()), 0u);
    EXPECT_EQ(ScriptEngineEvaluate(hEngine), 0u);
    const GROWARRAY *pValues = nullptr;
    EXPECT_EQ(ScriptEngineQueryReturnedValues(hEngine, &pValues), 0u);
    // No returned values were set on the fake, so even after a successful evaluation there is no
    // array to hand out.
    EXPECT_EQ(pValues, nullptr);
    EXPECT_EQ(ScriptEngineDestroy(hEngine), 0u);

    // The order matters as much as the names: variables are set before the source is loaded, and
    // the values are queried after the evaluation and before the engine goes.
    EXPECT_EQ(fake.OpNames(),
              (std::vector<std::string>{"ScriptEngineCreate", "ScriptEngineSetWrappedObjectVarSimple",
                                        "ScriptEngineSetWrappedObjectVarSimple", "ScriptEngineSetInt64Simple",
                                        "ScriptEngineLoad", "ScriptEngineEvaluate", "ScriptEngineQueryReturnedValues",
                                        "ScriptEngineDestroy"}));
    std::vector<ScriptCall> calls = fake.Calls();
    EXPECT_EQ(calls[0].language, SCRIPT_LANGUAGE_PYTHON);
    EXPECT_EQ(calls[0].hLogSrc, hLogSrc);
    EXPECT_EQ(calls[0].hFactory, hFactory);
    // The creation is recorded together with the engine it made, although that handle did not
    // exist when the call began. The loop below relies on this when it expects the same engine in
    // every record.
    EXPECT_EQ(calls[0].hEngine, hEngine);
    EXPECT_EQ(calls[1].name, "currentStructure");
    EXPECT_EQ(calls[1].className, "Structure");
    EXPECT_EQ(calls[1].pObject, &structure);
    EXPECT_EQ(calls[2].pObject, &element);
    EXPECT_EQ(calls[3].name, "currentOffsetBits");
    EXPECT_EQ(calls[3].value, -3);
    EXPECT_EQ(calls[4].source, "return 4 -- é");
    for (const ScriptCall &call : calls) {
        EXPECT_EQ(call.hEngine, hEngine);
        EXPECT_EQ(call.rc, 0u);
    }
    EXPECT_EQ(fake.LiveEngines(), 0);
}

TEST(FakeScriptServices, QueuedCodesComeBeforeStandingOnesAndFailedCreatesMakeNothing)
{
    FakeScriptServices fake;
    // A queued code is used up by one call, while a set code stays until it is replaced. The
    // creation therefore fails once and then works. The evaluations give the Python code from the
    // queue, then the Lua code twice, then 0 once the standing code is replaced.
    fake.QueueResult(ScriptOp::EngineCreate, RC_INIT_LUA);
    fake.SetResult(ScriptOp::EngineEvaluate, RC_EXECUTE_LUA);
    fake.QueueResult(ScriptOp::EngineEvaluate, RC_EXECUTE_PYTHON);

    HSCRIPTENGINE hEngine = Token<HSCRIPTENGINE>(1);
    EXPECT_EQ(ScriptEngineCreate(&hEngine, SCRIPT_LANGUAGE_LUA, nullptr, nullptr), RC_INIT_LUA);
    EXPECT_EQ(hEngine, nullptr);
    EXPECT_EQ(fake.LiveEngines(), 0);
    ASSERT_EQ(ScriptEngineCreate(&hEngine, SCRIPT_LANGUAGE_LUA, nullptr, nullptr), 0u);
    EXPECT_EQ(ScriptEngineEvaluate(hEngine), RC_EXECUTE_PYTHON);
    EXPECT_EQ(ScriptEngineEvaluate(hEngine), RC_EXECUTE_LUA);
    EXPECT_EQ(ScriptEngineEvaluate(hEngine), RC_EXECUTE_LUA);
    fake.SetResult(ScriptOp::EngineEvaluate, 0);
    EXPECT_EQ(ScriptEngineEvaluate(hEngine), 0u);
    // Language 0 keeps the real engine's answer.
    HSCRIPTENGINE hNone = nullptr;
    // Nothing is queued or set for creation at this point, so the refusal comes from the language
    // alone.
    EXPECT_EQ(ScriptEngineCreate(&hNone, SCRIPT_LANGUAGE_UNKNOWN, nullptr, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(ScriptEngineDestroy(hEngine), 0u);

    std::vector<ScriptCall> evaluations = fake.CallsOf(ScriptOp::EngineEvaluate);
    // The four evaluations are kept in call order, each with the code it returned, so index 0 is
    // the queued one and index 3 the one after the standing code was reset.
    ASSERT_EQ(evaluations.size(), 4u);
    EXPECT_EQ(evaluations[0].rc, RC_EXECUTE_PYTHON);
    EXPECT_EQ(evaluations[3].rc, 0u);
    // The first creation was the one made to fail. It is recorded all the same, with no engine.
    EXPECT_EQ(fake.CallsOf(ScriptOp::EngineCreate)[0].hEngine, nullptr);
}

TEST(FakeScriptServices, RunnerChecksTheScriptTypeAndHandsTheCallToTheHandler)
{
    FakeScriptServices fake;
    vxtest::Held<HSCRIPT> dataType = NewScript(SCRIPT_TYPE_DATA_TYPE);
    vxtest::Held<HSCRIPT> results = NewScript(SCRIPT_TYPE_PROCESS_RESULTS);
    HSTRUCTUREELEMENT hElement = Token<HSTRUCTUREELEMENT>(2);
    HBYTEVIEW hView = Token<HBYTEVIEW>(3);
    HRESULTS hResults = Token<HRESULTS>(4);
    std::vector<ScriptCall> seen;
    // The handler's return value becomes the result of the call. It stores the call first and then
    // looks at the size, so the first call sees size 1 and gives 0, and the second sees 2 and
    // gives the Lua error.
    fake.OnCall(ScriptOp::RunnerProcessDataType, [&](const ScriptCall &call) {
        seen.push_back(call);
        return seen.size() == 1 ? RC(0) : RC_EXECUTE_LUA;
    });

    HSCRIPTRUNNER hRunner = nullptr;
    ASSERT_EQ(ScriptRunnerCreate(&hRunner, dataType.get(), nullptr, nullptr), 0u);
    BYTEARRAYRANGE range = {12, 40};
    EXPECT_EQ(ScriptRunnerProcessDataType(hRunner, hElement, &range, hView, hResults), 0u);
    EXPECT_EQ(ScriptRunnerProcessDataType(hRunner, hElement, &range, hView, hResults), RC_EXECUTE_LUA);
    // The runner was made from a data type script, so asking it to process results is refused by
    // the type of its script. The call is still recorded, which counts in the check at the end of
    // the test.
    EXPECT_EQ(ScriptRunnerProcessResults(hRunner, hResults, TRUE), RC_INVALID_CONTEXT);
    // This function fits a data type script too. No handler is set for it, so it gives 0, and the
    // null arguments are accepted.
    EXPECT_EQ(ScriptRunnerProcessDataTypeBack(hRunner, nullptr, nullptr, nullptr), 0u);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].hRunner, hRunner);
    EXPECT_EQ(seen[0].hScript, dataType.get());
    EXPECT_EQ(seen[0].hElement, hElement);
    EXPECT_EQ(seen[0].bitRange.Pos, 12u);
    EXPECT_EQ(seen[0].bitRange.Length, 40u);
    EXPECT_EQ(seen[0].hView, hView);
    EXPECT_EQ(seen[0].hResults, hResults);

    HSCRIPTRUNNER hResultRunner = nullptr;
    ASSERT_EQ(ScriptRunnerCreate(&hResultRunner, results.get(), nullptr, nullptr), 0u);
    EXPECT_EQ(ScriptRunnerProcessResults(hResultRunner, hResults, TRUE), 0u);
    // The reverse mismatch: a runner for result scripts refuses data type work, even though a
    // handler for that function is set.
    EXPECT_EQ(ScriptRunnerProcessDataType(hResultRunner, hElement, &range, hView, hResults), RC_INVALID_CONTEXT);
    EXPECT_EQ(fake.LiveRunners(), 2);
    EXPECT_EQ(ScriptRunnerDestroy(hRunner), 0u);
    EXPECT_EQ(ScriptRunnerDestroy(hResultRunner), 0u);
    EXPECT_EQ(fake.LiveRunners(), 0);
    // Unknown handles are refused, as the real runner would crash on them.
    EXPECT_EQ(ScriptRunnerDestroy(hResultRunner), RC_INVALID_PARAMETER);
    std::vector<ScriptCall> results2 = fake.CallsOf(ScriptOp::RunnerProcessResults);
    // Both attempts are there: index 0 is the one refused for the script type and index 1 the one
    // that succeeded, whose final flag is checked.
    ASSERT_EQ(results2.size(), 2u);
    EXPECT_TRUE(results2[1].bFinal);
}

TEST(FakeScriptServices, RunnerKeepsItsScriptAlive)
{
    FakeScriptServices fake;
    HSCRIPT hScript = nullptr;
    ASSERT_EQ(ScriptCreate(&hScript), 0u);
    ASSERT_EQ(ScriptSetType(hScript, SCRIPT_TYPE_DATA_TYPE), 0u);
    HSCRIPTRUNNER hRunner = nullptr;
    ASSERT_EQ(ScriptRunnerCreate(&hRunner, hScript, nullptr, nullptr), 0u);
    // Gives back the test's own reference. From here on the script lives only through the runner,
    // so the handle may be used until the runner is destroyed and not after that.
    ASSERT_EQ(ScriptDestroy(hScript), 0u);
    // The runner's reference keeps the script readable.
    SCRIPT_TYPE type = SCRIPT_TYPE_NONE;
    EXPECT_EQ(ScriptQueryType(hScript, &type), 0u);
    EXPECT_EQ(type, SCRIPT_TYPE_DATA_TYPE);
    EXPECT_EQ(ScriptRunnerDestroy(hRunner), 0u);
}

TEST(FakeScriptServices, LeftoverObjectsAreCountedAndFreed)
{
    FakeScriptServices fake;
    // Tells the fake that objects still alive at its end are intended here, as neither the engine
    // nor the runner is destroyed by the test.
    fake.AllowLeftovers();
    HSCRIPTENGINE hEngine = nullptr;
    ASSERT_EQ(ScriptEngineCreate(&hEngine, SCRIPT_LANGUAGE_LUA, nullptr, nullptr), 0u);
    // This holder is declared after the fake and so goes before it. The runner's own reference
    // keeps the script alive until the fake frees the runner.
    vxtest::Held<HSCRIPT> script = NewScript(SCRIPT_TYPE_DATA_TYPE);
    HSCRIPTRUNNER hRunner = nullptr;
    ASSERT_EQ(ScriptRunnerCreate(&hRunner, script.get(), nullptr, nullptr), 0u);
    EXPECT_EQ(fake.LiveEngines(), 1);
    EXPECT_EQ(fake.LiveRunners(), 1);
    // The fake frees both when it goes; LeakSanitizer checks that.
}

TEST(FakeScriptServices, ReturnedValuesFollowEachEvaluation)
{
    FakeScriptServices fake;
    // The set values stand for every evaluation that finds nothing queued, while a queued list
    // serves one evaluation. The first evaluation therefore yields the three queued values and the
    // second the single 4.
    fake.SetReturnedValues({FakeReturnedValue::MakeFloat(4)});
    fake.QueueReturnedValues({FakeReturnedValue::MakeBoolean(true), FakeReturnedValue::MakeText("é"),
                              FakeReturnedValue::MakeNone()});
    HSCRIPTENGINE hEngine = nullptr;
    ASSERT_EQ(ScriptEngineCreate(&hEngine, SCRIPT_LANGUAGE_LUA, nullptr, nullptr), 0u);
    const GROWARRAY *pValues = nullptr;
    // Before any evaluation there is nothing.
    EXPECT_EQ(ScriptEngineQueryReturnedValues(hEngine, &pValues), 0u);
    EXPECT_EQ(pValues, nullptr);

    ASSERT_EQ(ScriptEngineEvaluate(hEngine), 0u);
    ASSERT_EQ(ScriptEngineQueryReturnedValues(hEngine, &pValues), 0u);
    ASSERT_NE(pValues, nullptr);
    ASSERT_EQ(pValues->cUsedEntries, 3);
    // The array holds handles, and the entry function returns the address of a slot, so the result
    // is cast to a pointer to a handle and read through once.
    HVALUE hFirst = *static_cast<HVALUE *>(GrowArrayEntry(pValues, 0));
    BOOL b = FALSE;
    EXPECT_EQ(ValueQueryBoolean(hFirst, &b), 0u);
    EXPECT_TRUE(b);
    HSTRING hText = nullptr;
    ASSERT_EQ(ValueQueryString(*static_cast<HVALUE *>(GrowArrayEntry(pValues, 1)), &hText), 0u);
    EXPECT_STREQ(StringGetUtf8String(hText), "é");

    ASSERT_EQ(ScriptEngineEvaluate(hEngine), 0u);
    // The array is queried again after the new evaluation, because the values belong to the latest
    // one. The count drops from 3 to 1, so none of the earlier values remain.
    ASSERT_EQ(ScriptEngineQueryReturnedValues(hEngine, &pValues), 0u);
    ASSERT_NE(pValues, nullptr);
    ASSERT_EQ(pValues->cUsedEntries, 1);
    double x = 0;
    EXPECT_EQ(ValueQueryNumberFloat(*static_cast<HVALUE *>(GrowArrayEntry(pValues, 0)), &x), 0u);
    EXPECT_EQ(x, 4.0);

    // A failed evaluation leaves nothing to hand out.
    fake.QueueResult(ScriptOp::EngineEvaluate, RC_EXECUTE_LUA);
    EXPECT_EQ(ScriptEngineEvaluate(hEngine), RC_EXECUTE_LUA);
    EXPECT_EQ(ScriptEngineQueryReturnedValues(hEngine, &pValues), 0u);
    EXPECT_EQ(pValues, nullptr);
    EXPECT_EQ(ScriptEngineDestroy(hEngine), 0u);
}

} // namespace

// ---- Counting the calls that run ------------------------------------------

namespace {

// The counter that the replaced evaluate function looks at. It must point to a live int before an
// engine is evaluated, since the function reads through it without a check.
int *s_pcWatched = nullptr;
// What the function saw during its last run. The tests set it to -1, which no count of running
// calls can be, so a leftover -1 means the function did not run.
int s_cSeenInside = -1;

// Takes the place of the built-in evaluate function. It runs in the middle of a counted call, the
// one moment when the counter should be raised, and notes its value there.
RC _EvaluateLooking(HSCRIPTENGINE)
{
    s_cSeenInside = std::atomic_ref<int>(*s_pcWatched).load();
    return RC_SUCCESS;
}

} // namespace

// A cancelled run that does not end is reported only while a script call of
// its thread does not return: the calls are counted while they run, on the
// thread that counts and on no other.
TEST(ScriptCallCounter, CallsAreCountedWhileTheyRunOnTheCountingThreadOnly)
{
    // The default table with one function replaced, so engines are still created and destroyed by
    // the built-in services while the evaluation succeeds.
    SCRIPT_SERVICES table = *ScriptServicesQueryDefault();
    table.pfScriptEngineEvaluate = _EvaluateLooking;
    ASSERT_EQ(ScriptServicesInstall(&table), 0u);
    int cCalls = 0;
    s_pcWatched = &cCalls;
    HSCRIPTENGINE hEngine = nullptr;
    ASSERT_EQ(ScriptEngineCreate(&hEngine, SCRIPT_LANGUAGE_LUA, nullptr, nullptr), 0u);

    // The swap returns the counter that was set before. Null means that nothing was being counted
    // on this thread.
    EXPECT_EQ(ScriptCallCounterSwap(&cCalls), nullptr);
    EXPECT_EQ(ScriptEngineEvaluate(hEngine), 0u);
    EXPECT_EQ(s_cSeenInside, 1);
    // Inside the call the count was 1, and after the return it is 0 again, so the counter holds
    // the calls still running and not a total.
    EXPECT_EQ(cCalls, 0);

    s_cSeenInside = -1;
    // The new thread has set no counter, so its call leaves this thread's count at 0. Joining
    // before the next check makes sure the function has run and that its note can be read here.
    std::thread([hEngine] { EXPECT_EQ(ScriptEngineEvaluate(hEngine), 0u); }).join();
    EXPECT_EQ(s_cSeenInside, 0);

    // Taking the counter away returns the one set above. It is done before the local variable goes
    // out of scope, as later calls on this thread would otherwise count into it.
    EXPECT_EQ(ScriptCallCounterSwap(nullptr), &cCalls);
    s_cSeenInside = -1;
    EXPECT_EQ(ScriptEngineEvaluate(hEngine), 0u);
    EXPECT_EQ(s_cSeenInside, 0);
    EXPECT_EQ(ScriptEngineDestroy(hEngine), 0u);
    // Brings the default back for the tests that follow, after the engine has been destroyed
    // through the table it was made with.
    EXPECT_EQ(ScriptServicesInstall(nullptr), 0u);
}
