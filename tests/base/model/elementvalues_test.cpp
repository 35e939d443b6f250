// An element's minimum, maximum and fixed values: inheritance, setters and
// announcements, ownership of the Values, value types, and their part in
// copying, uncoupling and comparing.
#include "element_testutil.h"

#include "elementnumber.h"
#include "elementvalues.h"

using namespace gtest_elements;
using gtest_grammar::Event;
using gtest_grammar::GrammarFixture;
using gtest_grammar::Recorder;
using gtest_grammar::TraceCapture;

namespace {

using ValuesTest = GrammarFixture;

// Flattens a recording into signed numbers: a will keeps its code, a did is negated. A finished
// change with code 21 reads 21, -21, and a will whose did never came shows up as an unpaired
// positive number.
std::vector<int> Codes(const Recorder &rec)
{
    std::vector<int> out;
    for (const Event &e : rec.events)
        out.push_back(e.will ? e.code : -e.code);
    return out;
}

// Starts from the non-null marker 1, so a null result proves that the query wrote null and did not
// just leave the output alone. The query has to succeed even for a null element.
HVALUE Min(HSTRUCTUREELEMENT h)
{
    HVALUE hValue = reinterpret_cast<HVALUE>(1);
    EXPECT_EQ(StructureElementQueryMinValue(h, &hValue), 0u);
    return hValue;
}

int FixedCount(HSTRUCTUREELEMENT h)
{
    // No list can hold -1 entries, so a result of 0 is one the query really wrote.
    int count = -1;
    EXPECT_EQ(StructureElementQueryFixedValueCount(h, &count), 0u);
    return count;
}

// Refuses the announcement made before a change and accepts the one after it. The setters pass the
// 8 on as their own result.
RC FailWill(HSTRUCTUREELEMENT, BOOL bWill, STRUCTURE_ELEMENT_CHANGE)
{
    return bWill ? 8 : 0;
}

// File-wide, because the callback makes no use of its argument. A test sets it to 0 before
// counting.
int g_wrappersDestroyed = 0;
// Runs when a Value lets go of its wrapper, which the fixed value test takes as the sign that the
// Value was released.
RC WrapperDestroyed(void *)
{
    ++g_wrappersDestroyed;
    return 0;
}

TEST_F(ValuesTest, MinimumAndMaximum)
{
    Element parent(ELEMENT_NUMBER, "p");
    Element child;
    ASSERT_EQ(StructureElementCreateClone(child.Out(), parent), 0u);
    EXPECT_EQ(Min(child), nullptr);
    BOOL b = FALSE;
    // Inherited is about having a parent and not being set here, not about there being a value:
    // the child answers TRUE although the parent has no minimum yet.
    ASSERT_EQ(StructureElementQueryMinValueInherited(child, &b), 0u);
    EXPECT_TRUE(b);
    ASSERT_EQ(StructureElementQueryMinValueInherited(parent, &b), 0u);
    EXPECT_FALSE(b); // no parent

    // The parent takes over the Value, so the test never destroys it. The child then answers with
    // the very same handle, not with a copy.
    HVALUE hMin = NewUnsigned(3);
    ASSERT_EQ(StructureElementSetMinValue(parent, hMin), 0u);
    EXPECT_EQ(Min(child), hMin);
    Recorder rec;
    // An element callback gets the element, the will flag and the code but no context pointer, so
    // the recorder is reached through the static Current().
    Recorder::Current() = &rec;
    ASSERT_EQ(StructureElementSetWrapper(child, &rec, nullptr, Recorder::ElementChange), 0u);
    // Set here to none hides the parent's; the Inherited setter brings it
    // back; the own (none) counts again when set here.
    ASSERT_EQ(StructureElementSetMinValue(child, nullptr), 0u);
    EXPECT_EQ(Min(child), nullptr);
    ASSERT_EQ(StructureElementSetMinValueInherited(child, TRUE), 0u);
    EXPECT_EQ(Min(child), hMin);
    ASSERT_EQ(StructureElementSetMaxValue(child, NewUnsigned(9)), 0u);
    // The maximum is already set here, yet this call still announces itself. The setter for
    // inherited fixed values differs: it stays silent when nothing changes.
    ASSERT_EQ(StructureElementSetMaxValueInherited(child, FALSE), 0u);
    // Four calls give four pairs. Setting a bound and switching its inheritance share one code: 21
    // twice for the minimum, 22 twice for the maximum.
    EXPECT_EQ(Codes(rec), (std::vector<int>{21, -21, 21, -21, 22, -22, 22, -22}));
    HVALUE hMax = nullptr;
    StructureElementQueryMaxValue(child, &hMax);
    EXPECT_EQ(Unsigned(hMax), 9u);

    // A failing announcement: nothing changes, and the Value handed over is
    // released (the sanitizer build sees a leak otherwise).
    ASSERT_EQ(StructureElementSetWrapper(child, nullptr, nullptr, FailWill), 0u);
    EXPECT_EQ(StructureElementSetMaxValue(child, NewUnsigned(10)), 8u);
    StructureElementQueryMaxValue(child, &hMax);
    EXPECT_EQ(Unsigned(hMax), 9u);
    EXPECT_EQ(StructureElementAddFixedValue(child, NewUnsigned(1)), 8u);
    EXPECT_EQ(FixedCount(child), 0);
    StructureElementSetWrapper(child, nullptr, nullptr, nullptr);
    Recorder::Current() = nullptr;
    // A null element is refused with 8 by the setter and by the inherited query, while the value
    // query succeeds and yields null.
    EXPECT_EQ(StructureElementSetMinValue(nullptr, NewUnsigned(1)), 8u);
    EXPECT_EQ(StructureElementQueryMinValueInherited(nullptr, &b), 8u);
    EXPECT_EQ(Min(nullptr), nullptr);
}

TEST_F(ValuesTest, FixedValues)
{
    Element parent(ELEMENT_NUMBER, "p");
    // Indexes count from 0, so the values 1, 2, 3 lie at 0, 1, 2 and index 2 answers 3 through the
    // child.
    for (UINT64 v : {1u, 2u, 3u})
        ASSERT_EQ(StructureElementAddFixedValue(parent, NewUnsigned(v)), 0u);
    Element child;
    ASSERT_EQ(StructureElementCreateClone(child.Out(), parent), 0u);
    EXPECT_EQ(FixedCount(child), 3);
    HVALUE hValue = nullptr;
    ASSERT_EQ(StructureElementQueryFixedValue(child, 2, &hValue), 0u);
    EXPECT_EQ(Unsigned(hValue), 3u);
    // Index 3 equals the count and is the first one past the end. Queries report a bad index with
    // 2, removals with 8.
    EXPECT_EQ(StructureElementQueryFixedValue(child, 3, &hValue), 2u);
    EXPECT_EQ(StructureElementQueryFixedValue(child, -1, &hValue), 2u);
    BOOL b = FALSE;
    StructureElementQueryFixedValuesInherited(child, &b);
    EXPECT_TRUE(b);

    // Removing from an element whose fixed values are inherited works on its
    // own (empty) list.
    TraceCapture::Clear();
    // The trace is cleared first so that an older message can't satisfy the check. The message
    // counts the child's own list, hence '0' available, although the child's count query answers
    // 3.
    EXPECT_EQ(StructureElementRemoveFixedValue(child, 0), 8u);
    EXPECT_TRUE(TraceCapture::Contains("Can't remove fixed value with index '0' - only '0' available"));
    EXPECT_EQ(StructureElementRemoveFixedValue(parent, 3), 8u);
    EXPECT_TRUE(TraceCapture::Contains("Can't remove fixed value with index '3' - only '3' available"));

    Recorder rec;
    Recorder::Current() = &rec;
    ASSERT_EQ(StructureElementSetWrapper(child, &rec, nullptr, Recorder::ElementChange), 0u);
    // From here the child's own empty list is in effect, so its count drops from 3 to 0.
    ASSERT_EQ(StructureElementSetFixedValuesInherited(child, FALSE), 0u);
    ASSERT_EQ(StructureElementSetFixedValuesInherited(child, FALSE), 0u); // already: nothing
    EXPECT_EQ(FixedCount(child), 0);
    HVALUE hOwn = NewUnsigned(7);
    g_wrappersDestroyed = 0;
    // The address of b serves as some non-null wrapper pointer; the destroy callback ignores it.
    ASSERT_EQ(ValueSetWrapper(hOwn, &b, WrapperDestroyed), 0u);
    ASSERT_EQ(StructureElementAddFixedValue(child, hOwn), 0u);
    ASSERT_EQ(StructureElementAddFixedValue(child, NewUnsigned(8)), 0u);
    // Removing index 0 releases hOwn, which moves the counter to 1, and the 8 behind it moves up
    // to index 0.
    ASSERT_EQ(StructureElementRemoveFixedValue(child, 0), 0u);
    EXPECT_EQ(g_wrappersDestroyed, 1);
    // The inheritance switch is 25 and appears once, as its repetition announced nothing. Two adds
    // and one removal follow, all with 23.
    EXPECT_EQ(Codes(rec), (std::vector<int>{25, -25, 23, -23, 23, -23, 23, -23}));
    ASSERT_EQ(StructureElementQueryFixedValue(child, 0, &hValue), 0u);
    EXPECT_EQ(Unsigned(hValue), 8u);
    // Back to inheriting: the own list stays, the parent's counts.
    ASSERT_EQ(StructureElementSetFixedValuesInherited(child, TRUE), 0u);
    EXPECT_EQ(FixedCount(child), 3);
    // rec is declared after child and so is destroyed before it. Without taking off the wrapper, a
    // late callback from the child could reach a dead recorder.
    StructureElementSetWrapper(child, nullptr, nullptr, nullptr);
    Recorder::Current() = nullptr;
    EXPECT_EQ(StructureElementAddFixedValue(child, nullptr), 8u);
    EXPECT_EQ(StructureElementAddFixedValue(nullptr, NewUnsigned(1)), 8u);
    EXPECT_EQ(FixedCount(nullptr), 0);
}

TEST_F(ValuesTest, ValueTypes)
{
    // expected is what the element itself reports; fromType is what the free function derives from
    // element type and sign alone.
    struct Case {
        ELEMENT_TYPE type;
        SIGNED_TYPE sign;
        NUMBER_TYPE numberType;
        VALUE_TYPE expected;
        VALUE_TYPE fromType;
    };
    // The two answers differ in the float row: the free function is not given the number type and
    // says signed. An offset is unsigned in both, even with a signed sign passed in.
    const Case cases[] = {
        {ELEMENT_BINARY, SIGNED_TYPE_NONE, NUMBER_INTEGER, VALUE_TYPE_BINARY, VALUE_TYPE_BINARY},
        {ELEMENT_NUMBER, SIGNED_TYPE_UNSIGNED, NUMBER_INTEGER, VALUE_TYPE_UNSIGNED, VALUE_TYPE_UNSIGNED},
        {ELEMENT_NUMBER, SIGNED_TYPE_SIGNED, NUMBER_INTEGER, VALUE_TYPE_SIGNED, VALUE_TYPE_SIGNED},
        {ELEMENT_NUMBER, SIGNED_TYPE_SIGNED, NUMBER_FLOAT, VALUE_TYPE_FLOAT, VALUE_TYPE_SIGNED},
        {ELEMENT_STRING, SIGNED_TYPE_NONE, NUMBER_INTEGER, VALUE_TYPE_STRING, VALUE_TYPE_STRING},
        {ELEMENT_OFFSET, SIGNED_TYPE_SIGNED, NUMBER_INTEGER, VALUE_TYPE_UNSIGNED, VALUE_TYPE_UNSIGNED},
        {ELEMENT_CUSTOM, SIGNED_TYPE_NONE, NUMBER_INTEGER, VALUE_TYPE_NONE, VALUE_TYPE_NONE},
        {ELEMENT_SCRIPT, SIGNED_TYPE_NONE, NUMBER_INTEGER, VALUE_TYPE_NONE, VALUE_TYPE_NONE},
        {ELEMENT_GRAMMAR_REF, SIGNED_TYPE_NONE, NUMBER_INTEGER, VALUE_TYPE_NONE, VALUE_TYPE_NONE},
        {ELEMENT_STRUCTURE_REF, SIGNED_TYPE_NONE, NUMBER_INTEGER, VALUE_TYPE_NONE, VALUE_TYPE_NONE},
    };
    for (const Case &c : cases) {
        Element e(c.type, "e");
        // Sign and number type are stored in number elements; in the other rows the sign reaches
        // the free function alone.
        if (c.type == ELEMENT_NUMBER) {
            ASSERT_EQ(StructureElementNumberSetSigned(e, c.sign), 0u);
            ASSERT_EQ(StructureElementNumberSetType(e, c.numberType), 0u);
        }
        // No row expects CMYK, so a query that leaves its output untouched fails even in the rows
        // that expect NONE.
        VALUE_TYPE type = VALUE_TYPE_CMYK;
        ASSERT_EQ(StructureElementQueryValueType(e, &type), 0u);
        EXPECT_EQ(type, c.expected) << c.type;
        EXPECT_EQ(ValueTypeFromStructureElementType(c.type, c.sign), c.fromType) << c.type;
    }
    VALUE_TYPE type = VALUE_TYPE_NONE;
    EXPECT_EQ(StructureElementQueryValueType(nullptr, &type), 8u);
}

TEST_F(ValuesTest, CopyUncoupleAndCompare)
{
    Element source(ELEMENT_NUMBER, "s");
    ASSERT_EQ(StructureElementSetMinValue(source, nullptr), 0u); // set here to none
    ASSERT_EQ(StructureElementSetMaxValue(source, NewUnsigned(100)), 0u);
    ASSERT_EQ(StructureElementAddFixedValue(source, NewUnsigned(1, "one")), 0u);
    Element copy;
    ASSERT_EQ(StructureElementCreateCopy(copy.Out(), source), 0u);
    BOOL b = TRUE;
    StructureElementQueryMinValueInherited(copy, &b);
    EXPECT_FALSE(b);
    // The inherited query also answers FALSE for an element without a parent, so the flag itself
    // has to show that "set here to none" was copied.
    EXPECT_EQ(copy.get()->minValueSetHere, TRUE);
    EXPECT_EQ(Min(copy), nullptr);
    HVALUE hMax = nullptr;
    HVALUE hSourceMax = nullptr;
    StructureElementQueryMaxValue(copy, &hMax);
    StructureElementQueryMaxValue(source, &hSourceMax);
    // Different handles with the same 100: the copy owns a Value of its own.
    EXPECT_NE(hMax, hSourceMax);
    EXPECT_EQ(Unsigned(hMax), 100u);
    EXPECT_EQ(FixedCount(copy), 1);
    EXPECT_EQ(CompareStructureElements(copy, source), 0);

    // A copy of an element whose fixed values are inherited has none of its
    // own.
    Element child;
    // The child sees the source's one fixed value but owns none. Copying takes the own list, so
    // the copy counts 0, not 1.
    ASSERT_EQ(StructureElementCreateClone(child.Out(), source), 0u);
    Element childCopy;
    ASSERT_EQ(StructureElementCreateCopy(childCopy.Out(), child), 0u);
    EXPECT_EQ(FixedCount(childCopy), 0);
    StructureElementQueryFixedValuesInherited(childCopy, &b);
    EXPECT_FALSE(b); // no parent either
    EXPECT_EQ(childCopy.get()->fixedValuesSetHere, FALSE);

    // Uncoupling copies the inherited bounds: a change of the copy leaves the
    // parent's Value alone.
    ASSERT_EQ(StructureElementUncoupleFromParent(child), 0u);
    HVALUE hChildMax = nullptr;
    StructureElementQueryMaxValue(child, &hChildMax);
    EXPECT_NE(hChildMax, hSourceMax);
    ASSERT_EQ(ValueSetNumberUnsigned(hChildMax, 5), 0u);
    EXPECT_EQ(Unsigned(hSourceMax), 100u);
    // The source's "set here to none" arrives as a set flag with a null Value, so the minimum is
    // not just absent.
    EXPECT_EQ(child.get()->minValueSetHere, TRUE);
    EXPECT_EQ(Min(child), nullptr);

    // Compare: what a sets here against what b has in effect.
    struct Case {
        // edit works on a fresh clone of source, which has no minimum, the maximum 100 and one
        // fixed value 1 named "one".
        const char *pszWhat;
        std::function<void(HSTRUCTUREELEMENT)> edit;
        bool bEqual;
    };
    // Values are compared by content, so a new Value holding 100 equals the inherited one. A
    // minimum of 0 is not the same as none, and a fixed value's name counts along with its number.
    const Case cases[] = {
        {"nothing", [](HSTRUCTUREELEMENT) {}, true},
        {"the same maximum", [](HSTRUCTUREELEMENT h) { StructureElementSetMaxValue(h, NewUnsigned(100)); }, true},
        {"another maximum", [](HSTRUCTUREELEMENT h) { StructureElementSetMaxValue(h, NewUnsigned(101)); }, false},
        {"no maximum", [](HSTRUCTUREELEMENT h) { StructureElementSetMaxValue(h, nullptr); }, false},
        {"a minimum", [](HSTRUCTUREELEMENT h) { StructureElementSetMinValue(h, NewUnsigned(0)); }, false},
        {"the same fixed value",
         [](HSTRUCTUREELEMENT h) { StructureElementAddFixedValue(h, NewUnsigned(1, "one")); }, true},
        {"a renamed fixed value",
         [](HSTRUCTUREELEMENT h) { StructureElementAddFixedValue(h, NewUnsigned(1, "uno")); }, false},
        {"no fixed values", [](HSTRUCTUREELEMENT h) { StructureElementSetFixedValuesInherited(h, FALSE); }, false},
    };
    for (const Case &c : cases) {
        Element e;
        ASSERT_EQ(StructureElementCreateClone(e.Out(), source), 0u);
        c.edit(e);
        // Equality alone is checked here, not which of the two sorts first.
        EXPECT_EQ(CompareStructureElements(e, source) == 0, c.bEqual) << c.pszWhat;
    }
}

} // namespace
