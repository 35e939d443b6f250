// StructureElement: inheritance of the common properties from the parent
// element, expressions, length units, kind dispatch, structure-type and
// structure-reference elements, copies, clones and comparisons.
#include "grammar_testutil.h"

#include "structureelement_int.h"
#include "expressionevaluator.h"
#include "rc.h"

using namespace gtest_grammar;

namespace {

using ElementTest = GrammarFixture;

// The returned element stands outside any structure, so the caller has to destroy it or append it
// somewhere. Checks use EXPECT because ASSERT needs a function returning void; after a failed
// create the handle comes back as it is, possibly null.
HSTRUCTUREELEMENT NewBinary(const char *pszName, INT64 length = 0)
{
    Str name(pszName);
    HSTRUCTUREELEMENT h = nullptr;
    EXPECT_EQ(StructureElementCreate(&h, ELEMENT_BINARY, name, TRUE), 0u);
    // Length 0 skips the setter, so the element keeps the length it was created with, which
    // NewElementDefaults shows to be a set length of 0.
    if (length != 0) {
        EXPECT_EQ(StructureElementBinarySetLength(h, length, nullptr, LENGTH_UNIT_BYTES), 0u);
    }
    return h;
}

TEST_F(ElementTest, NewElementDefaults)
{
    HSTRUCTUREELEMENT h = NewBinary("e");
    BOOL b = TRUE;
    // The braced list deduces a single function pointer type, so a query can join it only if it
    // has the same signature as the others.
    for (auto query : {StructureElementQueryFillColorInherited, StructureElementQueryStrokeColorInherited,
                       StructureElementQueryMustMatchInherited, StructureElementQueryRepeatMinInherited,
                       StructureElementQueryRepeatMaxInherited, StructureElementQueryLengthInherited}) {
        // Reset before each query, so that one which writes nothing fails the check instead of
        // passing on the previous FALSE.
        b = TRUE;
        query(h, &b);
        EXPECT_FALSE(b);
    }
    INT64 n = 0;
    StructureElementQueryRepeatMin(h, &n, nullptr, nullptr);
    EXPECT_EQ(n, 1);
    StructureElementQueryRepeatMax(h, &n, nullptr, nullptr);
    EXPECT_EQ(n, 1);
    const RGB_COLOR *pColor = nullptr;
    StructureElementQueryFillColor(h, &pColor);
    EXPECT_EQ(RgbColorCompare(pColor, &WhiteRgbColor), 0);
    StructureElementQueryStrokeColor(h, &pColor);
    EXPECT_EQ(RgbColorCompare(pColor, &BlackRgbColor), 0);
    StructureElementQueryMustMatch(h, &b);
    EXPECT_FALSE(b);
    StructureElementQueryUnused(h, &b);
    EXPECT_FALSE(b);
    const LENGTH_DATA *pLength = nullptr;
    StructureElementQueryLengthData(h, &pLength, FALSE);
    EXPECT_TRUE(pLength->setHere); // a new binary element sets length 0 here
    // A non-null dummy makes it visible that the query clears its output although it returns 8.
    // The pointer is never followed.
    HGRAMMAR hGrammar = reinterpret_cast<HGRAMMAR>(1);
    EXPECT_EQ(StructureElementQueryGrammar(h, &hGrammar), 8u);
    EXPECT_EQ(hGrammar, nullptr);
    StructureElementDestroy(h);
    HSTRUCTUREELEMENT hBad = nullptr;
    // Both a type of ELEMENT_NONE and the number 10, cast to the enum, are refused with 4.
    // StructureElementSetType gives the same answer for 10 in KindDispatch.
    EXPECT_EQ(StructureElementCreate(&hBad, ELEMENT_NONE, nullptr, TRUE), 4u);
    EXPECT_EQ(StructureElementCreate(&hBad, static_cast<ELEMENT_TYPE>(10), nullptr, TRUE), 4u);
}

TEST_F(ElementTest, PropertiesInheritFromTheParent)
{
    HSTRUCTUREELEMENT hParent = NewBinary("p", 6);
    HSTRUCTUREELEMENT hChild = nullptr;
    // The clone is made before colour, flags, repeat count and description are set on the parent.
    // Whatever the child reports for them later must therefore come through the parent link and
    // cannot be a copy taken at creation.
    ASSERT_EQ(StructureElementCreateClone(&hChild, hParent), 0u);
    RGB_COLOR red = {1, 0, 0};
    ASSERT_EQ(StructureElementSetFillColor(hParent, &red), 0u);
    ASSERT_EQ(StructureElementSetUnused(hParent, TRUE), 0u);
    ASSERT_EQ(StructureElementSetMustMatch(hParent, TRUE), 0u);
    ASSERT_EQ(StructureElementSetRepeatMax(hParent, 4, nullptr), 0u);
    Str description("parent");
    ASSERT_EQ(StructureElementSetDescription(hParent, description), 0u);
    const RGB_COLOR *pColor = nullptr;
    StructureElementQueryFillColor(hChild, &pColor);
    EXPECT_EQ(RgbColorCompare(pColor, &red), 0);
    BOOL b = FALSE;
    StructureElementQueryUnused(hChild, &b);
    EXPECT_TRUE(b);
    StructureElementQueryMustMatch(hChild, &b);
    EXPECT_TRUE(b);
    INT64 n = 0;
    StructureElementQueryRepeatMax(hChild, &n, nullptr, nullptr);
    EXPECT_EQ(n, 4);
    StructureElementQueryLength(hChild, &n, nullptr, nullptr);
    EXPECT_EQ(n, 6);
    HSTRING hDescription = nullptr;
    StructureElementQueryDescription(hChild, &hDescription);
    EXPECT_EQ(Text(hDescription), "parent");
    StructureElementQueryFillColorInherited(hChild, &b);
    EXPECT_TRUE(b);
    // Stop inheriting: the child's own stored colour, never set, is black.
    ASSERT_EQ(StructureElementSetFillColorInherited(hChild, FALSE), 0u);
    StructureElementQueryFillColor(hChild, &pColor);
    EXPECT_EQ(RgbColorCompare(pColor, &BlackRgbColor), 0);
    // Switching inheritance back on makes the parent's red visible again, which shows that the
    // black answered in between did not touch the parent's value.
    ASSERT_EQ(StructureElementSetFillColorInherited(hChild, TRUE), 0u);
    StructureElementQueryFillColor(hChild, &pColor);
    EXPECT_EQ(RgbColorCompare(pColor, &red), 0);
    // A child that inherits everything compares equal to its parent, so the comparison works on
    // the effective values here.
    EXPECT_EQ(CompareStructureElements(hChild, hParent), 0);
    // Uncoupling copies the inherited values in; the parent link stays.
    ASSERT_EQ(StructureElementUncoupleFromParent(hChild), 0u);
    // The parent turns white only after the uncoupling. This tells a red copied into the child
    // from a red still read through the parent, which would now be white.
    ASSERT_EQ(StructureElementSetFillColor(hParent, &WhiteRgbColor), 0u);
    StructureElementQueryFillColor(hChild, &pColor);
    EXPECT_EQ(RgbColorCompare(pColor, &red), 0);
    StructureElementQueryRepeatMaxInherited(hChild, &b);
    EXPECT_FALSE(b);
    HSTRUCTUREELEMENT hLink = nullptr;
    StructureElementQueryParent(hChild, &hLink);
    EXPECT_EQ(hLink, hParent);
    // The child goes first, as its parent link still names hParent after the uncoupling.
    StructureElementDestroy(hChild);
    StructureElementDestroy(hParent);
}

TEST_F(ElementTest, LengthInheritedCopiesTheParentsLengthWhenNoneStored)
{
    // The fake has to stay alive until both elements are destroyed, since their evaluators come
    // from it. Live() at 0 at the end shows that none was left behind.
    FakeExpressions fake;
    HSTRUCTUREELEMENT hParent = NewBinary("p");
    Str expression("x+2");
    // The number 0 is passed along with an expression that has a variable. Text and unit are what
    // the child must take over below, in bits and not in the bytes that the query's output is
    // preset to.
    ASSERT_EQ(StructureElementSetLength(hParent, 0, expression, LENGTH_UNIT_BITS), 0u);
    HSTRUCTUREELEMENT hChild = nullptr;
    ASSERT_EQ(StructureElementCreateClone(&hChild, hParent), 0u);
    Recorder rec;
    Recorder::Current() = &rec;
    StructureElementSetWrapper(hChild, &rec, nullptr, Recorder::ElementChange);
    ASSERT_EQ(StructureElementSetLengthInherited(hChild, FALSE), 0u);
    // One change is recorded as a pair of events, with 1 and then 0 in the second field. Ending
    // the inheritance gives a pair with 13, taking it up again a pair with 14.
    std::vector<Event> copied = {{'E', 1, 13, 0}, {'E', 0, 13, 0}};
    EXPECT_EQ(rec.events, copied);
    HSTRING hText = nullptr;
    LENGTH_UNIT unit = LENGTH_UNIT_BYTES;
    StructureElementQueryLength(hChild, nullptr, &hText, &unit);
    EXPECT_EQ(Text(hText), "x+2");
    EXPECT_EQ(unit, LENGTH_UNIT_BITS);
    HEXPRESSIONEVALUATOR hEvaluator = nullptr;
    // The copied expression must come with an evaluator in the child; text alone would not be
    // enough to work out a length.
    StructureElementQueryLengthExpression(hChild, &hEvaluator);
    EXPECT_NE(hEvaluator, nullptr);
    // An own number of 5: only a change of the effective length announces.
    rec.Clear();
    ASSERT_EQ(StructureElementSetLength(hChild, 5, nullptr, LENGTH_UNIT_BITS), 0u);
    // Drops the events of setting 5, so that the comparison below sees only the switch from the
    // child's own 5 bits back to the parent's x+2.
    rec.Clear();
    ASSERT_EQ(StructureElementSetLengthInherited(hChild, TRUE), 0u);
    std::vector<Event> changed = {{'E', 1, 14, 0}, {'E', 0, 14, 0}};
    EXPECT_EQ(rec.events, changed);
    // The wrapper is taken off while rec still exists and before the element is destroyed, so the
    // element does not keep a pointer to a local object.
    StructureElementSetWrapper(hChild, nullptr, nullptr, nullptr);
    StructureElementDestroy(hChild);
    StructureElementDestroy(hParent);
    EXPECT_EQ(FakeExpressions::Live(), 0);
}

TEST_F(ElementTest, RepeatExpressionsAndFailures)
{
    FakeExpressions fake;
    HSTRUCTUREELEMENT h = NewBinary("e");
    // An expression without variables is worked out at once: 2*3 is stored as the plain number 6,
    // and the query gives no text for it.
    Str constant("2*3");
    ASSERT_EQ(StructureElementSetRepeatMin(h, 0, constant), 0u);
    INT64 n = 0;
    HSTRING hText = nullptr;
    StructureElementQueryRepeatMin(h, &n, &hText, nullptr);
    EXPECT_EQ(n, 6);
    EXPECT_EQ(hText, nullptr);
    Str variable("count + 1");
    ASSERT_EQ(StructureElementSetRepeatMin(h, 0, variable), 0u);
    HEXPRESSIONEVALUATOR hEvaluator = nullptr;
    StructureElementQueryRepeatMin(h, &n, &hText, &hEvaluator);
    // The stored number is 1, not the 0 passed in, while the real count stays open until the
    // expression is evaluated.
    EXPECT_EQ(n, 1);
    EXPECT_EQ(Text(hText), "count + 1");
    EXPECT_NE(hEvaluator, nullptr);
    // A failing expression keeps the old value.
    Str broken("4*");
    EXPECT_EQ(StructureElementSetRepeatMin(h, 0, broken), 80u);
    StructureElementQueryRepeatMin(h, &n, &hText, &hEvaluator);
    EXPECT_EQ(Text(hText), "count + 1");
    EXPECT_NE(hEvaluator, nullptr);
    EXPECT_EQ(StructureElementSetLength(h, 0, broken, LENGTH_UNIT_BYTES), 80u);
    // The same expression twice announces once; a plain 1 after a variable
    // expression (stored number 1) replaces it.
    Recorder rec;
    Recorder::Current() = &rec;
    // The recorder is attached only now, so the earlier repeat minimum changes and the failed
    // calls do not count towards the events checked below.
    StructureElementSetWrapper(h, &rec, nullptr, Recorder::ElementChange);
    Str twice("x*x");
    ASSERT_EQ(StructureElementSetRepeatMax(h, 0, twice), 0u);
    ASSERT_EQ(StructureElementSetRepeatMax(h, 0, twice), 0u);
    // Two events are one begin and end pair from the first call. The second call with the same
    // text adds none; without that check there would be four.
    EXPECT_EQ(rec.events.size(), 2u);
    // Old and new number are both 1 here, so a setter comparing numbers alone would see no change
    // and leave text and evaluator in place.
    ASSERT_EQ(StructureElementSetRepeatMin(h, 1, nullptr), 0u);
    StructureElementQueryRepeatMin(h, &n, &hText, &hEvaluator);
    EXPECT_EQ(hText, nullptr);
    EXPECT_EQ(hEvaluator, nullptr);
    StructureElementSetWrapper(h, nullptr, nullptr, nullptr);
    StructureElementDestroy(h);
    EXPECT_EQ(FakeExpressions::Live(), 0);
}

// Runs the main steps of the previous test without the fake. The element sits in a structure made
// by the fixture, so the test does not destroy it itself.
TEST_F(ElementTest, RepeatExpressionsWithTheEvaluator)
{
    HSTRUCTURE hS = AddTopLevel("S");
    HSTRUCTUREELEMENT h = AddBinary(hS, "e", 1);
    Str constant("2*3");
    ASSERT_EQ(StructureElementSetRepeatMin(h, 0, constant), 0u);
    INT64 n = 0;
    HSTRING hText = nullptr;
    HEXPRESSIONEVALUATOR hEvaluator = nullptr;
    StructureElementQueryRepeatMin(h, &n, &hText, &hEvaluator);
    EXPECT_EQ(n, 6);
    EXPECT_EQ(hText, nullptr);
    // Unlike the test with the fake, this one also asks for the evaluator after a constant: none
    // is kept once 2*3 has become 6.
    EXPECT_EQ(hEvaluator, nullptr);
    Str variable("count + 1");
    ASSERT_EQ(StructureElementSetRepeatMin(h, 0, variable), 0u);
    StructureElementQueryRepeatMin(h, &n, &hText, &hEvaluator);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(Text(hText), "count + 1");
    EXPECT_NE(hEvaluator, nullptr);
    Str broken("4*");
    // Any failure code will do here. The exact 80 belongs to the test with the fake; what matters
    // in both is that the text "count + 1" survives.
    EXPECT_NE(StructureElementSetRepeatMin(h, 0, broken), 0u);
    StructureElementQueryRepeatMin(h, &n, &hText, &hEvaluator);
    EXPECT_EQ(Text(hText), "count + 1");
}

// Where the element stands decides the outcome: outside any structure and inside the grammar both
// give an evaluator, while a structure without a grammar is an error.
TEST_F(ElementTest, ExpressionEvaluatorsAreBoundToTheGrammarsLog)
{
    // Outside any structure: an evaluator without a log source.
    HSTRUCTUREELEMENT hLoose = NewBinary("loose");
    HEXPRESSIONEVALUATOR hEvaluator = nullptr;
    ASSERT_EQ(StructureElementCreateExpressionEvaluator(hLoose, &hEvaluator), 0u);
    ASSERT_NE(hEvaluator, nullptr);
    EXPECT_EQ(ExpressionEvaluatorDestroy(hEvaluator), 0u);
    StructureElementDestroy(hLoose);

    // In a structure of the grammar: bound to the grammar's log source.
    HSTRUCTURE hS = AddTopLevel("S");
    HSTRUCTUREELEMENT h = AddBinary(hS, "e", 1);
    hEvaluator = nullptr;
    ASSERT_EQ(StructureElementCreateExpressionEvaluator(h, &hEvaluator), 0u);
    ASSERT_NE(hEvaluator, nullptr);
    Str broken("1 +");
    EXPECT_EQ(ExpressionEvaluatorParse(hEvaluator, broken), RC_FROM_EXPR_CODE(11)); // syntax error
    EXPECT_EQ(ExpressionEvaluatorDestroy(hEvaluator), 0u);

    // In a structure that belongs to no grammar: refused.
    HSTRUCTURE hOrphan = nullptr;
    ASSERT_EQ(StructureCreate(&hOrphan, nullptr), 0u);
    HSTRUCTUREELEMENT hInOrphan = NewBinary("o");
    ASSERT_EQ(StructureAppendElement(hOrphan, hInOrphan, nullptr), 0u);
    // The non-null dummy shows that a refused call sets the output to null, so a caller cannot
    // mistake an old handle for a new evaluator.
    hEvaluator = reinterpret_cast<HEXPRESSIONEVALUATOR>(1);
    EXPECT_EQ(StructureElementCreateExpressionEvaluator(hInOrphan, &hEvaluator), RC_INVALID_PARAMETER);
    EXPECT_EQ(hEvaluator, nullptr);
    EXPECT_EQ(StructureElementCreateExpressionEvaluator(nullptr, &hEvaluator), RC_INVALID_PARAMETER);
    // The element is destroyed while the structure it was appended to still exists, and the
    // structure follows.
    StructureElementDestroy(hInOrphan);
    StructureDestroy(hOrphan);
}

TEST_F(ElementTest, LengthUnitConversions)
{
    HSTRUCTUREELEMENT h = NewBinary("e");
    // Going from bits to bytes rounds up, so no bit is lost: 9 bits need 2 bytes and 1 bit needs
    // 1, while 16 bits fit 2 exactly. Going from bytes to bits multiplies by 8, so 3 becomes 24.
    const struct {
        INT64 length;
        LENGTH_UNIT from;
        LENGTH_UNIT to;
        INT64 expected;
    } cases[] = {{9, LENGTH_UNIT_BITS, LENGTH_UNIT_BYTES, 2},
                 {16, LENGTH_UNIT_BITS, LENGTH_UNIT_BYTES, 2},
                 {3, LENGTH_UNIT_BYTES, LENGTH_UNIT_BITS, 24},
                 {1, LENGTH_UNIT_BITS, LENGTH_UNIT_BYTES, 1}};
    for (const auto &c : cases) {
        ASSERT_EQ(StructureElementSetLength(h, c.length, nullptr, c.from), 0u);
        ASSERT_EQ(StructureElementSetLengthUnit(h, c.to), 0u);
        INT64 n = 0;
        // Preset to the old unit, so a query that fails to write the unit is noticed.
        LENGTH_UNIT unit = c.from;
        StructureElementQueryLength(h, &n, nullptr, &unit);
        EXPECT_EQ(n, c.expected) << c.length;
        EXPECT_EQ(unit, c.to);
    }
    Recorder rec;
    Recorder::Current() = &rec;
    StructureElementSetWrapper(h, &rec, nullptr, Recorder::ElementChange);
    // The last case left the unit at bytes. Setting bytes again changes nothing, and so nothing
    // may be announced.
    ASSERT_EQ(StructureElementSetLengthUnit(h, LENGTH_UNIT_BYTES), 0u);
    EXPECT_TRUE(rec.events.empty());
    StructureElementSetWrapper(h, nullptr, nullptr, nullptr);
    StructureElementDestroy(h);
}

TEST_F(ElementTest, KindDispatch)
{
    // The second argument picks the spelling: TRUE gives "Structure Ref", FALSE gives
    // "structureref". Types without a name fall back to "<unknown>" or "unknown" in the same way,
    // even for a number such as 42.
    EXPECT_STREQ(StructureElementTypeName(ELEMENT_CUSTOM, TRUE), "<unknown>");
    EXPECT_STREQ(StructureElementTypeName(ELEMENT_STRUCTURE_REF, FALSE), "structureref");
    EXPECT_STREQ(StructureElementTypeName(ELEMENT_STRUCTURE_REF, TRUE), "Structure Ref");
    EXPECT_STREQ(StructureElementTypeName(ELEMENT_BINARY, FALSE), "binary");
    EXPECT_STREQ(StructureElementTypeName(static_cast<ELEMENT_TYPE>(42), FALSE), "unknown");

    HSTRUCTUREELEMENT h = NewBinary("e");
    Recorder rec;
    Recorder::Current() = &rec;
    StructureElementSetWrapper(h, &rec, nullptr, Recorder::ElementChange);
    // Setting the type the element already has succeeds without an event, so listeners see no
    // needless change.
    EXPECT_EQ(StructureElementSetType(h, ELEMENT_BINARY), 0u);
    EXPECT_TRUE(rec.events.empty());
    StructureElementSetWrapper(h, nullptr, nullptr, nullptr);

    HSTRUCTUREELEMENT hStructureElement = nullptr;
    ASSERT_EQ(StructureElementCreateStructure(&hStructureElement, nullptr), 0u);
    // The three outputs start with values that differ from the expected ones, so the checks prove
    // that the call resets them even though it reads no value.
    HVALUE hValue = reinterpret_cast<HVALUE>(1);
    INT64 bits = 7;
    BOOL bStop = TRUE;
    // Old trace lines are dropped first, so the message found afterwards must stem from this read.
    // The call itself returns 0; the trace is the one sign that a structure element has no value
    // to read.
    TraceCapture::Clear();
    EXPECT_EQ(StructureElementReadValue(nullptr, hStructureElement, 0, 64, &hValue, &bits, &bStop), 0u);
    EXPECT_EQ(hValue, nullptr);
    EXPECT_EQ(bits, 0);
    EXPECT_FALSE(bStop);
    EXPECT_TRUE(TraceCapture::Contains("Invalid element type '8'"));
    StructureElementDestroy(hStructureElement);

    ELEMENT_KIND_DATA zero = {};
    EXPECT_EQ(CleanDataDesc(&zero), 4u);
    const DataDescCallbacks *p = DataDescQueryCallbacks(ELEMENT_STRUCTURE_REF);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->type, ELEMENT_STRUCTURE_REF);

    LENGTH_DATA a = NonSetLengthData;
    LENGTH_DATA b = NonSetLengthData;
    // Only the numbers differ at first, and swapping the operands must turn 1 into -1.
    a.length = 5;
    b.length = 3;
    EXPECT_EQ(CompareLengthData(&a, &b), 1);
    EXPECT_EQ(CompareLengthData(&b, &a), -1);
    // With equal numbers the unit decides. It is compared as such and not by size: 8 bits rank
    // above 8 bytes, although they are shorter.
    a.length = 8;
    a.unit = LENGTH_UNIT_BITS;
    b.length = 8;
    EXPECT_EQ(CompareLengthData(&a, &b), 1);
    a.unit = LENGTH_UNIT_BYTES;
    EXPECT_EQ(CompareLengthData(&a, &b), 0);

    // Re-typing: binary to structure reference clamps the length; back to
    // binary keeps the number.
    ASSERT_EQ(StructureElementSetLength(h, 12, nullptr, LENGTH_UNIT_BYTES), 0u);
    ASSERT_EQ(StructureElementSetType(h, ELEMENT_STRUCTURE_REF), 0u);
    EXPECT_EQ(h->kind.offset.length.length, 8); // its own length; the reference answers its structure's
    INT64 n = 0;
    ASSERT_EQ(StructureElementSetType(h, ELEMENT_BINARY), 0u);
    StructureElementQueryLength(h, &n, nullptr, nullptr);
    // The 12 bytes cut to 8 by the structure reference do not come back on the return to binary.
    EXPECT_EQ(n, 8);
    EXPECT_EQ(StructureElementSetType(h, static_cast<ELEMENT_TYPE>(10)), 4u);
    // Preset to another type, so the check shows that the refused type 10 really left
    // ELEMENT_BINARY in place.
    ELEMENT_TYPE type = ELEMENT_NONE;
    StructureElementQueryType(h, &type);
    EXPECT_EQ(type, ELEMENT_BINARY);
    StructureElementDestroy(h);
}

TEST_F(ElementTest, IndexPaths)
{
    std::vector<HSTRUCTURE> tops;
    for (const char *pszName : {"A", "B", "C", "D", "E"})
        tops.push_back(AddTopLevel(pszName));
    // Index 4 among the top-level structures. Its elements get the indexes 0 for "a", 1 for the
    // one embedding "n", and 2 for "c".
    HSTRUCTURE hFifth = tops[4];
    AddBinary(hFifth, "a", 1);
    HSTRUCTURE hNested = AddNested(hFifth, "n");
    HSTRUCTUREELEMENT hThird = AddBinary(hFifth, "c", 1);
    HSTRUCTUREELEMENT hDeep = AddBinary(hNested, "d", 1);
    GROWARRAY path;
    GrowArrayInit(&path, sizeof(int), 0, nullptr);
    ASSERT_EQ(StructureElementQueryIndexPath(hThird, &path), 0u);
    // The second query appends to the same array. The first adds 4, 2 for "c"; this one adds 4, 1,
    // 0: top-level structure 4, its element 1, and element 0 of the nested structure.
    ASSERT_EQ(StructureElementQueryIndexPath(hDeep, &path), 0u);
    std::vector<int> got(static_cast<int *>(path.pEntries), static_cast<int *>(path.pEntries) + path.cUsedEntries);
    EXPECT_EQ(got, (std::vector<int>{4, 2, 4, 1, 0}));
    // Emptied so that the count of 0 below means the loose element added nothing. An element
    // outside any structure is no error, it just has no path.
    GrowArrayClear(&path, FALSE);
    HSTRUCTUREELEMENT hLoose = NewBinary("loose");
    ASSERT_EQ(StructureElementQueryIndexPath(hLoose, &path), 0u);
    EXPECT_EQ(path.cUsedEntries, 0);
    StructureElementDestroy(hLoose);
}

TEST_F(ElementTest, CopiesAndComparisons)
{
    FakeExpressions fake;
    HSTRUCTURE hS = AddTopLevel("S");
    HSTRUCTUREELEMENT h = AddBinary(hS, "e", 4);
    Str expression("x+1");
    ASSERT_EQ(StructureElementSetRepeatMax(h, 0, expression), 0u);
    ASSERT_EQ(StructureElementSetLength(h, 0, expression, LENGTH_UNIT_BYTES), 0u);
    RGB_COLOR red = {1, 0, 0};
    ASSERT_EQ(StructureElementSetStrokeColor(h, &red), 0u);
    HSTRUCTUREELEMENT hCopy = nullptr;
    // The copy stands alone: it equals the source but is in no structure, so the test destroys it
    // itself.
    ASSERT_EQ(StructureElementCreateCopy(&hCopy, h), 0u);
    EXPECT_EQ(CompareStructureElements(hCopy, h), 0);
    // The copy keeps its variable length and repeat count: own evaluators.
    HEXPRESSIONEVALUATOR hEvaluator = nullptr;
    StructureElementQueryLengthExpression(hCopy, &hEvaluator);
    EXPECT_NE(hEvaluator, nullptr);
    StructureElementQueryRepeatMax(hCopy, nullptr, nullptr, &hEvaluator);
    EXPECT_NE(hEvaluator, nullptr);
    HSTRUCTURE hEnclosing = reinterpret_cast<HSTRUCTURE>(1);
    StructureElementQueryEnclosingStructure(hCopy, &hEnclosing);
    EXPECT_EQ(hEnclosing, nullptr);
    StructureElementDestroy(hCopy);

    HSTRUCTUREELEMENT hA = NewBinary("n");
    HSTRUCTUREELEMENT hB = NewBinary("n");
    // 4294967295 and -1 have the same low 32 bits, so a comparison that cut the counts to 32 bits
    // would take these two elements for equal.
    ASSERT_EQ(StructureElementSetRepeatMax(hA, 4294967295LL, nullptr), 0u);
    ASSERT_EQ(StructureElementSetRepeatMax(hB, -1, nullptr), 0u);
    EXPECT_NE(CompareStructureElements(hA, hB), 0);
    // What is set here is compared: the unused flag and the script too.
    ASSERT_EQ(StructureElementSetRepeatMax(hA, -1, nullptr), 0u);
    EXPECT_EQ(CompareStructureElements(hA, hB), 0);
    ASSERT_EQ(StructureElementSetUnused(hA, TRUE), 0u);
    EXPECT_NE(CompareStructureElements(hA, hB), 0);
    ASSERT_EQ(StructureElementSetUnused(hA, FALSE), 0u);
    HSCRIPT hScript = nullptr;
    ScriptCreate(&hScript);
    ASSERT_EQ(StructureElementSetScript(hA, hScript), 0u);
    EXPECT_NE(CompareStructureElements(hA, hB), 0);
    ScriptDestroy(hScript);
    StructureElementDestroy(hA);
    StructureElementDestroy(hB);
    // A null operand gives 0 as well, so 0 from this function does not prove that two elements
    // were compared.
    EXPECT_EQ(CompareStructureElements(nullptr, h), 0);
    // Released while the fake service that made its evaluators is in place.
    ASSERT_EQ(StructureDeleteElementAtIndex(hS, 0), 0u);
    EXPECT_EQ(FakeExpressions::Live(), 0);
}

TEST_F(ElementTest, StructureTypeAndStructureReferenceElements)
{
    HSTRUCTURE hS = AddTopLevel("S");
    HSTRUCTURE hNested = AddNested(hS, "N");
    AddBinary(hNested, "x", 1);
    HSTRUCTUREELEMENT hEmbedding = nullptr;
    // Adding a nested structure to hS created an element at index 0 that embeds it and goes by the
    // same name.
    StructureQueryElementByIndex(hS, 0, &hEmbedding);
    EXPECT_EQ(ElementName(hEmbedding), "N");
    EXPECT_EQ(StructureElementStructureSetStructure(hEmbedding, hNested), 0u);
    HSTRUCTUREELEMENT hCopy = nullptr;
    ASSERT_EQ(StructureElementCreateCopy(&hCopy, hEmbedding), 0u);
    HSTRUCTURE hCopied = nullptr;
    StructureElementStructureQueryStructure(hCopy, &hCopied);
    ASSERT_NE(hCopied, nullptr);
    // A copy gets a structure of its own: another handle, but with the same name and contents, so
    // the elements compare equal. The clone below instead answers with hNested itself.
    EXPECT_NE(hCopied, hNested);
    EXPECT_EQ(StructureName(hCopied), "N");
    EXPECT_EQ(CompareStructureElements(hCopy, hEmbedding), 0);
    StructureElementDestroy(hCopy);
    // Without own structure the parent's answers.
    HSTRUCTUREELEMENT hClone = nullptr;
    ASSERT_EQ(StructureElementCreateClone(&hClone, hEmbedding), 0u);
    HSTRUCTURE hAnswer = nullptr;
    StructureElementStructureQueryStructure(hClone, &hAnswer);
    EXPECT_EQ(hAnswer, hNested);
    StructureElementDestroy(hClone);

    HSTRUCTURE hT = AddTopLevel("T");
    Str refName("ref");
    HSTRUCTUREELEMENT hRef = nullptr;
    ASSERT_EQ(StructureElementCreateStructureRef(&hRef, refName), 0u);
    Str target("T");
    ASSERT_EQ(StructureElementStructureRefSetName(hRef, target), 0u); // outside: kept as text
    HSTRING hName = nullptr;
    StructureElementStructureRefQueryName(hRef, &hName);
    EXPECT_EQ(Text(hName), "T");
    ASSERT_EQ(StructureAppendElement(hS, hRef, nullptr), 0u);
    ASSERT_EQ(StructureElementStructureRefSetName(hRef, target), 0u); // inside: resolved
    StructureElementStructureRefQueryStructure(hRef, &hAnswer);
    EXPECT_EQ(hAnswer, hT);
    Str missing("Nowhere");
    ASSERT_EQ(StructureElementStructureRefSetName(hRef, missing), 0u);
    // An unknown name is accepted with 0 because the structure may be added later. The reference
    // then answers null and no longer T, which it pointed to before.
    EXPECT_TRUE(TraceCapture::Contains("Structure with name 'Nowhere' not found in grammar - maybe forward reference"));
    StructureElementStructureRefQueryStructure(hRef, &hAnswer);
    EXPECT_EQ(hAnswer, nullptr);
    ASSERT_EQ(StructureElementStructureRefSetStructure(hRef, hT), 0u);
    HSTRUCTUREELEMENT hOther = nullptr;
    ASSERT_EQ(StructureElementCreateClone(&hOther, hRef), 0u);
    EXPECT_EQ(CompareStructureElements(hOther, hRef), 0);
    // The clone follows hRef until it gets a target of its own. With S in place of T the two must
    // differ.
    ASSERT_EQ(StructureElementStructureRefSetStructure(hOther, hS), 0u);
    EXPECT_NE(CompareStructureElements(hOther, hRef), 0);
    StructureElementDestroy(hOther);
    StructureElementDestroy(hRef);
}

} // namespace
