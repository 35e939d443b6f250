// The script engine's operations for each language: languages refused, the
// service table, class lookup and its cache, Ruby, calls with every argument
// kind, integer globals, returned values, output routing, and what a script
// can do to the engine (an erroring _G, SystemExit in a call).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "held.h"
#include "scriptengine_int.h"
#include "scriptenvironment.h"

using vxtest::Held;
using vxtest::TestEngine;
using vxtest::Text;

namespace {

using Lines = std::vector<std::string>;

// An argument list that frees itself.
class Args {
public:
    Args() { GrowArrayInit(&m_array, sizeof(SCRIPT_CALL_ARG), 0, nullptr); }
    ~Args() { GrowArrayClear(&m_array, FALSE); }
    // A memberwise copy would leave two objects whose destructors both clear the same entries, so
    // copying is ruled out.
    Args(const Args &) = delete;
    Args &operator=(const Args &) = delete;
    Args &Add(const SCRIPT_CALL_ARG &arg)
    {
        // Room for one more entry is secured before the count goes up, and the new argument lands
        // at the old count's index. EXPECT is used because ASSERT returns void and could not stand
        // in a function that returns a reference.
        EXPECT_EQ(GrowArrayEnsure(&m_array, m_array.cUsedEntries + 1), 0u);
        *static_cast<SCRIPT_CALL_ARG *>(GrowArrayEntry(&m_array, m_array.cUsedEntries++)) = arg;
        // Returning the list itself lets tests chain the typed adders, and the chained order is
        // the order in which the script receives the arguments.
        return *this;
    }
    Args &Double(double d)
    {
        SCRIPT_CALL_ARG a{};
        a.type = SCRIPT_ARG_DOUBLE;
        a.value.d = d;
        return Add(a);
    }
    Args &Int(INT64 i)
    {
        SCRIPT_CALL_ARG a{};
        a.type = SCRIPT_ARG_INT64;
        a.value.i = i;
        return Add(a);
    }
    Args &Unsigned(UINT64 u)
    {
        SCRIPT_CALL_ARG a{};
        a.type = SCRIPT_ARG_UINT64;
        a.value.u = u;
        return Add(a);
    }
    // Only the handle is stored here, so the caller's string has to outlive the call. A null
    // handle is allowed and reaches a script as nil in Lua and None in Python.
    Args &Str(HSTRING h)
    {
        SCRIPT_CALL_ARG a{};
        a.type = SCRIPT_ARG_STRING;
        a.value.hString = h;
        return Add(a);
    }
    Args &Bool(bool b)
    {
        SCRIPT_CALL_ARG a{};
        a.type = SCRIPT_ARG_BOOL;
        a.value.b = b ? TRUE : FALSE;
        return Add(a);
    }
    // The class handle travels in the value union while the object pointer has its own field, so
    // the two can be set independently. The error tests use this to pass an object with a null
    // class.
    Args &Object(HSCRIPTCLASS hClass, void *pObject)
    {
        SCRIPT_CALL_ARG a{};
        a.type = SCRIPT_ARG_OBJECT;
        a.value.hClass = hClass;
        a.pObject = pObject;
        return Add(a);
    }
    // The pointer refers to the member itself, so it is good only while this list lives.
    const GROWARRAY *get() const { return &m_array; }

private:
    GROWARRAY m_array;
};

// Leaving out pArgs passes a null array rather than an empty one; the engines treat that as a call
// without arguments, which the tests see as a printed count of 0.
RC Call(HSCRIPTENGINE hEngine, const char *pszName, const Args *pArgs = nullptr)
{
    Text name(pszName);
    return ScriptEngineCallMethod(hEngine, nullptr, name, pArgs != nullptr ? pArgs->get() : nullptr);
}

bool Exists(HSCRIPTENGINE hEngine, const char *pszName)
{
    Text name(pszName);
    // Starting from TRUE means a query that reports success without writing its result shows up as
    // a method that exists, and so fails the tests that expect false.
    BOOL b = TRUE;
    EXPECT_EQ(ScriptEngineQueryMethodExists(hEngine, name, &b), 0u);
    return b != 0;
}

// Ruby is left out because its engine runs nothing, so loops that expect output or class handles
// could not pass for it.
const SCRIPT_LANGUAGE kLanguages[] = {SCRIPT_LANGUAGE_LUA, SCRIPT_LANGUAGE_PYTHON};

TEST(ScriptEngine, LanguagesOutsideLuaRubyPythonAreRefused)
{
    for (int language : {0, 4, 17, -1}) {
        // The bogus non-null handle proves that a refused call overwrites its output with null
        // instead of leaving it alone. The same goes for the engine handle below.
        HSCRIPTENGINEMODULE hModule = reinterpret_cast<HSCRIPTENGINEMODULE>(1);
        // The 8 here is RC_INVALID_PARAMETER, the name used for the same refusal in the operations
        // table test further down.
        EXPECT_EQ(ScriptEngineInit(&hModule, static_cast<SCRIPT_LANGUAGE>(language), nullptr), 8u);
        EXPECT_EQ(hModule, nullptr);
        HSCRIPTENGINE hEngine = reinterpret_cast<HSCRIPTENGINE>(1);
        EXPECT_EQ(ScriptEngineCreate(&hEngine, static_cast<SCRIPT_LANGUAGE>(language), nullptr, nullptr), 8u);
        EXPECT_EQ(hEngine, nullptr);
    }
    EXPECT_EQ(ScriptEngineTerminate(nullptr), 8u);
    EXPECT_EQ(ScriptEngineEvaluate(nullptr), 8u);
    EXPECT_EQ(ScriptEngineCallMethod(nullptr, nullptr, nullptr, nullptr), 8u);
}

TEST(ScriptEngine, ModulesCountAndKeepTheirLanguageWhileEnginesLive)
{
    // The table in use already differs from the default before this test makes any module, so it
    // was installed by something that outlives the test. The balanced Lua init and terminate that
    // follow must not put the default back.
    EXPECT_NE(ScriptServicesQuery(), ScriptServicesQueryDefault());
    HSCRIPTENGINEMODULE hLua = nullptr;
    ASSERT_EQ(ScriptEngineInit(&hLua, SCRIPT_LANGUAGE_LUA, nullptr), 0u);
    EXPECT_EQ(ScriptEngineTerminate(hLua), 0u);
    EXPECT_NE(ScriptServicesQuery(), ScriptServicesQueryDefault());
    {
        TestEngine python(SCRIPT_LANGUAGE_PYTHON);
        ASSERT_EQ(python.createCode(), 0u);
        // Ending Python under a live engine would pull the interpreter away.
        EXPECT_EQ(ScriptEngineTerminate(vxtest::ScriptEnvironment::s_hPython), 9u);
        // The refused terminate must leave no partial shutdown behind, so the interpreter has to
        // run a script afterwards.
        EXPECT_EQ(python.Run("print('still here')"), 0u);
        EXPECT_EQ(python.Texts(), Lines({"PYT|4|Python: 'still here'"}));
    }
}

int LiveEngines(SCRIPT_LANGUAGE language)
{
    // A failed query leaves -1, which cannot be mistaken for a count of engines.
    int c = -1;
    EXPECT_EQ(ScriptEngineQueryLiveCount(language, &c), 0u);
    return c;
}

TEST(ScriptEngine, LiveCountFollowsEnginesOfEachLanguage)
{
    const SCRIPT_LANGUAGE all[] = {SCRIPT_LANGUAGE_LUA, SCRIPT_LANGUAGE_RUBY, SCRIPT_LANGUAGE_PYTHON};
    // Counts are compared with a baseline taken up front, so engines that are already alive
    // elsewhere in the process do not upset the test.
    int before[3];
    for (int i = 0; i < 3; ++i)
        before[i] = LiveEngines(all[i]);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(static_cast<int>(all[i]));
        HSCRIPTENGINE hFirst = nullptr, hSecond = nullptr;
        ASSERT_EQ(ScriptEngineCreate(&hFirst, all[i], nullptr, nullptr), 0u);
        ASSERT_EQ(ScriptEngineCreate(&hSecond, all[i], nullptr, nullptr), 0u);
        HSCRIPTENGINE hReference = nullptr;
        ASSERT_EQ(ScriptEngineCreateReference(&hReference, hFirst), 0u);
        // All three languages are checked each time, so an engine counted under the wrong language
        // is caught as well. For i = 0 the expected growth is 2, 0, 0.
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(LiveEngines(all[j]), before[j] + (j == i ? 2 : 0)) << "a reference is no engine";
        // hFirst has two holders, so this destroy only gives up one of them. With a baseline of 0
        // the count stays at 2 here and reaches 0 only after hReference and hSecond are destroyed
        // too.
        EXPECT_EQ(ScriptEngineDestroy(hFirst), 0u);
        EXPECT_EQ(LiveEngines(all[i]), before[i] + 2) << "still referenced";
        EXPECT_EQ(ScriptEngineDestroy(hReference), 0u);
        EXPECT_EQ(ScriptEngineDestroy(hSecond), 0u);
        EXPECT_EQ(LiveEngines(all[i]), before[i]);
    }
    // Unlike the calls that make a module or an engine, a refused count query leaves its output
    // untouched, so the 7 must survive.
    int c = 7;
    for (int language : {0, 4, -1}) {
        EXPECT_EQ(ScriptEngineQueryLiveCount(static_cast<SCRIPT_LANGUAGE>(language), &c), 8u);
        EXPECT_EQ(c, 7);
    }
    EXPECT_EQ(ScriptEngineQueryLiveCount(SCRIPT_LANGUAGE_LUA, nullptr), 8u);
}

TEST(ScriptEngine, RubyAcceptsEverythingAndRunsNothing)
{
    TestEngine ruby(SCRIPT_LANGUAGE_RUBY);
    ASSERT_EQ(ruby.createCode(), 0u);
    EXPECT_EQ(ruby.Run("this is no script"), 0u);
    EXPECT_EQ(ScriptEngineSetInt64Simple(ruby, nullptr, "x", 1), 0u);
    // The class name Foo is accepted here because Ruby does not look it up; the same call on a Lua
    // or Python engine returns 33.
    EXPECT_EQ(ScriptEngineSetWrappedObjectVarSimple(ruby, "x", "Foo", nullptr), 0u);
    EXPECT_EQ(Call(ruby, "f"), 0u);
    EXPECT_FALSE(Exists(ruby, "f"));
    // The bogus pointer shows that the query really writes null and does not merely return
    // success.
    const GROWARRAY *pValues = reinterpret_cast<const GROWARRAY *>(1);
    EXPECT_EQ(ScriptEngineQueryReturnedValues(ruby, &pValues), 0u);
    EXPECT_EQ(pValues, nullptr);
    EXPECT_EQ(ScriptEngineSetVar(ruby), 0u);
    HSCRIPTCLASS hClass = nullptr;
    // Class lookup is the exception among Ruby's operations: it returns an error code instead of
    // succeeding without effect.
    EXPECT_EQ(ScriptEngineQueryClassByName(ruby, &hClass, "Value"), 5u);
    EXPECT_TRUE(ruby.log.messages.empty());
}

// Each language is one table of operations, looked up by its value; a value
// that names no language has none, and making a module or an engine of it
// is refused.
TEST(ScriptEngine, EachLanguageHasOneTableOfOperations)
{
    const struct {
        SCRIPT_LANGUAGE language;
        const char *pszDisplayName;
        const char *pszTag;
    } cases[] = {{SCRIPT_LANGUAGE_LUA, "Lua", "LUA"}, {SCRIPT_LANGUAGE_RUBY, "", ""}, {SCRIPT_LANGUAGE_PYTHON, "Python", "PYT"}};
    for (const auto &c : cases) {
        const LanguageOps *pOps = LanguageOpsFor(c.language);
        ASSERT_NE(pOps, nullptr) << c.language;
        EXPECT_EQ(pOps->language, c.language);
        EXPECT_STREQ(pOps->pszDisplayName, c.pszDisplayName);
        EXPECT_STREQ(pOps->pszTag, c.pszTag);
        TestEngine engine(c.language);
        ASSERT_EQ(engine.createCode(), RC_SUCCESS);
        // The pointers themselves are compared: an engine refers to the one shared table of its
        // language and holds no copy of it.
        EXPECT_EQ(engine.get()->pOps, pOps);
        SCRIPT_LANGUAGE language = SCRIPT_LANGUAGE_UNKNOWN;
        EXPECT_EQ(ScriptEngineQueryLanguage(engine, &language), RC_SUCCESS);
        EXPECT_EQ(language, c.language);
    }
    EXPECT_NE(LanguageOpsFor(SCRIPT_LANGUAGE_LUA), LanguageOpsFor(SCRIPT_LANGUAGE_PYTHON));
    // The values cover both sides of the valid range, the gap just above it and the largest int,
    // where a lookup that indexed without a bounds check would read far outside its table.
    for (int value : {0, 4, 17, -1, 2147483647}) {
        const SCRIPT_LANGUAGE language = static_cast<SCRIPT_LANGUAGE>(value);
        EXPECT_EQ(LanguageOpsFor(language), nullptr) << value;
        HSCRIPTENGINEMODULE hModule = nullptr;
        EXPECT_EQ(ScriptEngineInit(&hModule, language, nullptr), RC_INVALID_PARAMETER) << value;
        HSCRIPTENGINE hEngine = nullptr;
        EXPECT_EQ(ScriptEngineCreate(&hEngine, language, nullptr, nullptr), RC_INVALID_PARAMETER) << value;
        EXPECT_EQ(hEngine, nullptr);
    }
}

// Every operation of an engine reaches its language's interpreter (an empty
// slot in a table would make an operation succeed without effect, as Ruby's
// do): one script per language sees the line, the integer, the object and
// the call, and the values a Lua chunk returns come back.
TEST(ScriptEngine, EveryOperationReachesTheInterpreter)
{
    // The Value is made outside the loop so that it outlives both engines that wrap it.
    Held<HVALUE> value = vxtest::Made<HVALUE>(ValueCreate);
    const struct {
        SCRIPT_LANGUAGE language;
        const char *pszLine;
        const char *pszReturning;
        std::string expected;
        size_t cReturned; // 0: no returned values at all
    } cases[] = {
        {SCRIPT_LANGUAGE_LUA, "function f(a) print('f', a, n, v ~= nil) end", "return 1, 'x', true",
         "LUA|4|Lua: 'f\t5\t7\ttrue'", 3},
        {SCRIPT_LANGUAGE_PYTHON, "def f(a):\n    print('f', a, n, v is not None)", "1", "PYT|4|Python: 'f 5 7 True'",
         0},
    };
    for (const auto &c : cases) {
        TestEngine engine(c.language);
        ASSERT_EQ(engine.createCode(), RC_SUCCESS);
        // The line only defines f once it is evaluated, so the existence checks have to come after
        // the evaluate call.
        EXPECT_EQ(ScriptEngineProcessLine(engine, Text(c.pszLine)), RC_SUCCESS);
        EXPECT_EQ(ScriptEngineEvaluate(engine), RC_SUCCESS);
        EXPECT_TRUE(Exists(engine, "f"));
        EXPECT_FALSE(Exists(engine, "g"));
        // The globals n and v are set after f was defined. Both languages look up globals when the
        // function runs, so the call still sees 7 and a non-null object, and the argument 5 comes
        // from the list.
        EXPECT_EQ(ScriptEngineSetInt64Simple(engine, nullptr, "n", 7), RC_SUCCESS);
        EXPECT_EQ(ScriptEngineSetWrappedObjectVarSimple(engine, "v", "Value", value.get()), RC_SUCCESS);
        Args args;
        args.Unsigned(5);
        EXPECT_EQ(Call(engine, "f", &args), RC_SUCCESS);
        EXPECT_EQ(engine.Texts(), Lines({c.expected}));
        // The values come from this second run, not from the call above: the Lua chunk returns
        // three of them, while Python's expression leaves none to query.
        ASSERT_EQ(engine.Run(c.pszReturning), RC_SUCCESS);
        const GROWARRAY *pValues = nullptr;
        EXPECT_EQ(ScriptEngineQueryReturnedValues(engine, &pValues), RC_SUCCESS);
        if (c.cReturned == 0) {
            EXPECT_EQ(pValues, nullptr);
        } else {
            // This has to be an ASSERT, since the next line dereferences the pointer.
            ASSERT_NE(pValues, nullptr);
            EXPECT_EQ(size_t(pValues->cUsedEntries), c.cReturned);
        }
    }
}

TEST(ScriptEngine, ClassLookupIsCachedAndKnowsTheTwelveNames)
{
    const char *const apszNames[] = {"ByteArray", "ByteView", "GrammarManager", "Grammar", "LogSrc", "Results",
                                     "Result",    "Structure", "Element", "StructureElement", "StructureMapper", "Value"};
    for (SCRIPT_LANGUAGE language : kLanguages) {
        TestEngine engine(language);
        ASSERT_EQ(engine.createCode(), 0u);
        for (const char *pszName : apszNames) {
            HSCRIPTCLASS hFirst = nullptr, hAgain = nullptr;
            EXPECT_EQ(ScriptEngineQueryClassByName(engine, &hFirst, pszName), 0u);
            // The second lookup must give the identical handle, which is how the cache shows from
            // outside.
            EXPECT_EQ(ScriptEngineQueryClassByName(engine, &hAgain, pszName), 0u);
            ASSERT_NE(hFirst, nullptr) << pszName;
            EXPECT_EQ(hFirst, hAgain) << pszName;
        }
        HSCRIPTCLASS hElement = nullptr, hStructureElement = nullptr;
        ScriptEngineQueryClassByName(engine, &hElement, "Element");
        ScriptEngineQueryClassByName(engine, &hStructureElement, "StructureElement");
        // Element and StructureElement are two names for one class: their handles may differ, but
        // they lead to the same entry.
        EXPECT_EQ(hElement->pEntry, hStructureElement->pEntry);
        // An unknown name is not an error for the lookup: it succeeds with a null handle, so
        // callers must check the handle and not just the code. The lower-case element shows that
        // names are matched by case.
        for (const char *pszName : {"Foo", "", "WykString", "element", "Orvandine"}) {
            HSCRIPTCLASS hClass = reinterpret_cast<HSCRIPTCLASS>(1);
            EXPECT_EQ(ScriptEngineQueryClassByName(engine, &hClass, pszName), 0u);
            EXPECT_EQ(hClass, nullptr) << pszName;
        }
        // Setting a variable by name does turn an unknown class into an error, 33, whereas passing
        // a null class handle directly is an invalid parameter. The object pointer is just some
        // non-null address, as neither call should get as far as using it.
        EXPECT_EQ(ScriptEngineSetWrappedObjectVarSimple(engine, "x", "Foo", &hElement), 33u);
        EXPECT_EQ(ScriptEngineSetWrappedObjectVar(engine, Text("x"), &hElement, nullptr), 8u);
    }
}

TEST(ScriptEngine, SetVarIsAPlaceholder)
{
    TestEngine lua(SCRIPT_LANGUAGE_LUA), python(SCRIPT_LANGUAGE_PYTHON);
    // The languages disagree here: Lua returns an error code and Python reports success, so
    // callers cannot treat the two results alike.
    EXPECT_EQ(ScriptEngineSetVar(lua), 5u);
    EXPECT_EQ(ScriptEngineSetVar(python), 0u);
}

TEST(ScriptEngine, IntegerGlobalsReachScripts)
{
    TestEngine lua(SCRIPT_LANGUAGE_LUA), python(SCRIPT_LANGUAGE_PYTHON);
    for (HSCRIPTENGINE hEngine : {lua.get(), python.get()}) {
        EXPECT_EQ(ScriptEngineSetInt64Simple(hEngine, nullptr, "currentOffset", 12), 0u);
        // Minus 2 to the 40th is -1099511627776, which does not fit in 32 bits, so a truncated or
        // unsigned hand-over would print a different number.
        EXPECT_EQ(ScriptEngineSetInt64(hEngine, nullptr, Text("big"), -(1LL << 40)), 0u);
    }
    EXPECT_EQ(lua.Run("print(currentOffset, big)"), 0u);
    EXPECT_EQ(lua.Texts(), Lines({"LUA|4|Lua: '12\t-1099511627776'"}));
    EXPECT_EQ(python.Run("print(currentOffset, big, type(big).__name__)"), 0u);
    EXPECT_EQ(python.Texts(), Lines({"PYT|4|Python: '12 -1099511627776 int'"}));
}

TEST(ScriptEngine, LuaCallPassesEveryArgumentKind)
{
    TestEngine lua(SCRIPT_LANGUAGE_LUA);
    // select('#', ...) counts nil arguments too, so the null string in sixth place still has to
    // give a count of 7.
    ASSERT_EQ(lua.Run("function f(...) print(select('#', ...), ...) end"), 0u);
    EXPECT_TRUE(Exists(lua, "f"));
    EXPECT_FALSE(Exists(lua, "print_nothing"));
    Text s("s\xc3\xa4");
    Args args;
    // The unsigned value is 9007199254740992. Lua prints it as 9.007199254741e+15, because it
    // arrives as a floating-point number and is shown with 14 significant digits; the printed form
    // is rounded.
    args.Double(1.5).Int(-3).Unsigned(1ULL << 53).Str(s).Bool(true).Str(nullptr).Bool(false);
    EXPECT_EQ(Call(lua, "f", &args), 0u);
    EXPECT_EQ(Call(lua, "f"), 0u);
    EXPECT_EQ(lua.Texts(), Lines({"LUA|4|Lua: '7\t1.5\t-3\t9.007199254741e+15\ts\xc3\xa4\ttrue\tnil\tfalse'",
                                  "LUA|4|Lua: '0'"}));
}

TEST(ScriptEngine, LuaCallErrors)
{
    TestEngine lua(SCRIPT_LANGUAGE_LUA);
    EXPECT_EQ(Call(lua, "nosuch"), 37u);
    EXPECT_FALSE(Exists(lua, "nosuch"));
    // Level 0 keeps Lua from putting the source position in front of the message, so the expected
    // text is the bare 'bang'.
    ASSERT_EQ(lua.Run("x = 5 function boom() error('bang', 0) end"), 0u);
    EXPECT_EQ(Call(lua, "x"), 37u);
    EXPECT_EQ(Call(lua, "boom"), 37u);
    // x exists as a global but holds a number; only something callable counts as a method.
    EXPECT_FALSE(Exists(lua, "x"));
    Args noClass;
    // The address of the list serves as any non-null object. The missing class is refused while
    // the arguments are prepared, so boom never runs a second time and 'bang' appears only once in
    // the expected log.
    noClass.Object(nullptr, &noClass);
    EXPECT_EQ(Call(lua, "boom", &noClass), 8u);
    EXPECT_EQ(lua.Texts(), Lines({"SCR|2|Error executing Lua script: 'attempt to call a nil value'",
                                  "SCR|2|Error executing Lua script: 'attempt to call a number value'",
                                  "SCR|2|Error executing Lua script: 'bang'"}));
    // The engine stays usable after failed calls.
    EXPECT_EQ(lua.Run("return 1"), 0u);
}

// A script that makes _G raise on every access cannot bring the process
// down: the engine's own accesses are script errors.
TEST(ScriptEngine, LuaErroringGlobalsTableIsAScriptError)
{
    TestEngine lua(SCRIPT_LANGUAGE_LUA);
    // Both handlers fire only for keys that _G does not hold, so the names used below must be ones
    // that no script or library has defined.
    ASSERT_EQ(lua.Run("setmetatable(_G, {__newindex = function(t, k) error('no ' .. k, 0) end,"
                      "                  __index = function(t, k) error('none ' .. k, 0) end})"),
              0u);
    EXPECT_EQ(ScriptEngineSetInt64Simple(lua, nullptr, "currentOffset", 1), 37u);
    EXPECT_EQ(Call(lua, "f"), 37u);
    Text name("g");
    // The query must write FALSE even though it fails, so a caller that ignores the code does not
    // go on to call the method.
    BOOL b = TRUE;
    EXPECT_EQ(ScriptEngineQueryMethodExists(lua, name, &b), 37u);
    EXPECT_FALSE(b);
    EXPECT_EQ(lua.Texts(), Lines({"SCR|2|Error executing Lua script: 'no currentOffset'",
                                  "SCR|2|Error executing Lua script: 'none f'",
                                  "SCR|2|Error executing Lua script: 'none g'"}));
}

TEST(ScriptEngine, LuaEvaluationNeedsItsOwnLoad)
{
    TestEngine lua(SCRIPT_LANGUAGE_LUA);
    ASSERT_EQ(lua.Run("n = (n or 0) + 1 print(n)"), 0u);
    // The first evaluation used up the loaded chunk. Nothing is left to call, hence the message
    // about a nil value rather than a second '1'.
    EXPECT_EQ(ScriptEngineEvaluate(lua), 37u);
    // The same source again comes from the chunk cache and runs anew.
    ASSERT_EQ(lua.Run("n = (n or 0) + 1 print(n)"), 0u);
    // The final '2' shows that running the cached chunk again keeps the engine's globals: n was 1
    // and is counted up, not started over.
    EXPECT_EQ(lua.Texts(), Lines({"LUA|4|Lua: '1'", "SCR|2|Error executing Lua script: 'attempt to call a nil value'",
                                  "LUA|4|Lua: '2'"}));
    // ProcessLine is a load for Lua.
    EXPECT_EQ(ScriptEngineProcessLine(lua, Text("x = = 1")), 37u);
    // A null line is refused as an invalid parameter and is not treated as an empty script.
    EXPECT_EQ(ScriptEngineProcessLine(lua, nullptr), 8u);
}

TEST(ScriptEngine, LuaReturnedValuesAreReusedAndReset)
{
    TestEngine lua(SCRIPT_LANGUAGE_LUA);
    const GROWARRAY *pValues = nullptr;
    ASSERT_EQ(lua.Run("return 'abc', 2, true"), 0u);
    ASSERT_EQ(ScriptEngineQueryReturnedValues(lua, &pValues), 0u);
    ASSERT_NE(pValues, nullptr);
    ASSERT_EQ(pValues->cUsedEntries, 3);
    // The array stores handles, so each entry is a pointer to an HVALUE. The test does not destroy
    // them, as the engine reuses its values for the next run.
    HVALUE hFirst = *static_cast<HVALUE *>(GrowArrayEntry(pValues, 0));
    HSTRING hString = nullptr;
    ASSERT_EQ(ValueQueryString(hFirst, &hString), 0u);
    EXPECT_STREQ(StringGetUtf8String(hString), "abc");

    // An unhandled type gives a Value of type none, never the earlier string.
    ASSERT_EQ(lua.Run("return print"), 0u);
    ASSERT_EQ(ScriptEngineQueryReturnedValues(lua, &pValues), 0u);
    ASSERT_NE(pValues, nullptr);
    ASSERT_EQ(pValues->cUsedEntries, 1);
    // The type starts as string, the kind the first run left in this slot, so a query that wrote
    // nothing would fail the check.
    VALUE_TYPE type = VALUE_TYPE_STRING;
    ValueQueryType(*static_cast<HVALUE *>(GrowArrayEntry(pValues, 0)), &type);
    EXPECT_EQ(type, VALUE_TYPE_NONE);
    EXPECT_TRUE(lua.log.Has("Unhandled script return value of type 'function'"));

    // A slot that has just been of type none must take a number again.
    ASSERT_EQ(lua.Run("return 12"), 0u);
    ASSERT_EQ(ScriptEngineQueryReturnedValues(lua, &pValues), 0u);
    double d = 0;
    ValueQueryNumberFloat(*static_cast<HVALUE *>(GrowArrayEntry(pValues, 0)), &d);
    EXPECT_EQ(d, 12.0);

    // A chunk that returns nothing gives a null array, not one with zero entries. pValues still
    // holds the earlier pointer at this point, so the query has to overwrite it.
    ASSERT_EQ(lua.Run("local x = 1"), 0u);
    ASSERT_EQ(ScriptEngineQueryReturnedValues(lua, &pValues), 0u);
    EXPECT_EQ(pValues, nullptr);

    // Python hands out none.
    TestEngine python(SCRIPT_LANGUAGE_PYTHON);
    ASSERT_EQ(python.Run("12"), 0u);
    pValues = reinterpret_cast<const GROWARRAY *>(1);
    EXPECT_EQ(ScriptEngineQueryReturnedValues(python, &pValues), 0u);
    EXPECT_EQ(pValues, nullptr);
}

TEST(ScriptEngine, PythonCallTakesAtMostEightArguments)
{
    TestEngine python(SCRIPT_LANGUAGE_PYTHON);
    ASSERT_EQ(python.Run("def f(*a): print(len(a), *a)"), 0u);
    EXPECT_TRUE(Exists(python, "f"));
    EXPECT_FALSE(Exists(python, "g"));
    Text s("s");
    Args eight;
    // Eight arguments are exactly the limit. The unsigned value with all bits set prints as
    // 18446744073709551615, so Python gets it as an exact integer, where a signed conversion would
    // give -1.
    eight.Double(0.25).Int(-1).Unsigned(~0ULL).Str(s).Bool(false).Str(nullptr).Int(7).Bool(true);
    EXPECT_EQ(Call(python, "f", &eight), 0u);
    Args nine;
    nine.Int(1).Int(2).Int(3).Int(4).Int(5).Int(6).Int(7).Int(8).Int(9);
    // The ninth argument makes the whole call fail before f runs; nothing is cut off to fit. That
    // is why the expected output holds only the calls with 8 and 0 arguments.
    EXPECT_EQ(Call(python, "f", &nine), 2u);
    EXPECT_EQ(Call(python, "f"), 0u);
    EXPECT_EQ(python.Texts(),
              Lines({"PYT|4|Python: '8 0.25 -1 18446744073709551615 s False None 7 True'", "PYT|4|Python: '0'"}));
    // This complaint goes to the trace, not to the engine's log, so it is missing from the texts
    // compared above.
    EXPECT_TRUE(vxtest::TraceLines::Contains("Too many arguments for Python method call: '9'"));
}

TEST(ScriptEngine, PythonCallErrors)
{
    TestEngine python(SCRIPT_LANGUAGE_PYTHON);
    ASSERT_EQ(python.Run("def bad(): return 1/0\ndef leave(): raise SystemExit(2)"), 0u);
    EXPECT_EQ(Call(python, "bad"), 45u);
    // Python normally ends the process on an unhandled SystemExit. Here it has to be reported like
    // any other exception, with the usual traceback and code.
    EXPECT_EQ(Call(python, "leave"), 45u);
    EXPECT_EQ(Call(python, "nosuch"), 45u);
    Args noClass;
    noClass.Object(nullptr, &noClass);
    // The refusal comes before the call, so bad leaves only one traceback in the log. The code is
    // 34 here, while Lua answers the same mistake with 8.
    EXPECT_EQ(Call(python, "bad", &noClass), 34u);
    // The first two failures show a traceback with the line inside the script. A missing method
    // fails at the attribute lookup, outside any script frame, so it yields a single line.
    EXPECT_EQ(python.Texts(),
              Lines({"PYT|2|Python: 'Traceback (most recent call last):'",
                     "PYT|2|Python: '  File \"script\", line 1, in bad'", "PYT|2|Python: 'ZeroDivisionError: division by zero'",
                     "PYT|2|Python: 'Traceback (most recent call last):'",
                     "PYT|2|Python: '  File \"script\", line 2, in leave'", "PYT|2|Python: 'SystemExit: 2'",
                     "PYT|2|Python: 'AttributeError: module '__main__' has no attribute 'nosuch''"}));
    EXPECT_TRUE(vxtest::TraceLines::Contains("Error calling python method 'bad'"));
    EXPECT_TRUE(vxtest::TraceLines::Contains("No script class specified for parameter '0'"));
    EXPECT_EQ(python.Run("print('alive')"), 0u);
}

TEST(ScriptEngine, PythonLoadChecksAndEvaluateRepeats)
{
    TestEngine python(SCRIPT_LANGUAGE_PYTHON);
    // Loading broken Python still returns success; the syntax error shows only in the log. Lua
    // differs in this and fails the load itself.
    EXPECT_EQ(python.Load("def f(:"), 0u);
    EXPECT_EQ(python.Texts(), Lines({"SCR|2|Error parsing Python script"}));
    // The checks at the end index into the log from 0, so the parse error has to be removed first.
    python.log.messages.clear();
    ASSERT_EQ(python.Load("n = globals().get('n', 0) + 1\nprint(n)"), 0u);
    EXPECT_EQ(ScriptEngineEvaluate(python), 0u);
    // Python keeps its source after a run, so a second evaluate runs it again and n goes from 1 to
    // 2. In Lua the same step is an error.
    EXPECT_EQ(ScriptEngineEvaluate(python), 0u);
    // ProcessLine only replaces what runs next.
    EXPECT_EQ(ScriptEngineProcessLine(python, Text("print('line', n)")), 0u);
    EXPECT_EQ(ScriptEngineEvaluate(python), 0u);
    // The line is taken without a syntax check; the mistake comes out only when it is evaluated,
    // with 38.
    EXPECT_EQ(ScriptEngineProcessLine(python, Text("def g(:")), 0u);
    EXPECT_EQ(ScriptEngineEvaluate(python), 38u);
    EXPECT_EQ(python.Texts()[0], "PYT|4|Python: '1'");
    EXPECT_EQ(python.Texts()[1], "PYT|4|Python: '2'");
    EXPECT_EQ(python.Texts()[2], "PYT|4|Python: 'line 2'");
    // Checking the last line leaves open how many lines the interpreter itself writes about the
    // syntax error before it.
    EXPECT_EQ(python.Texts().back(), "SCR|2|Error executing Python script: 'PyRun_SimpleStringFlags'");
}

TEST(ScriptEngine, PythonEnginesKeepTheirGlobalsApart)
{
    TestEngine a(SCRIPT_LANGUAGE_PYTHON);
    ASSERT_EQ(a.Run("y = 'a'"), 0u);
    {
        // The second engine is made while the first is alive and destroyed before the first runs
        // again, so the test covers leaks between them in both directions as well as damage from
        // the teardown.
        TestEngine b(SCRIPT_LANGUAGE_PYTHON);
        // The marker on sys tests more than the script's own globals: an imported module must not
        // be shared between engines either.
        ASSERT_EQ(b.Run("x = 1\nimport sys\nsys.marker = 'b'\nprint('y' in globals())"), 0u);
        EXPECT_EQ(b.Texts(), Lines({"PYT|4|Python: 'False'"}));
    }
    ASSERT_EQ(a.Run("import sys\nprint('x' in globals(), y, hasattr(sys, 'marker'))"), 0u);
    EXPECT_EQ(a.Texts(), Lines({"PYT|4|Python: 'False a False'"}));
}

RC CollectOutput(HSCRIPTENGINE, void *pUserData, const char *pszText)
{
    // The cast relies on the registration having passed a Lines object. The text is copied into a
    // string, so it need not outlive the callback.
    static_cast<Lines *>(pUserData)->push_back(pszText);
    return 0;
}

TEST(ScriptEngine, OutputCallbackTakesThePlaceOfTheLog)
{
    for (SCRIPT_LANGUAGE language : kLanguages) {
        TestEngine engine(language);
        Lines received;
        // Registered under 1, the callback gets nothing from print, and 'one' still goes to the
        // log. Only the registration under 0 below diverts it.
        EXPECT_EQ(ScriptEngineSetOutputCallback(engine, 1, CollectOutput, &received), 0u);
        EXPECT_EQ(engine.Run("print('one')"), 0u);
        EXPECT_EQ(ScriptEngineSetOutputCallback(engine, 0, CollectOutput, &received), 0u);
        EXPECT_EQ(engine.Run("print('two')"), 0u);
        // A null callback brings the log back. It also has to happen before the scope ends, since
        // received is destroyed before the engine that would write to it.
        EXPECT_EQ(ScriptEngineSetOutputCallback(engine, 0, nullptr, nullptr), 0u);
        EXPECT_EQ(engine.Run("print('three')"), 0u);
        const char *pszLog = language == SCRIPT_LANGUAGE_LUA ? "LUA|4|Lua: '" : "PYT|4|Python: '";
        EXPECT_EQ(engine.Texts(), Lines({pszLog + std::string("one'"), pszLog + std::string("three'")}));
        // Python's text arrives with its line break and Lua's without, so a receiver has to cope
        // with both.
        EXPECT_EQ(received, Lines({language == SCRIPT_LANGUAGE_LUA ? "two" : "two\n"}));
    }
}

TEST(ScriptEngine, WithoutLogSrcOutputGoesToStandardOutput)
{
    for (SCRIPT_LANGUAGE language : kLanguages) {
        // Capturing starts before the engine is made and is read after the engine is gone, so
        // output written at any point of its life is included.
        testing::internal::CaptureStdout();
        {
            TestEngine engine(language, false);
            ASSERT_EQ(engine.createCode(), 0u);
            EXPECT_EQ(engine.Run("print('to stdout')"), 0u);
            // Only failure is asked for, because the languages report a bad script with different
            // codes.
            EXPECT_NE(engine.Run("this is not a script"), 0u);
        }
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("to stdout\n"), std::string::npos) << out;
    }
}

TEST(ScriptEngine, DestroyReleasesImportantHeldBackMessages)
{
    // Under the documents' mask every message counts as important.
    vxtest::RecordingLog log(SEVERITY_MASK_ALL);
    HSCRIPTENGINE hEngine = nullptr;
    ASSERT_EQ(ScriptEngineCreate(&hEngine, SCRIPT_LANGUAGE_LUA, log.src(), nullptr), 0u);
    ASSERT_EQ(LogSrcRetainMessages(log.src(), TRUE), 0u);
    HSTRING hSource = nullptr;
    // The script writes one ordinary message and then one error, so the release at destruction has
    // something to choose between.
    StringCreateFromUtf8String(&hSource, nullptr, "print('chatter') error('bad', 0)");
    EXPECT_EQ(ScriptEngineLoad(hEngine, hSource), 0u);
    EXPECT_EQ(ScriptEngineEvaluate(hEngine), 37u);
    StringDestroy(hSource);
    // Both messages are held back up to this point, which ties the one that appears later to the
    // destroy call.
    EXPECT_TRUE(log.messages.empty());
    EXPECT_EQ(ScriptEngineDestroy(hEngine), 0u);
    // Just the error comes through; 'chatter' is dropped even though the mask lets every severity
    // pass.
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_EQ(log.messages[0].text, "Error executing Lua script: 'bad'");
    LogSrcRetainMessages(log.src(), FALSE);
}

TEST(ScriptEngine, ReferencesAndCreateWithScript)
{
    vxtest::RecordingLog log(SEVERITY_MASK_DOCUMENT);
    HSCRIPT hScript = nullptr;
    ASSERT_EQ(ScriptCreate(&hScript), 0u);
    ScriptSetLanguage(hScript, SCRIPT_LANGUAGE_PYTHON);
    ScriptSetSource(hScript, Text("print('made')"));
    HSCRIPTENGINE hEngine = nullptr, hSecond = nullptr;
    // Making an engine from a script loads the source but does not run it; 'made' is printed only
    // by the evaluate call further down.
    ASSERT_EQ(ScriptEngineCreateWithScript(&hEngine, hScript, log.src(), nullptr), 0u);
    ASSERT_EQ(ScriptEngineCreateReference(&hSecond, hEngine), 0u);
    EXPECT_EQ(hSecond, hEngine);
    // Both handles are the same pointer, so this destroy gives up one holder and the engine has to
    // stay fully usable through hSecond.
    EXPECT_EQ(ScriptEngineDestroy(hEngine), 0u);
    EXPECT_EQ(ScriptEngineEvaluate(hSecond), 0u);
    SCRIPT_LANGUAGE language = SCRIPT_LANGUAGE_UNKNOWN;
    EXPECT_EQ(ScriptEngineQueryLanguage(hSecond, &language), 0u);
    EXPECT_EQ(language, SCRIPT_LANGUAGE_PYTHON);
    EXPECT_EQ(ScriptEngineDestroy(hSecond), 0u);
    EXPECT_TRUE(log.Has("Python: 'made'"));

    ScriptSetLanguage(hScript, SCRIPT_LANGUAGE_LUA);
    ScriptSetSource(hScript, Text("x = = 1"));
    hEngine = reinterpret_cast<HSCRIPTENGINE>(1);
    // Lua reports the syntax error at load, so the creation as a whole fails with the load's code
    // and must null the bogus handle set above.
    EXPECT_EQ(ScriptEngineCreateWithScript(&hEngine, hScript, log.src(), nullptr), 37u);
    EXPECT_EQ(hEngine, nullptr);
    ScriptDestroy(hScript);
}

// Every allocation of a Lua engine's making can fail: the engine is then not
// made, and nothing is left behind (the sanitizer run checks the leaks).
TEST(ScriptEngine, LuaEngineSurvivesFailingAllocations)
{
    vxtest::RecordingLog log(SEVERITY_MASK_DOCUMENT);
    bool bMade = false;
    // Each round lets one more allocation succeed than the round before, so the failure moves step
    // by step through the creation until nothing fails. The bound of 200 ends the loop if creation
    // never succeeds.
    for (long long n = 0; n < 200 && !bMade; n++) {
        HSCRIPTENGINE hEngine = nullptr;
        MemorySetFailAfter(n);
        RC rc = ScriptEngineCreate(&hEngine, SCRIPT_LANGUAGE_LUA, log.src(), nullptr);
        // The failure is switched off at once so that it strikes only the creation, not the
        // destroy or the next round's preparation.
        MemorySetFailAfter(-1);
        if (rc == 0) {
            bMade = true;
            EXPECT_EQ(ScriptEngineDestroy(hEngine), 0u);
        } else {
            EXPECT_EQ(rc, 1u);
            EXPECT_EQ(hEngine, nullptr);
        }
    }
    // Without this check the loop could run out after 200 failures and the test would still pass.
    EXPECT_TRUE(bMade);
}

} // namespace
