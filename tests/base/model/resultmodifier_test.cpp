// ResultModifier: the operation table's slots, reference counts, and the
// element's inherited, released reference.
#include "element_testutil.h"

#include "resultmodifier.h"

using namespace gtest_elements;
using gtest_grammar::Recorder;

namespace {

// Counters and return codes shared by the four slot functions. Each test assigns {} first, which
// also sets both return codes back to 0.
struct Log {
    int created = 0;
    int destroyed = 0;
    int encoded = 0;
    int decoded = 0;
    RC destroyRc = 0;
    RC createRc = 0;
};
Log g_log;

// Stores the handle even when createRc reports a failure, so the null result expected from a
// failed ResultModifierCreate has to come from that function and not from this slot.
RC Create(void **ppHandle, void *pArgument)
{
    ++g_log.created;
    *ppHandle = pArgument;
    return g_log.createRc;
}
// The handle must be the one Create stored, which is its argument &g_log.
RC Destroy(void *pHandle)
{
    EXPECT_EQ(pHandle, &g_log);
    ++g_log.destroyed;
    return g_log.destroyRc;
}
// Returns 3 rather than 0, so that the test can see the slot's code passed on by
// ResultModifierEncode.
RC Encode(void *)
{
    ++g_log.encoded;
    return 3;
}
RC Decode(void *)
{
    ++g_log.decoded;
    return 0;
}
const RESULT_MODIFIER_FUNCTIONS s_functions = {Create, Destroy, Encode, Decode};
// A table that exists but has no slots: calls through it succeed and do nothing, whereas a missing
// table is refused with 8.
const RESULT_MODIFIER_FUNCTIONS s_empty = {nullptr, nullptr, nullptr, nullptr};

TEST(ResultModifierTest, SlotsAndCounts)
{
    g_log = {};
    HRESULTMODIFIER h = nullptr;
    ASSERT_EQ(ResultModifierCreate(&h, &s_functions, &g_log), 0u);
    EXPECT_EQ(g_log.created, 1);
    EXPECT_EQ(ResultModifierEncode(h), 3u);
    EXPECT_EQ(ResultModifierDecode(h), 0u);
    HRESULTMODIFIER h2 = nullptr;
    ASSERT_EQ(ResultModifierCreateReference(&h2, h), 0u);
    // Two references share one modifier, so the Destroy slot must run only with the second call.
    EXPECT_EQ(ResultModifierDestroy(h), 0u);
    EXPECT_EQ(g_log.destroyed, 0);
    EXPECT_EQ(ResultModifierDestroy(h2), 0u);
    EXPECT_EQ(g_log.destroyed, 1);
    // A failing create hands out nothing.
    g_log.createRc = 16;
    h = nullptr;
    EXPECT_EQ(ResultModifierCreate(&h, &s_functions, &g_log), 16u);
    EXPECT_EQ(h, nullptr);
    // Without slots nothing happens.
    ASSERT_EQ(ResultModifierCreate(&h, &s_empty, nullptr), 0u);
    EXPECT_EQ(ResultModifierEncode(h), 0u);
    EXPECT_EQ(ResultModifierDestroy(h), 0u);
    EXPECT_EQ(ResultModifierDestroy(nullptr), 8u);
    EXPECT_EQ(ResultModifierEncode(nullptr), 8u);
    EXPECT_EQ(ResultModifierCreate(&h, nullptr, nullptr), 8u);
}

using ElementModifierTest = gtest_grammar::GrammarFixture;

TEST_F(ElementModifierTest, ElementsKeepInheritAndReleaseIt)
{
    g_log = {};
    HRESULTMODIFIER h = nullptr;
    ASSERT_EQ(ResultModifierCreate(&h, &s_functions, &g_log), 0u);
    {
        // The inner block ends the life of the elements before the final count is read; their
        // references are what keeps the modifier alive after the test gives up its own.
        Element parent(ELEMENT_BINARY, "p");
        Element child;
        // Cloned before the modifier is set, so the child can only get it by asking its parent at
        // the time of the query.
        ASSERT_EQ(StructureElementCreateClone(child.Out(), parent), 0u);
        Recorder rec;
        Recorder::Current() = &rec;
        ASSERT_EQ(StructureElementSetWrapper(parent, &rec, nullptr, Recorder::ElementChange), 0u);
        ASSERT_EQ(StructureElementSetResultModifier(parent, h), 0u);
        // One call gives two events; the code is checked on the first of them.
        EXPECT_EQ(rec.events.size(), 2u);
        EXPECT_EQ(rec.events[0].code, 43);
        // Takes the wrapper off before rec goes out of scope, so that no later change is reported
        // to it.
        StructureElementSetWrapper(parent, nullptr, nullptr, nullptr);
        Recorder::Current() = nullptr;
        ASSERT_EQ(ResultModifierDestroy(h), 0u); // the element keeps its own reference
        EXPECT_EQ(g_log.destroyed, 0);
        HRESULTMODIFIER hQueried = nullptr;
        ASSERT_EQ(StructureElementQueryResultModifier(child, &hQueried), 0u);
        // The query lends the handle: the test never destroys hQueried, and the count still
        // reaches 1 at the end.
        EXPECT_EQ(hQueried, h);
        // Not copied.
        Element copy;
        ASSERT_EQ(StructureElementCreateCopy(copy.Out(), parent), 0u);
        StructureElementQueryResultModifier(copy, &hQueried);
        EXPECT_EQ(hQueried, nullptr);
    }
    EXPECT_EQ(g_log.destroyed, 1); // released with the element
    // Only a non-null start value here. A missing element is answered with success and a cleared
    // handle, while the setter below refuses it with 8.
    HRESULTMODIFIER hQueried = h;
    EXPECT_EQ(StructureElementQueryResultModifier(nullptr, &hQueried), 0u);
    EXPECT_EQ(hQueried, nullptr);
    EXPECT_EQ(StructureElementSetResultModifier(nullptr, nullptr), 8u);
}

} // namespace
