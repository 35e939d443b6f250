// Mask: reference counts, copies, fixed values, significant bits, the
// wrapper and comparison.
#include "element_testutil.h"

#include "held.h"
#include "mask.h"

using namespace gtest_elements;
using gtest_grammar::TraceCapture;

namespace {

// A mask the test owns; a new one unless it is handed one.
class MaskRef : public vxtest::Held<HMASK> {
public:
    // EXPECT rather than ASSERT, because a fatal gtest assertion returns from the function and
    // cannot be used in a constructor.
    MaskRef() { EXPECT_EQ(MaskCreate(out()), 0u); }
    // Takes over a reference the caller already has. With nullptr the holder starts empty and can
    // be filled later through Out().
    explicit MaskRef(HMASK h) : Held(h) {}
    HMASK *Out() { return out(); }
};

// Returns void because ASSERT_EQ needs that. The local Str is gone when the function returns, yet
// the tests read the name afterwards, so the mask must keep the string alive by itself.
void SetName(HMASK h, const char *psz)
{
    Str name(psz);
    ASSERT_EQ(MaskSetName(h, name), 0u);
}

// Shared by both destroy callbacks and not reset by them, so a test that counts has to set it to 0
// first.
int CountDestroyed = 0;
RC CountingDestroy(void *)
{
    ++CountDestroyed;
    return 0;
}
// Counts like CountingDestroy but reports 16, a code the tests can recognise when it comes back
// out of MaskDestroy.
RC FailingDestroy(void *)
{
    ++CountDestroyed;
    return 16;
}

TEST(MaskTest, NewMaskAndReferences)
{
    HMASK h = nullptr;
    ASSERT_EQ(MaskCreate(&h), 0u);
    // The out variables start with values other than the expected defaults, so a query that wrote
    // nothing would fail its check.
    HSTRING hName = reinterpret_cast<HSTRING>(1);
    UINT64 value = 7;
    int count = -1;
    void *pWrapper = &value;
    EXPECT_EQ(MaskQueryName(h, &hName), 0u);
    EXPECT_EQ(hName, nullptr);
    EXPECT_EQ(MaskQueryValue(h, &value), 0u);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(MaskQueryFixedValueCount(h, &count), 0u);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(MaskQueryWrapper(h, &pWrapper), 0u);
    EXPECT_EQ(pWrapper, nullptr);

    // The second reference keeps the mask (and its wrapper) alive.
    CountDestroyed = 0;
    ASSERT_EQ(MaskSetWrapper(h, &count, CountingDestroy), 0u);
    HMASK hSecond = nullptr;
    // A reference is the same handle with a higher count, not a second object. Each of the two
    // therefore needs its own MaskDestroy: the first leaves CountDestroyed at 0, the second brings
    // it to 1.
    ASSERT_EQ(MaskCreateReference(&hSecond, h), 0u);
    EXPECT_EQ(hSecond, h);
    EXPECT_EQ(MaskDestroy(h), 0u);
    EXPECT_EQ(CountDestroyed, 0);
    EXPECT_EQ(MaskDestroy(hSecond), 0u);
    EXPECT_EQ(CountDestroyed, 1);

    EXPECT_EQ(MaskCreate(nullptr), 8u);
    EXPECT_EQ(MaskCreateReference(&hSecond, nullptr), 8u);
    EXPECT_EQ(MaskDestroy(nullptr), 8u);
    EXPECT_EQ(MaskCreateCopy(&hSecond, nullptr), 8u);
    EXPECT_EQ(MaskQueryValue(nullptr, &value), 8u);
}

TEST(MaskTest, WrapperIsReplacedAndAFailingOneDoesNotKeepTheMask)
{
    CountDestroyed = 0;
    HMASK h = nullptr;
    ASSERT_EQ(MaskCreate(&h), 0u);
    int a = 0;
    int b = 0;
    ASSERT_EQ(MaskSetWrapper(h, &a, CountingDestroy), 0u);
    // Setting a new wrapper runs the destroy function of the old one, CountingDestroy, which makes
    // the count 1. FailingDestroy belongs to &b and runs only with the mask itself, for the count
    // of 2 at the end.
    ASSERT_EQ(MaskSetWrapper(h, &b, FailingDestroy), 0u);
    EXPECT_EQ(CountDestroyed, 1);
    void *pWrapper = nullptr;
    MaskQueryWrapper(h, &pWrapper);
    EXPECT_EQ(pWrapper, &b);
    ASSERT_EQ(MaskAddFixedValue(h, NewUnsigned(1, "one")), 0u);
    // The failure is reported; the mask and its value are freed all the same
    // (the sanitizer build checks that nothing leaks).
    EXPECT_EQ(MaskDestroy(h), 16u);
    EXPECT_EQ(CountDestroyed, 2);
}

TEST(MaskTest, CopySharesTheDescriptionAndCopiesTheRest)
{
    MaskRef source;
    SetName(source, "flags");
    Str description("the flags");
    ASSERT_EQ(MaskSetDescription(source, description), 0u);
    ASSERT_EQ(MaskSetValue(source, 0xF0), 0u);
    ASSERT_EQ(MaskAddFixedValue(source, NewUnsigned(0x10, "low")), 0u);
    ASSERT_EQ(MaskAddFixedValue(source, NewUnsigned(0x20, "high")), 0u);

    // Starts empty so that the copy is the only mask this holder comes to own.
    MaskRef copy(nullptr);
    ASSERT_EQ(MaskCreateCopy(copy.Out(), source), 0u);
    HSTRING hSourceName = nullptr;
    HSTRING hCopyName = nullptr;
    HSTRING hCopyDescription = nullptr;
    MaskQueryName(source, &hSourceName);
    MaskQueryName(copy, &hCopyName);
    MaskQueryDescription(copy, &hCopyDescription);
    // Compares addresses: the name must be a new string with the same text, while the description
    // must be the very same string object as in the source.
    EXPECT_NE(hCopyName, hSourceName);
    EXPECT_EQ(Text(hCopyName), "flags");
    EXPECT_EQ(hCopyDescription, description.get());
    UINT64 value = 0;
    MaskQueryValue(copy, &value);
    EXPECT_EQ(value, 0xF0u);
    int count = 0;
    MaskQueryFixedValueCount(copy, &count);
    ASSERT_EQ(count, 2);
    for (int i = 0; i < 2; ++i) {
        HVALUE hA = nullptr;
        HVALUE hB = nullptr;
        MaskQueryFixedValueByIndex(source, i, &hA);
        MaskQueryFixedValueByIndex(copy, i, &hB);
        // Different handles but equal contents: the copy has Values of its own, in the same order.
        EXPECT_NE(hA, hB);
        EXPECT_EQ(ValueCompare(hA, hB), 0);
    }
    EXPECT_EQ(CompareMasks(source, copy), 0);
    // The copy is independent.
    ASSERT_EQ(MaskRemoveFixedValue(copy, 0), 0u);
    MaskQueryFixedValueCount(source, &count);
    EXPECT_EQ(count, 2);
}

TEST(MaskTest, FixedValueIndexes)
{
    MaskRef h;
    ASSERT_EQ(MaskAddFixedValue(h, NewUnsigned(1)), 0u);
    ASSERT_EQ(MaskAddFixedValue(h, NewUnsigned(2)), 0u);
    ASSERT_EQ(MaskAddFixedValue(h, NewUnsigned(3)), 0u);
    HVALUE hValue = nullptr;
    // With three values the valid indexes are 0 to 2, so -1 and 3 lie just outside either end.
    for (int index : {-1, 3}) {
        EXPECT_EQ(MaskRemoveFixedValue(h, index), 2u) << index;
        EXPECT_EQ(MaskQueryFixedValueByIndex(h, index, &hValue), 2u) << index;
    }
    // Removing the middle one of 1, 2, 3 closes the gap: the 3 moves from index 2 to index 1.
    ASSERT_EQ(MaskRemoveFixedValue(h, 1), 0u);
    int count = 0;
    MaskQueryFixedValueCount(h, &count);
    ASSERT_EQ(count, 2);
    MaskQueryFixedValueByIndex(h, 1, &hValue);
    EXPECT_EQ(Unsigned(hValue), 3u);
    // A Value handed to a missing mask is not leaked.
    EXPECT_EQ(MaskAddFixedValue(nullptr, NewUnsigned(9)), 8u);
    EXPECT_EQ(MaskAddFixedValue(h, nullptr), 8u);
}

TEST(MaskTest, SignificantBitsShapeTheBinaryText)
{
    MaskRef h;
    ASSERT_EQ(MaskAddFixedValue(h, NewUnsigned(0xFFF)), 0u);
    ASSERT_EQ(MaskAddFixedValue(h, NewUnsigned(0x1)), 0u);
    // Applies to the values already in the mask. With 12 bits 0xFFF prints as twelve ones, and 0x1
    // is padded on the left with eleven zeros.
    ASSERT_EQ(MaskSetSignificantBits(h, 12), 0u);
    HVALUE hValue = nullptr;
    MaskQueryFixedValueByIndex(h, 0, &hValue);
    // Room for 64 binary digits and the terminator.
    char sz[80];
    ASSERT_EQ(ValueQueryNumberString(hValue, sz, sizeof(sz), NUMBER_DISPLAY_BINARY), 0u);
    EXPECT_STREQ(sz, "111111111111");
    MaskQueryFixedValueByIndex(h, 1, &hValue);
    ASSERT_EQ(ValueQueryNumberString(hValue, sz, sizeof(sz), NUMBER_DISPLAY_BINARY), 0u);
    EXPECT_STREQ(sz, "000000000001");
    // More than 64 bits: the first value refuses and the rest keep theirs.
    EXPECT_EQ(MaskSetSignificantBits(h, 65), 8u);
    // hValue is still the second fixed value, so this shows that the refused 65 did not replace
    // its 12.
    int cBits = 0;
    ValueQueryNumberValidBits(hValue, &cBits);
    EXPECT_EQ(cBits, 12);
}

TEST(MaskTest, CompareFindsEveryDifference)
{
    // A null description or name means that the mask gets none, which is not the same as an empty
    // one.
    struct Spec {
        const char *pszDescription;
        const char *pszName;
        UINT64 value;
        std::vector<std::pair<UINT64, const char *>> fixed;
    };
    // Returns a mask the caller owns; the uses below hand it straight to a MaskRef. It uses EXPECT
    // because a lambda with a return value cannot hold a fatal assertion.
    auto make = [](const Spec &s) {
        HMASK h = nullptr;
        EXPECT_EQ(MaskCreate(&h), 0u);
        if (s.pszDescription != nullptr) {
            Str d(s.pszDescription);
            MaskSetDescription(h, d);
        }
        if (s.pszName != nullptr)
            SetName(h, s.pszName);
        MaskSetValue(h, s.value);
        for (auto &f : s.fixed)
            MaskAddFixedValue(h, NewUnsigned(f.first, f.second));
        return h;
    };
    // Bit 40 lies above the low 32 bits. A comparison that narrowed the difference to 32 bits
    // would see 0 and call this mask equal to one with value 0.
    const Spec base = {"d", "m", 1ull << 40, {{1, "a"}, {2, "b"}}};
    struct Case {
        const char *pszWhat;
        Spec other;
        bool bEqual;
    };
    const Case cases[] = {
        {"same", base, true},
        {"bit 40 differs", {"d", "m", 0, {{1, "a"}, {2, "b"}}}, false},
        {"other has no description", {nullptr, "m", 1ull << 40, {{1, "a"}, {2, "b"}}}, false},
        {"other description", {"e", "m", 1ull << 40, {{1, "a"}, {2, "b"}}}, false},
        {"other name", {"d", "n", 1ull << 40, {{1, "a"}, {2, "b"}}}, false},
        {"fewer fixed values", {"d", "m", 1ull << 40, {{1, "a"}}}, false},
        {"other fixed value", {"d", "m", 1ull << 40, {{1, "a"}, {3, "b"}}}, false},
        {"renamed fixed value", {"d", "m", 1ull << 40, {{1, "a"}, {2, "c"}}}, false},
    };
    MaskRef a(make(base));
    for (const Case &c : cases) {
        MaskRef b(make(c.other));
        EXPECT_EQ(CompareMasks(a, b) == 0, c.bEqual) << c.pszWhat;
    }
    // The values' order decides the sign.
    MaskRef low(make({nullptr, nullptr, 1, {}}));
    // Only an unsigned comparison gets this right: read as a signed 64-bit number, 1ull << 63 is
    // negative and would sort below 1.
    MaskRef high(make({nullptr, nullptr, 1ull << 63, {}}));
    EXPECT_LT(CompareMasks(low, high), 0);
    EXPECT_GT(CompareMasks(high, low), 0);
    // Without a description and fixed values of its own, a does not look at
    // b's.
    MaskRef bare(make({nullptr, "m", 1ull << 40, {}}));
    // The comparison is not symmetric: bare against a gives 0, a against bare does not. Do not use
    // it where the order of the arguments may vary, such as for sorting masks with and without
    // descriptions.
    EXPECT_EQ(CompareMasks(bare, a), 0);
    EXPECT_NE(CompareMasks(a, bare), 0);
    EXPECT_EQ(CompareMasks(nullptr, nullptr), 0);
    EXPECT_NE(CompareMasks(a, nullptr), 0);
    EXPECT_NE(CompareMasks(nullptr, a), 0);
}

TEST(MaskTest, CopyThatRunsOutOfMemoryHandsOutNothing)
{
    MaskRef source;
    SetName(source, "flags");
    for (UINT64 v : {1u, 2u, 3u})
        ASSERT_EQ(MaskAddFixedValue(source, NewUnsigned(v, "v")), 0u);
    bool bSucceeded = false;
    // Moves the failing allocation one step further on each pass until the copy succeeds, so the
    // failure points on the way are tried in turn. The limit of 200 only keeps the loop finite;
    // the last check catches a copy that never succeeds.
    for (long long n = 0; n < 200 && !bSucceeded; ++n) {
        HMASK hCopy = nullptr;
        MemorySetFailAfter(n);
        RC rc = MaskCreateCopy(&hCopy, source);
        // Switched off before anything else runs, so that the injected failure hits only the copy
        // and not the checks or the clean-up.
        MemorySetFailAfter(-1);
        if (rc == 0) {
            bSucceeded = true;
            EXPECT_EQ(CompareMasks(source, hCopy), 0);
            MaskDestroy(hCopy);
        } else {
            EXPECT_EQ(hCopy, nullptr) << n;
        }
    }
    EXPECT_TRUE(bSucceeded);
}

} // namespace
