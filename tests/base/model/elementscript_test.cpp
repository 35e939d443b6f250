// Script elements: the script, its language and source and their
// inheritance, copies, comparing, and the read on the run's engines.
#include "element_testutil.h"

#include "elementscript.h"
#include "fakescriptservices.h"
#include "grammarscript.h"
#include "scriptservices.h"
#include "structure.h"

using namespace gtest_elements;
using gtest_grammar::Event;
using gtest_grammar::GrammarFixture;
using gtest_grammar::Recorder;
using gtest_grammar::TraceCapture;
using vxtest::FakeReturnedValue;
using vxtest::ScriptOp;

namespace {

using ScriptElementTest = GrammarFixture;

// The null name, SCRIPT_LANGUAGE_UNKNOWN and a null source each mean that the matching value is
// not set, so a test can ask for an element without a script at all. The caller owns the handle
// and gives it to an Element or to Add. The checks are EXPECT, because ASSERT cannot be used in a
// function that returns a value.
HSTRUCTUREELEMENT NewScriptElement(const char *pszName, SCRIPT_LANGUAGE language, const char *pszSource)
{
    HSTRUCTUREELEMENT h = nullptr;
    Str name(pszName != nullptr ? pszName : "");
    // Passing name.get() only for a real name keeps a missing name apart from an empty one.
    EXPECT_EQ(StructureElementCreate(&h, ELEMENT_SCRIPT, pszName != nullptr ? name.get() : nullptr, TRUE), 0u);
    if (language != SCRIPT_LANGUAGE_UNKNOWN) {
        EXPECT_EQ(StructureElementScriptSetLanguage(h, language), 0u);
    }
    if (pszSource != nullptr) {
        Str source(pszSource);
        EXPECT_EQ(StructureElementScriptSetSource(h, source), 0u);
    }
    return h;
}

// Turns the recorded events into signed numbers: positive for the announcement before a change,
// negative for the one after it. A single change with code 32 gives 32, -32, so one list checks
// the codes, their pairing and their order.
std::vector<int> Codes(const Recorder &rec)
{
    std::vector<int> out;
    for (const Event &e : rec.events)
        out.push_back(e.will ? e.code : -e.code);
    return out;
}

// Follows a clone from using its parent's script to having its own, and back to the parent's
// through SetScript. The later parts cover an element with no script, null elements, a copy and an
// element appended by type.
TEST_F(ScriptElementTest, SettersMakeAScriptOfTheirOwn)
{
    Element parent(NewScriptElement("p", SCRIPT_LANGUAGE_PYTHON, "parent()"));
    Element child;
    ASSERT_EQ(StructureElementCreateClone(child.Out(), parent), 0u);
    SCRIPT_LANGUAGE language = SCRIPT_LANGUAGE_UNKNOWN;
    HSTRING hSource = nullptr;
    StructureElementScriptQueryLanguage(child, &language);
    StructureElementScriptQuerySource(child, &hSource);
    EXPECT_EQ(language, SCRIPT_LANGUAGE_PYTHON);
    EXPECT_EQ(Text(hSource), "parent()");
    // The clone was given no script, so this 0 comes from comparing what the elements answer, with
    // the parent's values included.
    EXPECT_EQ(CompareStructureElements(child, parent), 0);

    Recorder rec;
    Recorder::Current() = &rec;
    // The recorder is attached after cloning, so the codes checked below come from the setters
    // alone. It is a local object, so the wrapper and Recorder::Current() must both be cleared
    // before the test ends.
    ASSERT_EQ(StructureElementSetWrapper(child, &rec, nullptr, Recorder::ElementChange), 0u);
    Str source("child()");
    ASSERT_EQ(StructureElementScriptSetSource(child, source), 0u);
    // Its own script: the new source, language Lua; the parent keeps its.
    StructureElementScriptQueryLanguage(child, &language);
    StructureElementScriptQuerySource(child, &hSource);
    EXPECT_EQ(language, SCRIPT_LANGUAGE_LUA);
    EXPECT_EQ(Text(hSource), "child()");
    StructureElementScriptQuerySource(parent, &hSource);
    EXPECT_EQ(Text(hSource), "parent()");
    EXPECT_NE(CompareStructureElements(child, parent), 0);
    // The child has its own script by now, so this changes the language of that script and leaves
    // the source "child()" in place.
    ASSERT_EQ(StructureElementScriptSetLanguage(child, SCRIPT_LANGUAGE_PYTHON), 0u);
    HSCRIPT hScript = nullptr;
    StructureElementScriptQueryScript(parent, &hScript);
    ASSERT_EQ(StructureElementScriptSetScript(child, hScript), 0u);
    ASSERT_EQ(StructureElementScriptSetScript(child, hScript), 0u); // the same: nothing
    // Three pairs for four calls: 32 for the source, 34 for the language and 33 for the script.
    // The second SetScript with the same handle adds nothing.
    EXPECT_EQ(Codes(rec), (std::vector<int>{32, -32, 34, -34, 33, -33}));
    EXPECT_EQ(CompareStructureElements(child, parent), 0);
    StructureElementSetWrapper(child, nullptr, nullptr, nullptr);
    Recorder::Current() = nullptr;

    // Nothing anywhere: 0 and none.
    Element bare(ELEMENT_SCRIPT, "b");
    // The variables still hold Lua, a source and a script from the queries above. The expected
    // zero and null values therefore prove that the queries write their results even when there is
    // nothing to find.
    StructureElementScriptQueryLanguage(bare, &language);
    StructureElementScriptQuerySource(bare, &hSource);
    StructureElementScriptQueryScript(bare, &hScript);
    EXPECT_EQ(language, SCRIPT_LANGUAGE_UNKNOWN);
    EXPECT_EQ(hSource, nullptr);
    EXPECT_EQ(hScript, nullptr);
    EXPECT_EQ(StructureElementScriptSetSource(nullptr, source), 8u);
    EXPECT_EQ(StructureElementScriptSetLanguage(nullptr, SCRIPT_LANGUAGE_LUA), 8u);

    // A copy has a script of its own with the same texts.
    Element copy;
    ASSERT_EQ(StructureElementCreateCopy(copy.Out(), parent), 0u);
    HSCRIPT hCopied = nullptr;
    StructureElementScriptQueryScript(copy, &hCopied);
    StructureElementScriptQueryScript(parent, &hScript);
    // Different handles that compare as 0 show that the copy duplicates the script, where a clone
    // would answer with its parent's.
    EXPECT_NE(hCopied, hScript);
    EXPECT_EQ(ScriptCompare(hCopied, hScript), 0);

    // The editor's new script elements are Lua.
    HSTRUCTURE s = AddTopLevel("S");
    ASSERT_EQ(StructureAppendElementOfType(s, ELEMENT_SCRIPT, "script", nullptr), 0u);
    HSTRUCTUREELEMENT hNew = nullptr;
    StructureQueryElementByIndex(s, 0, &hNew);
    StructureElementScriptQueryLanguage(hNew, &language);
    EXPECT_EQ(language, SCRIPT_LANGUAGE_LUA);
}

// Gives each read test a run with two real engine handles, one per language, so that a recorded
// call shows which engine the read chose. The script services are faked: what a script returns is
// set by the test and does not come from its source text.
class ScriptReadTest : public GrammarFixture {
protected:
    void SetUp() override
    {
        GrammarFixture::SetUp();
        ASSERT_EQ(ScriptEngineCreate(&lua, SCRIPT_LANGUAGE_LUA, nullptr, nullptr), 0u);
        ASSERT_EQ(ScriptEngineCreate(&python, SCRIPT_LANGUAGE_PYTHON, nullptr, nullptr), 0u);
        run.hLua = lua;
        run.hPython = python;
        structure = AddTopLevel("S");
        // Calls recorded during setup are dropped, because the tests compare the call list as a
        // whole or expect it to be empty. This has to stay the last step.
        scripts.ClearCalls();
    }
    void TearDown() override
    {
        // The engines are released through the fixture's own handles and not through the run's,
        // since a test may set run.hLua to null. They go before the base fixture is torn down, the
        // reverse of the setup.
        ScriptEngineDestroy(lua);
        ScriptEngineDestroy(python);
        GrammarFixture::TearDown();
    }
    // An element of the structure.
    HSTRUCTUREELEMENT Add(HSTRUCTUREELEMENT h)
    {
        // The structure keeps the element after the append, so the caller's reference is given up
        // here. The returned handle is borrowed: it serves as long as the structure holds the
        // element, and the tests must not destroy it.
        EXPECT_EQ(StructureAppendElement(structure, h, nullptr), 0u);
        StructureElementDestroy(h);
        return h;
    }
    // As a member it exists before SetUp creates the engines and until after TearDown has
    // destroyed them.
    vxtest::FakeScriptServices scripts;
    // 32 zero bytes are 256 bits, enough for the furthest read here, 100 bits from bit 20. Their
    // values do not matter to the results.
    vxtest::FakeMappingRuntime run{std::vector<BYTE>(32, 0)};
    HSCRIPTENGINE lua = nullptr;
    HSCRIPTENGINE python = nullptr;
    HSTRUCTURE structure = nullptr;
};

// The faked return value 4 counts bytes, so the read reports 4 * 8 = 32 bits. It makes no value of
// its own, and the source "return 4" is only checked as the text handed to the engine.
TEST_F(ScriptReadTest, ALuaScriptReturningItsLength)
{
    HSTRUCTUREELEMENT e = Add(NewScriptElement("e", SCRIPT_LANGUAGE_LUA, "return 4"));
    scripts.SetReturnedValues({FakeReturnedValue::MakeFloat(4)});
    Read r(run, e, 20, 100);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(r.bits, 32);
    EXPECT_FALSE(r.stop);
    EXPECT_EQ(r.value.get(), nullptr);
    EXPECT_TRUE(run.messages.empty());
    // Where the script stands, for the scripting API and as globals.
    EXPECT_EQ(run.hCurrentStructure, structure);
    EXPECT_EQ(run.hCurrentElement, e);
    // The run keeps its offset in bits, while the script's global of the same name is in bytes, as
    // the list below shows.
    EXPECT_EQ(run.currentOffset, 20);
    std::vector<std::string> sets;
    for (const vxtest::ScriptCall &c : scripts.Calls()) {
        EXPECT_EQ(c.hEngine, lua);
        if (c.op == ScriptOp::EngineSetWrappedObjectVarSimple)
            sets.push_back(c.name + ":" + c.className);
        else if (c.op == ScriptOp::EngineSetInt64Simple)
            sets.push_back(c.name + "=" + std::to_string(c.value));
        else if (c.op == ScriptOp::EngineLoad)
            sets.push_back("load " + c.source);
        else
            sets.push_back(vxtest::ScriptOpName(c.op));
    }
    // Offsets and sizes in bytes are rounded down: bit 20 lies in byte 2, and 100 bits hold 12
    // whole bytes. The variants ending in Bits carry the exact numbers. The list also fixes the
    // order: the globals are set before the script is loaded and evaluated, and the returned
    // values are queried last.
    EXPECT_EQ(sets, (std::vector<std::string>{"currentStructure:Structure", "currentElement:StructureElement",
                                              "currentOffset=2", "currentOffsetBits=20", "remainingSize=12",
                                              "remainingSizeBits=100", "load return 4", "ScriptEngineEvaluate",
                                              "ScriptEngineQueryReturnedValues"}));
    // The strings above hold just names and class names, so the objects behind them are compared
    // separately.
    auto wrapped = scripts.CallsOf(ScriptOp::EngineSetWrappedObjectVarSimple);
    ASSERT_EQ(wrapped.size(), 2u);
    EXPECT_EQ(wrapped[0].pObject, structure);
    EXPECT_EQ(wrapped[1].pObject, e);
}

// A returned number is a length in bytes, a returned true stops the mapping, and with anything
// else the length is what the script's mapping calls took from the remaining size. A number
// outside the available range is reported and replaced by the whole 64 bits: 100 gives 800 bits,
// -1 gives -8 bits, and both end at 64.
TEST_F(ScriptReadTest, ReturnedValuesAndMappingCalls)
{
    HSTRUCTUREELEMENT e = Add(NewScriptElement("e", SCRIPT_LANGUAGE_LUA, "script"));
    struct Case {
        const char *pszWhat;
        std::vector<FakeReturnedValue> returned;
        // In bits, so 48 means 6 bytes.
        FILEPOS consumedByMapping;
        INT64 bits;
        bool bStop;
        const char *pszMessage;
    };
    const Case cases[] = {
        {"true", {FakeReturnedValue::MakeBoolean(true)}, 0, 0, true, nullptr},
        {"false after mapping 6 bytes", {FakeReturnedValue::MakeBoolean(false)}, 48, 48, false, nullptr},
        {"nothing, mapping 6 bytes", {}, 48, 48, false, nullptr},
        {"a text is ignored", {FakeReturnedValue::MakeText("7")}, 8, 8, false, nullptr},
        {"100 of 8 bytes", {FakeReturnedValue::MakeFloat(100)}, 0, 64, false,
         "Scripting element returned length '800' bits but only 64 bits available"},
        {"negative", {FakeReturnedValue::MakeFloat(-1)}, 0, 64, false,
         "Scripting element returned length '-8' bits but only 64 bits available"},
        {"only the first counts", {FakeReturnedValue::MakeFloat(2), FakeReturnedValue::MakeBoolean(true)}, 0, 16,
         false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pszWhat);
        run.ClearMessages();
        scripts.SetReturnedValues(c.returned);
        FILEPOS consumed = c.consumedByMapping;
        // The hook shrinks the remaining size while the script is being evaluated, as mapping
        // calls would. For 48 of 64 bits it leaves 16, and the read has to find the 48 from the
        // difference.
        scripts.OnCall(ScriptOp::EngineEvaluate, [&](const vxtest::ScriptCall &) {
            run.remainingSize -= consumed; // what the script's mapping calls took
            return RC(0);
        });
        Read r(run, e, 0, 64);
        EXPECT_EQ(r.rc, 0u);
        EXPECT_EQ(r.bits, c.bits);
        EXPECT_EQ(r.stop != FALSE, c.bStop);
        if (c.pszMessage == nullptr) {
            EXPECT_TRUE(run.messages.empty());
        } else {
            ASSERT_EQ(run.messages.size(), 1u);
            EXPECT_EQ(run.messages[0].text, c.pszMessage);
            EXPECT_EQ(run.messages[0].module, "SCR");
            EXPECT_EQ(run.messages[0].number, 2000);
            EXPECT_EQ(run.messages[0].severity, SEVERITY_ERROR);
            EXPECT_FALSE(run.messages[0].bHighlight);
        }
    }
    // The last hook refers to a variable of the finished loop, so it is taken out before anything
    // can evaluate a script again.
    scripts.OnCall(ScriptOp::EngineEvaluate, {});
}

// Exactly one load, on the Python handle, also rules out that the Lua engine was given the source
// first.
TEST_F(ScriptReadTest, PythonRunsOnThePythonEngine)
{
    HSTRUCTUREELEMENT e = Add(NewScriptElement("e", SCRIPT_LANGUAGE_PYTHON, "pass"));
    Read r(run, e, 0, 64);
    EXPECT_EQ(r.rc, 0u);
    auto loads = scripts.CallsOf(ScriptOp::EngineLoad);
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].hEngine, python);
}

// The cases show the order of the checks: language, then source, then engine. A missing language
// or source is reported with rc 0 and stops the mapping, while a missing engine gives an error
// code.
TEST_F(ScriptReadTest, MissingScriptsLanguagesAndEngines)
{
    // No script at all.
    HSTRUCTUREELEMENT none = Add(NewScriptElement("none", SCRIPT_LANGUAGE_UNKNOWN, nullptr));
    {
        Read r(run, none, 8, 64);
        EXPECT_EQ(r.rc, 0u);
        EXPECT_EQ(r.bits, 0);
        EXPECT_TRUE(r.stop);
        ASSERT_EQ(run.messages.size(), 1u);
        EXPECT_EQ(run.messages[0].text, "Scripting language of element 'none' not set");
        EXPECT_TRUE(run.messages[0].bHighlight);
        // The position is the start of the read, bit 8, given in bits.
        EXPECT_EQ(run.messages[0].pos.filePos, 8);
        EXPECT_EQ(run.messages[0].pos.unit, LENGTH_UNIT_BITS);
        // The read ends before it touches an engine, so not even the globals are set.
        EXPECT_TRUE(scripts.Calls().empty());
    }
    // A Lua script without source.
    run.ClearMessages();
    HSTRUCTUREELEMENT empty = Add(NewScriptElement("empty", SCRIPT_LANGUAGE_LUA, nullptr));
    {
        Read r(run, empty, 0, 64);
        EXPECT_EQ(r.rc, 0u);
        EXPECT_TRUE(r.stop);
        EXPECT_EQ(run.Texts(), (std::vector<std::string>{"Script of element 'empty' not set"}));
    }
    // An element without a name.
    run.ClearMessages();
    // This element belongs to no structure, and the message still needs some name to print.
    Element unnamed(NewScriptElement(nullptr, SCRIPT_LANGUAGE_UNKNOWN, nullptr));
    {
        Read r(run, unnamed, 0, 64);
        EXPECT_EQ(run.Texts(), (std::vector<std::string>{"Scripting language of element 'unnamed' not set"}));
    }
    // Ruby: without source only a message; with source no engine takes it.
    run.ClearMessages();
    HSTRUCTUREELEMENT ruby = Add(NewScriptElement("ruby", SCRIPT_LANGUAGE_RUBY, nullptr));
    {
        Read r(run, ruby, 0, 64);
        EXPECT_EQ(r.rc, 0u);
        EXPECT_TRUE(r.stop);
    }
    Str source("puts 1");
    // Setting a source keeps the Ruby language, because the element already has its own script. A
    // clone without one became Lua in the setter test.
    ASSERT_EQ(StructureElementScriptSetSource(ruby, source), 0u);
    {
        Read r(run, ruby, 0, 64);
        EXPECT_EQ(r.rc, 8u);
        EXPECT_EQ(r.bits, 0);
        EXPECT_FALSE(r.stop);
    }
    // The run has no Lua engine.
    run.hLua = nullptr;
    // Traces of the earlier reads are dropped, so the text found below must come from this one.
    TraceCapture::Clear();
    // The local name hides the fixture's engine handle, which TearDown still destroys.
    HSTRUCTUREELEMENT lua = Add(NewScriptElement("lua", SCRIPT_LANGUAGE_LUA, "return 1"));
    {
        Read r(run, lua, 0, 64);
        EXPECT_EQ(r.rc, 36u);
        EXPECT_TRUE(TraceCapture::Contains("Lua Script engine not initialized"));
    }
}

// A failure must come back unchanged from whichever step it happens in, with no bits consumed and
// no stop. The number 37 matters only in that it is returned as queued.
TEST_F(ScriptReadTest, EngineFailuresAreReturned)
{
    HSTRUCTUREELEMENT e = Add(NewScriptElement("e", SCRIPT_LANGUAGE_LUA, "error()"));
    for (ScriptOp op : {ScriptOp::EngineLoad, ScriptOp::EngineEvaluate, ScriptOp::EngineSetInt64Simple}) {
        scripts.QueueResult(op, 37);
        Read r(run, e, 0, 64);
        EXPECT_EQ(r.rc, 37u) << vxtest::ScriptOpName(op);
        EXPECT_EQ(r.bits, 0);
        EXPECT_FALSE(r.stop);
    }
    // Here the runtime's own query fails and not an engine call, and the result is a different
    // code from the queued one.
    run.failingSlots.insert("QueryCurrentRemainingSize");
    Read r(run, e, 0, 64);
    EXPECT_EQ(r.rc, 16u);
}

} // namespace
