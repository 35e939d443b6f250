// Grammar-reference elements: the three names, their inheritance, copies,
// comparing, re-typing, and the read through the nested run.
#include "element_testutil.h"

#include "elementgrammarref.h"
#include "elementnumber.h"
#include "grammar.h"
#include "grammarmanager.h"

using namespace gtest_elements;
using gtest_grammar::Event;
using gtest_grammar::GrammarFixture;
using gtest_grammar::Recorder;

namespace {

using GrammarRefTest = GrammarFixture;

// A name left null here is not handed to its setter at all, which is how a read case gives a
// reference just one or two of its three names.
struct RefNames {
    const char *pszFile = nullptr;
    const char *pszUTI = nullptr;
    const char *pszExtension = nullptr;
};

// Makes a reference element called 'g' and passes each name that is given to its setter. The
// caller owns the returned handle and wraps it in an Element.
HSTRUCTUREELEMENT NewReference(const RefNames &names)
{
    HSTRUCTUREELEMENT h = nullptr;
    Str name("g");
    // EXPECT and not ASSERT, because a fatal gtest assertion can stand only in a function that
    // returns void.
    EXPECT_EQ(StructureElementCreate(&h, ELEMENT_GRAMMAR_REF, name, TRUE), 0u);
    if (names.pszFile != nullptr) {
        // The Str lives for this block only, so the element must keep its own text for the name to
        // last until the caller reads it.
        Str s(names.pszFile);
        EXPECT_EQ(StructureElementGrammarRefSetFileName(h, s), 0u);
    }
    if (names.pszUTI != nullptr) {
        Str s(names.pszUTI);
        EXPECT_EQ(StructureElementGrammarRefSetUTI(h, s), 0u);
    }
    if (names.pszExtension != nullptr) {
        Str s(names.pszExtension);
        EXPECT_EQ(StructureElementGrammarRefSetFileExtension(h, s), 0u);
    }
    return h;
}

// Reads the effective file name, the element's own or its parent's. Text turns a missing name into
// "<null>", so a test can compare without checking the handle first.
std::string FileName(HSTRUCTUREELEMENT h)
{
    HSTRING hName = nullptr;
    EXPECT_EQ(StructureElementGrammarRefQueryFileName(h, &hName), 0u);
    return Text(hName);
}

TEST_F(GrammarRefTest, NamesAreCopiedInheritedAndAlwaysAnnounced)
{
    Element e(NewReference({}));
    Recorder rec;
    // The recorder is a local that is reachable through a static pointer, so both that pointer and
    // the element's wrapper are cleared below, before the recorder leaves scope.
    Recorder::Current() = &rec;
    ASSERT_EQ(StructureElementSetWrapper(e, &rec, nullptr, Recorder::ElementChange), 0u);
    Str file("inner.grammar");
    Str uti("public.png");
    ASSERT_EQ(StructureElementGrammarRefSetFileName(e, file), 0u);
    // The same name a second time, to show that this setter does not compare with the stored value
    // before it announces.
    ASSERT_EQ(StructureElementGrammarRefSetFileName(e, file), 0u);
    ASSERT_EQ(StructureElementGrammarRefSetUTI(e, uti), 0u);
    // Clearing an extension that was not set is announced too, as the last pair of codes shows.
    ASSERT_EQ(StructureElementGrammarRefSetFileExtension(e, nullptr), 0u);
    std::vector<int> codes;
    // Folds each event into one signed number, positive before the change and negative after it,
    // so one vector checks codes, pairing and order together.
    for (const Event &ev : rec.events)
        codes.push_back(ev.will ? ev.code : -ev.code);
    // 39 is the file name, 37 the type identifier and 38 the extension. The two equal file name
    // calls give two full pairs.
    EXPECT_EQ(codes, (std::vector<int>{39, -39, 39, -39, 37, -37, 38, -38}));
    StructureElementSetWrapper(e, nullptr, nullptr, nullptr);
    Recorder::Current() = nullptr;
    HSTRING hName = nullptr;
    StructureElementGrammarRefQueryFileName(e, &hName);
    // A handle other than the one passed in means that the element holds a string of its own.
    EXPECT_NE(hName, file.get());
    EXPECT_EQ(Text(hName), "inner.grammar");

    Element child;
    // A clone is derived from e: it stores no names, and its queries fall through to the parent.
    ASSERT_EQ(StructureElementCreateClone(child.Out(), e), 0u);
    EXPECT_EQ(FileName(child), "inner.grammar");
    StructureElementGrammarRefQueryUTI(child, &hName);
    EXPECT_EQ(Text(hName), "public.png");
    StructureElementGrammarRefQueryFileExtension(child, &hName);
    EXPECT_EQ(hName, nullptr);
    // Equal because nothing is set in the child. Further down, a file name of its own with the
    // parent's text compares equal as well, so the text counts and not where it is stored.
    EXPECT_EQ(CompareStructureElements(child, e), 0);
    Str other("other.grammar");
    ASSERT_EQ(StructureElementGrammarRefSetFileName(child, other), 0u);
    EXPECT_NE(CompareStructureElements(child, e), 0);
    ASSERT_EQ(StructureElementGrammarRefSetFileName(child, file), 0u);
    EXPECT_EQ(CompareStructureElements(child, e), 0);

    Element copy;
    ASSERT_EQ(StructureElementCreateCopy(copy.Out(), e), 0u);
    HSTRING hCopied = nullptr;
    StructureElementGrammarRefQueryFileName(copy, &hCopied);
    StructureElementGrammarRefQueryFileName(e, &hName);
    // A copy, unlike a clone, holds its own string: the text is the same and the handle differs.
    EXPECT_NE(hCopied, hName);
    EXPECT_EQ(Text(hCopied), "inner.grammar");

    // hName still holds a string from the query above, so the null afterwards shows that the query
    // clears its out value even without an element.
    StructureElementGrammarRefQueryFileName(nullptr, &hName);
    EXPECT_EQ(hName, nullptr);
    EXPECT_EQ(StructureElementGrammarRefSetUTI(nullptr, uti), 8u);

    // A re-typed number names no grammar.
    Element n(ELEMENT_NUMBER, "n");
    ASSERT_EQ(StructureElementSetType(n, ELEMENT_GRAMMAR_REF), 0u);
    EXPECT_EQ(FileName(n), "<null>");
}

// Registers a second grammar that can be found by path, type identifier or extension, so that a
// reference in the outer grammar has something to resolve to.
class GrammarRefReadTest : public GrammarFixture {
protected:
    void SetUp() override
    {
        // The base goes first, since creating and registering the inner grammar needs the manager.
        GrammarFixture::SetUp();
        ASSERT_EQ(GrammarCreate(&inner, manager), 0u);
        Str uti("public.inner");
        Str extension("inr");
        ASSERT_EQ(GrammarSetUTI(inner, uti), 0u);
        ASSERT_EQ(GrammarSetFileExtension(inner, extension), 0u);
        Str file("/grammars/inner.grammar");
        ASSERT_EQ(GrammarManagerRegisterGrammar(manager, file, inner), 0u);
    }
    void TearDown() override
    {
        GrammarDestroy(inner);
        GrammarManagerUnregisterGrammar(manager, nullptr, inner);
        // The base goes last, because the unregistering above still uses the manager.
        GrammarFixture::TearDown();
    }
    HGRAMMAR inner = nullptr;
};

TEST_F(GrammarRefReadTest, FindsTheGrammarAndMapsTheRange)
{
    // One case for each name alone, then an unknown type identifier with a known extension: a type
    // identifier without a match does not end the search, and the extension is tried next.
    const RefNames found[] = {{"/grammars/inner.grammar", nullptr, nullptr},
                           {nullptr, "public.inner", nullptr},
                           {nullptr, nullptr, "inr"},
                           {nullptr, "public.unknown", "inr"}};
    for (const RefNames &names : found) {
        vxtest::FakeMappingRuntime run(std::vector<BYTE>(20, 0));
        run.hGrammar = grammar;
        Element e(NewReference(names));
        // Start and available size are in bits, while the nested run gets bytes, both rounded
        // down: bit 12 becomes position 1, and 100 bits become length 12.
        Read r(run, e, 12, 100);
        EXPECT_EQ(r.rc, 0u);
        // The reference itself reports no bits and no value; what it covers is left to the nested
        // run.
        EXPECT_EQ(r.bits, 0);
        EXPECT_FALSE(r.stop);
        EXPECT_EQ(r.value.get(), nullptr);
        ASSERT_EQ(run.nestedRuns.size(), 1u);
        EXPECT_EQ(run.nestedRuns[0].hGrammar, inner);
        EXPECT_EQ(run.nestedRuns[0].range.Pos, 1u);
        EXPECT_EQ(run.nestedRuns[0].range.Length, 12u);
        EXPECT_TRUE(run.messages.empty());
    }
    // A failed nested run stops the structure.
    vxtest::FakeMappingRuntime run(std::vector<BYTE>(20, 0));
    run.hGrammar = grammar;
    // This makes the nested run end unsuccessfully while its call still returns 0, so the failure
    // shows in the stop flag. An error code from the call is a different case, tested with
    // nestedRc below.
    run.bNestedFails = TRUE;
    Element e(NewReference({nullptr, nullptr, "inr"}));
    Read r(run, e, 0, 64);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_TRUE(r.stop);
    // A derived element uses its parent's names.
    Element child;
    ASSERT_EQ(StructureElementCreateClone(child.Out(), e), 0u);
    // Emptied so that the count below covers the child's read alone.
    run.nestedRuns.clear();
    Read rc(run, child, 0, 64);
    ASSERT_EQ(run.nestedRuns.size(), 1u);
    EXPECT_EQ(run.nestedRuns[0].hGrammar, inner);
}

TEST_F(GrammarRefReadTest, NoGrammarFoundIsAMessage)
{
    vxtest::FakeMappingRuntime run(std::vector<BYTE>(20, 0));
    run.hGrammar = grammar;
    Element e(NewReference({nullptr, "public.unknown", nullptr}));
    Read r(run, e, 17, 64);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(r.bits, 0);
    // An unresolved reference does not stop the structure. It logs an error and the read ends
    // normally, unlike the nesting limit, which sets stop.
    EXPECT_FALSE(r.stop);
    EXPECT_TRUE(run.nestedRuns.empty());
    ASSERT_EQ(run.messages.size(), 1u);
    const vxtest::LoggedMessage &m = run.messages[0];
    // Names that are not set appear as empty quotes, so the text has the same shape for each
    // combination.
    EXPECT_EQ(m.text, "No grammar found with file name '' / for UTI 'public.unknown' / for file extension ''");
    EXPECT_EQ(m.module, "EGR");
    EXPECT_EQ(m.number, 2000);
    EXPECT_EQ(m.severity, SEVERITY_ERROR);
    // The message position is in bytes: start bit 17 divided by 8 gives 2.
    EXPECT_EQ(m.pos.filePos, 2);
    EXPECT_EQ(m.pos.unit, LENGTH_UNIT_BYTES);
    EXPECT_FALSE(m.bHighlight);
}

TEST_F(GrammarRefReadTest, NestingStopsAt32Levels)
{
    vxtest::FakeMappingRuntime run(std::vector<BYTE>(20, 0));
    run.hGrammar = grammar;
    Element e(NewReference({nullptr, "public.inner", nullptr}));
    // The limit is inclusive: from depth 31 a run at depth 32 is still started, while from depth
    // 32 nothing is started.
    run.nestingDepth = 31;
    {
        Read r(run, e, 0, 64);
        EXPECT_EQ(run.nestedRuns.size(), 1u);
        EXPECT_EQ(run.nestedRuns[0].depth, 32);
    }
    run.nestingDepth = 32;
    run.nestedRuns.clear();
    Read r(run, e, 0, 64);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_TRUE(r.stop);
    EXPECT_TRUE(run.nestedRuns.empty());
    // Exactly one message also shows that the read at depth 31 logged nothing, since the messages
    // are not cleared in between.
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_EQ(run.messages[0].module, "EGR");
    EXPECT_EQ(run.messages[0].text, "Grammar reference of element 'g' not mapped - grammars nested more than 32 deep");
}

TEST_F(GrammarRefReadTest, FailuresAreReturned)
{
    vxtest::FakeMappingRuntime run(std::vector<BYTE>(20, 0));
    run.hGrammar = grammar;
    // A named file that cannot be read: the reader's failure; the type
    // identifier is then not tried.
    Element e(NewReference({"/no/such/file.grammar", "public.inner", nullptr}));
    Read r(run, e, 0, 64);
    // Only a nonzero code is asked for, as the value comes from the reader that failed to open the
    // path.
    EXPECT_NE(r.rc, 0u);
    EXPECT_TRUE(run.nestedRuns.empty());
    // The nested run's failure.
    Element ok(NewReference({nullptr, "public.inner", nullptr}));
    run.nestedRc = 16;
    Read failed(run, ok, 0, 64);
    // The nested call's code comes back unchanged, and stop stays clear because the failure
    // travels in the return code.
    EXPECT_EQ(failed.rc, 16u);
    EXPECT_FALSE(failed.stop);
    // A run without grammar.
    run.hGrammar = nullptr;
    Read noGrammar(run, ok, 0, 64);
    // nestedRc is still 16 here, so the 8 cannot come from a nested run: the missing grammar is
    // noticed first.
    EXPECT_EQ(noGrammar.rc, 8u);
}

} // namespace
