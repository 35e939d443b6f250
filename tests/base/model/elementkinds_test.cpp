// The kinds' operation tables and re-typing between kinds: which slots each
// kind fills, and what each conversion keeps of the length.
#include "element_testutil.h"

#include "elementkinds_int.h"

using namespace gtest_elements;
using gtest_grammar::GrammarFixture;

namespace {

using KindsTest = GrammarFixture;

// Checks the table of operations for each kind. Clean, copy and compare must be there for all
// nine, while init, convert and read are checked against the flags of the case.
TEST(KindTablesTest, EveryKindHasItsTableWithTheSlotsItNeeds)
{
    struct Case {
        ELEMENT_TYPE type;
        bool bInit;
        bool bConvert;
        bool bRead;
    };
    // Five kinds have no init slot: custom, grammar reference, script, structure and structure
    // reference. Offset, structure and structure reference have no read slot.
    const Case cases[] = {
        {ELEMENT_BINARY, true, true, true},         {ELEMENT_CUSTOM, false, true, true},
        {ELEMENT_GRAMMAR_REF, false, true, true},   {ELEMENT_NUMBER, true, true, true},
        {ELEMENT_OFFSET, true, true, false},        {ELEMENT_SCRIPT, false, true, true},
        {ELEMENT_STRING, true, true, true},         {ELEMENT_STRUCTURE, false, true, false},
        {ELEMENT_STRUCTURE_REF, false, true, false},
    };
    for (const Case &c : cases) {
        const DataDescCallbacks *p = DataDescQueryCallbacks(c.type);
        ASSERT_NE(p, nullptr) << c.type;
        // Catches a table that is filed under another kind's number.
        EXPECT_EQ(p->type, c.type);
        EXPECT_EQ(p->pfInit != nullptr, c.bInit) << c.type;
        EXPECT_NE(p->pfClean, nullptr) << c.type;
        EXPECT_NE(p->pfCopy, nullptr) << c.type;
        EXPECT_NE(p->pfCompareWithParent, nullptr) << c.type;
        EXPECT_EQ(p->pfConvert != nullptr, c.bConvert) << c.type;
        EXPECT_EQ(p->pfReadValue != nullptr, c.bRead) << c.type;
        EXPECT_EQ(p->pReserved, nullptr);
    }
    // Values that name no kind must give null rather than an entry outside the tables.
    EXPECT_EQ(DataDescQueryCallbacks(ELEMENT_NONE), nullptr);
    EXPECT_EQ(DataDescQueryCallbacks(static_cast<ELEMENT_TYPE>(10)), nullptr);
}

TEST_F(KindsTest, RetypingKeepsWhatTheNewKindUnderstands)
{
    // Each source kind with a 12-byte length set here (through the common
    // setter, which does not clamp), re-typed to each kind that has a
    // length: the own length afterwards (number, set here).
    const ELEMENT_TYPE sources[] = {ELEMENT_BINARY, ELEMENT_NUMBER, ELEMENT_STRING, ELEMENT_OFFSET, ELEMENT_CUSTOM};
    struct Expected {
        ELEMENT_TYPE target;
        INT64 from[5]; // by source; -1: nothing carried (0, not set here)
    };
    // Binary to number or offset is cut from 12 to 8, and so is number to offset, while string to
    // offset keeps 12. Custom hands its length only to custom, and re-typing to the same kind
    // leaves 12 untouched.
    const Expected table[] = {
        {ELEMENT_BINARY, {12, 12, 12, 12, -1}},
        {ELEMENT_NUMBER, {8, 12, 8, 8, -1}},
        {ELEMENT_STRING, {12, 12, 12, 12, -1}},
        {ELEMENT_OFFSET, {8, 8, 12, 12, -1}},
        {ELEMENT_CUSTOM, {12, 12, 12, 12, 12}},
        {ELEMENT_STRUCTURE_REF, {8, 8, 12, 12, -1}},
    };
    for (const Expected &row : table) {
        for (size_t i = 0; i < 5; ++i) {
            SCOPED_TRACE(std::string(StructureElementTypeName(sources[i], FALSE)) + " -> " +
                         StructureElementTypeName(row.target, FALSE) + " (" + std::to_string(row.target) + ")");
            Element e(sources[i], "e");
            ASSERT_EQ(StructureElementSetLength(e, 12, nullptr, LENGTH_UNIT_BYTES), 0u);
            ASSERT_EQ(StructureElementSetType(e, row.target), 0u);
            ELEMENT_TYPE type = ELEMENT_NONE;
            StructureElementQueryType(e, &type);
            EXPECT_EQ(type, row.target);
            const LENGTH_DATA *p = GetLengthDataFromElement(e);
            if (row.target == ELEMENT_STRUCTURE_REF)
                p = &e.get()->kind.offset.length; // the reference answers its structure's
            ASSERT_NE(p, nullptr);
            if (row.from[i] < 0) {
                EXPECT_FALSE(p->setHere);
                // With nothing carried, the length must also count as not set here, or a derived
                // element would hide its parent's length behind a 0.
                EXPECT_EQ(p->length, 0);
            } else {
                EXPECT_TRUE(p->setHere);
                EXPECT_EQ(p->length, row.from[i]);
            }
        }
    }
    // Kinds without a length start empty.
    for (ELEMENT_TYPE target : {ELEMENT_GRAMMAR_REF, ELEMENT_SCRIPT, ELEMENT_STRUCTURE}) {
        Element e(ELEMENT_NUMBER, "e");
        ASSERT_EQ(StructureElementSetType(e, target), 0u);
        // Null rather than an empty length record: these kinds have no place for a length at all.
        EXPECT_EQ(GetLengthDataFromElement(e), nullptr);
    }
}

TEST_F(KindsTest, AnExpressionLengthIsNotCarriedButReleased)
{
    // Declared before the element, so it is destroyed after it and is still there when the element
    // lets go of its evaluator.
    gtest_grammar::FakeExpressions expressions;
    // Taken as a baseline, so the test does not depend on evaluators that may already be alive.
    int before = gtest_grammar::FakeExpressions::Live();
    Element e(ELEMENT_BINARY, "e");
    Str text("x*2");
    ASSERT_EQ(StructureElementSetLength(e, 0, text, LENGTH_UNIT_BYTES), 0u);
    // The text contains a variable, so it cannot be reduced to a number and the element holds one
    // evaluator for it.
    EXPECT_EQ(gtest_grammar::FakeExpressions::Live(), before + 1);
    ASSERT_EQ(StructureElementSetType(e, ELEMENT_STRING), 0u);
    EXPECT_EQ(gtest_grammar::FakeExpressions::Live(), before);
    // Starts as a non-null dummy, so the null below proves that the query wrote to it.
    HSTRING hExpression = reinterpret_cast<HSTRING>(1);
    StructureElementQueryLength(e, nullptr, &hExpression, nullptr);
    EXPECT_EQ(hExpression, nullptr);
}

} // namespace
