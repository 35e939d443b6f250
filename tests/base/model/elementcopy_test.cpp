// Copying, cloning and comparing elements of every kind: a copy equals its
// source and keeps nothing shared that could change under it, a clone holds
// nothing of its own, and comparing sees every property set here.
#include "element_testutil.h"

#include "elementcustom.h"
#include "elementgrammarref.h"
#include "elementnumber.h"
#include "elementoffset.h"
#include "elementscript.h"
#include "elementstring.h"
#include "elementvalues.h"
#include "grammarscript.h"
#include "structure.h"

using namespace gtest_elements;
using gtest_grammar::FakeExpressions;
using gtest_grammar::GrammarFixture;

namespace {

using CopyTest = GrammarFixture;

// An element of the kind with something set here in its kind data and in
// the common properties.
HSTRUCTUREELEMENT Populated(ELEMENT_TYPE type)
{
    // The caller takes over the handle. The common properties are set first for whatever kind is
    // asked for, then the switch adds data that belongs to the kind alone.
    HSTRUCTUREELEMENT h = nullptr;
    Str name("e");
    EXPECT_EQ(StructureElementCreate(&h, type, name, TRUE), 0u);
    Str description("described");
    Str comment("commented");
    EXPECT_EQ(StructureElementSetDescription(h, description), 0u);
    EXPECT_EQ(StructureElementSetComment(h, comment), 0u);
    // A negative maximum is accepted and stored as given. RepeatCountsCompareAsWholeNumbers relies
    // on that too.
    EXPECT_EQ(StructureElementSetRepeatMax(h, -1, nullptr), 0u);
    EXPECT_EQ(StructureElementSetMustMatch(h, TRUE), 0u);
    RGB_COLOR red = {1, 0, 0};
    EXPECT_EQ(StructureElementSetFillColor(h, &red), 0u);
    switch (type) {
    case ELEMENT_NUMBER:
        EXPECT_EQ(StructureElementNumberSetLength(h, 4, nullptr, LENGTH_UNIT_BYTES), 0u);
        EXPECT_EQ(StructureElementNumberSetEndianess(h, ENDIAN_TYPE_LITTLE), 0u);
        EXPECT_EQ(StructureElementAddFixedValue(h, NewUnsigned(1, "one")), 0u);
        break;
    case ELEMENT_OFFSET:
        EXPECT_EQ(StructureElementOffsetSetLength(h, 2, nullptr, LENGTH_UNIT_BYTES), 0u);
        EXPECT_EQ(StructureElementOffsetSetFollowNullReference(h, FALSE), 0u);
        EXPECT_EQ(StructureElementOffsetSetAdditionalOffset(h, 8, nullptr, LENGTH_UNIT_BYTES), 0u);
        break;
    case ELEMENT_STRING:
        EXPECT_EQ(StructureElementStringSetType(h, STRING_LENGTH_ZERO_TERMINATED), 0u);
        EXPECT_EQ(StructureElementStringSetEncoding(h, "UTF-8"), 0u);
        break;
    case ELEMENT_BINARY:
        EXPECT_EQ(StructureElementBinarySetLength(h, 6, nullptr, LENGTH_UNIT_BYTES), 0u);
        break;
    case ELEMENT_CUSTOM: {
        HSCRIPT hScript = nullptr;
        EXPECT_EQ(ScriptCreate(&hScript), 0u);
        EXPECT_EQ(ScriptSetType(hScript, SCRIPT_TYPE_DATA_TYPE), 0u);
        EXPECT_EQ(StructureElementCustomSetScript(h, hScript), 0u);
        // Gives up the local reference. The element took its own when the script was set, so the
        // script lives on with it.
        ScriptDestroy(hScript);
        break;
    }
    case ELEMENT_GRAMMAR_REF: {
        Str uti("public.thing");
        EXPECT_EQ(StructureElementGrammarRefSetUTI(h, uti), 0u);
        break;
    }
    case ELEMENT_SCRIPT: {
        Str source("return 1");
        EXPECT_EQ(StructureElementScriptSetSource(h, source), 0u);
        break;
    }
    // ELEMENT_STRUCTURE_REF ends up here and is tested with the common properties alone.
    default:
        break;
    }
    return h;
}

// The kinds that the copy tests run through. A kind added here also needs a case in Populated,
// otherwise its own data stays unset and a copy that loses it would still compare equal.
const ELEMENT_TYPE kKinds[] = {ELEMENT_BINARY, ELEMENT_CUSTOM, ELEMENT_GRAMMAR_REF, ELEMENT_NUMBER,
                               ELEMENT_STRING, ELEMENT_OFFSET, ELEMENT_SCRIPT, ELEMENT_STRUCTURE_REF};

TEST_F(CopyTest, ACopyEqualsItsSourceAndACloneHoldsNothing)
{
    for (ELEMENT_TYPE type : kKinds) {
        SCOPED_TRACE(type);
        Element source(Populated(type));
        Element copy;
        ASSERT_EQ(StructureElementCreateCopy(copy.Out(), source), 0u);
        EXPECT_EQ(CompareStructureElements(copy, source), 0);
        // Compared in both directions, since the result has a sign and a one-sided check could
        // miss a property that is looked at on one side alone.
        EXPECT_EQ(CompareStructureElements(source, copy), 0);
        // Starts at a value other than the expected 0, so a query that writes nothing fails the
        // test.
        UNIQUE_ID id = -1;
        StructureElementQueryUniqueID(copy, &id);
        EXPECT_EQ(id, 0);
        // Starts as a non-null dummy that is never followed: the null checked below must have been
        // written by the query. The copy drops the comment but keeps the description, and since it
        // still compares equal to its source, comments do not count in the comparison.
        HSTRING hComment = reinterpret_cast<HSTRING>(1);
        HSTRING hDescription = nullptr;
        StructureElementQueryComment(copy, &hComment);
        StructureElementQueryDescription(copy, &hDescription);
        EXPECT_EQ(hComment, nullptr);
        EXPECT_EQ(Text(hDescription), "described");

        Element clone;
        ASSERT_EQ(StructureElementCreateClone(clone.Out(), source), 0u);
        // The clone is equal because it takes its properties from the parent, whose handle is
        // checked next.
        EXPECT_EQ(CompareStructureElements(clone, source), 0);
        HSTRUCTUREELEMENT hParent = nullptr;
        StructureElementQueryParent(clone, &hParent);
        EXPECT_EQ(hParent, source.get());

        // A child that changes its length differs from its parent (kinds
        // with a length of their own).
        if (GetLengthDataFromElement(source) != nullptr) {
            // 3 bits match none of the lengths that Populated sets (4, 2 and 6 bytes), so the
            // clone really differs from its parent.
            ASSERT_EQ(StructureElementSetLength(clone, 3, nullptr, LENGTH_UNIT_BITS), 0u);
            EXPECT_NE(CompareStructureElements(clone, source), 0);
        }
    }
}

TEST_F(CopyTest, RepeatCountsCompareAsWholeNumbers)
{
    // Both have the same name and kind, so the repeat maximum alone can make them differ.
    Element a(ELEMENT_BINARY, "a");
    Element b(ELEMENT_BINARY, "a");
    // 4294967295 and -1 have the same low 32 bits. Their difference is 4294967296, which becomes 0
    // when cut to 32 bits, so a comparison that narrows the values or their difference would call
    // the elements equal.
    ASSERT_EQ(StructureElementSetRepeatMax(a, 4294967295ll, nullptr), 0u);
    ASSERT_EQ(StructureElementSetRepeatMax(b, -1, nullptr), 0u);
    EXPECT_NE(CompareStructureElements(a, b), 0);
    // -1 gets no special rank: it sorts as a plain number below the large count.
    EXPECT_GT(CompareStructureElements(a, b), 0);
}

TEST_F(CopyTest, CopiesKeepTheirVariableLengths)
{
    // Has to outlive the elements in the loop, which hold evaluators made through it.
    FakeExpressions expressions;
    for (ELEMENT_TYPE type : {ELEMENT_BINARY, ELEMENT_STRING, ELEMENT_OFFSET, ELEMENT_CUSTOM, ELEMENT_NUMBER}) {
        Element source(type, "e");
        Str text("x + 2");
        ASSERT_EQ(StructureElementSetLength(source, 0, text, LENGTH_UNIT_BYTES), 0u);
        Element copy;
        ASSERT_EQ(StructureElementCreateCopy(copy.Out(), source), 0u);
        HSTRING hExpression = nullptr;
        StructureElementQueryLength(copy, nullptr, &hExpression, nullptr);
        EXPECT_EQ(Text(hExpression), "x + 2") << type;
        // The copy needs an evaluator of its own. Sharing the source's handle would tie the copy
        // to something the source releases. The two elements still compare equal, so the
        // comparison does not go by the handle.
        HEXPRESSIONEVALUATOR hCopy = LengthEvaluator(copy);
        EXPECT_NE(hCopy, nullptr) << type;
        EXPECT_NE(hCopy, LengthEvaluator(source)) << type;
        EXPECT_EQ(CompareStructureElements(copy, source), 0) << type;
    }
}

TEST_F(CopyTest, CopiesOwnWhatTheSourceOwns)
{
    // Releasing the source leaves the copy whole (the sanitizer build sees
    // any use of the source's memory).
    for (ELEMENT_TYPE type : kKinds) {
        // Declared outside the inner block, so that the source is released at the closing brace
        // while the copy stays.
        Element copy;
        {
            Element source(Populated(type));
            ASSERT_EQ(StructureElementCreateCopy(copy.Out(), source), 0u);
        }
        Element again;
        // Copying the copy, and then comparing the two, reads its data after the source is gone. A
        // pointer left over from the source would be used here.
        ASSERT_EQ(StructureElementCreateCopy(again.Out(), copy), 0u);
        EXPECT_EQ(CompareStructureElements(again, copy), 0) << type;
    }
}

TEST_F(CopyTest, UncouplingWithoutParentChangesNothing)
{
    Element e(Populated(ELEMENT_NUMBER));
    // The recorder is declared after the element and therefore destroyed before it. That is why
    // the wrapper is taken off at the end of the test.
    gtest_grammar::Recorder rec;
    gtest_grammar::Recorder::Current() = &rec;
    ASSERT_EQ(StructureElementSetWrapper(e, &rec, nullptr, gtest_grammar::Recorder::ElementChange), 0u);
    EXPECT_EQ(StructureElementUncoupleFromParent(e), 0u);
    EXPECT_TRUE(rec.events.empty());
    // Without this the element would still refer to the dead recorder while it is being released.
    StructureElementSetWrapper(e, nullptr, nullptr, nullptr);
    gtest_grammar::Recorder::Current() = nullptr;
}

} // namespace
