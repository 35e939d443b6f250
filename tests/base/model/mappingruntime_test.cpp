// MAPPING_RUNTIME_DATA: dispatch to the table, and refusals of a missing
// runtime, slot or out parameter.
#include "element_testutil.h"

#include "mappingruntime.h"

namespace {

// Sends one fake run through the dispatch functions and compares each returned handle with the
// fake's own field, so a function that reached a different slot would hand back a different handle
// and fail here.
TEST(MappingRuntimeTest, DispatchReachesTheRun)
{
    vxtest::FakeMappingRuntime run({1, 2, 3});
    MAPPING_RUNTIME_DATA *p = run.Runtime();
    HBYTEVIEW hView = nullptr;
    HBYTEARRAY hArray = nullptr;
    HLOGSRC hLogSrc = nullptr;
    HRESULTS hResults = nullptr;
    HVALUE hScratch = nullptr;
    ASSERT_EQ(MappingRuntimeDataQueryByteView(p, &hView), 0u);
    ASSERT_EQ(MappingRuntimeDataQueryByteArray(p, &hArray), 0u);
    ASSERT_EQ(MappingRuntimeDataQueryLogSrc(p, &hLogSrc), 0u);
    ASSERT_EQ(MappingRuntimeDataQueryResults(p, &hResults), 0u);
    ASSERT_EQ(MappingRuntimeDataQueryScratchValue(p, &hScratch), 0u);
    EXPECT_EQ(hView, run.hView);
    EXPECT_EQ(hArray, run.hArray);
    EXPECT_EQ(hLogSrc, run.hLogSrc);
    EXPECT_EQ(hResults, run.hResults);
    EXPECT_EQ(hScratch, run.hScratch);
    // Changed after the runtime pointer was taken: the slot reads the field at the time of the
    // query, so the new value must show.
    run.dynamicEndianness = ENDIAN_TYPE_LITTLE;
    ENDIAN_TYPE endian = 0;
    ASSERT_EQ(MappingRuntimeDataQueryDynamicEndianness(p, &endian), 0u);
    EXPECT_EQ(endian, ENDIAN_TYPE_LITTLE);
    // The address of run only serves as a unique, non-null key into expressionValues. The result
    // 2.5 arrives in the run's scratch value, not in an out parameter, which is why it is read
    // from hScratch below.
    HEXPRESSIONEVALUATOR hEvaluator = reinterpret_cast<HEXPRESSIONEVALUATOR>(&run);
    run.expressionValues[hEvaluator] = 2.5;
    ASSERT_EQ(CallExpressionEvaluator(hEvaluator, nullptr, nullptr, p), 0u);
    double d = 0;
    ValueQueryNumberFloat(run.hScratch, &d);
    EXPECT_EQ(d, 2.5);
    ASSERT_EQ(MappingRuntimeDataSetCurrentPosition(p, nullptr, nullptr, 16, 40), 0u);
    FILEPOS remaining = 0;
    ASSERT_EQ(MappingRuntimeDataQueryCurrentRemainingSize(p, &remaining), 0u);
    EXPECT_EQ(remaining, 40);
    BYTEARRAYRANGE range = {1, 2};
    // Starts as TRUE so that the check for FALSE shows the call wrote it.
    BOOL bFailed = TRUE;
    HGRAMMAR hGrammar = reinterpret_cast<HGRAMMAR>(&run);
    ASSERT_EQ(MappingRuntimeDataProcessGrammarRange(p, hGrammar, &range, &bFailed), 0u);
    EXPECT_FALSE(bFailed);
    ASSERT_EQ(run.nestedRuns.size(), 1u);
    // A slot's failure is returned.
    run.failingSlots.insert("QueryLogSrc");
    // The fake answers 16 for a slot named in failingSlots, and the dispatch function passes that
    // code on unchanged.
    EXPECT_EQ(MappingRuntimeDataQueryLogSrc(p, &hLogSrc), 16u);
}

TEST(MappingRuntimeTest, Refusals)
{
    HBYTEVIEW hView = nullptr;
    int depth = 0;
    // Non-null at the start: the refused query must still clear its out parameter, which the check
    // for nullptr shows.
    HSCRIPTENGINE hEngine = reinterpret_cast<HSCRIPTENGINE>(1);
    EXPECT_EQ(MappingRuntimeDataQueryByteView(nullptr, &hView), 8u);
    EXPECT_EQ(MappingRuntimeDataQueryNestingDepth(nullptr, &depth), 8u);
    EXPECT_EQ(MappingRuntimeDataQueryScriptEngine(nullptr, SCRIPT_LANGUAGE_LUA, &hEngine), 8u);
    EXPECT_EQ(hEngine, nullptr);
    // With a complete runtime, the 8 of the next calls can only come from the missing out
    // parameter, evaluator or grammar.
    vxtest::FakeMappingRuntime run({});
    EXPECT_EQ(MappingRuntimeDataQueryByteView(run.Runtime(), nullptr), 8u);
    EXPECT_EQ(CallExpressionEvaluator(nullptr, nullptr, nullptr, run.Runtime()), 8u);
    BYTEARRAYRANGE range = {0, 0};
    BOOL bFailed = FALSE;
    EXPECT_EQ(MappingRuntimeDataProcessGrammarRange(run.Runtime(), nullptr, &range, &bFailed), 8u);
    // A table without the slot.
    MAPPING_RUNTIME_FUNCTIONS empty = {};
    // Two stages of absence: bare has a table whose slots are all null, none has no table at all.
    // Both must be noticed before anything is called through the pointer.
    MAPPING_RUNTIME_DATA bare = {&empty};
    EXPECT_EQ(MappingRuntimeDataQueryByteView(&bare, &hView), 8u);
    MAPPING_RUNTIME_DATA none = {nullptr};
    EXPECT_EQ(MappingRuntimeDataQueryByteView(&none, &hView), 8u);
}

} // namespace
