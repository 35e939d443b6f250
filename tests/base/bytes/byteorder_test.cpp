/*
 * Checks how integers and doubles are turned into bytes and back in a chosen byte order, including
 * the lengths, orders and null pointers that must be refused. Most tests walk a table of inputs
 * and expected results, while one writes random values and reads them back. Expected bytes are
 * compared as hex text through a shared helper, and several write tests prefill a larger buffer
 * with 0xEE so that bytes beyond the written length are checked too. The two failure tests set up
 * a trace capture before the refused calls, then check return codes, unchanged buffers and trace
 * messages.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "byteorder.h"
#include "rc.h"
#include "tracecapture.h"

namespace {

using Bytes = std::vector<BYTE>;

// Gives each byte as two uppercase digits and a space, so {0x34, 0x56} becomes "34 56 ". Comparing
// these strings makes a failed check print readable bytes.
std::string Hex(const Bytes &b)
{
    std::string s;
    // Exactly two digits, the space and the terminating zero.
    char sz[4];
    for (BYTE x : b) {
        std::snprintf(sz, sizeof sz, "%02X ", x);
        s += sz;
    }
    return s;
}

TEST(ByteOrder, HostOrderIsLittleEndian)
{
    EXPECT_EQ(GetCurrentByteOrder(), ENDIAN_LITTLE);
    uint32_t probe = 1;
    BYTE first;
    // Copies the byte at the lowest address of the integer 1: it is 1 on a little endian host and
    // 0 on a big endian one.
    std::memcpy(&first, &probe, 1);
    EXPECT_EQ(first, 1) << "the host is not little endian";
    // The byte orders are the element endianness values.
    EXPECT_EQ(ENDIAN_BIG, ENDIAN_TYPE_BIG);
    // Literal numbers are used so that renumbering the constants fails here.
    EXPECT_EQ(ENDIAN_TYPE_BIG, 2);
    EXPECT_EQ(ENDIAN_TYPE_LITTLE, 3);
    EXPECT_EQ(ENDIAN_TYPE_DYNAMIC, 4);
}

TEST(ByteOrder, IntegerWritesOfEveryLength)
{
    const UINT64 value = 0x0102030405060708ULL;
    for (size_t length = 1; length <= 8; ++length) {
        // The longest write is 8 bytes, so at least two 0xEE bytes must survive at the end;
        // comparing all ten catches a write past the requested length.
        Bytes big(10, 0xEE), little(10, 0xEE);
        ASSERT_EQ(QueryDataFromUnsignedInt(big.data(), length, value, ENDIAN_BIG), RC_SUCCESS);
        ASSERT_EQ(QueryDataFromUnsignedInt(little.data(), length, value, ENDIAN_LITTLE), RC_SUCCESS);
        Bytes expectBig(10, 0xEE), expectLittle(10, 0xEE);
        // The low `length` bytes of the value: ..., 07, 08.
        for (size_t j = 0; j < length; ++j) {
            // For length 3 the big endian bytes are 9 - 3 + j, that is 06 07 08, and the little
            // endian bytes are 8 - j, that is 08 07 06.
            expectBig[j] = static_cast<BYTE>(9 - length + j);
            expectLittle[j] = static_cast<BYTE>(8 - j);
        }
        EXPECT_EQ(Hex(big), Hex(expectBig)) << length;
        EXPECT_EQ(Hex(little), Hex(expectLittle)) << length;
    }
}

TEST(ByteOrder, KnownConversions)
{
    // A value wider than the length is cut to its low bytes and still succeeds: 0x123456 in 2
    // bytes keeps 0x3456, and 300, which is 0x12C, in 1 byte keeps 0x2C. Negative values keep
    // their two's complement low bytes, so -2 in 3 bytes is FF FF FE.
    struct WriteCase {
        bool bSigned;
        INT64 value;
        size_t length;
        ENDIAN_TYPE order;
        Bytes expected;
    } writes[] = {
        {false, 0x123456, 2, ENDIAN_BIG, {0x34, 0x56}},
        {false, 0x123456, 2, ENDIAN_LITTLE, {0x56, 0x34}},
        {true, -2, 3, ENDIAN_BIG, {0xFF, 0xFF, 0xFE}},
        {true, -2, 3, ENDIAN_LITTLE, {0xFE, 0xFF, 0xFF}},
        {true, -1, 8, ENDIAN_BIG, Bytes(8, 0xFF)},
        {true, std::numeric_limits<INT64>::min(), 8, ENDIAN_BIG, {0x80, 0, 0, 0, 0, 0, 0, 0}},
        {true, 300, 1, ENDIAN_BIG, {0x2C}},
    };
    for (const WriteCase &c : writes) {
        Bytes out(c.length);
        RC rc = c.bSigned ? QueryDataFromSignedInt(out.data(), c.length, c.value, c.order)
                          : QueryDataFromUnsignedInt(out.data(), c.length, static_cast<UINT64>(c.value), c.order);
        EXPECT_EQ(rc, RC_SUCCESS) << c.value;
        EXPECT_EQ(Hex(out), Hex(c.expected)) << c.value << " length " << c.length;
    }

    // The same bytes are read both ways. The signed read extends the sign at lengths 1, 2 and 4,
    // and 8 bytes fill the result anyway; lengths 3, 5, 6 and 7 come back non-negative. So FF FE
    // read big endian is -2, but FF FF FE is 0xFFFFFE.
    struct ReadCase {
        Bytes data;
        ENDIAN_TYPE order;
        INT64 signedValue;
        UINT64 unsignedValue;
    } reads[] = {
        {{0xFF, 0xFE}, ENDIAN_BIG, -2, 0xFFFE},
        {{0xFE, 0xFF}, 7, -2, 0xFFFE}, // every order but big reads little endian
        {{0xFE, 0xFF}, ENDIAN_TYPE_UNDEFINED, -2, 0xFFFE},
        {{0xFE, 0xFF}, ENDIAN_TYPE_DYNAMIC, -2, 0xFFFE},
        {{0xFF, 0xFF, 0xFE}, ENDIAN_BIG, 0xFFFFFE, 0xFFFFFE}, // 3 bytes: not sign-extended
        {{0x80}, ENDIAN_BIG, -128, 0x80},
        {{0x7F}, ENDIAN_LITTLE, 127, 0x7F},
        {{0x80, 0, 0, 0}, ENDIAN_BIG, std::numeric_limits<int32_t>::min(), 0x80000000u},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, ENDIAN_BIG, 0xFFFFFFFFFFLL, 0xFFFFFFFFFFULL},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, ENDIAN_LITTLE, 0xFFFFFFFFFFFFLL, 0xFFFFFFFFFFFFULL},
        {{0x80, 0, 0, 0, 0, 0, 0}, ENDIAN_BIG, 0x80000000000000LL, 0x80000000000000ULL},
        {Bytes(8, 0xFF), ENDIAN_BIG, -1, ~0ULL},
        {{0x12, 0x34}, ENDIAN_BIG, 0x1234, 0x1234},
        {{0x12, 0x34}, ENDIAN_LITTLE, 0x3412, 0x3412},
        {{0x12, 0x34, 0x56, 0x78}, ENDIAN_BIG, 0x12345678, 0x12345678},
        {{0x12, 0x34, 0x56, 0x78}, ENDIAN_LITTLE, 0x78563412, 0x78563412},
        {{0x12, 0x34, 0x56, 0xF8}, ENDIAN_LITTLE, static_cast<int32_t>(0xF8563412u), 0xF8563412u},
        {{0x81, 0x02}, ENDIAN_BIG, static_cast<int16_t>(0x8102), 0x8102},
        {{1, 2, 3, 4, 5, 6, 7, 8}, ENDIAN_BIG, 0x0102030405060708LL, 0x0102030405060708ULL},
        {{1, 2, 3, 4, 5, 6, 7, 8}, ENDIAN_LITTLE, 0x0807060504030201LL, 0x0807060504030201ULL},
        {{}, ENDIAN_BIG, 0, 0},
    };
    for (const ReadCase &c : reads) {
        static const BYTE dummy = 0xAB; // length 0 still needs data
        // An empty vector may return a null data pointer, and the reads refuse null with
        // RC_INVALID_PARAMETER, so the empty case points at a real byte instead.
        const BYTE *p = c.data.empty() ? &dummy : c.data.data();
        // Starting from 99 shows that a read of length 0 really stores 0 rather than leaving the
        // output alone.
        INT64 s = 99;
        UINT64 u = 99;
        EXPECT_EQ(QuerySignedIntFromData(&s, p, c.data.size(), c.order), RC_SUCCESS) << Hex(c.data);
        EXPECT_EQ(QueryUnsignedIntFromData(&u, p, c.data.size(), c.order), RC_SUCCESS) << Hex(c.data);
        EXPECT_EQ(s, c.signedValue) << Hex(c.data) << " order " << c.order;
        EXPECT_EQ(u, c.unsignedValue) << Hex(c.data) << " order " << c.order;
    }
}

TEST(ByteOrder, IntegerFailures)
{
    // Must exist before the table below, because the calls under test run while that table is
    // being initialised.
    vxtest::TraceCapture trace;
    BYTE buf[16] = {};
    UINT64 u = 0;
    INT64 s = 0;
    // Rows with two faults pin the order of the checks. Writes judge the length first, so null
    // with length 0 gives RC_BUFFER_TOO_SMALL and null with length 9 gives RC_OUT_OF_RANGE. Reads
    // judge the pointer first, so null with length 9 gives RC_INVALID_PARAMETER.
    struct Case {
        const char *what;
        RC rc;
        RC expected;
    } cases[] = {
        {"write length 0", QueryDataFromUnsignedInt(buf, 0, 1, ENDIAN_BIG), RC_BUFFER_TOO_SMALL},
        {"write length 0, NULL", QueryDataFromSignedInt(nullptr, 0, 1, 9), RC_BUFFER_TOO_SMALL},
        {"write length 9", QueryDataFromUnsignedInt(buf, 9, 1, ENDIAN_BIG), RC_OUT_OF_RANGE},
        {"write length 9, NULL", QueryDataFromSignedInt(nullptr, 9, 1, ENDIAN_BIG), RC_OUT_OF_RANGE},
        {"write huge length", QueryDataFromUnsignedInt(buf, static_cast<size_t>(-1), 1, ENDIAN_BIG), RC_OUT_OF_RANGE},
        {"write NULL", QueryDataFromUnsignedInt(nullptr, 4, 1, ENDIAN_BIG), RC_INVALID_PARAMETER},
        {"write order 0", QueryDataFromUnsignedInt(buf, 4, 1, ENDIAN_TYPE_UNDEFINED), RC_INVALID_PARAMETER},
        {"write order 1", QueryDataFromSignedInt(buf, 4, 1, ENDIAN_TYPE_UNKNOWN), RC_INVALID_PARAMETER},
        {"write order 4", QueryDataFromSignedInt(buf, 4, 1, ENDIAN_TYPE_DYNAMIC), RC_INVALID_PARAMETER},
        {"write order -1", QueryDataFromSignedInt(buf, 4, 1, -1), RC_INVALID_PARAMETER},
        {"read NULL", QueryUnsignedIntFromData(&u, nullptr, 4, ENDIAN_BIG), RC_INVALID_PARAMETER},
        {"read NULL, length 9", QuerySignedIntFromData(&s, nullptr, 9, ENDIAN_BIG), RC_INVALID_PARAMETER},
        {"read NULL out", QuerySignedIntFromData(nullptr, buf, 4, ENDIAN_BIG), RC_INVALID_PARAMETER},
        {"read length 9", QueryUnsignedIntFromData(&u, buf, 9, ENDIAN_BIG), RC_OUT_OF_RANGE},
        {"read length 16", QuerySignedIntFromData(&s, buf, 16, ENDIAN_LITTLE), RC_OUT_OF_RANGE},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.rc, c.expected) << c.what;
    // The refused writes were given the value 1, which would leave a non-zero byte in this zeroed
    // buffer at any length and in either order.
    for (BYTE b : buf)
        EXPECT_EQ(b, 0) << "a refused write touched the buffer";
    EXPECT_TRUE(trace.Contains("Encountered error 'Out of Range' ('2')"));
    EXPECT_TRUE(trace.Contains("Encountered error 'Buffer too small' ('3')"));
}

// Write then read back every length in both orders.
TEST(ByteOrder, RandomRoundTrips)
{
    const char *pszSeed = std::getenv("VX_SEED");
    // VX_SEED, read as a decimal number, repeats an earlier run; text that is not a number gives
    // seed 0. Without the variable each run draws a new seed.
    unsigned seed = pszSeed != nullptr ? static_cast<unsigned>(std::strtoul(pszSeed, nullptr, 10)) : std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Printed on passing runs as well, whereas the scoped trace appears only with a failure.
    std::printf("ByteOrder.RandomRoundTrips seed %u\n", seed);
    std::mt19937_64 rng(seed);
    for (int i = 0; i < 20000; ++i) {
        UINT64 value = rng();
        size_t length = 1 + rng() % 8;
        ENDIAN_TYPE order = rng() % 2 ? ENDIAN_BIG : ENDIAN_LITTLE;
        BYTE buf[8];
        ASSERT_EQ(QueryDataFromUnsignedInt(buf, length, value, order), RC_SUCCESS);
        // Shifting a 64-bit value by 64 is undefined, so length 8 gets its mask directly. Length 2
        // gives (1 << 16) - 1 = 0xFFFF.
        UINT64 mask = length == 8 ? ~0ULL : (1ULL << (8 * length)) - 1;
        UINT64 u = 0;
        INT64 s = 0;
        ASSERT_EQ(QueryUnsignedIntFromData(&u, buf, length, order), RC_SUCCESS);
        ASSERT_EQ(QuerySignedIntFromData(&s, buf, length, order), RC_SUCCESS);
        ASSERT_EQ(u, value & mask) << length;
        INT64 expectedSigned = static_cast<INT64>(value & mask);
        // Mirrors the sign rule of the signed read. A low byte of 0xFE at length 1 has bit 7 set,
        // so 254 - 256 gives -2. Length 8 needs no adjustment because the cast already yields the
        // signed value.
        if (length == 1 || length == 2 || length == 4) {
            int bits = static_cast<int>(8 * length);
            if ((value >> (bits - 1)) & 1)
                expectedSigned -= static_cast<INT64>(1ULL << bits);
        }
        ASSERT_EQ(s, expectedSigned) << length;
        // The other order gives the bytes reversed.
        BYTE other[8];
        // Uses the signed writer on the same bits, so this also checks that both writers produce
        // the same bytes apart from their order.
        ASSERT_EQ(QueryDataFromSignedInt(other, length, static_cast<INT64>(value),
                                         order == ENDIAN_BIG ? ENDIAN_LITTLE : ENDIAN_BIG),
                  RC_SUCCESS);
        for (size_t j = 0; j < length; ++j)
            ASSERT_EQ(other[j], buf[length - 1 - j]);
    }
}

TEST(ByteOrder, FloatingPointReads)
{
    // Lengths 4 to 7 read a single from the first four bytes and 8 or more read a double from the
    // first eight; trailing bytes are ignored in both orders. The single nearest 0.1 is expected
    // as 0.1f widened to double, which differs from the double 0.1.
    struct Case {
        Bytes data;
        size_t length;
        ENDIAN_TYPE order;
        double expected;
    } cases[] = {
        {{0x00, 0x00, 0x80, 0x3F}, 4, ENDIAN_LITTLE, 1.0},
        {{0x00, 0x00, 0x80, 0x3F, 0x11, 0x22}, 6, ENDIAN_LITTLE, 1.0}, // 4 to 7: a single
        {{0x3F, 0x80, 0x00, 0x00, 0x11, 0x22, 0x33}, 7, ENDIAN_BIG, 1.0},
        {{0x3F, 0xF0, 0, 0, 0, 0, 0, 0}, 8, ENDIAN_BIG, 1.0},
        {{0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0x55}, 9, ENDIAN_LITTLE, 1.0}, // 8 or more: a double
        {{0xC0, 0x00, 0x00, 0x00}, 4, ENDIAN_BIG, -2.0},
        {{0x3D, 0xCC, 0xCC, 0xCD}, 4, ENDIAN_BIG, static_cast<double>(0.1f)},
        {{0x7F, 0x80, 0x00, 0x00}, 4, ENDIAN_BIG, HUGE_VAL},
    };
    for (const Case &c : cases) {
        double d = 0;
        EXPECT_EQ(QueryDoubleFromData(&d, c.data.data(), c.length, c.order), RC_SUCCESS) << Hex(c.data);
        EXPECT_EQ(d, c.expected) << Hex(c.data);
    }
    BYTE nan[4] = {0x7F, 0xC0, 0, 0};
    double d = 0;
    EXPECT_EQ(QueryDoubleFromData(&d, nan, 4, ENDIAN_BIG), RC_SUCCESS);
    // NaN compares unequal even to itself, so it cannot be a row in the table above.
    EXPECT_TRUE(std::isnan(d));
}

TEST(ByteOrder, FloatingPointWrites)
{
    // Lengths 4 to 7 store four bytes and 8 or more store eight, leaving the rest as 0xEE. A value
    // too large for a single, such as 1e300, is stored as infinity and still succeeds. The -0.0
    // row relies on comparing bytes, since -0.0 == 0.0 would hide a lost sign.
    struct Case {
        double value;
        size_t length;
        ENDIAN_TYPE order;
        Bytes expected; // the whole 10-byte buffer, which starts as EE
    } cases[] = {
        {1.0, 8, ENDIAN_BIG, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0xEE, 0xEE}},
        {1.0, 8, ENDIAN_LITTLE, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0xEE, 0xEE}},
        {1.0, 10, ENDIAN_BIG, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0xEE, 0xEE}},
        {1.0, 4, ENDIAN_LITTLE, {0x00, 0x00, 0x80, 0x3F, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        {1.0, 7, ENDIAN_BIG, {0x3F, 0x80, 0x00, 0x00, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        {0.1, 4, ENDIAN_BIG, {0x3D, 0xCC, 0xCC, 0xCD, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        {1e300, 4, ENDIAN_BIG, {0x7F, 0x80, 0x00, 0x00, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        {-0.0, 8, ENDIAN_BIG, {0x80, 0, 0, 0, 0, 0, 0, 0, 0xEE, 0xEE}},
    };
    for (const Case &c : cases) {
        Bytes buf(10, 0xEE);
        EXPECT_EQ(QueryDataFromDouble(buf.data(), c.length, c.value, c.order), RC_SUCCESS) << c.value;
        EXPECT_EQ(Hex(buf), Hex(c.expected)) << c.value << " length " << c.length;
    }
}

TEST(ByteOrder, FloatingPointFailures)
{
    vxtest::TraceCapture trace;
    BYTE buf[8] = {};
    // A non-zero start value, so that a refused read which still stored a zero would be noticed.
    double d = 5;
    // As with integers, writes check the length before the pointer and reads the pointer before
    // the length. Unlike the integer reads, which take order 7 as little endian, reading a double
    // refuses it.
    struct Case {
        const char *what;
        RC rc;
        RC expected;
    } cases[] = {
        {"read length 3", QueryDoubleFromData(&d, buf, 3, ENDIAN_BIG), RC_BUFFER_TOO_SMALL},
        {"read length 0", QueryDoubleFromData(&d, buf, 0, ENDIAN_BIG), RC_BUFFER_TOO_SMALL},
        {"read NULL", QueryDoubleFromData(&d, nullptr, 8, ENDIAN_BIG), RC_INVALID_PARAMETER},
        {"read NULL, length 3", QueryDoubleFromData(&d, nullptr, 3, ENDIAN_BIG), RC_INVALID_PARAMETER},
        {"read NULL out", QueryDoubleFromData(nullptr, buf, 8, ENDIAN_BIG), RC_INVALID_PARAMETER},
        {"read order 7", QueryDoubleFromData(&d, buf, 8, 7), RC_INVALID_PARAMETER},
        {"read order 0", QueryDoubleFromData(&d, buf, 4, 0), RC_INVALID_PARAMETER},
        {"write length 3", QueryDataFromDouble(buf, 3, 1.0, ENDIAN_BIG), RC_BUFFER_TOO_SMALL},
        {"write length 3, NULL", QueryDataFromDouble(nullptr, 3, 1.0, ENDIAN_BIG), RC_BUFFER_TOO_SMALL},
        {"write NULL", QueryDataFromDouble(nullptr, 8, 1.0, ENDIAN_BIG), RC_INVALID_PARAMETER},
        {"write order 4", QueryDataFromDouble(buf, 8, 1.0, ENDIAN_TYPE_DYNAMIC), RC_INVALID_PARAMETER},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.rc, c.expected) << c.what;
    EXPECT_EQ(d, 5) << "a refused read stored a value";
    // 1.0 has non-zero bytes both as a single and as a double, so a partial or complete write of
    // it would show up here.
    for (BYTE b : buf)
        EXPECT_EQ(b, 0) << "a refused write touched the buffer";
    EXPECT_TRUE(trace.Contains("Encountered error 'Invalid Parameter' ('8')"));
}

} // namespace
