/*
 * Checks allocation with injected failures, the growing arrays and buffers, and the colour and
 * pointer comparisons. An array or buffer is initialised, asked to hold a number of entries, and
 * cleared at the end. The failure limit outlives the call that sets it, so each test that sets it
 * puts it back to -1. The growth tests pin exact capacities, so a change to the growth rule shows
 * up here.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "mem.h"
#include "rc.h"

namespace {

TEST(Alloc, ZeroBytesGiveNull)
{
    EXPECT_EQ(Alloc(0), nullptr);
    EXPECT_EQ(CAlloc(0), nullptr);
    Free(nullptr);
    EXPECT_EQ(FreeCallback(nullptr), RC_SUCCESS);
}

TEST(Alloc, FaultInjectionFailsTheNthCall)
{
    // Two allocations succeed and the following ones fail until the limit is lifted: Alloc and
    // CAlloc use up the two, then Alloc and Realloc fail, which makes the count of 2 below.
    MemorySetFailAfter(2);
    void *a = Alloc(8);
    void *b = CAlloc(8);
    void *c = Alloc(8);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(Realloc(a, 16), nullptr); // a stays valid
    EXPECT_EQ(MemoryQueryInjectedFailures(), 2);
    MemorySetFailAfter(-1);
    Free(a);
    Free(b);
}

TEST(GrowArray, FirstGrowthIsExactThenAddsTheStep)
{
    GROWARRAY a;
    GrowArrayInit(&a, sizeof(int), 0, nullptr);
    // A step of 0 selects 256, so the second growth below ends at 2 + 256 = 258 entries.
    EXPECT_EQ(a.ctIncrement, 256);
    ASSERT_EQ(GrowArrayEnsure(&a, 1), RC_SUCCESS);
    EXPECT_EQ(a.cAllocatedEntries, 1);
    static_cast<int *>(a.pEntries)[0] = 7;
    ASSERT_EQ(GrowArrayEnsure(&a, 2), RC_SUCCESS);
    EXPECT_EQ(a.cAllocatedEntries, 258);
    int *p = static_cast<int *>(a.pEntries);
    EXPECT_EQ(p[0], 7);
    for (int i = 1; i < 258; ++i)
        ASSERT_EQ(p[i], 0) << i;
    // Already large enough: nothing moves.
    ASSERT_EQ(GrowArrayEnsure(&a, 100), RC_SUCCESS);
    EXPECT_EQ(a.cAllocatedEntries, 258);
    EXPECT_EQ(GrowArrayClear(&a, FALSE), RC_SUCCESS);
    EXPECT_EQ(a.pEntries, nullptr);
    EXPECT_EQ(a.cAllocatedEntries, 0);
}

// Past the first block an array grows by the step or by half of what it
// has, whichever is more: one filled an entry at a time is reallocated a
// logarithmic number of times.
TEST(GrowArray, LaterGrowthIsGeometric)
{
    struct Step {
        int32_t cWanted;
        int32_t cAllocated;
    };
    // The new size is the larger of the need plus the step and one and a half times the old size.
    // For 1017 that is max(1033, 1016 + 508) = 1524; for 5000 it is max(5016, 3429) = 5016.
    const Step steps[] = {{1, 1}, {2, 18}, {1000, 1016}, {1017, 1524}, {1525, 2286}, {2286, 2286}, {5000, 5016}};
    GROWARRAY a;
    GrowArrayInit(&a, sizeof(int), 16, nullptr);
    for (const Step &step : steps) {
        ASSERT_EQ(GrowArrayEnsure(&a, step.cWanted), RC_SUCCESS);
        EXPECT_EQ(a.cAllocatedEntries, step.cAllocated) << step.cWanted;
    }
    GrowArrayClear(&a, FALSE);

    BYTEBUFFER b;
    ByteBufferInit(&b);
    int cGrowths = 0;
    for (UINT64 cb = 1; cb <= (UINT64{1} << 20); ++cb) {
        const UINT64 cBefore = b.cAllocatedEntries;
        ASSERT_EQ(ByteBufferEnsure(&b, cb), RC_SUCCESS);
        cGrowths += b.cAllocatedEntries != cBefore;
    }
    // By that rule, with a step of 256, the loop takes 22 growths; adding only the step would take
    // about 4,000.
    EXPECT_LT(cGrowths, 40);
    ByteBufferClear(&b);
}

// A need whose growth step would wrap around is refused; it never turns
// into a small block that reports success.
TEST(ByteBuffer, ANeedPastTheAddressSpaceIsRefused)
{
    BYTEBUFFER b;
    ByteBufferInit(&b);
    ASSERT_EQ(ByteBufferEnsure(&b, 10), RC_SUCCESS);
    // With the step of 256 added, these needs would wrap to 255 and 250.
    for (UINT64 cWanted : {~UINT64{0}, ~UINT64{0} - 5}) {
        EXPECT_EQ(ByteBufferEnsure(&b, cWanted), RC_OUT_OF_MEMORY) << cWanted;
        EXPECT_EQ(b.cAllocatedEntries, 10u);
    }
    ByteBufferClear(&b);
}

TEST(GrowArray, FailedGrowthLeavesTheArrayUnchanged)
{
    GROWARRAY a;
    GrowArrayInit(&a, 1, 0, nullptr);
    ASSERT_EQ(GrowArrayEnsure(&a, 4), RC_SUCCESS);
    void *before = a.pEntries;
    MemorySetFailAfter(0);
    EXPECT_EQ(GrowArrayEnsure(&a, 5), RC_OUT_OF_MEMORY);
    MemorySetFailAfter(-1);
    EXPECT_EQ(a.pEntries, before);
    EXPECT_EQ(a.cAllocatedEntries, 4);
    GrowArrayClear(&a, FALSE);
}

int g_destroyed;
// Sums the values it is handed and fails on the value 2, so a test sees both which entries were
// destroyed and whether the error comes back.
RC CountDestroy(void *entry)
{
    g_destroyed += *static_cast<int *>(entry);
    return *static_cast<int *>(entry) == 2 ? RC_NOT_FOUND : RC_SUCCESS;
}

TEST(GrowArray, ClearWithContentsDestroysEachUsedEntry)
{
    GROWARRAY a;
    GrowArrayInit(&a, sizeof(int), 16, CountDestroy);
    ASSERT_EQ(GrowArrayEnsure(&a, 3), RC_SUCCESS);
    int *p = static_cast<int *>(a.pEntries);
    p[0] = 1;
    p[1] = 2;
    p[2] = 4;
    a.cUsedEntries = 3;
    g_destroyed = 0;
    // The middle entry's error is returned, yet the sum 1 + 2 + 4 = 7 shows that the last entry
    // was still destroyed.
    EXPECT_EQ(GrowArrayClear(&a, TRUE), RC_NOT_FOUND);
    EXPECT_EQ(g_destroyed, 7);
    EXPECT_EQ(a.cUsedEntries, 0);
}

TEST(ByteBuffer, GrowsByTheSameRule)
{
    BYTEBUFFER b;
    ByteBufferInit(&b);
    ASSERT_EQ(ByteBufferEnsure(&b, 10), RC_SUCCESS);
    EXPECT_EQ(b.cAllocatedEntries, 10u);
    ASSERT_EQ(ByteBufferEnsure(&b, 11), RC_SUCCESS);
    EXPECT_EQ(b.cAllocatedEntries, 267u);
    ByteBufferClear(&b);
    UNICODEBUFFER u;
    UnicodeBufferInit(&u);
    ASSERT_EQ(UnicodeBufferEnsure(&u, 3), RC_SUCCESS);
    EXPECT_EQ(u.ctEntrySize, 2u);
    EXPECT_EQ(u.pEntries[2], 0);
    UnicodeBufferClear(&u);
}

TEST(RgbColorCompare, FirstDifferingComponentDecides)
{
    const RGB_COLOR a{0.5f, 0.2f, 0.1f}, b{0.5f, 0.3f, 0.0f};
    EXPECT_EQ(RgbColorCompare(&a, &b), -1);
    EXPECT_EQ(RgbColorCompare(&b, &a), 1);
    EXPECT_EQ(RgbColorCompare(&a, &a), 0);
    const RGB_COLOR n{std::nanf(""), 0, 0};
    // A NaN component gives -1 on either side, so swapping the arguments does not flip the sign
    // here.
    EXPECT_EQ(RgbColorCompare(&n, &WhiteRgbColor), -1);
    EXPECT_EQ(RgbColorCompare(&WhiteRgbColor, &n), -1);
    EXPECT_EQ(RgbColorCompare(&WhiteRgbColor, &BlackRgbColor), 1);
}

TEST(ComparePointersCallback, UnsignedAddressOrder)
{
    int v[2] = {0, 0};
    EXPECT_EQ(ComparePointersCallback(&v[0], &v[1]), -1);
    EXPECT_EQ(ComparePointersCallback(&v[1], &v[0]), 1);
    EXPECT_EQ(ComparePointersCallback(&v[0], &v[0]), 0);
    // Read as a signed number this address would be -1 and sort first; unsigned it is the highest.
    EXPECT_EQ(ComparePointersCallback(reinterpret_cast<void *>(~uintptr_t(0)), &v[0]), 1);
}

} // namespace
