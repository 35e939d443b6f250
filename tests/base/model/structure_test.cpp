// Structure: defaults, lengths and repeat counts as numbers and expressions,
// inheritance from base and enclosing structures, loops refused, element
// names, removal with merging, insertion at a byte offset, derived
// elements, copies and comparisons.
#include "grammar_testutil.h"

#include <functional>

#include "stringfactory.h"

using namespace gtest_grammar;

namespace {

using StructureTest = GrammarFixture;

// Looks the name up with no factory given. One test compares the result by address, others compare
// the text with EXPECT_STREQ; the address comparison relies on equal names giving the same
// pointer.
ENCODING Canonical(const char *psz)
{
    ENCODING e = nullptr;
    StringFactoryQueryUniversalEncodingString(nullptr, &e, psz);
    return e;
}

TEST_F(StructureTest, DefaultsOfANewStructure)
{
    HSTRUCTURE hS = AddTopLevel("S");
    // Starts away from the expected 0, so that a query that wrote nothing would be noticed. The
    // variables below are preset for the same reason.
    UINT64 alignment = 99;
    StructureQueryAlignment(hS, &alignment);
    EXPECT_EQ(alignment, 0u);
    ORDER_TYPE order = ORDER_TYPE_NONE;
    StructureQueryOrder(hS, &order);
    EXPECT_EQ(order, ORDER_TYPE_FIXED);
    INT64 repeat = 0;
    HSTRING hExpression = reinterpret_cast<HSTRING>(1);
    // The queries accept null for an out parameter the caller does not want, here the evaluator.
    StructureQueryRepeatMin(hS, &repeat, &hExpression, nullptr);
    EXPECT_EQ(repeat, 1);
    EXPECT_EQ(hExpression, nullptr);
    StructureQueryRepeatMax(hS, &repeat, nullptr, nullptr);
    EXPECT_EQ(repeat, 1);
    INT64 length = -1;
    LENGTH_UNIT unit = LENGTH_UNIT_BITS;
    StructureQueryLength(hS, &length, &hExpression, nullptr, &unit);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(unit, LENGTH_UNIT_BYTES);
    EXPECT_EQ(hExpression, nullptr);
    ENDIAN_TYPE endian = ENDIAN_TYPE_UNDEFINED;
    StructureQueryDefaultEndianess(hS, &endian);
    EXPECT_EQ(endian, ENDIAN_TYPE_BIG);
    SIGNED_TYPE sign = SIGNED_TYPE_NONE;
    StructureQueryDefaultSigned(hS, &sign);
    EXPECT_EQ(sign, SIGNED_TYPE_UNSIGNED);
    ENCODING encoding = nullptr;
    StructureQueryDefaultEncoding(hS, &encoding);
    HSTRINGFACTORY hFactory = nullptr;
    // The expected encoding comes from the grammar's own factory, because the check below compares
    // pointers and not text.
    GrammarQueryStringFactory(grammar, &hFactory);
    ENCODING expected = nullptr;
    StringFactoryQueryUniversalEncodingString(hFactory, &expected, "ISO-8859-1");
    EXPECT_EQ(encoding, expected);
    BOOL bDebug = TRUE;
    StructureQueryDebug(hS, &bDebug);
    EXPECT_FALSE(bDebug);
    HSTRUCTURE hLoose = nullptr;
    // Created for the grammar but not added to it, so this structure has no name, base or
    // enclosing structure to take values from. The test owns it and destroys it below.
    ASSERT_EQ(StructureCreate(&hLoose, grammar), 0u);
    // Preset to a real colour: the query must overwrite it with null when no colour is set. The
    // name query below behaves differently and leaves its out parameter alone when there is no
    // name.
    const RGB_COLOR *pFill = &WhiteRgbColor;
    StructureQueryFillColor(hLoose, &pFill);
    EXPECT_EQ(pFill, nullptr);
    HSTRING hName = reinterpret_cast<HSTRING>(1);
    StructureQueryName(hLoose, &hName);
    EXPECT_EQ(hName, reinterpret_cast<HSTRING>(1)); // left untouched
    // Switching inheritance off lets the structure's own alignment show. It is 1, not the 0 that
    // the new structure above answered.
    ASSERT_EQ(StructureSetAlignmentInherited(hLoose, FALSE), 0u);
    StructureQueryAlignment(hLoose, &alignment);
    EXPECT_EQ(alignment, 1u);
    StructureDestroy(hLoose);
    ENDIAN_TYPE none = ENDIAN_TYPE_BIG;
    // Even when it refuses a missing structure the query resets the out parameter, here from BIG
    // to UNDEFINED.
    EXPECT_EQ(StructureQueryDefaultEndianess(nullptr, &none), 8u);
    EXPECT_EQ(none, ENDIAN_TYPE_UNDEFINED);
}

// The same table with the expression evaluator and with the counting fake.
void CheckLengthExpressions(HGRAMMAR hGrammar, HSTRUCTURE hS, bool bFake)
{
    RecordingLog log;
    // The log is local to this call, so the grammar is told to drop it again before the function
    // returns.
    ASSERT_EQ(GrammarSetLog(hGrammar, log.get()), 0u);
    // What one text must lead to: the number stored, whether text and evaluator are kept, and the
    // one message logged, or null for none.
    struct Case {
        const char *text;
        INT64 length;
        bool keepsText;
        bool keepsEvaluator;
        const char *message;
    };
    // Four outcomes. 4*2 is constant, so only its result 8 is kept. x+1 needs a variable, so text
    // and evaluator stay and the number is 0. -3 can be evaluated but is refused as a size:
    // nothing is kept and the number is 0. 4* cannot be parsed: the text stays, without an
    // evaluator.
    const Case cases[] = {
        {"4*2", 8, false, false, nullptr},
        {"x+1", 0, true, true, nullptr},
        {"-3", 0, false, false, "Length '-3' not allowed as structure size ('S')"},
        {"4*", 0, true, false, "Error evaluating length '4*' of structure 'S'"},
    };
    for (const Case &c : cases) {
        log.messages.clear();
        Str text(c.text);
        // The call succeeds for all four texts, also for the two that log an error. The 77 must
        // never show up in the result: when a text is given, the number beside it is ignored.
        ASSERT_EQ(StructureSetLength(hS, 77, text, LENGTH_UNIT_BITS), 0u) << c.text;
        INT64 length = -1;
        HSTRING hExpression = nullptr;
        HEXPRESSIONEVALUATOR hEvaluator = nullptr;
        LENGTH_UNIT unit = LENGTH_UNIT_BYTES;
        StructureQueryLength(hS, &length, &hExpression, &hEvaluator, &unit);
        EXPECT_EQ(length, c.length) << c.text;
        EXPECT_EQ(unit, LENGTH_UNIT_BITS) << c.text;
        EXPECT_EQ(hExpression != nullptr, c.keepsText) << c.text;
        if (c.keepsText) {
            EXPECT_EQ(Text(hExpression), c.text);
        }
        EXPECT_EQ(hEvaluator != nullptr, c.keepsEvaluator) << c.text;
        // The evaluator may log its own parse message; ours is the STR one.
        std::vector<RecordingLog::Message> ours;
        for (const auto &m : log.messages) {
            if (m.module == "STR")
                ours.push_back(m);
        }
        if (c.message == nullptr) {
            EXPECT_TRUE(ours.empty()) << c.text;
        } else {
            ASSERT_EQ(ours.size(), 1u) << c.text;
            EXPECT_EQ(ours[0].text, c.message);
            EXPECT_EQ(ours[0].severity, SEVERITY_ERROR);
            // Compared as std::string because == on two char pointers would compare addresses. The
            // refused -3 is logged with number 2000, the unparsable text with 1.
            EXPECT_EQ(ours[0].number, std::string(c.text) == "-3" ? 2000 : 1);
        }
    }
    // A plain number replaces whatever expression the last row left behind. With the counting fake
    // this also shows that no evaluator is still alive.
    ASSERT_EQ(StructureSetLength(hS, 5, nullptr, LENGTH_UNIT_BYTES), 0u);
    if (bFake) {
        EXPECT_EQ(FakeExpressions::Live(), 0);
    }
    // A constant that fails to evaluate changes nothing.
    Str failing("1/0");
    // Unlike the rows above, this text makes the setter itself fail, and the 5 stored just before
    // must survive.
    EXPECT_NE(StructureSetLength(hS, 0, failing, LENGTH_UNIT_BYTES), 0u);
    INT64 length = 0;
    StructureQueryLength(hS, &length, nullptr, nullptr, nullptr);
    EXPECT_EQ(length, 5);
    GrammarSetLog(hGrammar, nullptr);
}

TEST_F(StructureTest, LengthNumbersAndExpressions)
{
    HSTRUCTURE hS = AddTopLevel("S");
    CheckLengthExpressions(grammar, hS, false);
    // Takes effect from here to the end of the test, so the first pass ran with the real evaluator
    // and the second runs with the fake. Both use the same structure, which the first pass leaves
    // with a length of 5 bytes.
    FakeExpressions fake;
    CheckLengthExpressions(grammar, hS, true);
}

TEST_F(StructureTest, BuiltinExpressionsKeepNonConstantText)
{
    HSTRUCTURE hS = AddTopLevel("S");
    // The blanks around the number must not turn it into a formula: it is stored as 12 and its
    // text is dropped.
    Str constant(" 12 ");
    Str formula("a+1");
    ASSERT_EQ(StructureSetLength(hS, 0, constant, LENGTH_UNIT_BYTES), 0u);
    INT64 length = 0;
    HSTRING hExpression = nullptr;
    StructureQueryLength(hS, &length, &hExpression, nullptr, nullptr);
    EXPECT_EQ(length, 12);
    EXPECT_EQ(hExpression, nullptr);
    // Replaces the constant: the 12 must not linger beside the formula, so the number reads 0
    // again.
    ASSERT_EQ(StructureSetLength(hS, 0, formula, LENGTH_UNIT_BYTES), 0u);
    StructureQueryLength(hS, &length, &hExpression, nullptr, nullptr);
    EXPECT_EQ(Text(hExpression), "a+1");
    EXPECT_EQ(length, 0);
}

TEST_F(StructureTest, RepeatCountsReplaceAndFailWithoutChange)
{
    FakeExpressions fake;
    HSTRUCTURE hS = AddTopLevel("S");
    INT64 number = 0;
    HEXPRESSIONEVALUATOR hEvaluator = nullptr;
    ASSERT_EQ(StructureSetRepeatMin(hS, 3, nullptr), 0u);
    ASSERT_EQ(StructureSetRepeatMin(hS, 5, nullptr), 0u);
    StructureQueryRepeatMin(hS, &number, nullptr, nullptr);
    EXPECT_EQ(number, 5);
    Str variable("x*2");
    // While a formula is in effect the number reads 1. That is neither the 0 passed here nor the 5
    // set before.
    ASSERT_EQ(StructureSetRepeatMin(hS, 0, variable), 0u);
    StructureQueryRepeatMin(hS, &number, nullptr, &hEvaluator);
    EXPECT_EQ(number, 1);
    EXPECT_NE(hEvaluator, nullptr);
    EXPECT_EQ(FakeExpressions::Live(), 1);
    // Going back to a number has to release the evaluator as well as the text, which the live
    // count of 0 confirms.
    ASSERT_EQ(StructureSetRepeatMin(hS, 3, nullptr), 0u);
    HSTRING hExpression = nullptr;
    StructureQueryRepeatMin(hS, &number, &hExpression, &hEvaluator);
    EXPECT_EQ(number, 3);
    EXPECT_EQ(hExpression, nullptr);
    EXPECT_EQ(hEvaluator, nullptr);
    EXPECT_EQ(FakeExpressions::Live(), 0);

    Recorder rec;
    ASSERT_EQ(GrammarAddChangedCallback(grammar, Recorder::Listener, &rec), 0u);
    Str broken("4*");
    // A text that cannot be parsed is an error for a repeat count, unlike for a length, where the
    // setter succeeds and only logs. The announcement goes out before the text is evaluated, so a
    // listener can see a will that no did follows.
    EXPECT_EQ(StructureSetRepeatMax(hS, 0, broken), 80u);
    ASSERT_EQ(rec.events.size(), 1u); // the will only
    StructureQueryRepeatMax(hS, &number, &hExpression, nullptr);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(hExpression, nullptr);
    BOOL bInherited = TRUE;
    HSTRUCTURE hDerived = AddTopLevel("D");
    // Linked after the failed call: the derived structure must answer the base's untouched 1.
    ASSERT_EQ(StructureSetParent(hDerived, hS, FALSE), 0u);
    StructureQueryRepeatMaxInherited(hDerived, &bInherited);
    EXPECT_TRUE(bInherited);
    StructureQueryRepeatMax(hDerived, &number, nullptr, nullptr);
    EXPECT_EQ(number, 1);
    // The derived structure holds no copy: it asks its base at each query, so it answers 7 without
    // being touched itself.
    ASSERT_EQ(StructureSetRepeatMax(hS, 7, nullptr), 0u);
    StructureQueryRepeatMax(hDerived, &number, nullptr, nullptr);
    EXPECT_EQ(number, 7);
}

// What a derived structure answers before and after it sets a property.
TEST_F(StructureTest, InheritanceFromBaseStructure)
{
    HSTRUCTURE hBase = AddTopLevel("Base");
    HSTRUCTURE hDerived = AddTopLevel("Derived");
    // FALSE links the base without creating derived elements; TRUE, used in later tests, also
    // fills them in.
    ASSERT_EQ(StructureSetParent(hDerived, hBase, FALSE), 0u);
    RGB_COLOR red = {1, 0, 0};
    RGB_COLOR blue = {0, 0, 1};
    ASSERT_EQ(StructureSetFillColor(hBase, &red), 0u);
    const RGB_COLOR *pFill = nullptr;
    BOOL bInherited = FALSE;
    StructureQueryFillColor(hDerived, &pFill);
    StructureQueryFillColorInherited(hDerived, &bInherited);
    // The query hands out a pointer to a colour, so the colours are compared by value.
    EXPECT_EQ(RgbColorCompare(pFill, &red), 0);
    EXPECT_TRUE(bInherited);
    // An own colour hides the base's one. Switching inheritance back on below must bring the
    // base's red back.
    ASSERT_EQ(StructureSetFillColor(hDerived, &blue), 0u);
    StructureQueryFillColor(hDerived, &pFill);
    EXPECT_EQ(RgbColorCompare(pFill, &blue), 0);
    ASSERT_EQ(StructureSetFillColorInherited(hDerived, TRUE), 0u);
    StructureQueryFillColor(hDerived, &pFill);
    EXPECT_EQ(RgbColorCompare(pFill, &red), 0);

    // Each case changes the base after the link was made and then asks the derived structure, so a
    // value copied at linking time would not pass.
    struct Case {
        const char *what;
        std::function<void()> setBase;
        std::function<bool()> derivedFollows;
    };
    // The local variables in the queries start with values other than the expected ones. The cases
    // build on one another, since the base keeps what earlier cases have set, but each looks only
    // at its own property.
    std::vector<Case> cases = {
        {"length", [&] { StructureSetLength(hBase, 12, nullptr, LENGTH_UNIT_BITS); },
         [&] {
             INT64 n = 0;
             LENGTH_UNIT u = LENGTH_UNIT_BYTES;
             StructureQueryLength(hDerived, &n, nullptr, nullptr, &u);
             return n == 12 && u == LENGTH_UNIT_BITS;
         }},
        {"alignment", [&] { StructureSetAlignment(hBase, 8); },
         [&] {
             UINT64 a = 0;
             StructureQueryAlignment(hDerived, &a);
             return a == 8;
         }},
        {"order", [&] { StructureSetOrder(hBase, ORDER_TYPE_VARIABLE); },
         [&] {
             ORDER_TYPE o = ORDER_TYPE_NONE;
             StructureQueryOrder(hDerived, &o);
             return o == ORDER_TYPE_VARIABLE;
         }},
        {"endianness", [&] { StructureSetDefaultEndianness(hBase, ENDIAN_TYPE_LITTLE); },
         [&] {
             ENDIAN_TYPE e = ENDIAN_TYPE_UNDEFINED;
             StructureQueryDefaultEndianess(hDerived, &e);
             return e == ENDIAN_TYPE_LITTLE;
         }},
        {"signedness", [&] { StructureSetDefaultSigned(hBase, SIGNED_TYPE_SIGNED); },
         [&] {
             SIGNED_TYPE s = SIGNED_TYPE_NONE;
             StructureQueryDefaultSigned(hDerived, &s);
             return s == SIGNED_TYPE_SIGNED;
         }},
        {"encoding", [&] { StructureSetDefaultEncoding(hBase, "UTF-8"); },
         [&] {
             ENCODING e = nullptr;
             StructureQueryDefaultEncoding(hDerived, &e);
             return e == Canonical("UTF-8");
         }},
        {"length offset", [&] { StructureSetLengthOffset(hBase, 3); },
         [&] {
             int32_t o = 0;
             StructureQueryLengthOffset(hDerived, &o);
             return o == 3;
         }},
        {"debug", [&] { StructureSetDebug(hBase, TRUE); },
         [&] {
             BOOL b = FALSE;
             StructureQueryDebug(hDerived, &b);
             return b != FALSE;
         }},
    };
    for (const Case &c : cases) {
        c.setBase();
        EXPECT_TRUE(c.derivedFollows()) << c.what;
    }
    // The name comes from the base only when the structure has none.
    HSTRUCTURE hNameless = nullptr;
    // Never given a name and never added to the grammar, so it can only show its base's name, and
    // the test has to destroy it.
    ASSERT_EQ(StructureCreate(&hNameless, grammar), 0u);
    ASSERT_EQ(StructureSetParent(hNameless, hBase, FALSE), 0u);
    EXPECT_EQ(StructureName(hNameless), "Base");
    StructureQueryNameInherited(hNameless, &bInherited);
    EXPECT_TRUE(bInherited);
    StructureDestroy(hNameless);
}

TEST_F(StructureTest, DefaultsFallBackToTheEnclosingStructure)
{
    HSTRUCTURE hOuter = AddTopLevel("Outer");
    // No base structure is set here: whatever Inner answers comes from the structure that encloses
    // it.
    HSTRUCTURE hInner = AddNested(hOuter, "Inner");
    ASSERT_EQ(StructureSetDefaultEndianness(hOuter, ENDIAN_TYPE_LITTLE), 0u);
    RGB_COLOR green = {0, 1, 0};
    ASSERT_EQ(StructureSetStrokeColor(hOuter, &green), 0u);
    ENDIAN_TYPE endian = ENDIAN_TYPE_UNDEFINED;
    StructureQueryDefaultEndianess(hInner, &endian);
    EXPECT_EQ(endian, ENDIAN_TYPE_LITTLE);
    const RGB_COLOR *pStroke = nullptr;
    StructureQueryStrokeColor(hInner, &pStroke);
    ASSERT_NE(pStroke, nullptr);
    EXPECT_EQ(RgbColorCompare(pStroke, &green), 0);
    BOOL bInherited = FALSE;
    StructureQueryDefaultEndianessInherited(hInner, &bInherited);
    EXPECT_TRUE(bInherited);
    StructureQueryDefaultEndianessInherited(hOuter, &bInherited);
    EXPECT_FALSE(bInherited);
    ASSERT_EQ(StructureSetDefaultEndianessInherited(hOuter, TRUE), 0u);
    StructureQueryDefaultEndianessInherited(hOuter, &bInherited);
    EXPECT_FALSE(bInherited); // top-level without base: nothing to inherit from
    HSTRUCTURE hTop = AddTopLevel("Top");
    // Switching inheritance off must not leave the encoding empty: the default that was in effect
    // becomes the structure's own.
    ASSERT_EQ(StructureSetDefaultEncodingInherited(hTop, FALSE), 0u);
    ENCODING encoding = nullptr;
    StructureQueryDefaultEncoding(hTop, &encoding);
    EXPECT_STREQ(encoding, Canonical("ISO-8859-1"));
    StructureQueryDefaultEncodingInherited(hTop, &bInherited);
    EXPECT_FALSE(bInherited);
}

TEST_F(StructureTest, DetachingWithDeriveKeepsInheritedValues)
{
    HSTRUCTURE hBase = AddTopLevel("Base");
    AddBinary(hBase, "A", 2);
    ASSERT_EQ(StructureSetLength(hBase, 9, nullptr, LENGTH_UNIT_BYTES), 0u);
    RGB_COLOR red = {1, 0, 0};
    ASSERT_EQ(StructureSetFillColor(hBase, &red), 0u);
    HSTRUCTURE hDerived = AddTopLevel("Derived");
    // TRUE also creates a derived element for each one in the base, here A, linked to the base's A
    // as its parent.
    ASSERT_EQ(StructureSetParent(hDerived, hBase, TRUE), 0u);
    EXPECT_EQ(Names(hDerived), (std::vector<std::string>{"A"}));
    HSTRUCTUREELEMENT hChild = nullptr;
    StructureQueryElementByIndex(hDerived, 0, &hChild);
    HSTRUCTUREELEMENT hParent = nullptr;
    StructureElementQueryParent(hChild, &hParent);
    EXPECT_NE(hParent, nullptr);
    // TRUE when the base is taken away means that inherited values are stored in the structure
    // before the link is cut. Length 9 and the red fill would otherwise be lost, since Derived
    // never set them itself.
    ASSERT_EQ(StructureSetParent(hDerived, nullptr, TRUE), 0u);
    HSTRUCTURE hNow = reinterpret_cast<HSTRUCTURE>(1);
    StructureQueryParent(hDerived, &hNow);
    EXPECT_EQ(hNow, nullptr);
    INT64 length = 0;
    StructureQueryLength(hDerived, &length, nullptr, nullptr, nullptr);
    EXPECT_EQ(length, 9);
    const RGB_COLOR *pFill = nullptr;
    StructureQueryFillColor(hDerived, &pFill);
    EXPECT_EQ(RgbColorCompare(pFill, &red), 0);
    // The derived element loses its parent along with the structure's base. Its values are not
    // stored first, though: the base's A has length 2, yet the child then answers 0.
    StructureElementQueryParent(hChild, &hParent);
    EXPECT_EQ(hParent, nullptr);
    INT64 childLength = 0;
    StructureElementQueryLength(hChild, &childLength, nullptr, nullptr);
    EXPECT_EQ(childLength, 0); // the child's length stays its own (unset)

    // A nameless nested structure shows its base's name, and its element is
    // found under that name in the enclosing structure: detaching keeps the
    // name as its own.
    HSTRUCTURE hOuter = AddTopLevel("Outer");
    HSTRUCTURE hNameless = AddNested(hOuter, "Nameless");
    ASSERT_EQ(StructureSetParent(hNameless, hBase, FALSE), 0u);
    // Removing the own name makes the base's name show. The structure had to be nested under a
    // name first, as AddNested asks for one.
    ASSERT_EQ(StructureSetName(hNameless, nullptr), 0u);
    EXPECT_EQ(StructureName(hNameless), "Base");
    // The structure is still found in Outer under the name it showed, so losing that name with the
    // base would leave it unnamed there. It becomes the structure's own, which is why it no longer
    // counts as inherited.
    ASSERT_EQ(StructureSetParent(hNameless, nullptr, TRUE), 0u);
    EXPECT_EQ(StructureName(hNameless), "Base");
    BOOL bInherited = TRUE;
    StructureQueryNameInherited(hNameless, &bInherited);
    EXPECT_FALSE(bInherited);
    StructureQueryLength(hNameless, &length, nullptr, nullptr, nullptr);
    EXPECT_EQ(length, 9);
    Str shown("Base");
    HSTRUCTUREELEMENT hFound = nullptr, hReferencing = nullptr;
    BOOL bFound = FALSE;
    // Looks it up through Outer's name index and not by position, to show that the index and the
    // displayed name still agree.
    StructureQueryElementByName(hOuter, shown, &hFound, &bFound);
    StructureQueryReferencingElement(hNameless, &hReferencing);
    EXPECT_TRUE(bFound);
    EXPECT_EQ(hFound, hReferencing);
}

// What each setter announces to the structure's wrapper, step by step on
// one nested structure (so the defaults have an enclosing structure to
// inherit from): a change is announced once, a call that changes nothing
// is silent.
TEST_F(StructureTest, SettersAnnounceExactlyTheirChanges)
{
    HSTRUCTURE hOuter = AddTopLevel("Outer");
    HSTRUCTURE hS = AddNested(hOuter, "S");
    Recorder rec;
    Recorder::Current() = &rec;
    ASSERT_EQ(StructureSetWrapper(hS, &rec, nullptr, Recorder::StructureChange), 0u);
    RGB_COLOR blue = {0, 0, 1};
    Str number("3");
    // An empty list of codes means that the call must succeed without any event.
    struct Step {
        const char *what;
        std::function<RC()> call;
        std::vector<int> codes; // one will/did pair each
    };
    // The order matters: each step starts from the state the previous one left. The rules differ
    // between properties, so check a row before making setters alike. Setting the order is
    // announced even when it stays the same, and so is making an own alignment own again;
    // repeating the endianness, encoding or colours is silent. For debug the value decides: "debug
    // inherited while false" and "debug own, same" switch inheritance silently, as the value in
    // effect does not change.
    const std::vector<Step> steps = {
        {"alignment", [&] { return StructureSetAlignment(hS, 4); }, {4}},
        {"alignment again", [&] { return StructureSetAlignment(hS, 4); }, {}},
        {"alignment own while own", [&] { return StructureSetAlignmentInherited(hS, FALSE); }, {5}},
        {"alignment inherited", [&] { return StructureSetAlignmentInherited(hS, TRUE); }, {5}},
        {"alignment inherited again", [&] { return StructureSetAlignmentInherited(hS, TRUE); }, {}},
        {"length offset", [&] { return StructureSetLengthOffset(hS, 3); }, {17}},
        {"length offset again", [&] { return StructureSetLengthOffset(hS, 3); }, {}},
        {"length inherited", [&] { return StructureSetLengthInherited(hS, FALSE); }, {}},
        {"order", [&] { return StructureSetOrder(hS, ORDER_TYPE_FIXED); }, {25}},
        {"order again", [&] { return StructureSetOrder(hS, ORDER_TYPE_FIXED); }, {25}},
        {"order inherited", [&] { return StructureSetOrderInherited(hS, TRUE); }, {26}},
        {"order inherited again", [&] { return StructureSetOrderInherited(hS, TRUE); }, {}},
        {"endian", [&] { return StructureSetDefaultEndianness(hS, ENDIAN_TYPE_LITTLE); }, {10}},
        {"endian again", [&] { return StructureSetDefaultEndianness(hS, ENDIAN_TYPE_LITTLE); }, {}},
        {"endian inherited", [&] { return StructureSetDefaultEndianessInherited(hS, TRUE); }, {10}},
        {"endian inherited again", [&] { return StructureSetDefaultEndianessInherited(hS, TRUE); }, {}},
        {"endian as stored while inherited",
         [&] { return StructureSetDefaultEndianness(hS, ENDIAN_TYPE_LITTLE); }, {10}},
        {"signed", [&] { return StructureSetDefaultSigned(hS, SIGNED_TYPE_SIGNED); }, {12}},
        {"signed again", [&] { return StructureSetDefaultSigned(hS, SIGNED_TYPE_SIGNED); }, {}},
        {"signed inherited", [&] { return StructureSetDefaultSignedInherited(hS, TRUE); }, {12}},
        {"signed as stored while inherited",
         [&] { return StructureSetDefaultSigned(hS, SIGNED_TYPE_SIGNED); }, {12}},
        {"encoding", [&] { return StructureSetDefaultEncoding(hS, "UTF-8"); }, {8}},
        {"encoding again", [&] { return StructureSetDefaultEncoding(hS, "UTF-8"); }, {}},
        {"encoding inherited", [&] { return StructureSetDefaultEncodingInherited(hS, TRUE); }, {8}},
        {"encoding own", [&] { return StructureSetDefaultEncodingInherited(hS, FALSE); }, {8}},
        {"debug", [&] { return StructureSetDebug(hS, TRUE); }, {7}},
        {"debug again", [&] { return StructureSetDebug(hS, TRUE); }, {}},
        {"debug inherited while true", [&] { return StructureSetDebugInherited(hS, TRUE); }, {7}},
        {"debug as stored while inherited", [&] { return StructureSetDebug(hS, TRUE); }, {7}},
        {"debug inherited again", [&] { return StructureSetDebugInherited(hS, TRUE); }, {7}},
        {"debug own, differs", [&] { return StructureSetDebugInherited(hS, FALSE); }, {7}},
        {"debug inherited while false", [&] { return StructureSetDebugInherited(hS, TRUE); }, {}},
        {"debug own, same", [&] { return StructureSetDebugInherited(hS, FALSE); }, {}},
        {"fill", [&] { return StructureSetFillColor(hS, &blue); }, {28}},
        {"fill again", [&] { return StructureSetFillColor(hS, &blue); }, {}},
        {"fill none while own", [&] { return StructureSetFillColor(hS, nullptr); }, {28}},
        {"fill none while inherited", [&] { return StructureSetFillColor(hS, nullptr); }, {}},
        {"fill own", [&] { return StructureSetFillColorInherited(hS, FALSE); }, {29}},
        {"fill own again", [&] { return StructureSetFillColorInherited(hS, FALSE); }, {}},
        {"stroke", [&] { return StructureSetStrokeColor(hS, &blue); }, {30}},
        {"stroke inherited", [&] { return StructureSetStrokeColorInherited(hS, TRUE); }, {31}},
        {"stroke inherited again", [&] { return StructureSetStrokeColorInherited(hS, TRUE); }, {}},
        {"repeat min", [&] { return StructureSetRepeatMin(hS, 3, nullptr); }, {21}},
        {"repeat min again", [&] { return StructureSetRepeatMin(hS, 3, nullptr); }, {}},
        {"repeat min as text", [&] { return StructureSetRepeatMin(hS, 0, number); }, {21}},
        {"repeat min own while own", [&] { return StructureSetRepeatMinInherited(hS, FALSE); }, {21}},
        {"repeat min inherited", [&] { return StructureSetRepeatMinInherited(hS, TRUE); }, {21}},
        {"repeat min inherited again", [&] { return StructureSetRepeatMinInherited(hS, TRUE); }, {}},
        {"repeat max inherited", [&] { return StructureSetRepeatMaxInherited(hS, TRUE); }, {}},
        {"repeat max own", [&] { return StructureSetRepeatMaxInherited(hS, FALSE); }, {23}},
    };
    for (const Step &step : steps) {
        // Leaves only the events of the step that follows, so that an extra event is blamed on the
        // right call.
        rec.Clear();
        ASSERT_EQ(step.call(), 0u) << step.what;
        std::vector<Event> expected;
        // The expected list has the will events (1) before the did events (0). For the step
        // "alignment" that gives {'S', 1, 4, 0} and then {'S', 0, 4, 0}.
        for (int code : step.codes)
            expected.push_back({'S', 1, code, 0});
        for (int code : step.codes)
            expected.push_back({'S', 0, code, 0});
        EXPECT_EQ(rec.events, expected) << step.what;
    }
    // What the steps leave in effect.
    BOOL b = TRUE;
    StructureQueryDefaultEndianessInherited(hS, &b);
    EXPECT_FALSE(b);
    StructureQueryDefaultSignedInherited(hS, &b);
    EXPECT_FALSE(b);
    StructureQueryDebugInherited(hS, &b);
    EXPECT_FALSE(b);
    StructureQueryAlignmentInherited(hS, &b);
    EXPECT_FALSE(b); // no base structure
    StructureQueryFillColorInherited(hS, &b);
    EXPECT_FALSE(b);
    StructureQueryStrokeColorInherited(hS, &b);
    EXPECT_TRUE(b);
    // Turning inheritance off kept the encoding then in effect: the
    // enclosing structure's.
    ENCODING encoding = nullptr;
    StructureQueryDefaultEncoding(hS, &encoding);
    EXPECT_STREQ(encoding, Canonical("ISO-8859-1"));
    // rec is a local, so the wrapper must go before the fixture takes the grammar down.
    StructureSetWrapper(hS, nullptr, nullptr, nullptr);
}

// A value set while it was inherited is the structure's own, also when it
// equals what was stored before: dropping the base then keeps it.
TEST_F(StructureTest, ValueSetWhileInheritedSurvivesDetaching)
{
    // Both structures are nested in Outer, which keeps its default endianness and signedness. If
    // Derived lost its own values it would fall back to Outer and answer big-endian and unsigned.
    HSTRUCTURE hOuter = AddTopLevel("Outer");
    HSTRUCTURE hBase = AddNested(hOuter, "Base");
    HSTRUCTURE hDerived = AddNested(hOuter, "Derived");
    ASSERT_EQ(StructureSetDefaultEndianness(hBase, ENDIAN_TYPE_LITTLE), 0u);
    ASSERT_EQ(StructureSetDefaultSigned(hBase, SIGNED_TYPE_SIGNED), 0u);
    ASSERT_EQ(StructureSetParent(hDerived, hBase, FALSE), 0u);
    // Stored values equal to the base's, but inherited.
    ASSERT_EQ(StructureSetDefaultEndianness(hDerived, ENDIAN_TYPE_LITTLE), 0u);
    ASSERT_EQ(StructureSetDefaultSigned(hDerived, SIGNED_TYPE_SIGNED), 0u);
    // Now the stored value and the inherited one are both little-endian. Code that decided by
    // comparing the two would see nothing to do when the base goes away and would leave the
    // inherited flag on.
    ASSERT_EQ(StructureSetDefaultEndianessInherited(hDerived, TRUE), 0u);
    ASSERT_EQ(StructureSetDefaultSignedInherited(hDerived, TRUE), 0u);
    // TRUE asks for the values in effect to be kept, so both must become the structure's own
    // although the stored values do not change.
    ASSERT_EQ(StructureSetParent(hDerived, nullptr, TRUE), 0u);
    ENDIAN_TYPE endian = ENDIAN_TYPE_UNDEFINED;
    StructureQueryDefaultEndianess(hDerived, &endian);
    EXPECT_EQ(endian, ENDIAN_TYPE_LITTLE);
    SIGNED_TYPE sign = SIGNED_TYPE_NONE;
    StructureQueryDefaultSigned(hDerived, &sign);
    EXPECT_EQ(sign, SIGNED_TYPE_SIGNED);
    BOOL b = TRUE;
    StructureQueryDefaultEndianessInherited(hDerived, &b);
    EXPECT_FALSE(b);
}

TEST_F(StructureTest, LoopsAreRefused)
{
    HSTRUCTURE hA = AddTopLevel("A");
    HSTRUCTURE hB = AddTopLevel("B");
    HSTRUCTURE hC = AddTopLevel("C");
    EXPECT_EQ(StructureSetParent(hA, hA, FALSE), 8u);
    EXPECT_TRUE(TraceCapture::Contains("Not allowed to set structure as its own parent"));
    ASSERT_EQ(StructureSetParent(hA, hB, FALSE), 0u);
    ASSERT_EQ(StructureSetParent(hB, hC, FALSE), 0u);
    // A already reaches C through B, so this would close the circle C, A, B, C. The refused call
    // must also leave C without a base, which is checked next.
    EXPECT_EQ(StructureSetParent(hC, hA, FALSE), 8u);
    HSTRUCTURE hBase = nullptr;
    StructureQueryParent(hC, &hBase);
    EXPECT_EQ(hBase, nullptr);
    // A base that is enclosed in the structure: its queries would walk
    // from the base to its enclosing structure and back.
    HSTRUCTURE hInner = AddNested(hC, "Inner");
    EXPECT_EQ(StructureSetParent(hC, hInner, FALSE), 8u);
    // Embedding a structure in its own descendant.
    HSTRUCTUREELEMENT hOuterElement = nullptr;
    ASSERT_EQ(StructureQueryReferencingElement(hC, &hOuterElement), 0u);
    HSTRUCTUREELEMENT hCopy = nullptr;
    ASSERT_EQ(StructureElementCreateStructure(&hCopy, hC), 0u);
    EXPECT_EQ(StructureAppendElement(hInner, hCopy, nullptr), 9u); // already in the root
    StructureElementDestroy(hCopy);
    // These two structures are in no grammar tree, so the refusal for an element that is already
    // in the root cannot come first, and the 8 below shows the check for loops itself.
    HSTRUCTURE hFree = nullptr;
    ASSERT_EQ(StructureCreate(&hFree, grammar), 0u);
    HSTRUCTUREELEMENT hFreeElement = nullptr;
    ASSERT_EQ(StructureElementCreateStructure(&hFreeElement, hFree), 0u);
    HSTRUCTURE hFreeChild = nullptr;
    ASSERT_EQ(StructureCreate(&hFreeChild, grammar), 0u);
    HSTRUCTUREELEMENT hFreeChildElement = nullptr;
    ASSERT_EQ(StructureElementCreateStructure(&hFreeChildElement, hFreeChild), 0u);
    ASSERT_EQ(StructureAppendElement(hFree, hFreeChildElement, nullptr), 0u);
    // hFree already contains hFreeChild, so embedding hFree in it would make each contain the
    // other. The next line tries the shortest loop, a structure inside itself.
    EXPECT_EQ(StructureAppendElement(hFreeChild, hFreeElement, nullptr), 8u);
    EXPECT_EQ(StructureAppendElement(hFree, hFreeElement, nullptr), 8u);
    // The create calls gave the test references of its own. Appending an element does not use them
    // up, so the appended one is released here as well.
    StructureElementDestroy(hFreeChildElement);
    StructureElementDestroy(hFreeElement);
    StructureDestroy(hFreeChild);
    StructureDestroy(hFree);
    // Building blocks.
    ASSERT_EQ(StructureSetBuildingBlock(hA, hB), 0u);
    ASSERT_EQ(StructureSetBuildingBlock(hB, hC), 0u);
    // A has B as its building block and B has C, so C may not take A. The loop is found across
    // several steps, not only between direct partners.
    EXPECT_EQ(StructureSetBuildingBlock(hC, hA), 8u);
    EXPECT_EQ(StructureSetBuildingBlock(hC, hC), 8u);
    // Element parents.
    HSTRUCTUREELEMENT hE1 = AddBinary(hA, "e1", 1);
    HSTRUCTUREELEMENT hE2 = AddBinary(hA, "e2", 1);
    ASSERT_EQ(StructureElementSetParent(hE1, hE2), 0u);
    EXPECT_EQ(StructureElementSetParent(hE2, hE1), 8u);
    EXPECT_EQ(StructureElementSetParent(hE2, hE2), 8u);
    // Queries still end.
    ENDIAN_TYPE endian = ENDIAN_TYPE_UNDEFINED;
    // A still has B and then C as its bases. The query has to walk that chain to its end and
    // return the default.
    StructureQueryDefaultEndianess(hA, &endian);
    EXPECT_EQ(endian, ENDIAN_TYPE_BIG);
}

TEST_F(StructureTest, ElementNamesAreMadeUnique)
{
    HSTRUCTURE hS = AddTopLevel("S");
    // The counter is added to the name asked for and not to the last one made: the third element
    // becomes Data-2 and not Data-1-1.
    for (int i = 0; i < 3; ++i)
        AddBinary(hS, "Data", 1);
    EXPECT_EQ(Names(hS), (std::vector<std::string>{"Data", "Data-1", "Data-2"}));
    HSTRUCTURE hT = AddTopLevel("T");
    // For this name the result is put in angle brackets and the counter goes inside them, as in
    // <New Element-1>. Elements of different types share one counter, since the name must be
    // unique in the structure.
    ASSERT_EQ(StructureAppendElementOfType(hT, ELEMENT_BINARY, "New Element", nullptr), 0u);
    ASSERT_EQ(StructureAppendElementOfType(hT, ELEMENT_BINARY, "New Element", nullptr), 0u);
    ASSERT_EQ(StructureAppendElementOfType(hT, ELEMENT_STRUCTURE, "New Element", nullptr), 0u);
    EXPECT_EQ(Names(hT), (std::vector<std::string>{"<New Element>", "<New Element-1>", "<New Element-2>"}));
    HSTRUCTUREELEMENT hNested = nullptr;
    StructureQueryElementByIndex(hT, 2, &hNested);
    HSTRUCTURE hEmbedded = nullptr;
    // An element of structure type comes with a structure already embedded, and that structure
    // must know hT as the one enclosing it.
    StructureElementStructureQueryStructure(hNested, &hEmbedded);
    ASSERT_NE(hEmbedded, nullptr);
    HSTRUCTURE hEnclosing = nullptr;
    StructureQueryEnclosing(hEmbedded, &hEnclosing);
    EXPECT_EQ(hEnclosing, hT);

    HSTRUCTURE hV = AddTopLevel("V");
    // Set before the element is appended: an element created in a structure of variable order
    // starts with a minimum repeat count of 0, so it may be absent.
    ASSERT_EQ(StructureSetOrder(hV, ORDER_TYPE_VARIABLE), 0u);
    ASSERT_EQ(StructureAppendElementOfType(hV, ELEMENT_BINARY, "x", nullptr), 0u);
    HSTRUCTUREELEMENT hVariable = nullptr;
    StructureQueryElementByIndex(hV, 0, &hVariable);
    INT64 min = -1;
    StructureElementQueryRepeatMin(hVariable, &min, nullptr, nullptr);
    EXPECT_EQ(min, 0);

    HSTRUCTUREELEMENT hData = nullptr;
    StructureQueryElementByIndex(hS, 0, &hData);
    Str sibling("Data-1");
    Str own("Data");
    EXPECT_EQ(StructureElementSetName(hData, sibling), 9u);
    // An element's own current name is refused like a sibling's, which differs from structures,
    // where setting the same name again succeeds.
    EXPECT_EQ(StructureElementSetName(hData, own), 9u);
    EXPECT_TRUE(TraceCapture::Contains("Element of that name exists already in structure"));
    Str renamed("Other");
    ASSERT_EQ(StructureElementSetName(hData, renamed), 0u);
    HSTRUCTUREELEMENT hFound = nullptr;
    BOOL bFound = FALSE;
    // Looks the element up again because the rename has to move its index entry: it must be found
    // under the new name and no longer under the old one.
    StructureQueryElementByName(hS, renamed, &hFound, &bFound);
    EXPECT_TRUE(bFound);
    EXPECT_EQ(hFound, hData);
    StructureQueryElementByName(hS, own, &hFound, &bFound);
    EXPECT_FALSE(bFound);

    // Structures: a sibling's name is refused, the own name is no change,
    // another case is a change.
    Str taken("T");
    Str same("S");
    Str lower("s");
    EXPECT_EQ(StructureSetName(hS, taken), 9u);
    EXPECT_EQ(StructureSetName(hS, same), 0u);
    ASSERT_EQ(StructureSetName(hS, lower), 0u);
    HSTRUCTURE hByName = nullptr;
    GrammarQueryNodeByName(grammar, lower, &hByName, &bFound);
    EXPECT_EQ(hByName, hS);
    GrammarQueryNodeByName(grammar, same, &hByName, &bFound);
    EXPECT_FALSE(bFound);
    // Renaming a top-level structure's referencing element renames it.
    HSTRUCTUREELEMENT hReferencing = nullptr;
    StructureQueryReferencingElement(hS, &hReferencing);
    Str viaElement("Z");
    // The rename has to reach three places: the element, the structure it refers to and the
    // grammar's lookup by name.
    ASSERT_EQ(StructureElementSetName(hReferencing, viaElement), 0u);
    EXPECT_EQ(StructureName(hS), "Z");
    GrammarQueryNodeByName(grammar, viaElement, &hByName, &bFound);
    EXPECT_EQ(hByName, hS);
    int entries = 0;
    // Counts the callbacks of the dump; the comma expression adds one and then returns 0. After
    // all the renames above there must be exactly one entry for each node, so none may be left
    // behind or lost.
    GrammarDump(
        grammar, [](void *, void *pUser) -> RC { return ++*static_cast<int *>(pUser), 0u; }, &entries);
    int nodes = 0;
    GrammarQueryNodeCount(grammar, &nodes);
    EXPECT_EQ(entries, nodes);
}

// Removing an element hands its fixed length to unused neighbours.
TEST_F(StructureTest, RemovalMergesIntoUnusedNeighbours)
{
    // One element to set up. With an expression, the numeric length is replaced by that text and
    // reads as 0.
    struct Item {
        const char *name;
        INT64 length;
        LENGTH_UNIT unit;
        bool unused;
        const char *expression;
    };
    struct Result {
        const char *name;
        INT64 length;
        LENGTH_UNIT unit;
    };
    struct Case {
        const char *what;
        std::vector<Item> items;
        int removed;
        std::vector<Result> expected;
    };
    // The two short names differ only in case: B stands for bytes, b for bits.
    const LENGTH_UNIT B = LENGTH_UNIT_BYTES;
    const LENGTH_UNIT b = LENGTH_UNIT_BITS;
    // With both neighbours unused, all three join in the previous one: 2 + 4 + 3 = 9 bytes. When
    // nothing follows, the unused previous block goes too, as free space at the end is not needed.
    // Mixed units are added up in bits: 5 bits and 3 bytes give 5 + 24 = 29 bits, and 3 bytes and
    // 5 bits give 24 + 5 = 29. A length given as an expression is unknown, so such an element
    // neither passes its length on nor takes any.
    const std::vector<Case> cases = {
        {"both neighbours free",
         {{"p", 2, B, true, nullptr}, {"x", 4, B, false, nullptr}, {"f", 3, B, true, nullptr}},
         1,
         {{"p", 9, B}}},
        {"previous free, following used",
         {{"p", 2, B, true, nullptr}, {"x", 4, B, false, nullptr}, {"u", 3, B, false, nullptr}},
         1,
         {{"p", 6, B}, {"u", 3, B}}},
        {"previous free, nothing follows",
         {{"a", 1, B, false, nullptr}, {"p", 2, B, true, nullptr}, {"x", 4, B, false, nullptr}},
         2,
         {{"a", 1, B}}},
        {"bits into a following byte block",
         {{"u", 1, B, false, nullptr}, {"x", 5, b, false, nullptr}, {"f", 3, B, true, nullptr}},
         1,
         {{"u", 1, B}, {"f", 29, b}}},
        {"bytes into a following bit block",
         {{"x", 3, B, false, nullptr}, {"f", 5, b, true, nullptr}},
         0,
         {{"f", 29, b}}},
        {"expression length leaves neighbours",
         {{"p", 2, B, true, nullptr}, {"x", 0, B, false, "a+1"}, {"f", 3, B, true, nullptr}},
         1,
         {{"p", 2, B}, {"f", 3, B}}},
        {"an expression neighbour is not free",
         {{"p", 2, B, true, "a+1"}, {"x", 4, B, false, nullptr}, {"u", 3, B, false, nullptr}},
         1,
         {{"p", 0, B}, {"u", 3, B}}},
        {"no free neighbour",
         {{"u", 2, B, false, nullptr}, {"x", 4, B, false, nullptr}},
         1,
         {{"u", 2, B}}},
    };
    for (const Case &c : cases) {
        // Each case gets a top-level structure of its own, named after the case, so earlier cases
        // cannot affect it.
        HSTRUCTURE hS = AddTopLevel(c.what);
        for (const Item &item : c.items) {
            HSTRUCTUREELEMENT h = AddBinary(hS, item.name, item.length, item.unit, item.unused);
            if (item.expression != nullptr) {
                Str text(item.expression);
                ASSERT_EQ(StructureElementSetLength(h, 0, text, item.unit), 0u);
            }
        }
        // The number of elements left varies: only the removed one goes, or an unused neighbour
        // goes with it. The count is therefore checked before the elements are compared by index.
        ASSERT_EQ(StructureDeleteElementAtIndex(hS, c.removed), 0u) << c.what;
        int count = 0;
        StructureQueryElementCount(hS, &count);
        ASSERT_EQ(count, static_cast<int>(c.expected.size())) << c.what;
        for (int i = 0; i < count; ++i) {
            HSTRUCTUREELEMENT h = nullptr;
            StructureQueryElementByIndex(hS, i, &h);
            INT64 length = -1;
            LENGTH_UNIT unit = B;
            StructureElementQueryLength(h, &length, nullptr, &unit);
            EXPECT_EQ(ElementName(h), c.expected[i].name) << c.what;
            EXPECT_EQ(length, c.expected[i].length) << c.what << " " << i;
            EXPECT_EQ(unit, c.expected[i].unit) << c.what << " " << i;
        }
    }
    HSTRUCTURE hS = AddTopLevel("range");
    // An empty structure has no valid index, not even 0. That gives the out-of-range code 2, while
    // a missing structure gives 8.
    EXPECT_EQ(StructureDeleteElementAtIndex(hS, 0), 2u);
    EXPECT_EQ(StructureDeleteElementAtIndex(nullptr, 0), 8u);
}

TEST_F(StructureTest, RemovedElementLeavesItsStructure)
{
    HSTRUCTURE hS = AddTopLevel("S");
    HSTRUCTUREELEMENT hE = AddBinary(hS, "e", 4);
    HSTRUCTUREELEMENT hHold = nullptr;
    // Keeps the element alive after the structure has let go of it; without this reference the
    // queries on hE below could use freed memory.
    StructureElementCreateReference(&hHold, hE);
    ASSERT_EQ(StructureDeleteElementAtIndex(hS, 0), 0u);
    HSTRUCTURE hEnclosing = reinterpret_cast<HSTRUCTURE>(1);
    StructureElementQueryEnclosingStructure(hE, &hEnclosing);
    // The link back to the structure must be cleared on removal, since the element can outlive its
    // place there.
    EXPECT_EQ(hEnclosing, nullptr);
    // Changing it now reaches no structure and no grammar.
    Recorder rec;
    ASSERT_EQ(GrammarAddChangedCallback(grammar, Recorder::Listener, &rec), 0u);
    RGB_COLOR red = {1, 0, 0};
    ASSERT_EQ(StructureElementSetFillColor(hE, &red), 0u);
    EXPECT_TRUE(rec.events.empty());
    StructureElementDestroy(hHold);
}

TEST_F(StructureTest, InsertAtAnOffsetSplitsUnusedBytes)
{
    HSTRUCTURE hS = AddTopLevel("S");
    HSTRUCTUREELEMENT hSplit = AddBinary(hS, "fill", 16, LENGTH_UNIT_BYTES, true);
    Str name("new");
    HSTRUCTUREELEMENT hNew = nullptr;
    ASSERT_EQ(StructureElementCreate(&hNew, ELEMENT_BINARY,
                                     name, TRUE),
              0u);
    ASSERT_EQ(StructureElementBinarySetLength(hNew, 4, nullptr, LENGTH_UNIT_BYTES), 0u);
    // Inserts 4 bytes at offset 4 of the 16 unused ones. The block is cut in two around the new
    // element: 4 bytes before it, the 4 new ones, and 16 - 4 - 4 = 8 after it, so the total size
    // stays the same.
    ASSERT_EQ(StructureInsertElement(hS, hSplit, hNew, 4), 0u);
    EXPECT_EQ(Names(hS), (std::vector<std::string>{"fill", "new", "fill-1"}));
    std::vector<INT64> lengths;
    for (int i = 0; i < 3; ++i) {
        HSTRUCTUREELEMENT h = nullptr;
        StructureQueryElementByIndex(hS, i, &h);
        INT64 length = 0;
        StructureElementQueryLength(h, &length, nullptr, nullptr);
        lengths.push_back(length);
    }
    EXPECT_EQ(lengths, (std::vector<INT64>{4, 4, 8}));
    HSTRUCTUREELEMENT hClone = nullptr;
    StructureQueryElementByIndex(hS, 2, &hClone);
    HSTRUCTUREELEMENT hParent = nullptr;
    StructureElementQueryParent(hClone, &hParent);
    // The remainder is a new element whose parent is the one that was split. It must be marked
    // unused too, so that later insertions and removals can still treat it as free space.
    EXPECT_EQ(hParent, hSplit);
    BOOL bUnused = FALSE;
    StructureElementQueryUnused(hClone, &bUnused);
    EXPECT_TRUE(bUnused);
    // Releases only the test's own reference; the structure has kept one for the inserted element.
    StructureElementDestroy(hNew);
}

TEST_F(StructureTest, InsertAtAnOffsetWithoutSplitAddsFillBytes)
{
    HSTRUCTURE hS = AddTopLevel("S");
    Recorder rec;
    ASSERT_EQ(GrammarAddChangedCallback(grammar, Recorder::Listener, &rec), 0u);
    Str name("new");
    HSTRUCTUREELEMENT hNew = nullptr;
    ASSERT_EQ(StructureElementCreate(&hNew, ELEMENT_BINARY, name, TRUE), 0u);
    // With no element to split, the gap before offset 6 of the empty structure is filled with a
    // new unused element of 6 bytes.
    ASSERT_EQ(StructureInsertElement(hS, nullptr, hNew, 6), 0u);
    EXPECT_EQ(Names(hS), (std::vector<std::string>{"<Binary Fill Bytes>", "new"}));
    HSTRUCTUREELEMENT hFill = nullptr;
    StructureQueryElementByIndex(hS, 0, &hFill);
    INT64 length = 0;
    BOOL bUnused = FALSE;
    StructureElementQueryLength(hFill, &length, nullptr, nullptr);
    StructureElementQueryUnused(hFill, &bUnused);
    EXPECT_EQ(length, 6);
    EXPECT_TRUE(bUnused);
    // The whole insertion gives just these three events. The fill element is not reported on its
    // own, which is why the list of inserted elements holds only hNew.
    std::vector<Event> expected = {{'L', 1, 13, 2}, {'L', 0, 13, 2}, {'L', 0, 14, 0}};
    EXPECT_EQ(rec.events, expected);
    ASSERT_EQ(rec.inserted.size(), 1u);
    EXPECT_EQ(rec.inserted[0], hNew);

    HSTRUCTUREELEMENT hOther = nullptr;
    ASSERT_EQ(StructureElementCreate(&hOther, ELEMENT_BINARY, name, TRUE), 0u);
    HSTRUCTUREELEMENT hStranger = nullptr;
    ASSERT_EQ(StructureElementCreate(&hStranger, ELEMENT_BINARY, name, TRUE), 0u);
    // hStranger is not in hS, so there is nothing to split and the call fails.
    EXPECT_EQ(StructureInsertElement(hS, hStranger, hOther, 0), 9u);
    BOOL bEnabled = FALSE;
    // A failed insertion must not leave the change callbacks switched off, or later edits would go
    // unreported.
    GrammarQueryChangeCallbackEnabled(grammar, &bEnabled);
    EXPECT_TRUE(bEnabled);
    StructureElementDestroy(hStranger);
    StructureElementDestroy(hOther);
    StructureElementDestroy(hNew);
}

TEST_F(StructureTest, DerivedElementsFillUpToTheStopName)
{
    HSTRUCTURE hBase = AddTopLevel("Base");
    AddBinary(hBase, "A", 1);
    HSTRUCTUREELEMENT hB = AddBinary(hBase, "B", 2);
    HSTRUCTUREELEMENT hC = AddBinary(hBase, "C", 3);
    HSTRUCTURE hDerived = AddTopLevel("Derived");
    ASSERT_EQ(StructureSetParent(hDerived, hBase, FALSE), 0u);
    // Derived has its own A with length 7, so filling up must leave it alone and begin with the
    // first element that is missing.
    AddBinary(hDerived, "A", 7);
    Str stop("C");
    HSTRUCTUREELEMENT hStop = nullptr;
    // Creates the elements missing before C, here only B, and stops there. The base's own C comes
    // back in hStop, and Derived does not get it yet.
    ASSERT_EQ(StructureFillDerivedElements(hDerived, stop, &hStop), 0u);
    EXPECT_EQ(hStop, hC);
    EXPECT_EQ(Names(hDerived), (std::vector<std::string>{"A", "B"}));
    HSTRUCTUREELEMENT hChild = nullptr;
    StructureQueryElementByIndex(hDerived, 1, &hChild);
    HSTRUCTUREELEMENT hParent = nullptr;
    StructureElementQueryParent(hChild, &hParent);
    EXPECT_EQ(hParent, hB);
    INT64 length = 0;
    // The child has no length of its own and answers the 2 of its parent, so it also compares as
    // equal to it.
    StructureElementQueryLength(hChild, &length, nullptr, nullptr);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(CompareStructureElements(hChild, hB), 0);
    // Without a stop name the filling runs to the end of the base. Only C is added, since A and B
    // are there already, and hStop is cleared.
    ASSERT_EQ(StructureFillDerivedElements(hDerived, nullptr, &hStop), 0u);
    EXPECT_EQ(hStop, nullptr);
    EXPECT_EQ(Names(hDerived), (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(StructureTest, DerivedNestedStructuresExtendTheBaseOnes)
{
    HSTRUCTURE hBase = AddTopLevel("Base");
    HSTRUCTURE hInner = AddNested(hBase, "Inner");
    AddBinary(hInner, "x", 2);
    HSTRUCTURE hDerived = AddTopLevel("Derived");
    ASSERT_EQ(StructureSetParent(hDerived, hBase, TRUE), 0u);
    EXPECT_EQ(Names(hDerived), (std::vector<std::string>{"Inner"}));
    HSTRUCTUREELEMENT hChild = nullptr;
    StructureQueryElementByIndex(hDerived, 0, &hChild);
    HSTRUCTURE hChildStructure = nullptr;
    StructureElementStructureQueryStructure(hChild, &hChildStructure);
    ASSERT_NE(hChildStructure, nullptr);
    // The derived element does not share the base's nested structure. It gets a new one with
    // hInner as its base, so changes to it stay out of Base, and its elements are derived in the
    // same way.
    EXPECT_NE(hChildStructure, hInner);
    HSTRUCTURE hChildBase = nullptr;
    StructureQueryParent(hChildStructure, &hChildBase);
    EXPECT_EQ(hChildBase, hInner);
    EXPECT_EQ(Names(hChildStructure), (std::vector<std::string>{"x"}));
    // The base is renamed: the derived nested structure answers the new
    // name, and the index entry made under the old one still goes with it.
    Str renamed("Renamed");
    ASSERT_EQ(StructureSetName(hInner, renamed), 0u);
    EXPECT_EQ(StructureName(hChildStructure), "Renamed");
    // Removing the element also has to find and drop its index entry, although the name it shows
    // has changed since that entry was made.
    ASSERT_EQ(StructureDeleteElementAtIndex(hDerived, 0), 0u);
    int count = -1;
    StructureQueryElementCount(hDerived, &count);
    EXPECT_EQ(count, 0);
}

// The element of that name in the structure, or NULL.
HSTRUCTUREELEMENT ByName(HSTRUCTURE hStructure, const char *pszName)
{
    Str name(pszName);
    HSTRUCTUREELEMENT h = nullptr;
    BOOL bFound = FALSE;
    // Not finding a name is no error: the call still returns 0 and only bFound tells, so the
    // helper checks the code separately.
    EXPECT_EQ(StructureQueryElementByName(hStructure, name, &h, &bFound), 0u);
    return bFound ? h : nullptr;
}

// A nested structure without a name of its own shows its base's name, also
// through a chain of such structures; looking it up by name follows every
// change of that name (a rename at the end of the chain, a new base), and
// a name another element of its enclosing structure has already becomes its
// own name with a counter, as on joining.
TEST_F(StructureTest, ANameShownThroughABaseIsFoundUnderIt)
{
    HSTRUCTURE hBase = AddTopLevel("Base");
    HSTRUCTURE hInner = AddNested(hBase, "Inner");
    HSTRUCTURE hDerived = AddTopLevel("Derived");
    ASSERT_EQ(StructureSetParent(hDerived, hBase, TRUE), 0u);
    HSTRUCTURE hMore = AddTopLevel("More");
    // Builds a chain of three: the nested structure in More has the one in Derived as its base,
    // which in turn has Inner. The two derived ones have no names of their own.
    ASSERT_EQ(StructureSetParent(hMore, hDerived, TRUE), 0u);
    HSTRUCTUREELEMENT hChild = ByName(hDerived, "Inner");
    HSTRUCTUREELEMENT hGrandchild = ByName(hMore, "Inner");
    ASSERT_NE(hChild, nullptr);
    ASSERT_NE(hGrandchild, nullptr);
    HSTRUCTURE hChildStructure = nullptr;
    StructureElementStructureQueryStructure(hChild, &hChildStructure);

    Str renamed("Renamed");
    // One rename at the end of the chain has to update the name index of both structures further
    // down. The lookups of the old name check that no stale entry is left in either.
    ASSERT_EQ(StructureSetName(hInner, renamed), 0u);
    EXPECT_EQ(ByName(hDerived, "Renamed"), hChild);
    EXPECT_EQ(ByName(hMore, "Renamed"), hGrandchild);
    EXPECT_EQ(ByName(hDerived, "Inner"), nullptr);
    EXPECT_EQ(ByName(hMore, "Inner"), nullptr);

    HSTRUCTURE hOther = AddTopLevel("Other");
    // Giving the middle of the chain another base changes the name it shows, and also the name
    // shown by the structure in More that depends on it.
    ASSERT_EQ(StructureSetParent(hChildStructure, hOther, FALSE), 0u);
    EXPECT_EQ(ByName(hDerived, "Other"), hChild);
    EXPECT_EQ(ByName(hMore, "Other"), hGrandchild);
    EXPECT_EQ(ByName(hDerived, "Renamed"), nullptr);

    HSTRUCTUREELEMENT hTaken = AddBinary(hMore, "Taken", 1);
    Str taken("Taken");
    // The same rename meets two situations. Derived has no element called Taken, so its nested
    // structure simply follows. More has one, so there the follower stops following and keeps
    // Taken-1 as its own name, while the older Taken is left alone.
    ASSERT_EQ(StructureSetName(hOther, taken), 0u);
    EXPECT_EQ(ByName(hDerived, "Taken"), hChild);
    EXPECT_EQ(ByName(hMore, "Taken"), hTaken);
    EXPECT_EQ(ByName(hMore, "Taken-1"), hGrandchild);
    EXPECT_EQ(ElementName(hGrandchild), "Taken-1");
    // The names are listed by position: the grandchild was there first, and a rename does not move
    // it.
    EXPECT_EQ(Names(hMore), (std::vector<std::string>{"Taken-1", "Taken"}));

    // A structure joins where one that shows its name sits already: the
    // joining one takes a counter as on every clash, the other one keeps a
    // name of its own rather than follow it, and each is found under its
    // name.
    HSTRUCTURE hLoose = nullptr, hShows = nullptr;
    ASSERT_EQ(StructureCreate(&hLoose, grammar), 0u);
    ASSERT_EQ(StructureCreate(&hShows, grammar), 0u);
    Str loose("Loose");
    ASSERT_EQ(StructureSetName(hLoose, loose), 0u);
    ASSERT_EQ(StructureSetParent(hShows, hLoose, FALSE), 0u);
    // The order is the point: hShows joins first and occupies Loose, the name it takes from
    // hLoose. When hLoose joins, it clashes and becomes Loose-1. hShows would now show that name
    // too, so it gets its own with a further counter, Loose-1-1.
    ASSERT_EQ(GrammarAddNode(grammar, hShows), 0u);
    ASSERT_EQ(GrammarAddNode(grammar, hLoose), 0u);
    EXPECT_EQ(StructureName(hLoose), "Loose-1");
    EXPECT_EQ(StructureName(hShows), "Loose-1-1");
    // Each must be found in the root under the name it now shows, so the index agrees with both
    // renames.
    for (HSTRUCTURE h : {hLoose, hShows}) {
        HSTRUCTUREELEMENT hReferencing = nullptr;
        StructureQueryReferencingElement(h, &hReferencing);
        EXPECT_EQ(ByName(root, StructureName(h).c_str()), hReferencing);
    }
    StructureDestroy(hShows);
    StructureDestroy(hLoose);
}

TEST_F(StructureTest, CopiesAndComparisons)
{
    HSTRUCTURE hS = AddTopLevel("S");
    AddBinary(hS, "a", 1);
    HSTRUCTURE hNested = AddNested(hS, "N");
    AddBinary(hNested, "b", 2);
    ASSERT_EQ(StructureSetLength(hS, 8, nullptr, LENGTH_UNIT_BYTES), 0u);
    HSTRUCTURE hCopy = nullptr;
    ASSERT_EQ(StructureCreateCopy(&hCopy, hS), 0u);
    EXPECT_EQ(CompareStructures(hCopy, hS), 0);
    EXPECT_EQ(Names(hCopy), (std::vector<std::string>{"a", "N"}));
    HSTRUCTUREELEMENT hNestedCopyElement = nullptr;
    StructureQueryElementByIndex(hCopy, 1, &hNestedCopyElement);
    HSTRUCTURE hNestedCopy = nullptr;
    StructureElementStructureQueryStructure(hNestedCopyElement, &hNestedCopy);
    ASSERT_NE(hNestedCopy, nullptr);
    // The copy goes down through nested structures: the inner one is a new object, not a second
    // reference to the original.
    EXPECT_NE(hNestedCopy, hNested);
    EXPECT_EQ(StructureName(hNestedCopy), "N");
    // The embedding element is the copy's referencing element: asking for
    // it does not make a second one.
    HSTRUCTUREELEMENT hReferencing = nullptr;
    ASSERT_EQ(StructureQueryReferencingElement(hNestedCopy, &hReferencing), 0u);
    EXPECT_EQ(hReferencing, hNestedCopyElement);
    GROWARRAY path;
    GrowArrayInit(&path, sizeof(int), 0, nullptr);
    HSTRUCTUREELEMENT hB = nullptr;
    StructureQueryElementByIndex(hNestedCopy, 0, &hB);
    // The index path counts from the root, so the copy must be part of the grammar before it is
    // asked for. {1, 1, 0} reads: second node of the root, its second element N, and in that the
    // first element, b.
    ASSERT_EQ(GrammarAddNode(grammar, hCopy), 0u);
    ASSERT_EQ(StructureElementQueryIndexPath(hB, &path), 0u);
    // Copies the entries out, since the array is cleared right after the comparison.
    std::vector<int> got(static_cast<int *>(path.pEntries), static_cast<int *>(path.pEntries) + path.cUsedEntries);
    EXPECT_EQ(got, (std::vector<int>{1, 1, 0}));
    GrowArrayClear(&path, FALSE);

    ASSERT_EQ(StructureSetLength(hCopy, 9, nullptr, LENGTH_UNIT_BYTES), 0u);
    EXPECT_NE(CompareStructures(hCopy, hS), 0);
    // Puts the length back to 8 so that the next comparison can differ only through the repeat
    // count.
    ASSERT_EQ(StructureSetLength(hCopy, 8, nullptr, LENGTH_UNIT_BYTES), 0u);
    ASSERT_EQ(StructureSetRepeatMax(hCopy, 5, nullptr), 0u);
    EXPECT_NE(CompareStructures(hCopy, hS), 0);
    StructureDestroy(hCopy);
}

TEST_F(StructureTest, PotentialCountElementsNearestFirstOutward)
{
    HSTRUCTURE hTop = AddTopLevel("Top");
    // Appends a number and returns its element, found by the index the append call reports. It
    // uses EXPECT because the lambda returns a value.
    auto addNumber = [&](HSTRUCTURE hIn, const char *pszText) {
        int index = 0;
        EXPECT_EQ(StructureAppendElementOfType(hIn, ELEMENT_NUMBER, pszText, &index), 0u);
        HSTRUCTUREELEMENT h = nullptr;
        StructureQueryElementByIndex(hIn, index, &h);
        return h;
    };
    HSTRUCTUREELEMENT hOuterCount = addNumber(hTop, "outer");
    // Not a number, so it must not be offered as a count.
    AddBinary(hTop, "bin", 1);
    HSTRUCTURE hMiddle = AddNested(hTop, "Middle");
    addNumber(hTop, "after"); // behind the embedding element: not offered
    HSTRUCTUREELEMENT hFirst = addNumber(hMiddle, "first");
    HSTRUCTUREELEMENT hSecond = addNumber(hMiddle, "second");
    HSTRUCTURE hInner = AddNested(hMiddle, "Inner");
    GROWARRAY array;
    GrowArrayInit(&array, sizeof(HSTRUCTUREELEMENT), 0, nullptr);
    ASSERT_EQ(StructureQueryPotentialCountElements(hInner, &array), 0u);
    std::vector<HSTRUCTUREELEMENT> got(static_cast<HSTRUCTUREELEMENT *>(array.pEntries),
                                       static_cast<HSTRUCTUREELEMENT *>(array.pEntries) + array.cUsedEntries);
    GrowArrayClear(&array, FALSE);
    // The search starts at Inner and goes outward. In Middle it walks backwards from the embedding
    // element, giving second and then first; in Top only outer stands before Middle. A count has
    // to be read before the structure that it sizes, so "after" is left out.
    EXPECT_EQ(got, (std::vector<HSTRUCTUREELEMENT>{hSecond, hFirst, hOuterCount}));
}

TEST_F(StructureTest, PotentialParentsAndBuildingBlocks)
{
    HSTRUCTURE hA = AddTopLevel("A");
    HSTRUCTURE hB = AddTopLevel("B");
    HSTRUCTURE hC = AddTopLevel("C");
    ASSERT_EQ(StructureSetParent(hB, hA, FALSE), 0u);
    ASSERT_EQ(StructureSetParent(hC, hB, FALSE), 0u);
    int count = 0;
    StructureQueryPotentialParentStructureCount(hA, &count);
    // B and C are left out because they derive from A and either one as its base would close a
    // loop. A itself is not counted either.
    EXPECT_EQ(count, 0); // A is an ancestor of B and C
    StructureQueryPotentialParentStructureCount(hC, &count);
    // A and B, including the base that C already has.
    EXPECT_EQ(count, 2);
    HSTRUCTURE hCandidate = nullptr;
    // With two candidates the valid indexes are 0 and 1, so 2 is just past the end.
    EXPECT_EQ(StructureQueryPotentialParentStructureByIndex(hC, 2, &hCandidate), 2u);
    BOOL b = FALSE;
    // The possible ancestor comes first. A is found through B, so indirect bases count as well;
    // swapping the arguments must give FALSE.
    StructureQueryIsAncestor(hA, hC, &b);
    EXPECT_TRUE(b);
    StructureQueryIsAncestor(hC, hA, &b);
    EXPECT_FALSE(b);
    ASSERT_EQ(StructureSetBuildingBlock(hA, hB), 0u);
    // Here the building block comes first and the structure that uses it second, the reverse of
    // the setter above.
    StructureQueryIsBuildingBlock(hB, hA, &b);
    EXPECT_TRUE(b);
    StructureQueryPotentialBuildingBlockCount(hB, &count);
    EXPECT_EQ(count, 1); // C; not A, whose building block B is
    HSTRUCTURE hOnly = nullptr;
    ASSERT_EQ(StructureQueryPotentialBuildingBlockByIndex(hB, 0, &hOnly), 0u);
    EXPECT_EQ(hOnly, hC);
}

} // namespace
