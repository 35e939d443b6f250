// The read of binary elements: the rest of the structure, the Value's cap,
// lengths that do not fit, computed lengths of 0 and below.
#include "element_testutil.h"

using namespace gtest_elements;
using gtest_grammar::FakeExpressions;
using gtest_grammar::GrammarFixture;

namespace {

using BinaryTest = GrammarFixture;

// Hands back a raw handle, which the callers pass straight to an Element that releases it. A
// length of 0 means "take what is left", as the first row of Reads shows.
HSTRUCTUREELEMENT NewBinary(INT64 length, LENGTH_UNIT unit = LENGTH_UNIT_BYTES)
{
    HSTRUCTUREELEMENT h = nullptr;
    Str name("b");
    // EXPECT, not ASSERT: gtest's fatal assertions return without a value, so they do not compile
    // in a function that returns a handle.
    EXPECT_EQ(StructureElementCreate(&h, ELEMENT_BINARY, name, TRUE), 0u);
    EXPECT_EQ(StructureElementBinarySetLength(h, length, nullptr, unit), 0u);
    return h;
}

// Byte i holds i modulo 256, so a Value's content tells which offset it was read from. The pattern
// starts over after 256 bytes.
std::vector<BYTE> Counting(size_t cb)
{
    std::vector<BYTE> bytes(cb);
    for (size_t i = 0; i < cb; ++i)
        bytes[i] = static_cast<BYTE>(i);
    return bytes;
}

TEST_F(BinaryTest, Reads)
{
    struct Case {
        const char *pszWhat;
        // Size of the data in bytes. It is set apart from what the read may use: 13 bytes are 104
        // bits, of which the first row offers 100.
        size_t cbArray;
        INT64 length;
        LENGTH_UNIT unit;
        FILEPOS start;
        FILEPOS available;
        // The size the read reports. When the element does not fit, this is the size asked for,
        // not the size left: 3 bytes give 24 although 20 bits remain.
        INT64 bits;
        bool bStop;
        size_t cbValue; // bytes in the Value (when not stopped)
    };
    // 100 bits need 12.5 bytes, so the Value has 13. The 2000 byte row still reports 16000 bits
    // while its Value ends at 1024 bytes. With nothing left, a length of 0 stops as well, and
    // reports 0 bits.
    const Case cases[] = {
        {"0 takes the 100 bits left", 13, 0, LENGTH_UNIT_BYTES, 0, 100, 100, false, 13},
        {"2000 bytes, Value capped", 2000, 2000, LENGTH_UNIT_BYTES, 0, 16000, 16000, false, 1024},
        {"3 bytes in 20 bits", 3, 3, LENGTH_UNIT_BYTES, 0, 20, 24, true, 0},
        {"nothing left", 3, 0, LENGTH_UNIT_BYTES, 24, 0, 0, true, 0},
        {"12 bits at bit 4", 2, 12, LENGTH_UNIT_BITS, 4, 12, 12, false, 2},
        {"exactly what is left", 4, 4, LENGTH_UNIT_BYTES, 0, 32, 32, false, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pszWhat);
        vxtest::FakeMappingRuntime run(Counting(c.cbArray));
        Element e(NewBinary(c.length, c.unit));
        Read r(run, e, c.start, c.available);
        // An element that does not fit is no error: the return code stays 0, and the stop flag
        // with a message tells the caller.
        EXPECT_EQ(r.rc, 0u);
        EXPECT_EQ(r.bits, c.bits);
        EXPECT_EQ(r.stop != FALSE, c.bStop);
        ASSERT_EQ(r.value.get() != nullptr, !c.bStop);
        if (c.bStop) {
            // Fatal, because the next line indexes the first message.
            ASSERT_EQ(run.messages.size(), 1u);
            const vxtest::LoggedMessage &m = run.messages[0];
            char sz[200];
            std::snprintf(sz, sizeof(sz), "Length '%lld' bits for element 'b' exceeds remaining size of '%lld' bits",
                          static_cast<long long>(c.bits), static_cast<long long>(c.available));
            EXPECT_EQ(m.text, sz);
            EXPECT_EQ(m.module, "BIN");
            EXPECT_EQ(m.number, 1);
            EXPECT_EQ(m.severity, SEVERITY_DEBUG);
            EXPECT_TRUE(m.bHighlight);
            // The position is the element's start counted in bits, matching the unit checked
            // below.
            EXPECT_EQ(m.pos.filePos, c.start);
            EXPECT_EQ(m.pos.unit, LENGTH_UNIT_BITS);
        } else {
            EXPECT_TRUE(run.messages.empty());
            EXPECT_EQ(BytesOf(r.value).size(), c.cbValue);
        }
    }
}

TEST_F(BinaryTest, ValueHoldsTheBitsRightAligned)
{
    // The bits are the hex digits A B C D E F in order. Skipping 4 bits and taking 12 gives B C D,
    // stored as 0B CD: the spare bits are zeros at the front of the first byte, not at the end of
    // the last. Taking 20 bits from the start gives A B C D E, stored as 0A BC DE.
    vxtest::FakeMappingRuntime run({0xAB, 0xCD, 0xEF});
    Element e(NewBinary(12, LENGTH_UNIT_BITS));
    Read r(run, e, 4, 20);
    EXPECT_EQ(BytesOf(r.value), (std::vector<BYTE>{0x0B, 0xCD}));
    Element whole(NewBinary(0));
    Read all(run, whole, 0, 20);
    EXPECT_EQ(all.bits, 20);
    EXPECT_EQ(BytesOf(all.value), (std::vector<BYTE>{0x0A, 0xBC, 0xDE}));
}

TEST_F(BinaryTest, ComputedLengths)
{
    // Declared before the element, so it is destroyed after it: the element holds an evaluator
    // that comes from here.
    FakeExpressions expressions;
    vxtest::FakeMappingRuntime run(Counting(16));
    Element e(NewBinary(0));
    Str text("x");
    ASSERT_EQ(StructureElementBinarySetLength(e, 0, text, LENGTH_UNIT_BYTES), 0u);
    HEXPRESSIONEVALUATOR hEvaluator = nullptr;
    // The evaluator's handle is the key under which the fake runtime looks up the result, so it
    // has to be fetched after the expression is set.
    ASSERT_EQ(StructureElementBinaryQueryLengthExpression(e, &hEvaluator), 0u);
    ASSERT_NE(hEvaluator, nullptr);
    struct Case {
        double value;
        INT64 bits;
        bool bStop;
        bool bValue;
        const char *pszMessage;
    };
    // With 128 bits available, 5 bytes are 40 bits and fit, while 20 bytes are 160 and do not.
    // 4.0e18 bytes would be 3.2e19 bits, above the 64-bit signed maximum of about 9.22e18, so the
    // size is held at that maximum and then fails the ordinary check against what is left.
    const Case cases[] = {
        {5, 40, false, true, nullptr},
        // An expression that gives 0 takes nothing (a plain 0 takes the rest).
        {0, 0, false, true, nullptr},
        {-1, 0, true, false, "Negative binary size value '-1' is invalid - element 'b'"},
        {20, 160, true, false, "Length '160' bits for element 'b' exceeds remaining size of '128' bits"},
        // Beyond what 64 bits hold in bits: no wrap into a small or negative size.
        {4.0e18, 0x7fffffffffffffffll, true, false,
         "Length '9223372036854775807' bits for element 'b' exceeds remaining size of '128' bits"},
    };
    for (const Case &c : cases) {
        // The runtime serves the whole loop, so messages of an earlier row would spoil the count
        // below.
        run.ClearMessages();
        run.expressionValues[hEvaluator] = c.value;
        Read r(run, e, 0, 128);
        EXPECT_EQ(r.rc, 0u) << c.value;
        EXPECT_EQ(r.bits, c.bits) << c.value;
        EXPECT_EQ(r.stop != FALSE, c.bStop) << c.value;
        ASSERT_EQ(r.value.get() != nullptr, c.bValue) << c.value;
        if (c.bValue) {
            // For the result 0 this asks for a Value that exists and is empty, which differs from
            // having no Value.
            EXPECT_EQ(BytesOf(r.value).size() * 8, static_cast<size_t>(c.bits));
        }
        if (c.pszMessage == nullptr) {
            EXPECT_TRUE(run.messages.empty()) << c.value;
        } else {
            ASSERT_EQ(run.messages.size(), 1u) << c.value;
            EXPECT_EQ(run.messages[0].text, c.pszMessage);
        }
    }
    // The evaluation's failure is the read's.
    run.expressionValues.clear();
    // With the map emptied the evaluator has no result, and the code of that failure comes back
    // unchanged with 0 bits and no Value.
    Read failed(run, e, 0, 128);
    EXPECT_EQ(failed.rc, 81u);
    EXPECT_EQ(failed.bits, 0);
    EXPECT_EQ(failed.value.get(), nullptr);
}

// A computed size below zero is reported in the unit the element's length
// is written in, as the user wrote it, not converted to bits.
TEST_F(BinaryTest, NegativeSizeIsGivenInTheElementsUnit)
{
    FakeExpressions expressions;
    vxtest::FakeMappingRuntime run(Counting(16));
    struct Case {
        LENGTH_UNIT unit;
        double value;
        const char *pszMessage;
    };
    // A conversion to bits would show in the byte rows: -1 would be printed as -8, and -3538866 as
    // -28310928.
    const Case cases[] = {
        {LENGTH_UNIT_BYTES, -3538866, "Negative binary size value '-3538866' is invalid - element 'b'"},
        {LENGTH_UNIT_BYTES, -1, "Negative binary size value '-1' is invalid - element 'b'"},
        {LENGTH_UNIT_BITS, -12, "Negative binary size value '-12' is invalid - element 'b'"},
        {LENGTH_UNIT_BITS, -1, "Negative binary size value '-1' is invalid - element 'b'"},
    };
    for (const Case &c : cases) {
        // A new element for each row has an evaluator of its own, so the handle is queried again
        // before its result is set.
        Element e(NewBinary(0));
        Str text("x");
        ASSERT_EQ(StructureElementBinarySetLength(e, 0, text, c.unit), 0u);
        HEXPRESSIONEVALUATOR hEvaluator = nullptr;
        ASSERT_EQ(StructureElementBinaryQueryLengthExpression(e, &hEvaluator), 0u);
        run.ClearMessages();
        run.expressionValues[hEvaluator] = c.value;
        Read r(run, e, 0, 128);
        EXPECT_EQ(r.rc, 0u) << c.value;
        EXPECT_TRUE(r.stop) << c.value;
        ASSERT_EQ(run.messages.size(), 1u) << c.value;
        EXPECT_EQ(run.messages[0].text, c.pszMessage);
    }
}

TEST_F(BinaryTest, DerivedElementReadsItsParentsLength)
{
    vxtest::FakeMappingRuntime run(Counting(8));
    Element parent(NewBinary(3));
    Element child;
    // The clone sets no length, so the 3 bytes that the read takes come from the parent.
    ASSERT_EQ(StructureElementCreateClone(child.Out(), parent), 0u);
    Read r(run, child, 0, 64);
    EXPECT_EQ(r.bits, 24);
    EXPECT_EQ(BytesOf(r.value), (std::vector<BYTE>{0, 1, 2}));
    // Past the end of the array: the byte view's code.
    Read past(run, child, 48, 64);
    // The 8 byte array ends at bit 64, but the read is told that 64 bits remain after bit 48. The
    // 24 bits asked for pass the length check, then need byte 8, which is not there.
    EXPECT_EQ(past.rc, 2u);
    EXPECT_EQ(past.value.get(), nullptr);
}

} // namespace
