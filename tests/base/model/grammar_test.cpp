// Grammar: IDs, a new grammar's contents, change notification (order, code
// mapping, suspension, failures), header, top-level structures, start
// structure, scripts and copies.
#include "grammar_testutil.h"

#include <functional>

#include "elementnumber.h"
#include "elementstring.h"
#include "grammar.h"
#include "grammarmanager.h"
#include "grammarobject_int.h"
#include "grammarscript.h"
#include "mask.h"
#include "stringfactory.h"
#include "structure.h"
#include "structureelement.h"

using namespace gtest_grammar;

namespace {

using GrammarTest = GrammarFixture;

// Works without the fixture because it needs managers of its own, whose numbering nothing else has
// touched.
TEST(GrammarIds, ManagerIssuesFromOneAcrossGrammars)
{
    HGRAMMARMANAGER hManager = nullptr;
    ASSERT_EQ(GrammarManagerCreate(&hManager), 0u);
    UNIQUE_ID id = 0;
    EXPECT_EQ(GrammarManagerQueryUniqueID(hManager, &id), 0u);
    EXPECT_EQ(id, 1);
    // Asking uses an ID up: the second query answers 2, so this is no way to peek at the next
    // number.
    EXPECT_EQ(GrammarManagerQueryUniqueID(hManager, &id), 0u);
    EXPECT_EQ(id, 2);
    GrammarManagerDestroy(hManager);

    // A new manager starts again at 1, so the numbering belongs to the manager and not to the
    // process.
    ASSERT_EQ(GrammarManagerCreate(&hManager), 0u);
    HGRAMMAR hFirst = nullptr;
    HGRAMMAR hSecond = nullptr;
    HSTRUCTURE hRoot = nullptr;
    HSTRUCTURE hStructure = nullptr;
    ASSERT_EQ(GrammarCreate(&hFirst, hManager), 0u);
    // Creating a grammar draws an ID for its root node. With one manager for both grammars the
    // order is first root 1, structure 2, second root 3.
    GrammarQueryRootNode(hFirst, &hRoot);
    StructureQueryUniqueID(hRoot, &id);
    EXPECT_EQ(id, 1);
    ASSERT_EQ(StructureCreate(&hStructure, hFirst), 0u);
    StructureQueryUniqueID(hStructure, &id);
    EXPECT_EQ(id, 2);
    ASSERT_EQ(GrammarCreate(&hSecond, hManager), 0u);
    GrammarQueryRootNode(hSecond, &hRoot);
    StructureQueryUniqueID(hRoot, &id);
    EXPECT_EQ(id, 3);
    StructureDestroy(hStructure);
    for (HGRAMMAR h : {hFirst, hSecond}) {
        GrammarDestroy(h);
        GrammarManagerUnregisterGrammar(hManager, nullptr, h);
    }
    GrammarManagerDestroy(hManager);
}

TEST_F(GrammarTest, ElementIdIssuedOnFirstJoinAndKeptWhenMoved)
{
    HSTRUCTURE hA = AddTopLevel("A");
    HSTRUCTURE hB = AddTopLevel("B");
    Str name("x");
    HSTRUCTUREELEMENT hElement = nullptr;
    // Created without a grammar, the element has no manager to draw from and keeps ID 0 until it
    // joins a structure.
    ASSERT_EQ(StructureElementCreate(&hElement, ELEMENT_BINARY, name, TRUE), 0u);
    UNIQUE_ID id = -1;
    StructureElementQueryUniqueID(hElement, &id);
    EXPECT_EQ(id, 0);
    UNIQUE_ID next = 0;
    // This query takes an ID itself, so the element gets the one after it when it joins: if next
    // is 7, the element becomes 8.
    GrammarManagerQueryUniqueID(manager, &next);
    ASSERT_EQ(StructureAppendElement(hA, hElement, nullptr), 0u);
    StructureElementQueryUniqueID(hElement, &id);
    EXPECT_EQ(id, next + 1);
    // Leaving the first structure doesn't reset the ID, and joining the second draws no new one
    // because the element already has one.
    ASSERT_EQ(StructureRemoveElementAtIndex(hA, 0), 0u);
    ASSERT_EQ(StructureAppendElement(hB, hElement, nullptr), 0u);
    UNIQUE_ID moved = 0;
    StructureElementQueryUniqueID(hElement, &moved);
    EXPECT_EQ(moved, id);
    // Remove handed the list's reference to us; the append took its own.
    StructureElementDestroy(hElement);
    HSTRUCTUREELEMENT hCopy = nullptr;
    // The element is still alive here: of the references from creation, from the removal and from
    // B's list, one was given back above and one more goes at the end, which leaves B's.
    ASSERT_EQ(StructureElementCreateCopy(&hCopy, hElement), 0u);
    StructureElementQueryUniqueID(hCopy, &id);
    // The copy belongs to no structure yet, so it starts at 0 and doesn't share the original's ID.
    EXPECT_EQ(id, 0);
    StructureElementDestroy(hCopy);
    StructureElementDestroy(hElement);
}

// Whoever keeps answers of the model (the mapper's element profiles) keeps
// them while the change count stands still: every change moves it, also
// those that announce nothing.
TEST_F(GrammarTest, EveryChangeMovesTheModelsChangeCount)
{
    HSTRUCTURE hS = AddTopLevel("S");
    Str nName("n");
    Str tName("t");
    HSTRUCTUREELEMENT hN = nullptr;
    HSTRUCTUREELEMENT hT = nullptr;
    ASSERT_EQ(StructureElementCreate(&hN, ELEMENT_NUMBER, nName, TRUE), 0u);
    ASSERT_EQ(StructureElementCreate(&hT, ELEMENT_STRING, tName, TRUE), 0u);
    ASSERT_EQ(StructureAppendElement(hS, hN, nullptr), 0u);
    ASSERT_EQ(StructureAppendElement(hS, hT, nullptr), 0u);
    HMASK hMask = nullptr;
    ASSERT_EQ(MaskCreate(&hMask), 0u);
    HSCRIPT hScript = nullptr;
    ASSERT_EQ(ScriptCreate(&hScript), 0u);
    HSTRINGFACTORY hFactory = nullptr;
    ASSERT_EQ(StringFactoryCreate(&hFactory, nullptr, 0), 0u);
    Str renamed("m");
    Str source("x = 1");
    // apply returns the setter's result, so a row that fails is not mistaken for one that changed
    // nothing.
    struct Change {
        const char *pszKind;
        std::function<RC()> apply;
    };
    // In this order: the first values are stored without a notice.
    const Change changes[] = {
        {"first own byte order", [&] { return StructureElementNumberSetEndianess(hN, ENDIAN_TYPE_BIG); }},
        {"first own signedness", [&] { return StructureElementNumberSetSigned(hN, SIGNED_TYPE_SIGNED); }},
        {"first own display", [&] { return StructureElementNumberSetDisplay(hN, NUMBER_DISPLAY_HEX); }},
        {"byte order", [&] { return StructureElementNumberSetEndianess(hN, ENDIAN_TYPE_LITTLE); }},
        {"repeat maximum inherited", [&] { return StructureElementSetRepeatMaxInherited(hN, TRUE); }},
        {"string type inherited", [&] { return StructureElementStringSetTypeInherited(hT, TRUE); }},
        {"string factory", [&] { return StructureElementStringSetStringFactory(hT, hFactory); }},
        {"structure length inherited", [&] { return StructureSetLengthInherited(hS, TRUE); }},
        {"element name", [&] { return StructureElementSetName(hN, renamed); }},
        {"mask added", [&] { return StructureElementNumberAddMask(hN, hMask); }},
        {"mask value", [&] { return MaskSetValue(hMask, 0x0F); }},
        {"mask name", [&] { return MaskSetName(hMask, renamed); }},
        {"element script", [&] { return StructureElementSetScript(hN, hScript); }},
        {"script source", [&] { return ScriptSetSource(hScript, source); }},
        {"element removed", [&] { return StructureDeleteElementAtIndex(hS, 1); }},
        {"grammar name", [&] { return GrammarSetName(grammar, renamed); }},
    };
    // The rows build on each other: mask and script are attached to hN before their own contents
    // change, and the element at index 1, hT, is deleted after the last row that uses it.
    for (const Change &change : changes) {
        SCOPED_TRACE(change.pszKind);
        // Read again for each row, so a change that doesn't move the count can't pass on the
        // strength of an earlier one.
        const UINT64 before = GrammarModelChangeCount();
        EXPECT_EQ(change.apply(), 0u);
        // The count may move by more than one per change, so a keeper should test for a different
        // number and not for a step of 1.
        EXPECT_GT(GrammarModelChangeCount(), before);
    }
    // A query changes nothing.
    const UINT64 before = GrammarModelChangeCount();
    ENDIAN_TYPE endian = ENDIAN_TYPE_UNDEFINED;
    EXPECT_EQ(StructureElementNumberQueryEndianess(hN, &endian), 0u);
    EXPECT_EQ(GrammarModelChangeCount(), before);
    StringFactoryDestroy(hFactory);
    ScriptDestroy(hScript);
    MaskDestroy(hMask);
    // Deleting the element dropped the list's reference. The one from its creation is still held
    // here and has to be given back.
    StructureElementDestroy(hT);
    StructureElementDestroy(hN);
}

// The outputs start from values a new grammar would not give, such as -1 for a count that should
// be 0, so a query that writes nothing is noticed.
TEST_F(GrammarTest, NewGrammarContents)
{
    EXPECT_EQ(StructureName(root), "Root node");
    BOOL bRoot = FALSE;
    StructureQueryIsRoot(root, &bRoot);
    EXPECT_TRUE(bRoot);
    const RGB_COLOR *pStroke = nullptr;
    const RGB_COLOR *pFill = nullptr;
    StructureQueryStrokeColor(root, &pStroke);
    StructureQueryFillColor(root, &pFill);
    ASSERT_NE(pStroke, nullptr);
    ASSERT_NE(pFill, nullptr);
    EXPECT_EQ(RgbColorCompare(pStroke, &BlackRgbColor), 0);
    EXPECT_EQ(RgbColorCompare(pFill, &WhiteRgbColor), 0);
    HSTRUCTUREELEMENT hAlignment = nullptr;
    // The root brings its own alignment element. It sits outside the element list, which stays at
    // 0 entries, and has never drawn an ID.
    StructureQueryAlignmentElement(root, &hAlignment);
    ASSERT_NE(hAlignment, nullptr);
    ELEMENT_TYPE type = ELEMENT_NONE;
    StructureElementQueryType(hAlignment, &type);
    EXPECT_EQ(type, ELEMENT_BINARY);
    EXPECT_EQ(ElementName(hAlignment), "Alignment");
    UNIQUE_ID id = -1;
    StructureElementQueryUniqueID(hAlignment, &id);
    EXPECT_EQ(id, 0);
    int count = -1;
    // The root node itself is not among the nodes counted here; the count covers the structures
    // added below it.
    GrammarQueryNodeCount(grammar, &count);
    EXPECT_EQ(count, 0);
    StructureQueryElementCount(root, &count);
    EXPECT_EQ(count, 0);
    int registered = -1;
    // The grammar takes its IDs from the manager without being listed there: creating a grammar
    // doesn't register it.
    GrammarManagerQueryGrammarCount(manager, &registered);
    EXPECT_EQ(registered, 0);
    HSTRINGFACTORY hFactory = nullptr;
    HLOGSRC hLogSrc = nullptr;
    GrammarQueryStringFactory(grammar, &hFactory);
    GrammarQueryLogSrc(grammar, &hLogSrc);
    EXPECT_NE(hFactory, nullptr);
    EXPECT_NE(hLogSrc, nullptr);
}

TEST_F(GrammarTest, ElementChangeOrderFromListenerToElement)
{
    Recorder rec;
    Recorder::Current() = &rec;
    HSTRUCTURE hS = AddTopLevel("S");
    HSTRUCTUREELEMENT hE = AddBinary(hS, "e", 4);
    // The listener gets the recorder as its context, whereas the structure and element wrappers
    // find it through Current().
    ASSERT_EQ(GrammarAddChangedCallback(grammar, Recorder::Listener, &rec), 0u);
    StructureSetWrapper(hS, &rec, nullptr, Recorder::StructureChange);
    StructureElementSetWrapper(hE, &rec, nullptr, Recorder::ElementChange);
    RGB_COLOR red = {1, 0, 0};
    ASSERT_EQ(StructureElementSetFillColor(hE, &red), 0u);
    // An event holds who heard it (L listener, S structure, E element), 1 for will or 0 for did,
    // the code at that level, and flags that are 0 for wrappers. Wills travel from the outside in
    // and dids back out. One colour change is 31 to the element, 34 to its structure and 12 with
    // flag 4 to the listener.
    std::vector<Event> expected = {{'L', 1, 12, 4}, {'S', 1, 34, 0}, {'E', 1, 31, 0},
                                   {'E', 0, 31, 0}, {'S', 0, 34, 0}, {'L', 0, 12, 4}};
    EXPECT_EQ(rec.events, expected);
}

// Each structure setter's code and what the listener hears.
TEST_F(GrammarTest, StructureCodesMapToGrammarEvents)
{
    HSTRUCTURE hS = AddTopLevel("S");
    Recorder rec;
    Recorder::Current() = &rec;
    ASSERT_EQ(GrammarAddChangedCallback(grammar, Recorder::Listener, &rec), 0u);
    StructureSetWrapper(hS, &rec, nullptr, Recorder::StructureChange);
    Str renamed("S2");
    Str comment("c");
    Str description("d");
    RGB_COLOR blue = {0, 0, 1};
    // structureCode is what the structure's wrapper hears; event and flags are what the grammar's
    // listener hears for the same change.
    struct Case {
        const char *what;
        std::function<RC()> call;
        int structureCode;
        int event;
        unsigned long long flags;
    };
    // Several codes share one event: length, order, alignment and debug all arrive as 11 with flag
    // 2. Both colours give flag 4, and a name gives 3, which is 1 and 2 together. A comment maps
    // to event 0 without flags but is still delivered while listeners are active.
    std::vector<Case> cases = {
        {"name", [&] { return StructureSetName(hS, renamed); }, 19, 10, 3},
        {"comment", [&] { return StructureSetComment(hS, comment); }, 6, 0, 0},
        {"description", [&] { return StructureSetDescription(hS, description); }, 14, 10, 1},
        {"length", [&] { return StructureSetLength(hS, 4, nullptr, LENGTH_UNIT_BYTES); }, 15, 11, 2},
        {"fill", [&] { return StructureSetFillColor(hS, &blue); }, 28, 12, 4},
        {"stroke", [&] { return StructureSetStrokeColor(hS, &blue); }, 30, 12, 4},
        {"order", [&] { return StructureSetOrder(hS, ORDER_TYPE_VARIABLE); }, 25, 11, 2},
        {"alignment", [&] { return StructureSetAlignment(hS, 4); }, 4, 11, 2},
        {"append", [&] { return StructureAppendElementOfType(hS, ELEMENT_BINARY, "x", nullptr); }, 33, 13, 2},
        {"debug", [&] { return StructureSetDebug(hS, TRUE); }, 7, 11, 2},
    };
    for (const Case &c : cases) {
        // Clearing per row lets the comparison demand exactly these four events, so an extra
        // announcement fails the row too.
        rec.Clear();
        ASSERT_EQ(c.call(), 0u) << c.what;
        std::vector<Event> expected = {{'L', 1, c.event, c.flags},
                                       {'S', 1, c.structureCode, 0},
                                       {'S', 0, c.structureCode, 0},
                                       {'L', 0, c.event, c.flags}};
        EXPECT_EQ(rec.events, expected) << c.what;
    }
}

// A name is shown like a label (flag 1), and expressions, repeat counts and
// references name elements and structures, so a rename also asks whatever
// maps with the grammar to map again (flag 2).  Descriptions stay labels.
TEST_F(GrammarTest, RenamesAskToMapAgain)
{
    HSTRUCTURE hS = AddTopLevel("S");
    HSTRUCTUREELEMENT hE = AddBinary(hS, "count", 4);
    Recorder rec;
    Recorder::Current() = &rec;
    ASSERT_EQ(GrammarAddChangedCallback(grammar, Recorder::Listener, &rec), 0u);
    StructureSetWrapper(hS, &rec, nullptr, Recorder::StructureChange);
    StructureElementSetWrapper(hE, &rec, nullptr, Recorder::ElementChange);
    Str num("num");
    Str renamed("T");
    Str description("d");
    struct Case {
        const char *what;
        std::function<RC()> call;
        std::vector<Event> expected;
    };
    // An element's name and its description both reach the structure as 35, yet the listener gets
    // flags 3 for one and 1 for the other. The flags therefore can't be derived from the
    // structure's code alone; the element's own code, 15 or 1, has to count.
    std::vector<Case> cases = {
        {"element name",
         [&] { return StructureElementSetName(hE, num); },
         {{'L', 1, 10, 3}, {'S', 1, 35, 0}, {'E', 1, 15, 0}, {'E', 0, 15, 0}, {'S', 0, 35, 0}, {'L', 0, 10, 3}}},
        {"structure name",
         [&] { return StructureSetName(hS, renamed); },
         {{'L', 1, 10, 3}, {'S', 1, 19, 0}, {'S', 0, 19, 0}, {'L', 0, 10, 3}}},
        {"element description",
         [&] { return StructureElementSetDescription(hE, description); },
         {{'L', 1, 10, 1}, {'S', 1, 35, 0}, {'E', 1, 1, 0}, {'E', 0, 1, 0}, {'S', 0, 35, 0}, {'L', 0, 10, 1}}},
        {"structure description",
         [&] { return StructureSetDescription(hS, description); },
         {{'L', 1, 10, 1}, {'S', 1, 14, 0}, {'S', 0, 14, 0}, {'L', 0, 10, 1}}},
        {"element name in a compound edit: the summary keeps the flag",
         [&] {
             // Suspension holds back the listener alone. The structure and element wrappers still
             // hear their wills and dids at once, which is why S and E come first in the expected
             // list.
             GrammarDisableChangeCallback(grammar);
             Str back("count");
             // The result is kept and returned after the resume, so a failing rename can't leave
             // the grammar suspended.
             RC rc = StructureElementSetName(hE, back);
             // The listener gets will and did together when the edit is already done, so its will
             // is no longer a chance to refuse the change.
             GrammarEnableChangeCallback(grammar, TRUE);
             return rc;
         },
         {{'S', 1, 35, 0}, {'E', 1, 15, 0}, {'E', 0, 15, 0}, {'S', 0, 35, 0}, {'L', 1, 10, 3}, {'L', 0, 10, 3}}},
    };
    for (const Case &c : cases) {
        rec.Clear();
        ASSERT_EQ(c.call(), 0u) << c.what;
        EXPECT_EQ(rec.events, c.expected) << c.what;
    }
}

TEST_F(GrammarTest, SuspensionSummaries)
{
    HSTRUCTURE hS = AddTopLevel("S");
    Str comment("c");
    RGB_COLOR red = {1, 0, 0};
    // Wrapped in lambdas that return nothing because ASSERT leaves the function it stands in. A
    // failure here ends the lambda, not the whole case.
    auto setLength = [&] { ASSERT_EQ(StructureSetLength(hS, 4, nullptr, LENGTH_UNIT_BYTES), 0u); };
    auto setFill = [&] { ASSERT_EQ(StructureSetFillColor(hS, &red), 0u); };
    // run performs the suspended edit; expected is what the listener has recorded by the time run
    // returns, which may be before the last resume.
    struct Case {
        const char *what;
        std::function<void()> run;
        std::vector<Event> expected;
    };
    // A summary takes the event of the last change and the flags of all of them: length is 11 with
    // 2, fill is 12 with 4, so a single pair with 12 and 6 goes out.
    std::vector<Case> cases = {
        {"length then fill, one pair with both flags",
         [&] {
             GrammarDisableChangeCallback(grammar);
             setLength();
             setFill();
             GrammarEnableChangeCallback(grammar, TRUE);
         },
         {{'L', 1, 12, 6}, {'L', 0, 12, 6}}},
        {"nested: only the outermost resume sends",
         [&] {
             // Two disables and one enable leave the grammar suspended, so nothing has been sent
             // when the case ends. The clean-up below undoes the remaining disable.
             GrammarDisableChangeCallback(grammar);
             GrammarDisableChangeCallback(grammar);
             setLength();
             GrammarEnableChangeCallback(grammar, TRUE);
             EXPECT_TRUE(true);
         },
         {}},
        {"a nested disable forgets what was gathered",
         [&] {
             // The second disable starts gathering afresh, so the length change made before it is
             // lost and neither of the two enables has anything to send.
             GrammarDisableChangeCallback(grammar);
             setLength();
             GrammarDisableChangeCallback(grammar);
             GrammarEnableChangeCallback(grammar, TRUE);
             GrammarEnableChangeCallback(grammar, TRUE);
         },
         {}},
        {"without send nothing",
         [&] {
             // Resuming with FALSE drops what was gathered; the listener never learns of the
             // length change.
             GrammarDisableChangeCallback(grammar);
             setLength();
             GrammarEnableChangeCallback(grammar, FALSE);
         },
         {}},
        {"event 0 last: nothing sent",
         [&] {
             // The last event decides: the comment's event 0 takes the place of the length's 11,
             // and a summary with event 0 is not sent.
             GrammarDisableChangeCallback(grammar);
             setLength();
             ASSERT_EQ(StructureSetComment(hS, comment), 0u);
             GrammarEnableChangeCallback(grammar, TRUE);
         },
         {}},
    };
    for (Case &c : cases) {
        Recorder rec;
        ASSERT_EQ(GrammarAddChangedCallback(grammar, Recorder::Listener, &rec), 0u);
        c.run();
        EXPECT_EQ(rec.events, c.expected) << c.what;
        // rec lives for one pass of the loop while the grammar lives on, so the listener has to go
        // before its recorder does.
        GrammarRemoveChangedCallback(grammar, Recorder::Listener, &rec);
        // Leave no suspension behind for the next case.
        BOOL bEnabled = FALSE;
        GrammarQueryChangeCallbackEnabled(grammar, &bEnabled);
        // Each pass takes back one disable, and FALSE keeps it from sending anything. The loop is
        // needed because the cases end at different depths.
        while (!bEnabled) {
            GrammarEnableChangeCallback(grammar, FALSE);
            GrammarQueryChangeCallbackEnabled(grammar, &bEnabled);
        }
    }
}

// The counterpart to the nested disable that forgets: here the change comes after the second
// disable, so it survives until the count is back at 0.
TEST_F(GrammarTest, NestedSuspensionSendsOnLastEnable)
{
    HSTRUCTURE hS = AddTopLevel("S");
    Recorder rec;
    ASSERT_EQ(GrammarAddChangedCallback(grammar, Recorder::Listener, &rec), 0u);
    GrammarDisableChangeCallback(grammar);
    GrammarDisableChangeCallback(grammar);
    ASSERT_EQ(StructureSetLength(hS, 4, nullptr, LENGTH_UNIT_BYTES), 0u);
    GrammarEnableChangeCallback(grammar, TRUE);
    // One of two disables is still open, so the first enable sends nothing although it asks to.
    EXPECT_TRUE(rec.events.empty());
    GrammarEnableChangeCallback(grammar, TRUE);
    std::vector<Event> expected = {{'L', 1, 11, 2}, {'L', 0, 11, 2}};
    EXPECT_EQ(rec.events, expected);
}

TEST_F(GrammarTest, EnableWithoutDisableIsTracedAndHarmless)
{
    // A surplus enable still returns 0; the trace message is the one sign of the missing disable.
    EXPECT_EQ(GrammarEnableChangeCallback(grammar, TRUE), 0u);
    EXPECT_TRUE(TraceCapture::Contains("Change callback more often enabled than disabled"));
    BOOL bEnabled = FALSE;
    GrammarQueryChangeCallbackEnabled(grammar, &bEnabled);
    EXPECT_TRUE(bEnabled);
    // The count did not go below zero: one disable suspends again.
    GrammarDisableChangeCallback(grammar);
    GrammarQueryChangeCallbackEnabled(grammar, &bEnabled);
    EXPECT_FALSE(bEnabled);
    // Pairs with the disable above, so the grammar is not left suspended.
    GrammarEnableChangeCallback(grammar, FALSE);
}

TEST_F(GrammarTest, FailingWillLeavesValueAndStopsLaterListeners)
{
    HSTRUCTURE hS = AddTopLevel("S");
    HSTRUCTUREELEMENT hE = AddBinary(hS, "e", 4);
    Recorder first;
    Recorder second;
    // Makes the recorder refuse the listener will with number 0, the first one it hears.
    first.failWillAt = 0;
    ASSERT_EQ(GrammarAddChangedCallback(grammar, Recorder::Listener, &first), 0u);
    ASSERT_EQ(GrammarAddChangedCallback(grammar, Recorder::Listener, &second), 0u);
    RGB_COLOR red = {1, 0, 0};
    // Listeners are asked in the order they were added. The first one's refusal ends the round, so
    // the second hears nothing, and its 8 becomes the setter's result.
    EXPECT_EQ(StructureElementSetFillColor(hE, &red), 8u);
    const RGB_COLOR *pFill = nullptr;
    StructureElementQueryFillColor(hE, &pFill);
    // White is the fill the element had before the call: the value is stored after the wills have
    // passed, so there is nothing to undo.
    EXPECT_EQ(RgbColorCompare(pFill, &WhiteRgbColor), 0);
    EXPECT_TRUE(second.events.empty());

    // The recorder counts its wills, so the count goes back to 0 to make the next one the refused
    // one again.
    first.listenerWills = 0;
    Str name("T");
    // A rename touches both the name and the grammar's lookup by name. A refusal has to leave both
    // as they were, or the structure could no longer be found.
    EXPECT_EQ(StructureSetName(hS, name), 8u);
    EXPECT_EQ(StructureName(hS), "S");
    // The index still finds the structure under its old name.
    BOOL bFound = FALSE;
    Str oldName("S");
    GrammarQueryNodeByName(grammar, oldName, nullptr, &bFound);
    EXPECT_TRUE(bFound);
}

TEST_F(GrammarTest, UnhandledStructureCodeAndGrammarlessWrapper)
{
    HSTRUCTURE hS = AddTopLevel("S");
    // 37 maps to no grammar event. The call answers 2 and puts the number in the trace, so a new
    // structure code needs a mapping before it can be announced.
    EXPECT_EQ(StructureDidChange(hS, static_cast<STRUCTURE_CHANGE>(37)), 2u);
    EXPECT_TRUE(TraceCapture::Contains("Unhandled structure change event: '37'"));
    // NONE has no mapping either, and the will fails in the same way as the did.
    EXPECT_EQ(StructureWillChange(hS, STRUCTURE_CHANGE_NONE), 2u);

    HSTRUCTURE hLoose = nullptr;
    // A structure may exist without a grammar. Its wrapper still hears 15 for a length change, as
    // in the table of codes, but no listener stands outside it.
    ASSERT_EQ(StructureCreate(&hLoose, nullptr), 0u);
    Recorder rec;
    Recorder::Current() = &rec;
    StructureSetWrapper(hLoose, &rec, nullptr, Recorder::StructureChange);
    ASSERT_EQ(StructureSetLength(hLoose, 1, nullptr, LENGTH_UNIT_BYTES), 0u);
    std::vector<Event> expected = {{'S', 1, 15, 0}, {'S', 0, 15, 0}};
    EXPECT_EQ(rec.events, expected);
    StructureDestroy(hLoose);
}

// Setting a parent is a compound edit that suspends the listeners while it runs. If a step fails
// in the middle, the suspension has to be lifted on the way out, or later changes would go
// unheard.
TEST_F(GrammarTest, CompoundEditFailureStillResumesListeners)
{
    HSTRUCTURE hBase = AddTopLevel("Base");
    HSTRUCTURE hDerived = AddTopLevel("Derived");
    Recorder rec;
    // Fail the listener's first will: the element list's change inside the
    // suspended edit is not heard, so make the structure wrapper fail.
    struct Failing {
        // A static member of a local struct gives a plain function pointer for the wrapper. It
        // refuses the length change alone, so the steps before that one go through and the edit
        // breaks off part way.
        static RC Change(HSTRUCTURE, BOOL bWill, STRUCTURE_CHANGE change)
        {
            return bWill && change == STRUCTURE_CHANGE_LENGTH ? 8u : 0u;
        }
    };
    StructureSetWrapper(hDerived, nullptr, nullptr, Failing::Change);
    // The wrapper's 8 comes back through the whole edit instead of being swallowed by the resume.
    EXPECT_EQ(StructureSetParent(hDerived, hBase, TRUE), 8u);
    BOOL bEnabled = FALSE;
    GrammarQueryChangeCallbackEnabled(grammar, &bEnabled);
    EXPECT_TRUE(bEnabled);
    (void)rec;
}

// Seven setter calls but three pairs of events: a value equal to the current one is not announced.
TEST_F(GrammarTest, HeaderSettersAnnounceOnlyChanges)
{
    Recorder rec;
    ASSERT_EQ(GrammarAddChangedCallback(grammar, Recorder::Listener, &rec), 0u);
    Str name("Name");
    // A second string object with the same text: names are compared by content, so this is no
    // change and the first string stays in place.
    Str same("Name");
    ASSERT_EQ(GrammarSetName(grammar, name), 0u);
    ASSERT_EQ(GrammarSetName(grammar, same), 0u);
    // There was no author before, so setting none changes nothing.
    ASSERT_EQ(GrammarSetAuthor(grammar, nullptr), 0u);
    Str mail("a@b");
    ASSERT_EQ(GrammarSetEmail(grammar, mail), 0u);
    ASSERT_EQ(GrammarSetComplete(grammar, TRUE), 0u);
    ASSERT_EQ(GrammarSetComplete(grammar, TRUE), 0u);
    // Name, e-mail and the complete mark have the codes 1, 5 and 6. Header changes carry no flags.
    std::vector<Event> expected = {{'L', 1, 1, 0}, {'L', 0, 1, 0}, {'L', 1, 5, 0},
                                   {'L', 0, 5, 0}, {'L', 1, 6, 0}, {'L', 0, 6, 0}};
    EXPECT_EQ(rec.events, expected);
    HSTRING hName = nullptr;
    GrammarQueryName(grammar, &hName);
    EXPECT_EQ(hName, name.get()); // a reference, not a copy
}

TEST_F(GrammarTest, TopLevelListEvents)
{
    Recorder rec;
    ASSERT_EQ(GrammarAddChangedCallback(grammar, Recorder::Listener, &rec), 0u);
    // The will goes out before the empty list is noticed, so the listener hears a will, the call
    // fails with 2 and no did follows. A listener can't count on a did after each will.
    EXPECT_EQ(GrammarRemoveLastNode(grammar), 2u);
    std::vector<Event> onlyWill = {{'L', 1, 13, 2}};
    EXPECT_EQ(rec.events, onlyWill);
    rec.Clear();
    HSTRUCTURE hS = nullptr;
    ASSERT_EQ(StructureCreate(&hS, grammar), 0u);
    ASSERT_EQ(GrammarAddNode(grammar, hS), 0u);
    // front() and back() on an empty vector are undefined, so the test stops here if nothing was
    // recorded.
    ASSERT_FALSE(rec.events.empty());
    // The outer pair alone is compared, which leaves room for further events between will and did
    // while the structure is taken in.
    EXPECT_EQ(rec.events.front(), (Event{'L', 1, 13, 2}));
    EXPECT_EQ(rec.events.back(), (Event{'L', 0, 13, 2}));
    HSTRUCTURE hFound = nullptr;
    ASSERT_EQ(GrammarQueryNodeByIndex(grammar, 0, &hFound), 0u);
    EXPECT_EQ(hFound, hS);
    // The list has one entry, so index 1 is already past the end.
    EXPECT_EQ(GrammarQueryNodeByIndex(grammar, 1, &hFound), 2u);
    HSTRUCTURE hEnclosing = nullptr;
    StructureQueryEnclosing(hS, &hEnclosing);
    // The structure was created with just the grammar; adding it to the list is what puts it
    // inside the root node.
    EXPECT_EQ(hEnclosing, root);
    BOOL bTop = FALSE;
    StructureQueryIsBaseStructure(hS, &bTop);
    EXPECT_TRUE(bTop);
    // Gives back the reference from creation; the grammar's list has its own.
    StructureDestroy(hS);
}

TEST_F(GrammarTest, NewStructureNames)
{
    std::vector<std::string> got;
    // Each name has to be given to a structure that is already in the grammar before the next one
    // is asked for. Without that the free name would stay "<b>" each time.
    for (int i = 0; i < 3; ++i) {
        HSTRING hName = nullptr;
        ASSERT_EQ(GrammarQueryNewStructureName(grammar, "b", &hName), 0u);
        got.push_back(Text(hName));
        HSTRUCTURE h = nullptr;
        StructureCreate(&h, grammar);
        StructureSetName(h, hName);
        GrammarAddNode(grammar, h);
        StructureDestroy(h);
        // The caller owns the string it was given, also after the structure has been named with
        // it.
        StringDestroy(hName);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"<b>", "<b-1>", "<b-2>"}));
    HSTRUCTURE hFirst = nullptr;
    GrammarQueryNodeByIndex(grammar, 0, &hFirst);
    BOOL bValid = FALSE;
    Str own("<b>");
    Str taken("<b-1>");
    Str free("<c>");
    // A structure doesn't stand in its own way: hFirst may keep "<b>", but "<b-1>" belongs to the
    // second one. "<c>" is free for anyone.
    GrammarQueryNewStructureNameValid(grammar, hFirst, own, &bValid);
    EXPECT_TRUE(bValid);
    GrammarQueryNewStructureNameValid(grammar, hFirst, taken, &bValid);
    EXPECT_FALSE(bValid);
    GrammarQueryNewStructureNameValid(grammar, hFirst, free, &bValid);
    EXPECT_TRUE(bValid);
}

TEST_F(GrammarTest, StartStructureByReferenceAndByName)
{
    HSTRUCTURE hA = AddTopLevel("A");
    Recorder rec;
    Recorder::Current() = &rec;
    ASSERT_EQ(GrammarAddChangedCallback(grammar, Recorder::Listener, &rec), 0u);
    StructureSetWrapper(hA, &rec, nullptr, Recorder::StructureChange);

    Str unknown("Later");
    // A name that fits no structure is accepted and kept as text. The start structure stays null
    // and the event has no flags, since no structure is affected.
    ASSERT_EQ(GrammarSetStartNodeName(grammar, unknown), 0u);
    std::vector<Event> byName = {{'L', 1, 8, 0}, {'L', 0, 8, 0}};
    EXPECT_EQ(rec.events, byName);
    HSTRING hName = nullptr;
    HSTRUCTURE hStart = nullptr;
    GrammarQueryStartNodeName(grammar, &hName);
    EXPECT_EQ(Text(hName), "Later");
    GrammarQueryStartNode(grammar, &hStart);
    EXPECT_EQ(hStart, nullptr);

    rec.Clear();
    Str known("A");
    // This name finds a structure, so it is turned into a reference. Both queries then answer from
    // it, and the event carries flag 2.
    ASSERT_EQ(GrammarSetStartNodeName(grammar, known), 0u);
    GrammarQueryStartNode(grammar, &hStart);
    EXPECT_EQ(hStart, hA);
    GrammarQueryStartNodeName(grammar, &hName);
    EXPECT_EQ(Text(hName), "A");
    ASSERT_FALSE(rec.events.empty());
    // Only the outer pair is compared; the structure's own announcement may lie between the two.
    EXPECT_EQ(rec.events.front(), (Event{'L', 1, 8, 2}));
    EXPECT_EQ(rec.events.back(), (Event{'L', 0, 8, 2}));
    BOOL bStart = FALSE;
    StructureQueryIsStartStructure(hA, &bStart);
    EXPECT_TRUE(bStart);

    rec.Clear();
    // Clearing also tells the structure that it is no longer the start. Its code 32, heard outside
    // as 11 with flag 2, is nested inside the grammar's own event 8, so the dids close in reverse
    // order.
    ASSERT_EQ(GrammarSetStartNode(grammar, nullptr), 0u);
    std::vector<Event> cleared = {{'L', 1, 8, 2}, {'L', 1, 11, 2}, {'S', 1, 32, 0},
                                  {'S', 0, 32, 0}, {'L', 0, 11, 2}, {'L', 0, 8, 2}};
    EXPECT_EQ(rec.events, cleared);
}

TEST_F(GrammarTest, ScriptsByTypeInListOrderWithChangeEvents)
{
    // Added in exactly the reverse of the order the query should give, so a result in order of
    // adding can't pass.
    const SCRIPT_TYPE types[] = {SCRIPT_TYPE_DATA_TYPE, SCRIPT_TYPE_PROCESS_RESULTS, SCRIPT_TYPE_GRAMMAR,
                                 SCRIPT_TYPE_FILE, SCRIPT_TYPE_GENERIC};
    std::vector<HSCRIPT> scripts;
    for (SCRIPT_TYPE type : types) {
        HSCRIPT h = nullptr;
        ASSERT_EQ(ScriptCreate(&h), 0u);
        ScriptSetType(h, type);
        ASSERT_EQ(GrammarAddScript(grammar, h), 0u);
        // The handle from creation is kept beside the grammar's own reference, so the scripts
        // remain usable after being deleted from the grammar and after its end.
        scripts.push_back(h);
    }
    GROWARRAY array;
    GrowArrayInit(&array, sizeof(HSCRIPT), 0, nullptr);
    ASSERT_EQ(GrammarQueryScriptArray(grammar, &array), 0u);
    std::vector<SCRIPT_TYPE> order;
    for (int i = 0; i < array.cUsedEntries; ++i) {
        SCRIPT_TYPE type = SCRIPT_TYPE_NONE;
        ScriptQueryType(static_cast<HSCRIPT *>(array.pEntries)[i], &type);
        order.push_back(type);
    }
    GrowArrayClear(&array, FALSE);
    // The scripts come grouped by type, whatever the order in which they were added.
    EXPECT_EQ(order, (std::vector<SCRIPT_TYPE>{SCRIPT_TYPE_GENERIC, SCRIPT_TYPE_FILE, SCRIPT_TYPE_GRAMMAR,
                                               SCRIPT_TYPE_PROCESS_RESULTS, SCRIPT_TYPE_DATA_TYPE}));
    int count = 0;
    GrammarQueryScriptCount(grammar, &count);
    EXPECT_EQ(count, 5);
    HSCRIPT hAt = nullptr;
    // Five scripts have the indexes 0 to 4, so 5 is rejected with 2.
    EXPECT_EQ(GrammarQueryScriptAtIndex(grammar, 5, &hAt), 2u);
    UNIQUE_ID id = 0;
    ScriptQueryUniqueID(scripts[0], &id);
    // Being in the grammar gives a script an ID above 0, under which it can be found again.
    EXPECT_GT(id, 0);
    HSCRIPT hFound = nullptr;
    GrammarQueryScriptByUniqueID(grammar, id, &hFound);
    EXPECT_EQ(hFound, scripts[0]);

    Recorder rec;
    ASSERT_EQ(GrammarAddChangedCallback(grammar, Recorder::Listener, &rec), 0u);
    Str source("return 1");
    // Both edits are event 15, but the flags depend on the script's type: 1 for the script that
    // processes results, 0 for the grammar script.
    ScriptSetSource(scripts[1], source); // ProcessResults
    ScriptSetSource(scripts[2], source); // Grammar
    std::vector<Event> expected = {{'L', 1, 15, 1}, {'L', 0, 15, 1}, {'L', 1, 15, 0}, {'L', 0, 15, 0}};
    EXPECT_EQ(rec.events, expected);

    rec.Clear();
    ASSERT_EQ(GrammarDeleteScript(grammar, scripts[2]), 0u);
    // One will and one did for the removal, with nothing more from the script itself.
    EXPECT_EQ(rec.events.size(), 2u);
    GrammarQueryScriptCount(grammar, &count);
    EXPECT_EQ(count, 4);

    HSCRIPT hElementScript = nullptr;
    ScriptCreate(&hElementScript);
    ScriptSetType(hElementScript, SCRIPT_TYPE_ELEMENT);
    // An element's script doesn't belong in the grammar's list. As the add is refused, the
    // reference stays with the caller, who destroys it below.
    EXPECT_EQ(GrammarAddScript(grammar, hElementScript), 8u);
    ScriptDestroy(hElementScript);
    GrammarRemoveChangedCallback(grammar, Recorder::Listener, &rec);

    // Scripts outlive the grammar without calling back into it.
    GrammarDestroy(grammar);
    GrammarManagerUnregisterGrammar(manager, nullptr, grammar);
    // The test has destroyed the grammar itself, so the fixture must not be left holding a dead
    // handle.
    grammar = nullptr;
    ScriptSetSource(scripts[0], source);
    for (HSCRIPT h : scripts)
        ScriptDestroy(h);
}

// Handles in the copy must point into the copy. The start structure and the nested one are
// followed separately because they are reached by different paths.
TEST_F(GrammarTest, CopyBindsStructuresToTheCopy)
{
    Str name("G");
    GrammarSetName(grammar, name);
    HSTRUCTURE hA = AddTopLevel("A");
    HSTRUCTURE hNested = AddNested(hA, "N");
    AddBinary(hNested, "x", 2);
    GrammarSetStartNode(grammar, hA);
    HGRAMMAR hCopy = nullptr;
    ASSERT_EQ(GrammarCreateCopy(&hCopy, grammar), 0u);
    HSTRING hName = nullptr;
    GrammarQueryName(hCopy, &hName);
    EXPECT_EQ(Text(hName), "G");
    HSTRUCTURE hStart = nullptr;
    GrammarQueryStartNode(hCopy, &hStart);
    ASSERT_NE(hStart, nullptr);
    // Being different from hA shows that the start was looked up again in the copy and not carried
    // over as a pointer to the original.
    EXPECT_NE(hStart, hA);
    EXPECT_EQ(StructureName(hStart), "A");
    HGRAMMAR hOwner = nullptr;
    StructureQueryGrammar(hStart, &hOwner);
    EXPECT_EQ(hOwner, hCopy);
    HSTRUCTUREELEMENT hElement = nullptr;
    // A nested structure hangs in its parent through a structure element, here the first one in A,
    // so the path to N leads through that element.
    StructureQueryElementByIndex(hStart, 0, &hElement);
    HSTRUCTURE hNestedCopy = nullptr;
    StructureElementStructureQueryStructure(hElement, &hNestedCopy);
    ASSERT_NE(hNestedCopy, nullptr);
    StructureQueryGrammar(hNestedCopy, &hOwner);
    // A nested structure left with the old owner would announce its changes to the original
    // grammar, so the owner has to be right at depth too.
    EXPECT_EQ(hOwner, hCopy);
    // Equal by content although the handles and the owning grammars differ.
    EXPECT_EQ(CompareStructures(hStart, hA), 0);
    GrammarDestroy(hCopy);
    GrammarManagerUnregisterGrammar(manager, nullptr, hCopy);
}

} // namespace
