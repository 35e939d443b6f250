// Scripts and script collections: change flag and hook, copies and
// comparisons, collections, type and language names.
#include "grammar_testutil.h"

#include "grammarscript.h"

using namespace gtest_grammar;

namespace {

// Records every call of the change hook as the pair of user pointer and script, then answers with
// result. A test sets result to a nonzero code to see how a setter or a collection reacts when the
// hook refuses.
struct HookCalls {
    std::vector<std::pair<void *, HSCRIPT>> calls;
    RC result = 0;
    static RC Hook(void *pUser, HSCRIPT hScript)
    {
        // The user pointer is the address handed to ScriptSetChangedCallback, which is how this
        // static function reaches the test's own record. The call is stored before the answer is
        // given, so refused calls count too.
        HookCalls *p = static_cast<HookCalls *>(pUser);
        p->calls.push_back({pUser, hScript});
        return p->result;
    }
};

// Gives each test a script of its own. A fatal failure in SetUp keeps gtest from running the test
// body, so the bodies use the script without checking it.
class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ScriptCreate(&script), 0u); }
    void TearDown() override { ScriptDestroy(script); }
    HSCRIPT script = nullptr;
};

TEST_F(ScriptTest, NewScript)
{
    // Each variable starts with a value other than the expected one, so a query that returns
    // without writing its output fails the test.
    UNIQUE_ID id = -1;
    SCRIPT_LANGUAGE language = SCRIPT_LANGUAGE_UNKNOWN;
    SCRIPT_TYPE type = SCRIPT_TYPE_GENERIC;
    BOOL bChanged = TRUE;
    HSTRING hName = reinterpret_cast<HSTRING>(1);
    ScriptQueryUniqueID(script, &id);
    ScriptQueryLanguage(script, &language);
    ScriptQueryType(script, &type);
    ScriptQueryChanged(script, &bChanged);
    ScriptQueryName(script, &hName);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(language, SCRIPT_LANGUAGE_LUA);
    EXPECT_EQ(type, SCRIPT_TYPE_NONE);
    EXPECT_FALSE(bChanged);
    EXPECT_EQ(hName, nullptr);
}

TEST_F(ScriptTest, TextSettersCallTheHookOnlyOnChange)
{
    HookCalls hook;
    ScriptSetChangedCallback(script, HookCalls::Hook, &hook);
    Str name("main");
    // Equal text in a second String: the setter has to compare contents, not handles, to see that
    // nothing changed.
    Str same("main");
    Str other("other");
    ASSERT_EQ(ScriptSetName(script, name), 0u);
    ASSERT_EQ(ScriptSetName(script, same), 0u);
    ASSERT_EQ(hook.calls.size(), 1u);
    EXPECT_EQ(hook.calls[0].first, &hook);
    EXPECT_EQ(hook.calls[0].second, script);
    HSTRING hStored = nullptr;
    ScriptQueryName(script, &hStored);
    EXPECT_NE(hStored, name.get()); // a copy
    EXPECT_EQ(Text(hStored), "main");
    ASSERT_EQ(ScriptSetSource(script, other), 0u);
    ASSERT_EQ(ScriptSetDescription(script, nullptr), 0u); // none stored: no change
    // The name counted once and the source once; setting the absent description to null added
    // nothing.
    EXPECT_EQ(hook.calls.size(), 2u);
    // The language setter always marks the script changed.
    ASSERT_EQ(ScriptSetLanguage(script, SCRIPT_LANGUAGE_LUA), 0u);
    // A new script is already Lua, so this set the same value again, and the count still went from
    // 2 to 3.
    EXPECT_EQ(hook.calls.size(), 3u);
    BOOL bChanged = FALSE;
    ScriptQueryChanged(script, &bChanged);
    EXPECT_TRUE(bChanged);
    // Writing the flag directly does not go through the hook, so the count stays at 3.
    ScriptSetChanged(script, FALSE);
    EXPECT_EQ(hook.calls.size(), 3u);
    // The hook's code becomes the setter's return value, but the new type is not rolled back. A
    // caller that gets 8 must not assume the old value is still there.
    hook.result = 8;
    EXPECT_EQ(ScriptSetType(script, SCRIPT_TYPE_FILE), 8u);
    SCRIPT_TYPE type = SCRIPT_TYPE_NONE;
    ScriptQueryType(script, &type);
    EXPECT_EQ(type, SCRIPT_TYPE_FILE); // stored before the hook ran
}

TEST_F(ScriptTest, CopiesCompareEqualAndDifferencesShow)
{
    Str name("n");
    Str source("return 1");
    Str description("d");
    ScriptSetName(script, name);
    ScriptSetSource(script, source);
    ScriptSetDescription(script, description);
    ScriptSetType(script, SCRIPT_TYPE_DATA_TYPE);
    ScriptSetLanguage(script, SCRIPT_LANGUAGE_PYTHON);
    ScriptSetUniqueID(script, 42);
    HSCRIPT hCopy = nullptr;
    ASSERT_EQ(ScriptCreateCopy(&hCopy, script), 0u);
    // Equal although the IDs are 42 and 0: the copy does not take over the ID, and the comparison
    // ignores it.
    EXPECT_EQ(ScriptCompare(hCopy, script), 0);
    UNIQUE_ID id = -1;
    ScriptQueryUniqueID(hCopy, &id);
    EXPECT_EQ(id, 0);
    // A copy starts out marked as changed, unlike a script fresh from ScriptCreate.
    BOOL bChanged = FALSE;
    ScriptQueryChanged(hCopy, &bChanged);
    EXPECT_TRUE(bChanged);
    Str otherSource("return 2");
    // Only the source differs now, so the nonzero result rests on that field alone.
    ScriptSetSource(hCopy, otherSource);
    EXPECT_NE(ScriptCompare(hCopy, script), 0);
    ScriptDestroy(hCopy);
    EXPECT_EQ(ScriptCompare(script, script), 0);
    EXPECT_EQ(ScriptCompare(nullptr, nullptr), 0);
    // An absent script never equals a present one.
    EXPECT_NE(ScriptCompare(script, nullptr), 0);
    EXPECT_NE(ScriptCompare(nullptr, script), 0);
}

TEST(ScriptNames, TypeAndLanguageTexts)
{
    // Plain integers, so that the table can also hold 0 and 7, the values on either side of the
    // named range 1 to 6. Both give a null pointer rather than a text.
    const struct {
        int type;
        const char *text;
    } types[] = {{0, nullptr},        {1, "Generic"},  {2, "Grammar"}, {3, "File"},
                 {4, "ProcessResults"}, {5, "Element"}, {6, "DataType"}, {7, nullptr}};
    for (const auto &t : types) {
        const char *psz = GetScriptTypeName(static_cast<SCRIPT_TYPE>(t.type));
        if (t.text == nullptr) {
            EXPECT_EQ(psz, nullptr) << t.type;
        } else {
            EXPECT_STREQ(psz, t.text) << t.type;
        }
    }
    EXPECT_STREQ(GetScriptEngineTypeName(SCRIPT_LANGUAGE_UNKNOWN), "unknown");
    EXPECT_STREQ(GetScriptEngineTypeName(SCRIPT_LANGUAGE_LUA), "Lua");
    EXPECT_STREQ(GetScriptEngineTypeName(SCRIPT_LANGUAGE_RUBY), "Ruby");
    EXPECT_STREQ(GetScriptEngineTypeName(SCRIPT_LANGUAGE_PYTHON), "Python");
    // Unlike the type names, a language outside the known values gives a text and not null.
    EXPECT_STREQ(GetScriptEngineTypeName(static_cast<SCRIPT_LANGUAGE>(9)), "unknown");
}

TEST(ScriptCollections, AddDeleteAndIndex)
{
    HSCRIPTCOLLECTION hCollection = nullptr;
    ASSERT_EQ(ScriptCollectionCreate(&hCollection), 0u);
    HSCRIPT hA = nullptr;
    HSCRIPT hB = nullptr;
    ScriptCreate(&hA);
    ScriptCreate(&hB);
    HookCalls hook;
    ScriptSetChangedCallback(hA, HookCalls::Hook, &hook);
    ASSERT_EQ(ScriptCollectionAddScript(hCollection, hA), 0u);
    ASSERT_EQ(ScriptCollectionAddScript(hCollection, hB), 0u);
    ASSERT_EQ(ScriptCollectionAddScript(hCollection, hA), 0u); // listed twice
    int count = 0;
    ScriptCollectionQueryScriptCount(hCollection, &count);
    EXPECT_EQ(count, 3);
    HSCRIPT hAt = nullptr;
    // With three entries the valid indexes are 0 to 2; one past the end and a negative index both
    // return 2.
    EXPECT_EQ(ScriptCollectionQueryScriptByIndex(hCollection, 3, &hAt), 2u);
    EXPECT_EQ(ScriptCollectionQueryScriptByIndex(hCollection, -1, &hAt), 2u);

    HSCRIPT hStranger = nullptr;
    ScriptCreate(&hStranger);
    // Deleting a script that is not listed succeeds and removes nothing; the count of 3 checked
    // below confirms it.
    EXPECT_EQ(ScriptCollectionDeleteScript(hCollection, hStranger), 0u);
    ScriptDestroy(hStranger);

    // Deletion calls the hook of the script being removed. A nonzero answer is passed on to the
    // caller and the entry stays, so the count is still 3.
    hook.result = 8;
    EXPECT_EQ(ScriptCollectionDeleteScript(hCollection, hA), 8u);
    ScriptCollectionQueryScriptCount(hCollection, &count);
    EXPECT_EQ(count, 3);
    hook.result = 0;
    // One deletion removes only the first of the script's two entries: hA, hB, hA becomes hB, hA,
    // which the two index queries below verify.
    ASSERT_EQ(ScriptCollectionDeleteScript(hCollection, hA), 0u);
    ScriptCollectionQueryScriptCount(hCollection, &count);
    EXPECT_EQ(count, 2);
    ScriptCollectionQueryScriptByIndex(hCollection, 0, &hAt);
    EXPECT_EQ(hAt, hB);
    ScriptCollectionQueryScriptByIndex(hCollection, 1, &hAt);
    EXPECT_EQ(hAt, hA);

    ScriptCollectionSetType(hCollection, SCRIPT_TYPE_FILE);
    SCRIPT_TYPE type = SCRIPT_TYPE_NONE;
    ScriptCollectionQueryType(hCollection, &type);
    EXPECT_EQ(type, SCRIPT_TYPE_FILE);
    // Only the address matters here: the collection must hand back the same pointer it was given.
    int wrapper = 0;
    ScriptCollectionSetWrapper(hCollection, &wrapper, nullptr);
    void *pWrapper = nullptr;
    ScriptCollectionQueryWrapper(hCollection, &pWrapper, nullptr);
    EXPECT_EQ(pWrapper, &wrapper);
    // The collection's references go with it; ours stay.
    ScriptCollectionDestroy(hCollection);
    ScriptDestroy(hA);
    ScriptDestroy(hB);
}

} // namespace
