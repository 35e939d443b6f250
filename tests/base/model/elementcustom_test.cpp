// Custom elements: the script reference and its inheritance, copies,
// comparing, re-typing, and the read through the script runner.
#include "element_testutil.h"

#include "elementcustom.h"
#include "elementnumber.h"
#include "fakescriptservices.h"
#include "grammarscript.h"

using namespace gtest_elements;
using gtest_grammar::Event;
using gtest_grammar::FakeExpressions;
using gtest_grammar::GrammarFixture;
using gtest_grammar::Recorder;
using vxtest::ScriptOp;

namespace {

using CustomTest = GrammarFixture;

// The caller owns the returned reference and ends it with ScriptDestroy. Elements that were given
// the script keep references of their own.
HSCRIPT NewDataTypeScript(const char *pszSource = "function parseByteRange() end")
{
    HSCRIPT h = nullptr;
    EXPECT_EQ(ScriptCreate(&h), 0u);
    EXPECT_EQ(ScriptSetType(h, SCRIPT_TYPE_DATA_TYPE), 0u);
    Str source(pszSource);
    EXPECT_EQ(ScriptSetSource(h, source), 0u);
    return h;
}

// The script may be null, which gives an element without one. The name "c" is the one the expected
// messages below quote.
HSTRUCTUREELEMENT NewCustom(HSCRIPT hScript, INT64 length, LENGTH_UNIT unit = LENGTH_UNIT_BYTES)
{
    HSTRUCTUREELEMENT h = nullptr;
    Str name("c");
    EXPECT_EQ(StructureElementCreateCustom(&h, name, hScript), 0u);
    // A length of 0 is not set at all, so the element stays as created and its read takes the
    // rest.
    if (length != 0) {
        EXPECT_EQ(StructureElementSetLength(h, length, nullptr, unit), 0u);
    }
    return h;
}

TEST_F(CustomTest, ScriptIsReferencedAndInherited)
{
    HSCRIPT hScript = NewDataTypeScript();
    // Starts without a script, so that the first call below is a real change and the second is
    // not.
    Element e(NewCustom(nullptr, 4));
    Recorder rec;
    Recorder::Current() = &rec;
    ASSERT_EQ(StructureElementSetWrapper(e, &rec, nullptr, Recorder::ElementChange), 0u);
    ASSERT_EQ(StructureElementCustomSetScript(e, hScript), 0u);
    ASSERT_EQ(StructureElementCustomSetScript(e, hScript), 0u); // same: nothing
    // Both events belong to the first call. Setting the script that is already there reports no
    // change.
    EXPECT_EQ(rec.events.size(), 2u);
    // The element outlives the recorder, which is destroyed first, so the link is cut before
    // either goes.
    StructureElementSetWrapper(e, nullptr, nullptr, nullptr);
    Recorder::Current() = nullptr;
    HSCRIPT hQueried = nullptr;
    ASSERT_EQ(StructureElementCustomQueryScript(e, &hQueried), 0u);
    EXPECT_EQ(hQueried, hScript); // a reference, not a copy
    Element child;
    ASSERT_EQ(StructureElementCreateClone(child.Out(), e), 0u);
    StructureElementCustomQueryScript(child, &hQueried);
    EXPECT_EQ(hQueried, hScript);
    EXPECT_EQ(CompareStructureElements(child, e), 0);
    // A query on a null element still writes its result: the variable held the script until here
    // and comes back null.
    StructureElementCustomQueryScript(nullptr, &hQueried);
    EXPECT_EQ(hQueried, nullptr);
    EXPECT_EQ(StructureElementCustomSetScript(nullptr, hScript), 8u);
    ScriptDestroy(hScript); // the element keeps its own reference
    // Asking the script for its type after the local reference is gone shows that the handle is
    // still alive.
    StructureElementCustomQueryScript(e, &hQueried);
    SCRIPT_TYPE type = SCRIPT_TYPE_NONE;
    EXPECT_EQ(ScriptQueryType(hQueried, &type), 0u);
    EXPECT_EQ(type, SCRIPT_TYPE_DATA_TYPE);
}

TEST_F(CustomTest, CopyHasAScriptAndALengthOfItsOwn)
{
    HSCRIPT hScript = NewDataTypeScript();
    // An ID other than 0, so that the 0 found in the copy's script below shows that the ID was not
    // copied.
    ASSERT_EQ(ScriptSetUniqueID(hScript, 7), 0u);
    Element e(NewCustom(hScript, 6));
    // From here on the element's reference is what keeps the script alive while it is copied.
    ScriptDestroy(hScript);
    Element copy;
    ASSERT_EQ(StructureElementCreateCopy(copy.Out(), e), 0u);
    HSCRIPT hCopied = nullptr;
    HSCRIPT hOriginal = nullptr;
    StructureElementCustomQueryScript(copy, &hCopied);
    StructureElementCustomQueryScript(e, &hOriginal);
    ASSERT_NE(hCopied, nullptr);
    EXPECT_NE(hCopied, hOriginal);
    UNIQUE_ID id = -1;
    ScriptQueryUniqueID(hCopied, &id);
    EXPECT_EQ(id, 0);
    INT64 length = 0;
    StructureElementQueryLength(copy, &length, nullptr, nullptr);
    EXPECT_EQ(length, 6);
    // Equal although the script handles differ and one ID is 7 and the other 0: the comparison
    // goes by the content of the scripts, not by identity.
    EXPECT_EQ(CompareStructureElements(copy, e), 0);
}

TEST_F(CustomTest, CompareSeesOwnScriptAndLength)
{
    // The two scripts are made alike except for their source text, so that text is what tells them
    // apart.
    HSCRIPT hScript = NewDataTypeScript("a");
    HSCRIPT hOther = NewDataTypeScript("b");
    Element parent(NewCustom(hScript, 4));
    struct Case {
        const char *pszWhat;
        std::function<void(HSTRUCTUREELEMENT)> edit;
        bool bEqual;
    };
    // Setting the parent's own script on the clone leaves them equal, so an inherited value and
    // the same value set directly are not told apart. A length of 5 bytes against the inherited 4
    // does count.
    const Case cases[] = {
        {"nothing", [](HSTRUCTUREELEMENT) {}, true},
        {"the same script", [&](HSTRUCTUREELEMENT h) { StructureElementCustomSetScript(h, hScript); }, true},
        {"another script", [&](HSTRUCTUREELEMENT h) { StructureElementCustomSetScript(h, hOther); }, false},
        {"a length", [](HSTRUCTUREELEMENT h) { StructureElementSetLength(h, 5, nullptr, LENGTH_UNIT_BYTES); }, false},
    };
    for (const Case &c : cases) {
        Element e;
        // A fresh clone for each row, so that one edit does not carry over into the next.
        ASSERT_EQ(StructureElementCreateClone(e.Out(), parent), 0u);
        c.edit(e);
        EXPECT_EQ(CompareStructureElements(e, parent) == 0, c.bEqual) << c.pszWhat;
    }
    ScriptDestroy(hScript);
    ScriptDestroy(hOther);
}

TEST_F(CustomTest, RetypingIntoACustomElementKeepsTheLength)
{
    Element e(ELEMENT_NUMBER, "n");
    ASSERT_EQ(StructureElementNumberSetLength(e, 12, nullptr, LENGTH_UNIT_BITS), 0u);
    ASSERT_EQ(StructureElementSetType(e, ELEMENT_CUSTOM), 0u);
    INT64 length = 0;
    // Starts as bytes, so the bits found below must come from the element. The number 12 alone
    // would not show a lost unit.
    LENGTH_UNIT unit = LENGTH_UNIT_BYTES;
    StructureElementQueryLength(e, &length, nullptr, &unit);
    EXPECT_EQ(length, 12);
    EXPECT_EQ(unit, LENGTH_UNIT_BITS);
    HSCRIPT hScript = nullptr;
    StructureElementCustomQueryScript(e, &hScript);
    // Changing the type brings no script along. ReadFailures shows that reading such an element
    // fails until one is set.
    EXPECT_EQ(hScript, nullptr);
}

TEST_F(CustomTest, ReadHandsTheRangeToTheScript)
{
    vxtest::FakeScriptServices scripts;
    HSCRIPT hScript = NewDataTypeScript();
    struct Case {
        const char *pszWhat;
        INT64 length;
        LENGTH_UNIT unit;
        FILEPOS start;
        FILEPOS available;
        // The length in bits given to the script, kept apart from the size the read reports. They
        // differ when the element has no length: the script gets the 64 bits left, but the read
        // reports 0.
        UINT64 rangeLength;
        INT64 bits;
    };
    const Case cases[] = {
        {"4 bytes at bit 80", 4, LENGTH_UNIT_BYTES, 80, 64, 32, 32},
        {"10 bits", 10, LENGTH_UNIT_BITS, 0, 64, 10, 10},
        {"no length: the rest", 0, LENGTH_UNIT_BYTES, 8, 64, 64, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pszWhat);
        // The fake services are shared by the rows, and the checks below expect the calls of a
        // single read.
        scripts.ClearCalls();
        vxtest::FakeMappingRuntime run(std::vector<BYTE>(24, 0));
        Element e(NewCustom(hScript, c.length, c.unit));
        Read r(run, e, c.start, c.available);
        EXPECT_EQ(r.rc, 0u);
        EXPECT_EQ(r.bits, c.bits);
        EXPECT_FALSE(r.stop);
        // The read makes no Value itself. The script is given the results handle, checked below,
        // to work with.
        EXPECT_EQ(r.value.get(), nullptr);
        // Creating, processing and destroying must come in this order, with one runner for each
        // read.
        EXPECT_EQ(scripts.OpNames(), (std::vector<std::string>{"ScriptRunnerCreate", "ScriptRunnerProcessDataType",
                                                               "ScriptRunnerDestroy"}));
        auto creates = scripts.CallsOf(ScriptOp::RunnerCreate);
        ASSERT_EQ(creates.size(), 1u);
        EXPECT_EQ(creates[0].hScript, hScript);
        EXPECT_EQ(creates[0].hLogSrc, run.hLogSrc);
        auto calls = scripts.CallsOf(ScriptOp::RunnerProcessDataType);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].hElement, e.get());
        // The range is passed on in bits, as the start is: bit 80 stays 80 and is not turned into
        // byte 10.
        EXPECT_EQ(calls[0].bitRange.Pos, static_cast<UINT64>(c.start));
        EXPECT_EQ(calls[0].bitRange.Length, c.rangeLength);
        EXPECT_EQ(calls[0].hView, run.hView);
        EXPECT_EQ(calls[0].hResults, run.hResults);
        EXPECT_EQ(scripts.LiveRunners(), 0);
    }
    ScriptDestroy(hScript);
}

TEST_F(CustomTest, ReadThatDoesNotFitRunsNoScript)
{
    vxtest::FakeScriptServices scripts;
    HSCRIPT hScript = NewDataTypeScript();
    struct Case {
        INT64 length;
        FILEPOS available;
        INT64 bits;
    };
    // 16 bytes are 128 bits against 64 left, and 1 byte is 8 bits against none. A length of 0
    // stops too when nothing is left, since there is no rest to take, and its message reports 0 of
    // 0 bits.
    for (const Case &c : {Case{16, 64, 128}, Case{0, 0, 0}, Case{1, 0, 8}}) {
        vxtest::FakeMappingRuntime run(std::vector<BYTE>(24, 0));
        Element e(NewCustom(hScript, c.length));
        Read r(run, e, 80, c.available);
        EXPECT_EQ(r.rc, 0u);
        EXPECT_EQ(r.bits, c.bits);
        EXPECT_TRUE(r.stop);
        ASSERT_EQ(run.messages.size(), 1u);
        const vxtest::LoggedMessage &m = run.messages[0];
        char sz[200];
        std::snprintf(sz, sizeof(sz), "Length '%lld' bits for element 'c' exceeds remaining size of '%lld' bits",
                      static_cast<long long>(c.bits), static_cast<long long>(c.available));
        EXPECT_EQ(m.text, sz);
        EXPECT_EQ(m.module, "CST");
        EXPECT_EQ(m.severity, SEVERITY_DEBUG);
        EXPECT_TRUE(m.bHighlight);
        EXPECT_EQ(m.pos.filePos, 80);
    }
    // The calls are not cleared between the rows, so this one check covers the three reads: the
    // size is tested before a runner is created.
    EXPECT_TRUE(scripts.Calls().empty());
    ScriptDestroy(hScript);
}

TEST_F(CustomTest, ReadFailures)
{
    FakeExpressions expressions; // outlives the elements that hold its evaluators
    vxtest::FakeScriptServices scripts;
    vxtest::FakeMappingRuntime run(std::vector<BYTE>(24, 0));
    // No script anywhere: the runner cannot be made.
    Element bare(NewCustom(nullptr, 2));
    // 2 bytes fit into the 64 bits, so the failure comes from the missing script and not from the
    // length. Unlike an element that does not fit, it gives an error code and leaves the stop flag
    // unset.
    Read noScript(run, bare, 0, 64);
    EXPECT_EQ(noScript.rc, 8u);
    EXPECT_EQ(noScript.bits, 0);
    EXPECT_FALSE(noScript.stop);
    // The script's failure is returned and the runner released.
    HSCRIPT hScript = NewDataTypeScript();
    Element e(NewCustom(hScript, 2));
    // Makes the next processing call return 37. The runner exists by then, so the read has to
    // release it on the way out, which the count of live runners confirms.
    scripts.QueueResult(ScriptOp::RunnerProcessDataType, 37);
    Read failed(run, e, 0, 64);
    EXPECT_EQ(failed.rc, 37u);
    EXPECT_EQ(failed.bits, 0);
    EXPECT_EQ(scripts.LiveRunners(), 0);
    // A computed length below zero fails the element with a message.
    Str text("x");
    // The same element goes from a fixed length to a computed one. This has to come before the
    // next line, which uses the new evaluator as its key.
    ASSERT_EQ(StructureElementSetLength(e, 0, text, LENGTH_UNIT_BYTES), 0u);
    run.expressionValues[LengthEvaluator(e)] = -2;
    // Drops the calls of the failed read above, so that the final check sees the negative read
    // alone.
    scripts.ClearCalls();
    Read negative(run, e, 0, 64);
    EXPECT_EQ(negative.rc, 0u);
    EXPECT_EQ(negative.bits, 0);
    EXPECT_TRUE(negative.stop);
    // The messages were not cleared in this test, so a single entry also shows that the two
    // failures above logged nothing. The size is given as -2, in the bytes it was written in, not
    // as -16 bits.
    EXPECT_EQ(run.Texts(), (std::vector<std::string>{"Negative custom element size value '-2' is invalid - element 'c'"}));
    EXPECT_TRUE(scripts.Calls().empty());
    ScriptDestroy(hScript);
}

} // namespace
