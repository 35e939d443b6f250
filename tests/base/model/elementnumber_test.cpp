// Number elements: defaults and inheritance, the setters' clamps and
// announcements, masks, re-typing, comparing, and the read.
#include "element_testutil.h"

#include "elementnumber.h"
#include "mask.h"
#include "structure.h"
#include "structureelement_int.h"

using namespace gtest_elements;
using gtest_grammar::Event;
using gtest_grammar::FakeExpressions;
using gtest_grammar::GrammarFixture;
using gtest_grammar::Recorder;

namespace {

using NumberTest = GrammarFixture;

// A new number of the length, as the editor makes one.
HSTRUCTUREELEMENT NewNumber(INT64 length, LENGTH_UNIT unit = LENGTH_UNIT_BYTES, ENDIAN_TYPE endian = 0,
                            SIGNED_TYPE sign = SIGNED_TYPE_NONE, NUMBER_TYPE type = NUMBER_INTEGER)
{
    // An endian of 0 and SIGNED_TYPE_NONE mean that the setter is not called, which leaves the
    // value inherited or open to the structure's default.
    HSTRUCTUREELEMENT h = nullptr;
    Str name("n");
    EXPECT_EQ(StructureElementCreate(&h, ELEMENT_NUMBER, name, TRUE), 0u);
    // The type comes before the length, because the length setter clamps by type: 5 bytes stay 5
    // for an integer but become 8 for a float.
    if (type != NUMBER_INTEGER) {
        EXPECT_EQ(StructureElementNumberSetType(h, type), 0u);
    }
    EXPECT_EQ(StructureElementNumberSetLength(h, length, nullptr, unit), 0u);
    if (endian != 0) {
        EXPECT_EQ(StructureElementNumberSetEndianess(h, endian), 0u);
    }
    if (sign != SIGNED_TYPE_NONE) {
        EXPECT_EQ(StructureElementNumberSetSigned(h, sign), 0u);
    }
    return h;
}

// Keeps the events of level 'E' and folds each into a signed code, positive before the change and
// negative after it. Nesting shows up too: 11, 10, -10, -11 is one change inside another.
std::vector<int> ElementCodes(const Recorder &rec)
{
    std::vector<int> out;
    for (const Event &e : rec.events) {
        if (e.level == 'E')
            out.push_back(e.will ? e.code : -e.code);
    }
    return out;
}

// Separates values stored by creation and by the length setter from values that are merely
// answered: signedness and endianness have an effective value here although neither is stored.
TEST_F(NumberTest, NewNumberDefaults)
{
    Element e(NewNumber(1));
    NUMBER_TYPE type = NUMBER_TYPE_NONE;
    NUMBER_DISPLAY_TYPE display = NUMBER_DISPLAY_NONE;
    SIGNED_TYPE sign = SIGNED_TYPE_NONE;
    ENDIAN_TYPE endian = 0;
    INT64 length = 0;
    LENGTH_UNIT unit = LENGTH_UNIT_BITS;
    BOOL b = FALSE;
    StructureElementNumberQueryType(e, &type);
    StructureElementNumberQueryDisplay(e, &display);
    StructureElementNumberQuerySigned(e, &sign);
    StructureElementNumberQueryEndianess(e, &endian);
    StructureElementNumberQueryLength(e, &length, nullptr, nullptr, &unit);
    EXPECT_EQ(type, NUMBER_INTEGER);
    EXPECT_EQ(display, NUMBER_DISPLAY_DECIMAL);
    EXPECT_EQ(sign, SIGNED_TYPE_UNSIGNED);
    EXPECT_EQ(endian, ENDIAN_TYPE_BIG);
    EXPECT_EQ(length, 1);
    EXPECT_EQ(unit, LENGTH_UNIT_BYTES);
    // Inherited means not set here. It says nothing about whether a parent exists.
    EXPECT_EQ(StructureElementNumberQuerySignedInherited(e, &b), 0u);
    EXPECT_TRUE(b); // no parent needed
    EXPECT_EQ(StructureElementNumberQueryEndianessInherited(e, &b), 0u);
    EXPECT_TRUE(b);
    // Type and length count as the element's own: creation with defaults stored the one, NewNumber
    // the other.
    EXPECT_EQ(StructureElementNumberQueryTypeInherited(e, &b), 0u);
    EXPECT_FALSE(b);
    EXPECT_EQ(StructureElementNumberQueryLengthInherited(e, &b), 0u);
    EXPECT_FALSE(b);

    // A number made without defaults sets nothing and answers 0.
    Element bare(ELEMENT_NUMBER, "b", FALSE);
    // type and display still hold the integer and decimal read above, so the NONE values below
    // show that the queries write even when there is nothing to answer.
    StructureElementNumberQueryType(bare, &type);
    StructureElementNumberQueryDisplay(bare, &display);
    EXPECT_EQ(type, NUMBER_TYPE_NONE);
    EXPECT_EQ(display, NUMBER_DISPLAY_NONE);

    // NULL: the queries answer 0, the setters and Inherited queries give 8.
    StructureElementNumberQueryType(nullptr, &type);
    StructureElementNumberQuerySigned(nullptr, &sign);
    EXPECT_EQ(type, NUMBER_TYPE_NONE);
    EXPECT_EQ(sign, SIGNED_TYPE_NONE);
    EXPECT_EQ(StructureElementNumberQueryTypeInherited(nullptr, &b), 8u);
    EXPECT_EQ(StructureElementNumberSetDisplay(nullptr, NUMBER_DISPLAY_HEX), 8u);
    EXPECT_EQ(StructureElementNumberSetLength(nullptr, 1, nullptr, LENGTH_UNIT_BYTES), 8u);
}

TEST_F(NumberTest, StructureDefaultsApplyUnlessTheElementOrItsParentSetsOne)
{
    HSTRUCTURE s = AddTopLevel("S");
    ASSERT_EQ(StructureSetDefaultEndianness(s, ENDIAN_TYPE_LITTLE), 0u);
    ASSERT_EQ(StructureSetDefaultSigned(s, SIGNED_TYPE_SIGNED), 0u);
    Element e(NewNumber(2));
    // Appending is what gives the element a structure to take its defaults from; until then it
    // answers unsigned and big endian.
    ASSERT_EQ(StructureAppendElement(s, e, nullptr), 0u);
    ENDIAN_TYPE endian = 0;
    SIGNED_TYPE sign = SIGNED_TYPE_NONE;
    StructureElementNumberQueryEndianess(e, &endian);
    StructureElementNumberQuerySigned(e, &sign);
    // The lookup goes from the element's own value to its parent's and then to the defaults of the
    // structure. There is no parent here, so the structure decides.
    EXPECT_EQ(endian, ENDIAN_TYPE_LITTLE);
    EXPECT_EQ(sign, SIGNED_TYPE_SIGNED);

    // A derived element takes its parent's effective values (the base
    // structure's defaults), not its own structure's.
    HSTRUCTURE d = AddTopLevel("D");
    // Set to big on purpose, so that a lookup in the child's own structure would give a different
    // answer from the parent's little endian.
    ASSERT_EQ(StructureSetDefaultEndianness(d, ENDIAN_TYPE_BIG), 0u);
    Element child;
    ASSERT_EQ(StructureElementCreateClone(child.Out(), e), 0u);
    ASSERT_EQ(StructureAppendElement(d, child, nullptr), 0u);
    StructureElementNumberQueryEndianess(child, &endian);
    EXPECT_EQ(endian, ENDIAN_TYPE_LITTLE);
    // The child was cloned before this change and still sees it, so inherited values are looked up
    // at each query and not copied when cloning.
    ASSERT_EQ(StructureElementNumberSetEndianess(e, ENDIAN_TYPE_DYNAMIC), 0u);
    StructureElementNumberQueryEndianess(child, &endian);
    EXPECT_EQ(endian, ENDIAN_TYPE_DYNAMIC);
}

TEST_F(NumberTest, SetLengthClampsByUnitAndType)
{
    struct Case {
        NUMBER_TYPE type;
        INT64 length;
        LENGTH_UNIT unit;
        INT64 stored;
    };
    // Integers are held to 1 to 64 bits or 1 to 8 bytes. Floats go up to the next size that
    // exists, 32 or 64 bits: 33 bits become 64, 3 bytes become 4 and 5 bytes become 8, while 0
    // gives the smallest, 4 bytes.
    const Case cases[] = {
        {NUMBER_INTEGER, 100, LENGTH_UNIT_BITS, 64}, {NUMBER_INTEGER, 64, LENGTH_UNIT_BITS, 64},
        {NUMBER_INTEGER, 12, LENGTH_UNIT_BITS, 12},  {NUMBER_INTEGER, 0, LENGTH_UNIT_BYTES, 1},
        {NUMBER_INTEGER, -5, LENGTH_UNIT_BITS, 1},   {NUMBER_INTEGER, 12, LENGTH_UNIT_BYTES, 8},
        {NUMBER_INTEGER, 3, LENGTH_UNIT_BYTES, 3},   {NUMBER_FLOAT, 33, LENGTH_UNIT_BITS, 64},
        {NUMBER_FLOAT, 32, LENGTH_UNIT_BITS, 32},    {NUMBER_FLOAT, 3, LENGTH_UNIT_BYTES, 4},
        {NUMBER_FLOAT, 5, LENGTH_UNIT_BYTES, 8},     {NUMBER_FLOAT, 0, LENGTH_UNIT_BYTES, 4},
    };
    for (const Case &c : cases) {
        Element e(NewNumber(4, LENGTH_UNIT_BYTES, 0, SIGNED_TYPE_NONE, c.type));
        ASSERT_EQ(StructureElementNumberSetLength(e, c.length, nullptr, c.unit), 0u);
        INT64 length = 0;
        LENGTH_UNIT unit = LENGTH_UNIT_BYTES;
        StructureElementNumberQueryLength(e, &length, nullptr, nullptr, &unit);
        EXPECT_EQ(length, c.stored) << c.type << " " << c.length << " unit " << c.unit;
        // Clamping works in the caller's unit and does not convert it: 100 bits become 64 bits,
        // not 8 bytes.
        EXPECT_EQ(unit, c.unit);
    }
    // An expression is not clamped.
    FakeExpressions expressions;
    Element e(NewNumber(1));
    Str text("4*5");
    // The text comes to 20, more than the 8 bytes a plain number is held to, and the query still
    // answers 20. A read therefore has to be ready for sizes above 64 bits.
    ASSERT_EQ(StructureElementNumberSetLength(e, 0, text, LENGTH_UNIT_BYTES), 0u);
    INT64 length = 0;
    StructureElementNumberQueryLength(e, &length, nullptr, nullptr, nullptr);
    EXPECT_EQ(length, 20);
}

TEST_F(NumberTest, FloatTypeWidensAShortNumberFirst)
{
    Element e(NewNumber(2));
    Recorder rec;
    Recorder::Current() = &rec;
    ASSERT_EQ(StructureElementSetWrapper(e, &rec, nullptr, Recorder::ElementChange), 0u);
    ASSERT_EQ(StructureElementNumberSetType(e, NUMBER_FLOAT), 0u);
    // 13 is the length and 16 the type. The length is changed first and in full, so an observer of
    // the type change already sees a number wide enough for a float.
    EXPECT_EQ(ElementCodes(rec), (std::vector<int>{13, -13, 16, -16}));
    INT64 length = 0;
    LENGTH_UNIT unit = LENGTH_UNIT_BYTES;
    StructureElementNumberQueryLength(e, &length, nullptr, nullptr, &unit);
    // The widening stores 32 bits and not 4 bytes, so the unit changes along with the length.
    EXPECT_EQ(length, 32);
    EXPECT_EQ(unit, LENGTH_UNIT_BITS);
    // The same type again: nothing.
    rec.Clear();
    ASSERT_EQ(StructureElementNumberSetType(e, NUMBER_FLOAT), 0u);
    EXPECT_TRUE(rec.events.empty());
    StructureElementSetWrapper(e, nullptr, nullptr, nullptr);
    Recorder::Current() = nullptr;

    // 40 bits stay 40 bits.
    Element wide(NewNumber(40, LENGTH_UNIT_BITS));
    ASSERT_EQ(StructureElementNumberSetType(wide, NUMBER_FLOAT), 0u);
    StructureElementNumberQueryLength(wide, &length, nullptr, nullptr, &unit);
    EXPECT_EQ(length, 40);
}

TEST_F(NumberTest, ValueSettersAreSilentUntilAValueIsStored)
{
    Recorder rec;
    Recorder::Current() = &rec;
    // Created without defaults, so no display, signedness or endianness is stored yet.
    Element bare(ELEMENT_NUMBER, "b", FALSE);
    ASSERT_EQ(StructureElementSetWrapper(bare, &rec, nullptr, Recorder::ElementChange), 0u);
    ASSERT_EQ(StructureElementNumberSetDisplay(bare, NUMBER_DISPLAY_HEX), 0u);
    ASSERT_EQ(StructureElementNumberSetSigned(bare, SIGNED_TYPE_SIGNED), 0u);
    ASSERT_EQ(StructureElementNumberSetEndianess(bare, ENDIAN_TYPE_LITTLE), 0u);
    // The first value for each property goes in without an event, although what the queries answer
    // changes with it. A listener cannot rely on events alone to see a first value.
    EXPECT_TRUE(rec.events.empty());
    ASSERT_EQ(StructureElementNumberSetDisplay(bare, NUMBER_DISPLAY_OCTAL), 0u);
    ASSERT_EQ(StructureElementNumberSetSigned(bare, SIGNED_TYPE_UNSIGNED), 0u);
    ASSERT_EQ(StructureElementNumberSetEndianess(bare, ENDIAN_TYPE_BIG), 0u);
    ASSERT_EQ(StructureElementNumberSetEndianess(bare, ENDIAN_TYPE_BIG), 0u); // equal: nothing
    // 2 is display, 29 signedness and 10 endianness. Now that a value is stored, replacing it is
    // announced, and the repeated big endian adds no pair.
    EXPECT_EQ(ElementCodes(rec), (std::vector<int>{2, -2, 29, -29, 10, -10}));
    StructureElementSetWrapper(bare, nullptr, nullptr, nullptr);
    Recorder::Current() = nullptr;
}

TEST_F(NumberTest, InheritedSettersFollowTheParent)
{
    // Each value differs from a new number's defaults (decimal, unsigned, big), so a child that
    // shows them must have them from this parent.
    Element parent(NewNumber(2, LENGTH_UNIT_BYTES, ENDIAN_TYPE_LITTLE, SIGNED_TYPE_SIGNED));
    ASSERT_EQ(StructureElementNumberSetDisplay(parent, NUMBER_DISPLAY_HEX), 0u);
    Element child;
    ASSERT_EQ(StructureElementCreateClone(child.Out(), parent), 0u);
    NUMBER_DISPLAY_TYPE display = NUMBER_DISPLAY_NONE;
    ENDIAN_TYPE endian = 0;
    SIGNED_TYPE sign = SIGNED_TYPE_NONE;
    BOOL b = FALSE;
    StructureElementNumberQueryDisplay(child, &display);
    StructureElementNumberQueryEndianess(child, &endian);
    StructureElementNumberQuerySigned(child, &sign);
    EXPECT_EQ(display, NUMBER_DISPLAY_HEX);
    EXPECT_EQ(endian, ENDIAN_TYPE_LITTLE);
    EXPECT_EQ(sign, SIGNED_TYPE_SIGNED);
    StructureElementNumberQueryDisplayInherited(child, &b);
    EXPECT_TRUE(b);

    Recorder rec;
    Recorder::Current() = &rec;
    ASSERT_EQ(StructureElementSetWrapper(child, &rec, nullptr, Recorder::ElementChange), 0u);
    // Nothing stored yet: the inherited value is copied in without a word.
    ASSERT_EQ(StructureElementNumberSetDisplayInherited(child, FALSE), 0u);
    ASSERT_EQ(StructureElementNumberSetSignedInherited(child, FALSE), 0u);
    EXPECT_TRUE(rec.events.empty());
    StructureElementNumberQueryDisplayInherited(child, &b);
    EXPECT_FALSE(b);
    ASSERT_EQ(StructureElementNumberSetDisplay(child, NUMBER_DISPLAY_OCTAL), 0u);
    rec.Clear();
    // Back to the parent's: the effective display changes (3).
    ASSERT_EQ(StructureElementNumberSetDisplayInherited(child, TRUE), 0u);
    EXPECT_EQ(ElementCodes(rec), (std::vector<int>{3, -3}));
    StructureElementNumberQueryDisplay(child, &display);
    EXPECT_EQ(display, NUMBER_DISPLAY_HEX);
    // Own again (the stored octal counts again), and the signedness, equal
    // to the parent's, flips without announcement.
    rec.Clear();
    // Effective display goes from hex to octal, so code 3 is announced. The child's stored
    // signedness equals the parent's, so going back to inheriting it changes nothing visible and
    // stays silent.
    ASSERT_EQ(StructureElementNumberSetDisplayInherited(child, FALSE), 0u);
    ASSERT_EQ(StructureElementNumberSetSignedInherited(child, TRUE), 0u);
    EXPECT_EQ(ElementCodes(rec), (std::vector<int>{3, -3}));
    StructureElementNumberQueryDisplay(child, &display);
    EXPECT_EQ(display, NUMBER_DISPLAY_OCTAL);

    // Endianness: 11 around, the parent's value stored silently inside.
    rec.Clear();
    ASSERT_EQ(StructureElementNumberSetEndianessInherited(child, FALSE), 0u);
    // Unlike display and signedness, the endianness flag is announced even though the effective
    // value stays little endian.
    EXPECT_EQ(ElementCodes(rec), (std::vector<int>{11, -11}));
    // Made different from the parent, so that the next switch back changes the value as well as
    // the flag.
    ASSERT_EQ(StructureElementNumberSetEndianess(child, ENDIAN_TYPE_BIG), 0u);
    rec.Clear();
    ASSERT_EQ(StructureElementNumberSetEndianessInherited(child, TRUE), 0u);
    // 10 for the value lies inside 11 for the flag: going back to the parent replaces big with
    // little between the two halves of the flag change.
    EXPECT_EQ(ElementCodes(rec), (std::vector<int>{11, 10, -10, -11}));
    rec.Clear();
    // Already inherited, so the call returns 0 and announces nothing.
    ASSERT_EQ(StructureElementNumberSetEndianessInherited(child, TRUE), 0u);
    EXPECT_TRUE(rec.events.empty());
    StructureElementSetWrapper(child, nullptr, nullptr, nullptr);
    Recorder::Current() = nullptr;
}

// Builds a mask with a value and any number of fixed values. The caller owns the handle and
// destroys it, also after adding the mask to an element.
HMASK NewMask(UINT64 value, std::vector<UINT64> fixed = {})
{
    HMASK h = nullptr;
    EXPECT_EQ(MaskCreate(&h), 0u);
    MaskSetValue(h, value);
    for (UINT64 v : fixed)
        MaskAddFixedValue(h, NewUnsigned(v));
    return h;
}

// Shows which width was last pushed into a mask. The mask needs at least one fixed value, since
// index 0 is read.
int ValidBitsOfFirstFixedValue(HMASK h)
{
    HVALUE hValue = nullptr;
    EXPECT_EQ(MaskQueryFixedValueByIndex(h, 0, &hValue), 0u);
    int cBits = 0;
    ValueQueryNumberValidBits(hValue, &cBits);
    return cBits;
}

// Counts the calls of the callback below. It is global because that callback ignores its argument,
// so a test sets it to 0 before use.
int g_maskWrapperDestroyed = 0;
RC MaskWrapperDestroy(void *)
{
    ++g_maskWrapperDestroyed;
    return 0;
}

TEST_F(NumberTest, MasksTakeTheElementsWidth)
{
    FakeExpressions expressions; // outlives the elements that hold its evaluators
    Element e(NewNumber(2));
    // Each mask has one fixed value, so that the width the element hands on can be read back.
    HMASK hA = NewMask(0xFF00, {0x0100});
    HMASK hB = NewMask(0x00FF, {0x0001});
    HMASK hC = NewMask(0x000F, {0x0003});
    Recorder rec;
    Recorder::Current() = &rec;
    ASSERT_EQ(StructureElementSetWrapper(e, &rec, nullptr, Recorder::ElementChange), 0u);
    ASSERT_EQ(StructureElementNumberAddMask(e, hA), 0u);
    ASSERT_EQ(StructureElementNumberAddMask(e, hB), 0u);
    EXPECT_EQ(ElementCodes(rec), (std::vector<int>{19, -19, 19, -19}));
    // Adding a mask gives its fixed values the element's width at once: 2 bytes are 16 bits.
    EXPECT_EQ(ValidBitsOfFirstFixedValue(hA), 16);
    // A new length reaches the masks' fixed values.
    ASSERT_EQ(StructureElementNumberSetLength(e, 12, nullptr, LENGTH_UNIT_BITS), 0u);
    EXPECT_EQ(ValidBitsOfFirstFixedValue(hA), 12);
    EXPECT_EQ(ValidBitsOfFirstFixedValue(hB), 12);

    int count = 0;
    HMASK hMask = nullptr;
    StructureElementNumberQueryMaskCount(e, &count);
    EXPECT_EQ(count, 2);
    // With two masks the valid indexes are 0 and 1; an index above or below that range gives 2.
    EXPECT_EQ(StructureElementNumberQueryMaskByIndex(e, 2, &hMask), 2u);
    EXPECT_EQ(StructureElementNumberQueryMaskByIndex(e, -1, &hMask), 2u);
    ASSERT_EQ(StructureElementNumberQueryMaskByIndex(e, 1, &hMask), 0u);
    EXPECT_EQ(hMask, hB);

    // Replace: by identity; a missing old mask with a new one gives 4, without
    // one 0; without an old mask the new one is added.
    rec.Clear();
    ASSERT_EQ(StructureElementNumberReplaceMask(e, hB, hC), 0u);
    StructureElementNumberQueryMaskByIndex(e, 1, &hMask);
    EXPECT_EQ(hMask, hC);
    // Replacing does not hand on the element's width as adding does, so the fixed value keeps its
    // 64 valid bits although the number has 12.
    EXPECT_EQ(ValidBitsOfFirstFixedValue(hC), 64); // untouched
    // hB was replaced by hC just above, so it is no longer found. The list stays as it is.
    EXPECT_EQ(StructureElementNumberReplaceMask(e, hB, hC), 4u);
    EXPECT_EQ(StructureElementNumberReplaceMask(e, hB, nullptr), 0u);
    ASSERT_EQ(StructureElementNumberReplaceMask(e, nullptr, hB), 0u);
    StructureElementNumberQueryMaskCount(e, &count);
    EXPECT_EQ(count, 3);
    // Four calls but two pairs: the replacement and the addition are announced, while the two
    // calls that found no old mask are silent. The list is now hA, hC, hB.
    EXPECT_EQ(ElementCodes(rec), (std::vector<int>{19, -19, 19, -19}));

    // Removing detaches the mask's wrapper.
    g_maskWrapperDestroyed = 0;
    // The address of count merely serves as a non-null wrapper; the callback does not look at it.
    ASSERT_EQ(MaskSetWrapper(hA, &count, MaskWrapperDestroy), 0u);
    ASSERT_EQ(StructureElementNumberRemoveMask(e, 0), 0u);
    // The wrapper goes as soon as the mask leaves the element, although the test still holds hA
    // until the end.
    EXPECT_EQ(g_maskWrapperDestroyed, 1);
    // Two masks are left, hC and hB, so index 2 is now out of range.
    EXPECT_EQ(StructureElementNumberRemoveMask(e, 2), 2u);
    // A null new mask turns the replacement into a removal, which leaves hB alone.
    ASSERT_EQ(StructureElementNumberReplaceMask(e, hC, nullptr), 0u);
    StructureElementNumberQueryMaskCount(e, &count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(StructureElementNumberAddMask(e, nullptr), 8u);
    EXPECT_EQ(StructureElementNumberAddMask(nullptr, hA), 8u);
    StructureElementSetWrapper(e, nullptr, nullptr, nullptr);
    Recorder::Current() = nullptr;
    // This ends the test's own hold on the masks. The element still has hB, as the count of 1 seen
    // through the child below shows.
    MaskDestroy(hA);
    MaskDestroy(hB);
    MaskDestroy(hC);

    // A number without masks of its own shows its parent's; none anywhere
    // gives 4.
    Element child;
    ASSERT_EQ(StructureElementCreateClone(child.Out(), e), 0u);
    StructureElementNumberQueryMaskCount(child, &count);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(StructureElementNumberQueryMaskByIndex(child, 0, &hMask), 0u);
    Element lone(NewNumber(1));
    // 4 means that there is no mask list to look in, while 2 above means that there is one and the
    // index is outside it.
    EXPECT_EQ(StructureElementNumberQueryMaskByIndex(lone, 0, &hMask), 4u);
    EXPECT_EQ(StructureElementNumberQueryMaskByIndex(nullptr, 0, &hMask), 4u);

    // A length expression gives the masks 8 bits.
    Str text("x");
    ASSERT_EQ(StructureElementNumberSetLength(lone, 0, text, LENGTH_UNIT_BYTES), 0u);
    HMASK hD = NewMask(1, {1});
    ASSERT_EQ(StructureElementNumberAddMask(lone, hD), 0u);
    EXPECT_EQ(ValidBitsOfFirstFixedValue(hD), 8);
    MaskDestroy(hD);
}

TEST_F(NumberTest, ConvertCarriesWhatNumbersUnderstand)
{
    // Binary of 20 bytes: 8 bytes, set here.
    Element e(ELEMENT_BINARY, "b");
    ASSERT_EQ(StructureElementBinarySetLength(e, 20, nullptr, LENGTH_UNIT_BYTES), 0u);
    ASSERT_EQ(StructureElementSetType(e, ELEMENT_NUMBER), 0u);
    INT64 length = 0;
    LENGTH_UNIT unit = LENGTH_UNIT_BITS;
    StructureElementNumberQueryLength(e, &length, nullptr, nullptr, &unit);
    EXPECT_EQ(length, 8);
    EXPECT_EQ(unit, LENGTH_UNIT_BYTES);
    NUMBER_TYPE type = NUMBER_INTEGER;
    StructureElementNumberQueryType(e, &type);
    // type held integer before the query. A converted number gets no number type, unlike one
    // created with defaults.
    EXPECT_EQ(type, NUMBER_TYPE_NONE);
    // A mask can be added to a converted number.
    HMASK hMask = NewMask(1);
    EXPECT_EQ(StructureElementNumberAddMask(e, hMask), 0u);
    MaskDestroy(hMask);
    // A 16-bit number becomes a binary of 16 bytes.
    ASSERT_EQ(StructureElementNumberSetLength(e, 16, nullptr, LENGTH_UNIT_BITS), 0u);
    ASSERT_EQ(StructureElementSetType(e, ELEMENT_BINARY), 0u);
    StructureElementQueryLength(e, &length, nullptr, &unit);
    EXPECT_EQ(length, 16);
    EXPECT_EQ(unit, LENGTH_UNIT_BYTES);
    // An offset brings its endianness and display.
    Element o(ELEMENT_OFFSET, "o");
    ASSERT_EQ(StructureElementSetLength(o, 4, nullptr, LENGTH_UNIT_BYTES), 0u);
    ASSERT_EQ(StructureElementSetType(o, ELEMENT_NUMBER), 0u);
    NUMBER_DISPLAY_TYPE display = NUMBER_DISPLAY_NONE;
    StructureElementNumberQueryDisplay(o, &display);
    StructureElementNumberQueryLength(o, &length, nullptr, nullptr, nullptr);
    // The test sets no display itself, so hex can only have come from the offset.
    EXPECT_EQ(display, NUMBER_DISPLAY_HEX);
    // 4 bytes fit into a number, so the length is carried over uncut.
    EXPECT_EQ(length, 4);
}

TEST_F(NumberTest, CompareSeesWhatIsSetHere)
{
    Element parent(NewNumber(2));
    ASSERT_EQ(StructureElementNumberSetDisplay(parent, NUMBER_DISPLAY_HEX), 0u);
    // Gives each case a fresh clone, so that an edit in one case cannot affect the next.
    auto child = [&]() {
        HSTRUCTUREELEMENT h = nullptr;
        EXPECT_EQ(StructureElementCreateClone(&h, parent), 0u);
        return Element(h);
    };
    {
        Element c = child();
        EXPECT_EQ(CompareStructureElements(c, parent), 0);
    }
    struct Case {
        const char *pszWhat;
        std::function<void(HSTRUCTUREELEMENT)> edit;
        bool bEqual;
    };
    // The rule behind bEqual: a value set in the child counts as a difference only if it differs
    // from what the parent answers. Length 2, integer and unsigned are set here and still compare
    // equal.
    const Case cases[] = {
        {"longer", [](HSTRUCTUREELEMENT h) { StructureElementNumberSetLength(h, 4, nullptr, LENGTH_UNIT_BYTES); },
         false},
        {"shorter", [](HSTRUCTUREELEMENT h) { StructureElementNumberSetLength(h, 1, nullptr, LENGTH_UNIT_BYTES); },
         false},
        {"same length set here",
         [](HSTRUCTUREELEMENT h) { StructureElementNumberSetLength(h, 2, nullptr, LENGTH_UNIT_BYTES); }, true},
        {"float", [](HSTRUCTUREELEMENT h) { StructureElementNumberSetType(h, NUMBER_FLOAT); }, false},
        {"integer set here", [](HSTRUCTUREELEMENT h) { StructureElementNumberSetType(h, NUMBER_INTEGER); }, true},
        {"decimal over hex", [](HSTRUCTUREELEMENT h) { StructureElementNumberSetDisplay(h, NUMBER_DISPLAY_DECIMAL); },
         false},
        {"signed", [](HSTRUCTUREELEMENT h) { StructureElementNumberSetSigned(h, SIGNED_TYPE_SIGNED); }, false},
        {"unsigned as inherited",
         [](HSTRUCTUREELEMENT h) { StructureElementNumberSetSigned(h, SIGNED_TYPE_UNSIGNED); }, true},
        {"little endian", [](HSTRUCTUREELEMENT h) { StructureElementNumberSetEndianess(h, ENDIAN_TYPE_LITTLE); },
         false},
        {"a mask",
         [](HSTRUCTUREELEMENT h) {
             // The test's handle can be destroyed right after adding, because the element keeps
             // its own hold on the mask.
             HMASK hMask = NewMask(3);
             StructureElementNumberAddMask(h, hMask);
             MaskDestroy(hMask);
         },
         false},
    };
    for (const Case &c : cases) {
        Element e = child();
        c.edit(e);
        // Only zero against nonzero is checked, so the sign of the result is left open.
        EXPECT_EQ(CompareStructureElements(e, parent) == 0, c.bEqual) << c.pszWhat;
    }
    // Only the number type differs (4 bytes need no widening).
    Element wide(NewNumber(4));
    Element e;
    ASSERT_EQ(StructureElementCreateClone(e.Out(), wide), 0u);
    ASSERT_EQ(StructureElementNumberSetType(e, NUMBER_FLOAT), 0u);
    // Confirms that the type setter left the length inherited, so the difference found next comes
    // from the type alone.
    EXPECT_FALSE(e.get()->kind.number.length.setHere);
    EXPECT_NE(CompareStructureElements(e, wide), 0);
}

TEST_F(NumberTest, CopyKeepsMasksFlagsAndVariableLength)
{
    FakeExpressions expressions;
    Element source(NewNumber(2, LENGTH_UNIT_BYTES, ENDIAN_TYPE_LITTLE, SIGNED_TYPE_SIGNED));
    Str text("x + 1");
    // The variable in the text forces an evaluator, which a plain number would not need.
    ASSERT_EQ(StructureElementNumberSetLength(source, 0, text, LENGTH_UNIT_BYTES), 0u);
    HMASK hMask = NewMask(0xF0, {0x10});
    ASSERT_EQ(StructureElementNumberAddMask(source, hMask), 0u);
    Element copy;
    ASSERT_EQ(StructureElementCreateCopy(copy.Out(), source), 0u);
    EXPECT_EQ(CompareStructureElements(copy, source), 0);
    HMASK hCopied = nullptr;
    ASSERT_EQ(StructureElementNumberQueryMaskByIndex(copy, 0, &hCopied), 0u);
    // Another handle with equal content: the masks are copied, not shared.
    EXPECT_NE(hCopied, hMask);
    EXPECT_EQ(CompareMasks(hCopied, hMask), 0);
    // Starts as TRUE, so the FALSE shows that the query answered and that the copy took over the
    // little endian value as set here.
    BOOL b = TRUE;
    StructureElementNumberQueryEndianessInherited(copy, &b);
    EXPECT_FALSE(b);
    // The copy's variable length has an evaluator of its own.
    HEXPRESSIONEVALUATOR hSource = LengthEvaluator(source);
    HEXPRESSIONEVALUATOR hCopy = LengthEvaluator(copy);
    EXPECT_NE(hSource, nullptr);
    EXPECT_NE(hCopy, nullptr);
    // Each element must hold its own evaluator, so that re-typing or destroying one does not take
    // the length away from the other.
    EXPECT_NE(hCopy, hSource);
    MaskDestroy(hMask);
}

// ---- Reads ------------------------------------------------------------------------------------

struct ReadCase {
    const char *pszWhat;
    std::vector<BYTE> bytes;
    INT64 length;
    LENGTH_UNIT unit;
    ENDIAN_TYPE endian;
    SIGNED_TYPE sign;
    NUMBER_TYPE type;
    // Counted in bits from the start of the bytes, so it need not fall on a byte boundary.
    FILEPOS start;
    FILEPOS available;
    // Expected:
    bool bValue;
    UINT64 value; // bit pattern (a double's for floats)
    // What the read reports as its size. A read that fails for lack of data still reports the size
    // it wanted, 32 in the last case.
    INT64 bits;
    bool bStop;
    const char *pszMessage;
};

TEST_F(NumberTest, Reads)
{
    // Compares doubles by their bits, which lets floats share the UINT64 field with the integers
    // and makes the check exact.
    auto asBits = [](double d) {
        UINT64 u = 0;
        std::memcpy(&u, &d, sizeof(u));
        return u;
    };
    // With AB CD and start 4 the first four bits, A, are skipped and the next twelve give BCD. FF
    // FE as signed 16 bits is -2, compared as a 64-bit pattern. Of the 72-bit number the first 64
    // bits are taken, so bytes 9 and 10 do not count.
    const ReadCase cases[] = {
        {"LE 34 12", {0x34, 0x12}, 16, LENGTH_UNIT_BITS, ENDIAN_TYPE_LITTLE, SIGNED_TYPE_NONE, NUMBER_INTEGER, 0, 16,
         true, 0x1234, 16, false, nullptr},
        {"BE 12 34", {0x12, 0x34}, 2, LENGTH_UNIT_BYTES, ENDIAN_TYPE_BIG, SIGNED_TYPE_NONE, NUMBER_INTEGER, 0, 16, true,
         0x1234, 16, false, nullptr},
        {"8 bits ignore little endian", {0xAB}, 8, LENGTH_UNIT_BITS, ENDIAN_TYPE_LITTLE, SIGNED_TYPE_NONE,
         NUMBER_INTEGER, 0, 8, true, 0xAB, 8, false, nullptr},
        {"12 bits at bit 4", {0xAB, 0xCD}, 12, LENGTH_UNIT_BITS, ENDIAN_TYPE_BIG, SIGNED_TYPE_NONE, NUMBER_INTEGER, 4,
         12, true, 0xBCD, 12, false, nullptr},
        {"signed FF FE", {0xFF, 0xFE}, 2, LENGTH_UNIT_BYTES, ENDIAN_TYPE_BIG, SIGNED_TYPE_SIGNED, NUMBER_INTEGER, 0, 16,
         true, static_cast<UINT64>(-2), 16, false, nullptr},
        {"float 1.0", {0x3F, 0x80, 0, 0}, 4, LENGTH_UNIT_BYTES, ENDIAN_TYPE_BIG, SIGNED_TYPE_NONE, NUMBER_FLOAT, 0, 32,
         true, asBits(1.0), 32, false, nullptr},
        {"72 bits reduced", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 72, LENGTH_UNIT_BITS, ENDIAN_TYPE_BIG, SIGNED_TYPE_NONE,
         NUMBER_INTEGER, 0, 80, true, 0x0102030405060708ull, 64, false,
         "Reduced number element 'n' size to 64 bits - has '72'"},
        {"32 bits in 16", {1, 2, 3, 4}, 32, LENGTH_UNIT_BITS, ENDIAN_TYPE_BIG, SIGNED_TYPE_NONE, NUMBER_INTEGER, 0, 16,
         false, 0, 32, true, "Failed to read number element 'n' - has length '32' but only '16' bits are available"},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.pszWhat);
        vxtest::FakeMappingRuntime run(c.bytes);
        Element e(NewNumber(c.length, c.unit, c.endian, c.sign, c.type));
        if (c.length > 64 && c.unit == LENGTH_UNIT_BITS)
            e.get()->kind.number.length.length = c.length; // past the setter's clamp, as an expression gives
        Read r(run, e, c.start, c.available);
        EXPECT_EQ(r.rc, 0u);
        EXPECT_EQ(r.bits, c.bits);
        EXPECT_EQ(r.stop != FALSE, c.bStop);
        // Fatal on a mismatch, because the checks below use the value.
        ASSERT_EQ(r.value.get() != nullptr, c.bValue);
        if (c.bValue) {
            VALUE_TYPE type = VALUE_TYPE_NONE;
            ValueQueryType(r.value, &type);
            if (c.type == NUMBER_FLOAT) {
                // A 32-bit float is handed out as a double, so its pattern is compared with that
                // of the double 1.0.
                EXPECT_EQ(type, VALUE_TYPE_FLOAT);
                double d = 0;
                ValueQueryNumberFloat(r.value, &d);
                EXPECT_EQ(asBits(d), c.value);
            } else {
                EXPECT_EQ(type, c.sign == SIGNED_TYPE_SIGNED ? VALUE_TYPE_SIGNED : VALUE_TYPE_UNSIGNED);
                EXPECT_EQ(Unsigned(r.value), c.value);
                int cBits = 0;
                ValueQueryNumberValidBits(r.value, &cBits);
                // The value remembers how many bits it was read from: 12 for 0xBCD, and 64 after
                // the reduction from 72.
                EXPECT_EQ(cBits, c.bits);
            }
        }
        if (c.pszMessage == nullptr) {
            EXPECT_TRUE(run.messages.empty());
        } else {
            ASSERT_EQ(run.messages.size(), 1u);
            EXPECT_EQ(run.messages[0].text, c.pszMessage);
            EXPECT_EQ(run.messages[0].module, "NUM");
            EXPECT_EQ(run.messages[0].severity, SEVERITY_WARNING);
            // Number messages carry their position in bits, the same as the start passed in.
            EXPECT_EQ(run.messages[0].pos.filePos, c.start);
            EXPECT_EQ(run.messages[0].pos.unit, LENGTH_UNIT_BITS);
            // The place is highlighted when the read stops for missing data; the reduction to 64
            // bits is just a note.
            EXPECT_EQ(run.messages[0].bHighlight, c.bStop);
        }
    }
}

TEST_F(NumberTest, ReadsWithExpressionsAndDynamicEndianness)
{
    FakeExpressions expressions;
    vxtest::FakeMappingRuntime run({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A});
    Element e(NewNumber(2, LENGTH_UNIT_BYTES, ENDIAN_TYPE_DYNAMIC));
    // A dynamic element stores no order of its own and takes the run's at read time, so bytes 01
    // 02 give 0x0201.
    run.dynamicEndianness = ENDIAN_TYPE_LITTLE;
    {
        Read r(run, e, 0, 80);
        EXPECT_EQ(Unsigned(r.value), 0x0201u);
    }
    Str text("x");
    ASSERT_EQ(StructureElementNumberSetLength(e, 0, text, LENGTH_UNIT_BYTES), 0u);
    // The fake run looks up results by evaluator handle, so the test needs the handle to choose
    // what "x" yields. It is fetched after the text is set, as that is what creates it.
    HEXPRESSIONEVALUATOR hEvaluator = LengthEvaluator(e);
    ASSERT_NE(hEvaluator, nullptr);
    struct Case {
        double length;
        INT64 bits;
        bool bStop;
        bool bValue;
        const char *pszMessage;
    };
    // The results are in bytes: 3 gives 24 bits. 0 skips the element with a message and goes on,
    // and 9 bytes are reduced to 8, or 64 bits.
    const Case cases[] = {
        {3, 24, false, true, nullptr},
        {0, 0, false, false, "Skipped number element 'n' - has length 0"},
        {9, 64, false, true, "Reduced number element 'n' size to 8 bytes - has '9'"},
        // A negative length counts as above 64 bits; its 64 bits must fit.
        {-1, 64, false, true, "Reduced number element 'n' size to 8 bytes - has '-1'"},
    };
    for (const Case &c : cases) {
        run.ClearMessages();
        run.expressionValues[hEvaluator] = c.length;
        Read r(run, e, 0, 80);
        EXPECT_EQ(r.rc, 0u) << c.length;
        EXPECT_EQ(r.bits, c.bits) << c.length;
        EXPECT_EQ(r.stop != FALSE, c.bStop) << c.length;
        EXPECT_EQ(r.value.get() != nullptr, c.bValue) << c.length;
        if (c.pszMessage != nullptr) {
            // Fatal, because the next line takes the first message.
            ASSERT_EQ(run.messages.size(), 1u) << c.length;
            EXPECT_EQ(run.messages[0].text, c.pszMessage);
        } else {
            EXPECT_TRUE(run.messages.empty()) << c.length;
        }
    }
    // -1 with only 40 bits left: reduced to 64, which does not fit.
    run.ClearMessages();
    run.expressionValues[hEvaluator] = -1;
    Read r(run, e, 0, 40);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(r.value.get(), nullptr);
    EXPECT_EQ(r.bits, 64);
    EXPECT_TRUE(r.stop);
    // The order shows the steps: the size is reduced first, and the reduced 64 bits are then
    // checked against the 40 available.
    EXPECT_EQ(run.Texts(), (std::vector<std::string>{
                               "Reduced number element 'n' size to 8 bytes - has '-1'",
                               "Failed to read number element 'n' - has length '64' but only '40' bits are available"}));
    // A failing evaluation is the read's failure, with the outs cleared.
    run.expressionValues.erase(hEvaluator);
    Read failed(run, e, 0, 80);
    EXPECT_EQ(failed.rc, 81u);
    EXPECT_EQ(failed.value.get(), nullptr);
    EXPECT_EQ(failed.bits, 0);
    EXPECT_FALSE(failed.stop);
}

TEST_F(NumberTest, ReadFailuresAreReturned)
{
    // Bits past the end of the array: the byte view's code.
    vxtest::FakeMappingRuntime run({0x01});
    Element e(NewNumber(2));
    Read past(run, e, 0, 16);
    EXPECT_EQ(past.rc, 2u);
    EXPECT_EQ(past.value.get(), nullptr);
    // A float with an order that is no byte order cannot be decoded.
    vxtest::FakeMappingRuntime four({0, 0, 0, 0});
    // The dynamic order is not set on this run, so the float gets no usable order to decode with.
    Element f(NewNumber(4, LENGTH_UNIT_BYTES, ENDIAN_TYPE_DYNAMIC, SIGNED_TYPE_NONE, NUMBER_FLOAT));
    Read bad(four, f, 0, 32);
    EXPECT_EQ(bad.rc, 8u);
    // A failing runtime slot.
    four.failingSlots.insert("QueryByteView");
    Element g(NewNumber(2));
    Read noView(four, g, 0, 32);
    EXPECT_EQ(noView.rc, 16u);
}

} // namespace

// A constant length text keeps only its number, plain digits or not.
TEST_F(NumberTest, ConstantLengthTextsKeepOnlyTheirNumber)
{
    // "007" is read as decimal 7, so leading zeros do not mean octal, while "0x10" is hex, 16. The
    // blank, the product and the trailing # comment go beyond plain digits and still reduce to a
    // number. The 16-digit length lies below 2^53, so even a double holds it exactly.
    const struct {
        const char *text;
        INT64 length;
    } cases[] = {
        {"4", 4},
        {"007", 7},
        {"0", 0},
        {"123456789012345", 123456789012345},
        {"1234567890123456", 1234567890123456},
        {"0x10", 16},
        {" 5", 5},
        {"2*3", 6},
        {"8 # bytes", 8},
    };
    for (const auto &c : cases) {
        // A binary element, because the number's own length setter would clamp plain values to 8
        // bytes.
        Element e(ELEMENT_BINARY, "b");
        Str text(c.text);
        // The text wins over the number passed beside it: none of the cases ends up with 99.
        ASSERT_EQ(StructureElementSetLength(e, 99, text, LENGTH_UNIT_BYTES), 0u) << c.text;
        INT64 length = -1;
        HSTRING hExpression = nullptr;
        StructureElementQueryLength(e, &length, &hExpression, nullptr);
        EXPECT_EQ(length, c.length) << c.text;
        // No expression is left once the text has become a number, so later queries see a plain
        // length.
        EXPECT_EQ(hExpression, nullptr) << c.text;
    }
}
