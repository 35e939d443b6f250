// Offset elements: defaults, inheritance, setters and their announcements,
// the additional offset, referenced structures and elements, candidate
// lists, re-typing, comparing, and the read.
#include "element_testutil.h"

#include "elementnumber.h"
#include "elementoffset.h"
#include "grammar.h"
#include "structure.h"

using namespace gtest_elements;
using gtest_grammar::Event;
using gtest_grammar::FakeExpressions;
using gtest_grammar::GrammarFixture;
using gtest_grammar::Recorder;
using gtest_grammar::TraceCapture;

namespace {

using OffsetTest = GrammarFixture;

// Builds an offset with the standard defaults and hands back the raw handle, which the callers
// pass straight to an Element. The checks are EXPECT, not ASSERT, because gtest's fatal checks
// return from the function without a value and so need a void function.
HSTRUCTUREELEMENT NewOffset(INT64 length, ENDIAN_TYPE endian = 0, const char *pszName = "o")
{
    HSTRUCTUREELEMENT h = nullptr;
    Str name(pszName);
    EXPECT_EQ(StructureElementCreate(&h, ELEMENT_OFFSET, name, TRUE), 0u);
    // The length goes through the public setter, so it is clamped: NewOffset(12) yields an element
    // of 8 bytes. A test that needs a length outside 1 to 8 has to write the stored field itself
    // afterwards.
    EXPECT_EQ(StructureElementOffsetSetLength(h, length, nullptr, LENGTH_UNIT_BYTES), 0u);
    // An endian of 0 stands for "leave it alone". The element then has no endianness of its own,
    // and a query without a parent answers big endian.
    if (endian != 0) {
        EXPECT_EQ(StructureElementOffsetSetEndianess(h, endian), 0u);
    }
    return h;
}

// Flattens the element events into signed codes: a change about to happen is the plain code, a
// finished one its negative. {2, -2} is one completed change, {11, 10, -10, -11} a change of 10
// nested inside 11, and a lone {4} a change that was announced but not carried out.
std::vector<int> ElementCodes(const Recorder &rec)
{
    std::vector<int> out;
    for (const Event &e : rec.events) {
        // Events recorded for other levels are skipped, so they cannot disturb the expected lists.
        if (e.level == 'E')
            out.push_back(e.will ? e.code : -e.code);
    }
    return out;
}

// Records the element's own announcements for the scope.
class Watch {
public:
    // Points the shared Recorder::Current() at this recorder and registers it as the element's
    // wrapper. There is one current recorder at a time, so the scopes of two Watch objects must
    // not overlap.
    explicit Watch(HSTRUCTUREELEMENT h) : m_h(h)
    {
        Recorder::Current() = &rec;
        EXPECT_EQ(StructureElementSetWrapper(h, &rec, nullptr, Recorder::ElementChange), 0u);
    }
    // Undoes both registrations. It needs the element alive, so a Watch has to be declared after
    // its Element and is then destroyed before it. Current() becomes null rather than the previous
    // recorder, so nesting would leave the outer Watch without one.
    ~Watch()
    {
        StructureElementSetWrapper(m_h, nullptr, nullptr, nullptr);
        Recorder::Current() = nullptr;
    }
    // Returns the codes gathered since the last call and clears them. Each check therefore covers
    // just the calls made after the previous check, and a bare w.Codes() throws away codes that
    // are of no interest.
    std::vector<int> Codes()
    {
        std::vector<int> out = ElementCodes(rec);
        rec.Clear();
        return out;
    }
    // The constructor gives out this member's address, so a Watch must stay where it was built and
    // not be copied or moved.
    Recorder rec;

private:
    // A plain handle kept for the destructor; the Watch itself takes no reference on the element.
    HSTRUCTUREELEMENT m_h;
};

TEST_F(OffsetTest, NewAndBareDefaults)
{
    Element e(ELEMENT_OFFSET, "o");
    // Length, display, follow-null and endianness start at values other than the expected ones, so
    // a query that wrote nothing would fail its check.
    INT64 length = 0;
    NUMBER_DISPLAY_TYPE display = NUMBER_DISPLAY_NONE;
    BOOL bFollow = FALSE;
    BOOL b = TRUE;
    ENDIAN_TYPE endian = 0;
    StructureElementOffsetQueryLength(e, &length, nullptr, nullptr, nullptr);
    StructureElementOffsetQueryDisplay(e, &display);
    StructureElementOffsetQueryFollowNullReference(e, &bFollow);
    StructureElementOffsetQueryEndianess(e, &endian);
    EXPECT_EQ(length, 1);
    EXPECT_EQ(display, NUMBER_DISPLAY_HEX);
    EXPECT_TRUE(bFollow);
    // Big endian is the answer when neither the element nor a parent has set anything, which is
    // why the inherited query just below still reports TRUE.
    EXPECT_EQ(endian, ENDIAN_TYPE_BIG);
    StructureElementOffsetQueryEndianessInherited(e, &b);
    EXPECT_TRUE(b); // not set here, no parent needed
    StructureElementOffsetQueryDisplayInherited(e, &b);
    EXPECT_FALSE(b);

    // Without defaults the same values are stored but nothing is set here.
    Element bare(ELEMENT_OFFSET, "b", FALSE);
    const LENGTH_DATA *pLength = nullptr;
    StructureElementQueryLengthData(bare, &pLength, FALSE);
    // The value and its setHere flag are separate: a length of 1 is present in the data, but it
    // does not count as set on this element.
    EXPECT_EQ(pLength->length, 1);
    EXPECT_FALSE(pLength->setHere);
    StructureElementOffsetQueryDisplay(bare, &display);
    EXPECT_EQ(display, NUMBER_DISPLAY_NONE); // stored hex, not in effect
    // NULL element: defaults; setters and Inherited queries give 8.
    StructureElementOffsetQueryFollowNullReference(nullptr, &bFollow);
    EXPECT_TRUE(bFollow);
    StructureElementOffsetQueryEndianess(nullptr, &endian);
    // A null element answers 0 here, not the big endian that an existing element without a setting
    // answers.
    EXPECT_EQ(endian, 0);
    EXPECT_EQ(StructureElementOffsetQueryDisplayInherited(nullptr, &b), 8u);
    EXPECT_EQ(StructureElementOffsetSetDisplay(nullptr, NUMBER_DISPLAY_HEX), 8u);
    // Offset functions refuse other kinds.
    Element number(ELEMENT_NUMBER, "n");
    // The error codes tell the two misuses apart: 8 for a null element, 9 for an element of
    // another kind.
    EXPECT_EQ(StructureElementOffsetSetDisplay(number, NUMBER_DISPLAY_HEX), 9u);
}

TEST_F(OffsetTest, SetLengthClampsToOneToEight)
{
    // Each pair is the length passed in and the length expected back. 0 and -5 rise to 1, 9 and 12
    // fall to 8, and 3 and 8 pass unchanged. NewOffset also expects the setter to return 0, so a
    // length out of range is adjusted, not refused.
    const std::pair<INT64, INT64> cases[] = {{0, 1}, {12, 8}, {-5, 1}, {9, 8}, {8, 8}, {3, 3}};
    for (auto c : cases) {
        Element e(NewOffset(c.first));
        INT64 length = 0;
        StructureElementOffsetQueryLength(e, &length, nullptr, nullptr, nullptr);
        EXPECT_EQ(length, c.second) << c.first;
    }
}

TEST_F(OffsetTest, DisplayAndFollowNullAnnouncements)
{
    Element e(ELEMENT_OFFSET, "o");
    {
        Watch w(e);
        ASSERT_EQ(StructureElementOffsetSetDisplay(e, NUMBER_DISPLAY_HEX), 0u); // same: nothing
        ASSERT_EQ(StructureElementOffsetSetDisplay(e, NUMBER_DISPLAY_DECIMAL), 0u);
        // Follow-null is already TRUE by default, so this call announces nothing. Of the four
        // setter calls two change something, giving one pair for the display (2) and one for
        // follow-null (12).
        ASSERT_EQ(StructureElementOffsetSetFollowNullReference(e, TRUE), 0u);
        ASSERT_EQ(StructureElementOffsetSetFollowNullReference(e, FALSE), 0u);
        EXPECT_EQ(w.Codes(), (std::vector<int>{2, -2, 12, -12}));
    }
    // A bare element's display is stored silently the first time.
    Element bare(ELEMENT_OFFSET, "b", FALSE);
    // Even a bare element stores hex, so the field is overwritten to reach the state in which no
    // display is stored. The setter has no old value to replace then, and storing octal stays
    // unannounced.
    bare.get()->kind.offset.display = NUMBER_DISPLAY_NONE;
    Watch w(bare);
    ASSERT_EQ(StructureElementOffsetSetDisplay(bare, NUMBER_DISPLAY_OCTAL), 0u);
    EXPECT_TRUE(w.Codes().empty());
}

TEST_F(OffsetTest, InheritedSetters)
{
    Element parent(NewOffset(4, ENDIAN_TYPE_LITTLE));
    ASSERT_EQ(StructureElementOffsetSetDisplay(parent, NUMBER_DISPLAY_DECIMAL), 0u);
    ASSERT_EQ(StructureElementOffsetSetFollowNullReference(parent, FALSE), 0u);
    Element child;
    // The clone has nothing set of its own, so the four queries that follow get their answers from
    // the parent: decimal, FALSE, little endian and 4.
    ASSERT_EQ(StructureElementCreateClone(child.Out(), parent), 0u);
    NUMBER_DISPLAY_TYPE display = NUMBER_DISPLAY_NONE;
    BOOL bFollow = TRUE;
    ENDIAN_TYPE endian = 0;
    INT64 length = 0;
    StructureElementOffsetQueryDisplay(child, &display);
    StructureElementOffsetQueryFollowNullReference(child, &bFollow);
    StructureElementOffsetQueryEndianess(child, &endian);
    StructureElementOffsetQueryLength(child, &length, nullptr, nullptr, nullptr);
    EXPECT_EQ(display, NUMBER_DISPLAY_DECIMAL);
    EXPECT_FALSE(bFollow);
    EXPECT_EQ(endian, ENDIAN_TYPE_LITTLE);
    EXPECT_EQ(length, 4);

    Watch w(child);
    // The clone stores follow-null true (not set here): setting true must
    // take effect although it equals the stored value.
    ASSERT_EQ(StructureElementOffsetSetFollowNullReference(child, TRUE), 0u);
    StructureElementOffsetQueryFollowNullReference(child, &bFollow);
    EXPECT_TRUE(bFollow);
    EXPECT_EQ(w.Codes(), (std::vector<int>{12, -12}));
    // Going back to the parent changes the effective value from TRUE to FALSE and is announced
    // with the same 12 as the value setter. Repeating the call finds the element already
    // inheriting and stays silent.
    ASSERT_EQ(StructureElementOffsetSetFollowNullReferenceInherited(child, TRUE), 0u);
    EXPECT_EQ(w.Codes(), (std::vector<int>{12, -12}));
    ASSERT_EQ(StructureElementOffsetSetFollowNullReferenceInherited(child, TRUE), 0u);
    EXPECT_TRUE(w.Codes().empty());

    // Display: the bare clone stores hex; stopping inheritance makes hex
    // count (3), starting it again brings decimal back (3).
    ASSERT_EQ(StructureElementOffsetSetDisplayInherited(child, FALSE), 0u);
    StructureElementOffsetQueryDisplay(child, &display);
    EXPECT_EQ(display, NUMBER_DISPLAY_HEX);
    // Switching the inheritance of the display has a code of its own, 3, while setting the display
    // value is announced as 2.
    EXPECT_EQ(w.Codes(), (std::vector<int>{3, -3}));
    ASSERT_EQ(StructureElementOffsetSetDisplayInherited(child, TRUE), 0u);
    EXPECT_EQ(w.Codes(), (std::vector<int>{3, -3}));

    // Endianness: 11 around; the inherited value is stored (10) when
    // nothing was stored.
    ASSERT_EQ(StructureElementOffsetSetEndianessInherited(child, FALSE), 0u);
    // The codes are nested: 11 opens, the value change 10 opens and closes inside it, then 11
    // closes. A listener sees the new value before the inheritance change is reported as done.
    EXPECT_EQ(w.Codes(), (std::vector<int>{11, 10, -10, -11}));
    BOOL b = TRUE;
    StructureElementOffsetQueryEndianessInherited(child, &b);
    EXPECT_FALSE(b);
    ASSERT_EQ(StructureElementOffsetSetEndianess(child, ENDIAN_TYPE_BIG), 0u);
    // Drops the codes of the endianness setter, so that the next check sees the switch back alone.
    w.Codes();
    ASSERT_EQ(StructureElementOffsetSetEndianessInherited(child, TRUE), 0u);
    // The element held big endian and the parent has little endian, so returning to inheritance
    // announces the value code 10 inside 11 as well.
    EXPECT_EQ(w.Codes(), (std::vector<int>{11, 10, -10, -11}));
}

TEST_F(OffsetTest, AdditionalOffset)
{
    FakeExpressions expressions;
    Element parent(NewOffset(4));
    Element e;
    ASSERT_EQ(StructureElementCreateClone(e.Out(), parent), 0u);
    INT64 number = -1;
    // A deliberately bogus non-null handle: the check for nullptr can pass only if the query
    // writes the output. It is compared before anything would dereference it.
    HSTRING hExpression = reinterpret_cast<HSTRING>(1);
    LENGTH_UNIT unit = LENGTH_UNIT_BITS;
    StructureElementOffsetQueryAdditionalOffset(e, &number, &hExpression, &unit);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(hExpression, nullptr);

    Watch w(e);
    Str constant("2*8");
    ASSERT_EQ(StructureElementOffsetSetAdditionalOffset(e, 0, constant, LENGTH_UNIT_BYTES), 0u);
    StructureElementOffsetQueryAdditionalOffset(e, &number, &hExpression, &unit);
    // A constant text is reduced to its number: "2*8" is stored as 16 and no expression remains.
    EXPECT_EQ(number, 16);
    EXPECT_EQ(hExpression, nullptr);
    Str variable("x+1");
    ASSERT_EQ(StructureElementOffsetSetAdditionalOffset(e, 5, variable, LENGTH_UNIT_BYTES), 0u);
    StructureElementOffsetQueryAdditionalOffset(e, &number, &hExpression, &unit);
    // With a variable text the number argument does not count: 5 was passed, yet the query gives 0
    // together with the text. The evaluator checked below belongs to this form.
    EXPECT_EQ(number, 0);
    EXPECT_EQ(Text(hExpression), "x+1");
    const LENGTH_DATA *pData = nullptr;
    StructureElementOffsetQueryAdditionalOffsetData(e, &pData, TRUE);
    EXPECT_NE(pData->evaluator, nullptr);
    // The same text again: nothing.
    ASSERT_EQ(StructureElementOffsetSetAdditionalOffset(e, 0, variable, LENGTH_UNIT_BYTES), 0u);
    // Three setter calls but two pairs: one for the constant, one for the variable text, none for
    // the repeat.
    EXPECT_EQ(w.Codes(), (std::vector<int>{4, -4, 4, -4}));
    // A text that does not parse changes nothing (no did).
    Str bad("4*");
    EXPECT_EQ(StructureElementOffsetSetAdditionalOffset(e, 0, bad, LENGTH_UNIT_BYTES), 80u);
    StructureElementOffsetQueryAdditionalOffset(e, &number, &hExpression, &unit);
    EXPECT_EQ(Text(hExpression), "x+1");
    // The change is announced before the text is parsed, so the failure leaves a 4 without its -4.
    // A listener must not rely on each announcement being followed by a completion.
    EXPECT_EQ(w.Codes(), (std::vector<int>{4}));

    // Inherit again (5), stop while the stored number is 0: the inherited
    // value is stored (4).
    ASSERT_EQ(StructureElementOffsetSetAdditionalOffset(parent, 7, nullptr, LENGTH_UNIT_BYTES), 0u);
    ASSERT_EQ(StructureElementOffsetSetAdditionalOffsetInherited(e, TRUE), 0u);
    StructureElementOffsetQueryAdditionalOffset(e, &number, &hExpression, &unit);
    EXPECT_EQ(number, 7);
    // The parent's change to 7 took place since the last check too, but it adds no code here: the
    // child's wrapper reports just its own switch to inheriting.
    EXPECT_EQ(w.Codes(), (std::vector<int>{5, -5}));
    ASSERT_EQ(StructureElementOffsetSetAdditionalOffsetInherited(e, FALSE), 0u);
    StructureElementOffsetQueryAdditionalOffset(e, &number, &hExpression, &unit);
    EXPECT_EQ(number, 7);
    EXPECT_EQ(w.Codes(), (std::vector<int>{4, -4}));
    BOOL b = TRUE;
    StructureElementOffsetQueryAdditionalOffsetInherited(e, &b);
    EXPECT_FALSE(b);
    StructureElementOffsetQueryAdditionalOffsetData(nullptr, &pData, TRUE);
    // A null element yields the address of the shared NonSetLengthData, so the caller gets a
    // readable structure instead of a null pointer.
    EXPECT_EQ(pData, &NonSetLengthData);
}

TEST_F(OffsetTest, ReferencedStructureAndName)
{
    HSTRUCTURE target = AddTopLevel("Target");
    HSTRUCTURE holder = AddTopLevel("Holder");
    Element e(NewOffset(4));
    Watch w(e);
    ASSERT_EQ(StructureElementOffsetSetReferencedStructure(e, target), 0u);
    HSTRUCTURE hStructure = nullptr;
    HSTRING hName = nullptr;
    StructureElementOffsetQueryReferencedStructure(e, &hStructure);
    StructureElementOffsetQueryReferencedName(e, &hName);
    EXPECT_EQ(hStructure, target);
    // No name was set; it comes from the structure the element refers to.
    EXPECT_EQ(Text(hName), "Target");
    ASSERT_EQ(StructureElementOffsetSetReferencedStructure(e, nullptr), 0u);
    StructureElementOffsetQueryReferencedStructure(e, &hStructure);
    EXPECT_EQ(hStructure, nullptr);
    EXPECT_EQ(w.Codes(), (std::vector<int>{41, -41, 41, -41}));

    // Outside any structure the name is kept.
    Str name("Later");
    // The element belongs to no structure yet, so there is no grammar to search and the text
    // itself is stored.
    ASSERT_EQ(StructureElementOffsetSetReferencedName(e, name), 0u);
    StructureElementOffsetQueryReferencedName(e, &hName);
    EXPECT_EQ(Text(hName), "Later");
    // Inside a grammar it is looked up: found, or traced and dropped.
    ASSERT_EQ(StructureAppendElement(holder, e, nullptr), 0u);
    Str targetName("Target");
    ASSERT_EQ(StructureElementOffsetSetReferencedName(e, targetName), 0u);
    StructureElementOffsetQueryReferencedStructure(e, &hStructure);
    EXPECT_EQ(hStructure, target);
    // Emptied so that the message checked below can only come from the lookup that follows.
    TraceCapture::Clear();
    Str missing("Missing");
    // A name that is not found still returns 0; the trace message is the sign of it. The earlier
    // link to Target is gone as well, so afterwards both the structure and the name are null.
    ASSERT_EQ(StructureElementOffsetSetReferencedName(e, missing), 0u);
    EXPECT_TRUE(TraceCapture::Contains("Structure with name 'Missing' not found in grammar - maybe forward reference"));
    StructureElementOffsetQueryReferencedStructure(e, &hStructure);
    StructureElementOffsetQueryReferencedName(e, &hName);
    EXPECT_EQ(hStructure, nullptr);
    EXPECT_EQ(hName, nullptr);
}

TEST_F(OffsetTest, RelativeToAndSizeElements)
{
    Element e(NewOffset(4));
    Element size(ELEMENT_NUMBER, "size");
    Element base(ELEMENT_BINARY, "base");
    Watch w(e);
    ASSERT_EQ(StructureElementOffsetSetReferencedSizeElement(e, size), 0u);
    ASSERT_EQ(StructureElementOffsetSetRelativeToElement(e, base), 0u);
    ASSERT_EQ(StructureElementOffsetSetRelativeToElement(e, base), 0u); // same: nothing
    // Three calls but two pairs: 40 for the size element and 42 for the relative-to element, with
    // the repeated call silent.
    EXPECT_EQ(w.Codes(), (std::vector<int>{40, -40, 42, -42}));
    int cStrong = 0;
    StructureElementQueryStrongRefCount(size, &cStrong);
    // The link counts as a strong reference on the size element. The handle held by the test does
    // not show up in this number, since it falls to 0 once the link is removed.
    EXPECT_EQ(cStrong, 1);
    HSTRUCTUREELEMENT h = nullptr;
    StructureElementOffsetQueryReferencedSizeElement(e, &h);
    EXPECT_EQ(h, size.get());
    // A clone answers its parent's links.
    Element child;
    ASSERT_EQ(StructureElementCreateClone(child.Out(), e), 0u);
    StructureElementOffsetQueryRelativeToElement(child, &h);
    EXPECT_EQ(h, base.get());
    ASSERT_EQ(StructureElementOffsetSetReferencedSizeElement(e, nullptr), 0u);
    StructureElementQueryStrongRefCount(size, &cStrong);
    // The clone is still alive here, so a count of 0 also shows that inheriting the link adds no
    // strong reference of its own.
    EXPECT_EQ(cStrong, 0);
}

TEST_F(OffsetTest, Candidates)
{
    HSTRUCTURE s = AddTopLevel("S");
    AddBinary(s, "first", 1);
    HSTRUCTURE nested = AddNested(s, "inner");
    AddBinary(nested, "a", 1);
    Element n1(ELEMENT_NUMBER, "count");
    Element n2(ELEMENT_NUMBER, "signed");
    Element n3(ELEMENT_NUMBER, "real");
    ASSERT_EQ(StructureElementNumberSetSigned(n2, SIGNED_TYPE_SIGNED), 0u);
    ASSERT_EQ(StructureElementNumberSetType(n3, NUMBER_FLOAT), 0u);
    Element o(NewOffset(4));
    Element n4(ELEMENT_NUMBER, "after");
    // The offset goes in the middle on purpose. The nested structure becomes a, count, signed, o,
    // real, after, so both lists can show how they treat elements before and after it.
    for (HSTRUCTUREELEMENT h : {n1.get(), n2.get(), o.get(), n3.get(), n4.get()})
        ASSERT_EQ(StructureAppendElement(nested, h, nullptr), 0u);
    auto names = [](const GROWARRAY &a) {
        std::vector<std::string> out;
        // The array holds the handles by value, so the entry pointer has to be dereferenced once
        // to get a handle.
        for (int i = 0; i < a.cUsedEntries; ++i)
            out.push_back(gtest_grammar::ElementName(*static_cast<HSTRUCTUREELEMENT *>(GrowArrayEntry(&a, i))));
        return out;
    };
    GROWARRAY a;
    GrowArrayInit(&a, sizeof(HSTRUCTUREELEMENT), 0, nullptr);
    ASSERT_EQ(StructureElementOffsetQueryPotentialReferencedSizeElements(o, &a), 0u);
    // Position does not matter for a size: "count" lies before the offset and "after" behind it.
    // The signed number, the float and the binary element are left out.
    EXPECT_EQ(names(a), (std::vector<std::string>{"count", "after"}));
    GrowArrayEmpty(&a);
    ASSERT_EQ(StructureElementOffsetQueryPotentialRelativeToElements(o, &a), 0u);
    // The list starts at the offset itself and walks backwards through its structure (signed,
    // count, a), then takes the enclosing "inner", what precedes that ("first"), and last "S".
    // "real" and "after" follow the offset and are missing.
    EXPECT_EQ(names(a), (std::vector<std::string>{"o", "signed", "count", "a", "inner", "first", "S"}));
    GrowArrayEmpty(&a);
    Element loose(NewOffset(1));
    ASSERT_EQ(StructureElementOffsetQueryPotentialRelativeToElements(loose, &a), 0u);
    // Without an enclosing structure the query succeeds with an empty list; not even the element
    // itself is offered.
    EXPECT_EQ(a.cUsedEntries, 0);
    GrowArrayClear(&a, FALSE);
}

TEST_F(OffsetTest, ConvertAndStructureReferences)
{
    HSTRUCTURE target = AddTopLevel("T");
    Element e(NewOffset(4, ENDIAN_TYPE_LITTLE));
    ASSERT_EQ(StructureElementOffsetSetReferencedStructure(e, target), 0u);
    // Offset to structure reference and back keep the referenced structure.
    ASSERT_EQ(StructureElementSetType(e, ELEMENT_STRUCTURE_REF), 0u);
    HSTRUCTURE h = nullptr;
    StructureElementStructureRefQueryStructure(e, &h);
    EXPECT_EQ(h, target);
    ASSERT_EQ(StructureElementSetType(e, ELEMENT_OFFSET), 0u);
    StructureElementOffsetQueryReferencedStructure(e, &h);
    EXPECT_EQ(h, target);
    ENDIAN_TYPE endian = 0;
    StructureElementOffsetQueryEndianess(e, &endian);
    EXPECT_EQ(endian, ENDIAN_TYPE_LITTLE);
    // From a number: the clamped length and the display.
    Element n(ELEMENT_NUMBER, "n");
    ASSERT_EQ(StructureElementNumberSetLength(n, 64, nullptr, LENGTH_UNIT_BITS), 0u);
    ASSERT_EQ(StructureElementNumberSetDisplay(n, NUMBER_DISPLAY_OCTAL), 0u);
    ASSERT_EQ(StructureElementSetType(n, ELEMENT_OFFSET), 0u);
    INT64 length = 0;
    NUMBER_DISPLAY_TYPE display = NUMBER_DISPLAY_NONE;
    StructureElementOffsetQueryLength(n, &length, nullptr, nullptr, nullptr);
    StructureElementOffsetQueryDisplay(n, &display);
    // The number's length was given in bits, and the offset takes it over in bytes: 64 / 8 = 8,
    // just within the upper limit.
    EXPECT_EQ(length, 8);
    EXPECT_EQ(display, NUMBER_DISPLAY_OCTAL);
    // From a string the number comes unclamped.
    Element s(ELEMENT_STRING, "s");
    ASSERT_EQ(StructureElementSetLength(s, 20, nullptr, LENGTH_UNIT_BYTES), 0u);
    ASSERT_EQ(StructureElementSetType(s, ELEMENT_OFFSET), 0u);
    StructureElementOffsetQueryLength(s, &length, nullptr, nullptr, nullptr);
    // An offset can therefore hold a length that its own setter would have cut to 8, and a read
    // has to cope with it.
    EXPECT_EQ(length, 20);
}

TEST_F(OffsetTest, CompareSeesWhatIsSetHere)
{
    HSTRUCTURE t1 = AddTopLevel("T1");
    HSTRUCTURE t2 = AddTopLevel("T2");
    Element parent(NewOffset(4, ENDIAN_TYPE_LITTLE));
    ASSERT_EQ(StructureElementOffsetSetReferencedStructure(parent, t1), 0u);
    Element other(ELEMENT_NUMBER, "other");
    struct Case {
        const char *pszWhat;
        // std::function lets lambdas that capture t1, t2 or other share one table with those that
        // capture nothing.
        std::function<void(HSTRUCTUREELEMENT)> edit;
        // Repeating the parent's value on the clone keeps the two equal, as with little endian,
        // hex display or T1; a value that differs from the parent's makes them unequal.
        bool bEqual;
    };
    const Case cases[] = {
        {"nothing", [](HSTRUCTUREELEMENT) {}, true},
        {"length", [](HSTRUCTUREELEMENT h) { StructureElementOffsetSetLength(h, 2, nullptr, LENGTH_UNIT_BYTES); },
         false},
        {"same endianness set here",
         [](HSTRUCTUREELEMENT h) { StructureElementOffsetSetEndianess(h, ENDIAN_TYPE_LITTLE); }, true},
        {"endianness", [](HSTRUCTUREELEMENT h) { StructureElementOffsetSetEndianess(h, ENDIAN_TYPE_BIG); }, false},
        {"additional",
         [](HSTRUCTUREELEMENT h) { StructureElementOffsetSetAdditionalOffset(h, 3, nullptr, LENGTH_UNIT_BYTES); },
         false},
        {"display", [](HSTRUCTUREELEMENT h) { StructureElementOffsetSetDisplayInherited(h, FALSE); /* hex */ }, true},
        {"decimal display",
         [](HSTRUCTUREELEMENT h) { StructureElementOffsetSetDisplay(h, NUMBER_DISPLAY_DECIMAL); }, false},
        {"follow null", [](HSTRUCTUREELEMENT h) { StructureElementOffsetSetFollowNullReference(h, FALSE); }, false},
        {"size element", [&](HSTRUCTUREELEMENT h) { StructureElementOffsetSetReferencedSizeElement(h, other); },
         false},
        {"same structure", [&](HSTRUCTUREELEMENT h) { StructureElementOffsetSetReferencedStructure(h, t1); }, true},
        {"other structure", [&](HSTRUCTUREELEMENT h) { StructureElementOffsetSetReferencedStructure(h, t2); },
         false},
    };
    for (const Case &c : cases) {
        // A fresh clone for each case keeps the edits from adding up, and the parent stays
        // unchanged as the yardstick.
        Element e;
        ASSERT_EQ(StructureElementCreateClone(e.Out(), parent), 0u);
        c.edit(e);
        EXPECT_EQ(CompareStructureElements(e, parent) == 0, c.bEqual) << c.pszWhat;
    }
}

TEST_F(OffsetTest, Reads)
{
    struct Case {
        const char *pszWhat;
        std::vector<BYTE> bytes;
        INT64 length;
        ENDIAN_TYPE endian;
        // Start and available are counted in bits, length in bytes. Start 13 reads from byte 13 /
        // 8 = 1, the 0x22, and three bytes leave 24 - 13 = 11 bits available.
        FILEPOS start;
        FILEPOS available;
        bool bValue;
        UINT64 value;
        INT64 bits;
        // Set when too few bits are left: 2 bytes need 16 bits and 15 are available, so the read
        // yields no value, consumes 0 bits and asks to stop, while its return code stays 0.
        bool bStop;
    };
    const Case cases[] = {
        {"BE 80 00 00 01", {0x80, 0, 0, 1}, 4, ENDIAN_TYPE_BIG, 0, 32, true, 2147483649ull, 32, false},
        {"LE 8 bytes", {1, 2, 3, 4, 5, 6, 7, 8}, 8, ENDIAN_TYPE_LITTLE, 0, 64, true, 0x0807060504030201ull, 64, false},
        {"BE FF..FE", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, 8, ENDIAN_TYPE_BIG, 0, 64, true,
         0xFFFFFFFFFFFFFFFEull, 64, false},
        {"2 bytes, 1 left", {1, 2}, 2, ENDIAN_TYPE_BIG, 0, 15, false, 0, 0, true},
        {"1 byte ignores little endian", {0xAB}, 1, ENDIAN_TYPE_LITTLE, 0, 8, true, 0xAB, 8, false},
        {"bit position 13 reads byte 1", {0x11, 0x22, 0x33}, 1, ENDIAN_TYPE_BIG, 13, 11, true, 0x22, 8, false},
        {"dynamic", {0x01, 0x02}, 2, ENDIAN_TYPE_DYNAMIC, 0, 16, true, 0x0201, 16, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pszWhat);
        vxtest::FakeMappingRuntime run(c.bytes);
        // Matters just for the dynamic case, where the bytes 01 02 are read as 0x0201. The
        // big-endian cases keep their order in spite of it.
        run.dynamicEndianness = ENDIAN_TYPE_LITTLE;
        Element e(NewOffset(c.length, c.endian));
        Read r(run, e, c.start, c.available);
        EXPECT_EQ(r.rc, 0u);
        EXPECT_EQ(r.bits, c.bits);
        EXPECT_EQ(r.stop != FALSE, c.bStop);
        // Fatal on purpose: the checks below use the value and must not run on a missing one.
        ASSERT_EQ(r.value.get() != nullptr, c.bValue);
        if (c.bValue) {
            VALUE_TYPE type = VALUE_TYPE_NONE;
            ValueQueryType(r.value, &type);
            EXPECT_EQ(type, VALUE_TYPE_UNSIGNED);
            EXPECT_EQ(Unsigned(r.value), c.value);
        }
        // Running out of bits is reported through the stop flag and leaves no message behind.
        EXPECT_TRUE(run.messages.empty());
    }
}

TEST_F(OffsetTest, ReadsOfLengthsBeyondTheSetter)
{
    vxtest::FakeMappingRuntime run({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    Element e(NewOffset(1, ENDIAN_TYPE_BIG));
    // More than 8 bytes (a constant expression, a re-typed string) keep the
    // low 64 bits of the number.
    e.get()->kind.offset.length.length = 10;
    {
        Read r(run, e, 0, 80);
        EXPECT_EQ(r.rc, 0u);
        // All ten bytes count as consumed, although the number keeps just eight of them.
        EXPECT_EQ(r.bits, 80);
        // In big endian the first bytes are the highest, so 01 and 02 drop out and 03 to 0A
        // remain.
        EXPECT_EQ(Unsigned(r.value), 0x030405060708090Aull);
    }
    ASSERT_EQ(StructureElementOffsetSetEndianess(e, ENDIAN_TYPE_LITTLE), 0u);
    {
        Read r(run, e, 0, 80);
        // In little endian the last bytes are the highest, so 09 and 0A drop out this time.
        EXPECT_EQ(Unsigned(r.value), 0x0807060504030201ull);
    }
    // 0 and below: refused, nothing read.
    for (INT64 length : {0, -3}) {
        e.get()->kind.offset.length.length = length;
        Read r(run, e, 0, 80);
        // An impossible length is an error with code 8, unlike too little data, which returns 0
        // and sets the stop flag.
        EXPECT_EQ(r.rc, 8u) << length;
        EXPECT_EQ(r.value.get(), nullptr);
        EXPECT_EQ(r.bits, 0);
    }
    // Bytes past the end of the array: the byte view's 2.
    e.get()->kind.offset.length.length = 4;
    // Bit 64 is byte 8, and four bytes from there would need bytes 8 to 11 of a ten-byte array.
    // The 64 bits passed as available claim there is enough, so the read gets past that check and
    // fails on fetching the bytes.
    Read past(run, e, 64, 64);
    EXPECT_EQ(past.rc, 2u);
}

TEST_F(OffsetTest, AVariableLengthIsEvaluated)
{
    FakeExpressions expressions;
    vxtest::FakeMappingRuntime run({0x12, 0x34, 0x56});
    Element e(NewOffset(1, ENDIAN_TYPE_BIG));
    Str text("x");
    ASSERT_EQ(StructureElementOffsetSetLength(e, 0, text, LENGTH_UNIT_BYTES), 0u);
    HEXPRESSIONEVALUATOR hEvaluator = LengthEvaluator(e);
    ASSERT_NE(hEvaluator, nullptr);
    // The fake runtime looks results up by evaluator, so the handle taken from the element is the
    // key under which the length is supplied.
    run.expressionValues[hEvaluator] = 2;
    Read r(run, e, 0, 24);
    EXPECT_EQ(r.rc, 0u);
    // The evaluated 2 gives 2 * 8 = 16 bits, and the third byte stays unread.
    EXPECT_EQ(r.bits, 16);
    EXPECT_EQ(Unsigned(r.value), 0x1234u);
    // The same element is read again with another result, which shows that the length is evaluated
    // anew for each read. 4 bytes need 32 bits and 24 are available, so the read stops without a
    // value.
    run.expressionValues[hEvaluator] = 4;
    Read tooLong(run, e, 0, 24);
    EXPECT_EQ(tooLong.rc, 0u);
    EXPECT_TRUE(tooLong.stop);
    EXPECT_EQ(tooLong.value.get(), nullptr);
}

} // namespace
