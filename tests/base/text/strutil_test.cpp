/*
 * Checks small text helpers against tables of inputs and exact results, covering hex digits,
 * string length and comparison, boolean words, UTF-8 byte classes, binary formatting and version
 * numbers. Most tests loop over a local table and stream the failing input into the message,
 * printing NULL for a null pointer because a null cannot be streamed as text. The tests share no
 * state and can run in any order. The two binary-format tests also capture trace output, since
 * what gets traced is part of the behaviour they fix.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "rc.h"
#include "strutil.h"
#include "tracecapture.h"

namespace {

TEST(StrUtil, HexTables)
{
    EXPECT_STREQ(HexChar, "0123456789ABCDEF");
    const std::string upper = "0123456789ABCDEF";
    const std::string lower = "0123456789abcdef";
    for (int b = 0; b < 256; ++b) {
        char c = static_cast<char>(b);
        size_t iUpper = b != 0 ? upper.find(c) : std::string::npos;
        size_t iLower = b != 0 ? lower.find(c) : std::string::npos;
        // A digit's position is its value: 'A' is found at 10 in upper and 'a' at 10 in lower, so
        // both must map to 10. A byte in neither string, such as 'G' or 0, must map to -1.
        int expected = iUpper != std::string::npos ? static_cast<int>(iUpper)
                       : iLower != std::string::npos ? static_cast<int>(iLower)
                                                     : -1;
        EXPECT_EQ(HexValue[b], expected) << b;
    }
}

TEST(StrUtil, UnicodeStringLength)
{
    const uint16_t empty[] = {0};
    // Counting stops at the first zero unit, so the 'c' behind it must not add to the length.
    const uint16_t ab[] = {'a', 'b', 0, 'c', 0};
    const uint16_t surrogates[] = {0xD83D, 0xDE00, 0x00E9, 0};
    EXPECT_EQ(UnicodeStringLength(empty), 0);
    EXPECT_EQ(UnicodeStringLength(ab), 2);
    EXPECT_EQ(UnicodeStringLength(surrogates), 3); // units, not characters
    EXPECT_EQ(UnicodeStringLength(nullptr), 0);
}

TEST(StrUtil, BooleanTexts)
{
    EXPECT_STREQ(StrFromBool(TRUE), "yes");
    EXPECT_STREQ(StrFromBool(FALSE), "no");
    // A BOOL is an integer, so values other than TRUE can arrive; 2 must still read as true.
    EXPECT_STREQ(StrFromBool(2), "yes");
    struct Case {
        const char *text;
        BOOL expected;
    } cases[] = {
        {"TRUE", TRUE}, {"true", TRUE}, {"YES", TRUE}, {"yes", TRUE},
        {"True", FALSE}, {"Yes", FALSE}, {"tRUE", FALSE}, {"1", FALSE}, {"", FALSE},
        {" true", FALSE}, {"true ", FALSE}, {"yess", FALSE}, {"on", FALSE}, {nullptr, FALSE},
    };
    for (const Case &c : cases)
        EXPECT_EQ(BoolFromStr(c.text), c.expected) << (c.text != nullptr ? c.text : "NULL");
}

TEST(StrUtil, Utf8ByteClasses)
{
    // The classes go by bit pattern, not validity: 0xC0 and 0xC1 never occur in valid UTF-8 yet
    // count as lead bytes, while 0xFE and 0xFF belong to no class.
    struct Case {
        BYTE b;
        BOOL single, lead, trail;
    } cases[] = {
        {0x00, 1, 0, 0}, {0x41, 1, 0, 0}, {0x7F, 1, 0, 0}, {0x80, 0, 0, 1}, {0xBF, 0, 0, 1},
        {0xC0, 0, 1, 0}, {0xC1, 0, 1, 0}, {0xF4, 0, 1, 0}, {0xFD, 0, 1, 0}, {0xFE, 0, 0, 0},
        {0xFF, 0, 0, 0},
    };
    for (const Case &c : cases) {
        // Compared with exactly 1 or 0, so returning a masked bit such as 0x80 would fail.
        EXPECT_EQ(ByteIsUTF8Single(c.b), c.single) << int(c.b);
        EXPECT_EQ(ByteIsUTF8Lead(c.b), c.lead) << int(c.b);
        EXPECT_EQ(ByteIsUTF8Trail(c.b), c.trail) << int(c.b);
    }
    EXPECT_EQ(MaxUTF8BytesPerChar(), 4);
}

// Reduces a comparison result to -1, 0 or 1, so that the table does not depend on its size: 5
// gives 1 - 0, -3 gives 0 - 1.
int Sign(int v)
{
    return (v > 0) - (v < 0);
}

TEST(StrUtil, CompareStrings)
{
    // Null sorts before every string here, the empty one included, and a null first argument gives
    // -1 even against another null.
    struct Case {
        const char *a, *b;
        int sign;
    } cases[] = {
        {nullptr, nullptr, -1}, {nullptr, "a", -1}, {nullptr, "", -1}, {"a", nullptr, 1}, {"", nullptr, 1},
        {"a", "b", -1}, {"b", "a", 1}, {"a", "a", 0}, {"a", "ab", -1}, {"", "", 0},
        {"\xff", "a", 1}, // bytes compare unsigned
        {"B", "a", -1},   // no case folding
    };
    for (const Case &c : cases)
        EXPECT_EQ(Sign(CompareStrings(c.a, c.b)), c.sign)
            << (c.a != nullptr ? c.a : "NULL") << " / " << (c.b != nullptr ? c.b : "NULL");
    EXPECT_EQ(CompareStrings(nullptr, nullptr), -1);
    EXPECT_EQ(CompareStrings("x", nullptr), 1);
}

TEST(StrUtil, FormatBinaryInt64)
{
    vxtest::TraceCapture trace;
    const std::string ones64(64, '1');
    const std::string minInt64 = "1" + std::string(63, '0');
    // A positive cBits keeps that many low digits: 10 is 1010, so 3 bits give 010. With cBits 0
    // the width is the fewest whole bytes that hold the value, at least one: 5 takes 8 digits, 256
    // takes 16, 0x100000000 takes 40, and a negative value takes all 64.
    struct Case {
        int cBits;
        INT64 value;
        std::string expected;
    } cases[] = {
        {4, 10, "1010"},
        {3, 10, "010"},
        {1, 3, "1"},
        {8, -1, "11111111"},
        {64, -1, ones64},
        {64, LLONG_MIN, minInt64},
        {0, 0, "00000000"},
        {0, 5, "00000101"},
        {0, 0x7F, "01111111"},
        {0, 256, "0000000100000000"},
        {0, -1, ones64},
        {0, LLONG_MIN, minInt64},
        {0, 0x100000000LL, "00000001" + std::string(32, '0')},
        {0, 0x0100000000000000LL, "00000001" + std::string(56, '0')},
        {0, LLONG_MAX, "0" + std::string(63, '1')},
    };
    for (const Case &c : cases) {
        char buf[80];
        // The fill makes a missing terminator show up as trailing x characters instead of being
        // hidden by a stray zero.
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(FormatBinaryInt64(buf, sizeof buf, c.cBits, c.value), RC_SUCCESS) << c.cBits << " " << c.value;
        EXPECT_EQ(std::string(buf), c.expected) << c.cBits << " " << c.value;
    }
    EXPECT_TRUE(trace.Lines().empty());

    // More than 64 bits (a negative count reads as unsigned): traced, 64 digits.
    for (int cBits : {65, 1000, -1, INT_MIN}) {
        trace.Clear();
        char buf[80];
        EXPECT_EQ(FormatBinaryInt64(buf, sizeof buf, cBits, 5), RC_SUCCESS) << cBits;
        EXPECT_EQ(std::string(buf), std::string(61, '0') + "101") << cBits;
        EXPECT_EQ(trace.Lines(), std::vector<std::string>{"Format binary requested with more than 64 bit"});
    }
}

TEST(StrUtil, FormatBinaryInt64HonoursTheBufferSize)
{
    vxtest::TraceCapture trace;
    // cbBuffer counts the terminator, so 4 digits need 5 bytes. A request for 100 bits is cut to
    // 64 digits and needs 65, so 64 bytes are refused.
    struct Case {
        int cBits;
        INT64 value;
        size_t cbBuffer;
        RC rc;
    } cases[] = {
        {4, 10, 5, RC_SUCCESS},
        {4, 10, 4, RC_BUFFER_TOO_SMALL},
        {4, 10, 1, RC_BUFFER_TOO_SMALL},
        {64, 1, 65, RC_SUCCESS},
        {64, 1, 64, RC_BUFFER_TOO_SMALL},
        {0, 256, 17, RC_SUCCESS},
        {0, 256, 16, RC_BUFFER_TOO_SMALL},
        {0, 0, 9, RC_SUCCESS},
        {0, 0, 8, RC_BUFFER_TOO_SMALL},
        {0, -1, 64, RC_BUFFER_TOO_SMALL},
        {100, 1, 64, RC_BUFFER_TOO_SMALL},
    };
    for (const Case &c : cases) {
        char buf[100];
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(FormatBinaryInt64(buf, c.cbBuffer, c.cBits, c.value), c.rc) << c.cBits << " in " << c.cbBuffer;
        if (c.rc != RC_SUCCESS) {
            EXPECT_EQ(buf[0], '\0') << "a refused format leaves an empty text";
            // Everything behind the first byte must still be fill, so no digits may be left behind
            // by a refused call.
            EXPECT_EQ(std::string(buf + 1, buf + sizeof buf), std::string(sizeof buf - 1, 'x'))
                << "wrote past the first byte";
        } else {
            // The successful rows are exact fits, which catches a size check that is off by one.
            EXPECT_EQ(std::strlen(buf) + 1, c.cbBuffer);
        }
    }
    char untouched = 'x';
    // With size 0 there is no room even for the terminator, so not one byte may be written.
    EXPECT_EQ(FormatBinaryInt64(&untouched, 0, 4, 10), RC_BUFFER_TOO_SMALL);
    EXPECT_EQ(untouched, 'x');
    trace.Clear();
    EXPECT_EQ(FormatBinaryInt64(nullptr, 100, 4, 10), RC_INVALID_PARAMETER);
    EXPECT_TRUE(trace.Contains("Encountered error 'Invalid Parameter' ('8')"));
}

TEST(StrUtil, VersionStringCompare)
{
    // The result is the difference of the first parts that differ, not just a sign: "3.0" against
    // "1.5" gives 3 - 1 = 2. Parts compare as numbers, so 10 beats 9, and missing parts or a null
    // string count as zeros. A difference too large for int is clamped: 5000000000 - 1 gives
    // INT_MAX.
    struct Case {
        const char *a, *b;
        int expected;
    } cases[] = {
        {"1.2", "1.2.0", 0},
        {"1.2.0", "1.2", 0},
        {"1.10", "1.9", 1},
        {"1.9", "1.10", -1},
        {"2", "1.99", 1},
        {"1.2", "1.2.1", -1},
        {"1.2.1", "1.2", 1},
        {"3.0", "1.5", 2},
        {nullptr, nullptr, 0},
        {nullptr, "0", 0},
        {nullptr, "0.0.0", 0},
        {nullptr, "0.0.1", -1},
        {"1", nullptr, 1},
        {" 1. +2", "1.2", 0}, // leading blanks and a sign, as a C conversion
        {"1.-1", "1.0", -1},
        {"a.b", "0.0", 0}, // no digits read as 0
        {"1.2a.3", "1.2.3", 0},
        {"1..2", "1.0.2", 0},
        {"1.2.", "1.2", 0},
        {"", "0", 0},
        {"10", "9", 1},
        {"99999999999999999999", "-99999999999999999999", INT_MAX}, // saturated, clamped
        {"-99999999999999999999", "99999999999999999999", INT_MIN},
        {"5000000000", "1", INT_MAX},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VersionStringCompare(c.a, c.b), c.expected)
            << (c.a != nullptr ? c.a : "NULL") << " / " << (c.b != nullptr ? c.b : "NULL");
}

} // namespace
