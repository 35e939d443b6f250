// Value: types, conversions, texts, byte forms, comparison and write-back.
#include "bytearray.h"
#include "decimalcomma.h"
#include "gio.h"
#include "held.h"
#include "rc.h"
#include "tracecapture.h"
#include "value.h"
#include "wykstring.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// A new Value the test owns.
class ValueRef : public vxtest::Held<HVALUE> {
public:
    // EXPECT is used rather than ASSERT because a fatal assertion returns from its function, which
    // a constructor does not allow. A failed creation is reported and the test runs on with
    // whatever handle is held.
    ValueRef() { EXPECT_EQ(ValueCreate(out()), RC_SUCCESS); }
};

// A String the test owns, made from UTF-8 text.
class StringRef : public vxtest::Held<HSTRING> {
public:
    explicit StringRef(const char *pszUtf8 = "")
    {
        EXPECT_EQ(StringCreateFromUtf8String(out(), nullptr, pszUtf8), RC_SUCCESS);
    }
    // Copies the UTF-8 text into a std::string, so the result does not depend on how long the
    // String's own buffer lives. If the query fails, psz stays null and the result is empty,
    // because building a std::string from a null pointer is undefined.
    std::string Text() const
    {
        const char *psz = nullptr;
        EXPECT_EQ(StringQueryUTF8String(get(), &psz), RC_SUCCESS);
        return psz != nullptr ? psz : "";
    }
};

// The type starts as -1, so a query that fails or writes nothing gives a result that no expected
// type in these tests equals.
VALUE_TYPE TypeOf(HVALUE h)
{
    VALUE_TYPE type = static_cast<VALUE_TYPE>(-1);
    EXPECT_EQ(ValueQueryType(h, &type), RC_SUCCESS);
    return type;
}

// Makes the Value hold a String created from UTF-8 text. The helper keeps no handle and does not
// destroy the String after passing it to ValueSetStringRef. A failing ASSERT leaves this function
// alone, so the calling test continues with the Value's earlier content.
void SetText(HVALUE h, const char *pszText)
{
    HSTRING hString = nullptr;
    ASSERT_EQ(StringCreateFromUtf8String(&hString, nullptr, pszText), RC_SUCCESS);
    ASSERT_EQ(ValueSetStringRef(h, hString), RC_SUCCESS);
}

// Gives back both the text and, through pRc, the return code, so that a caller can check them
// separately. The display kind is a plain int because the tables also pass numbers that must be
// refused, such as -1 and 6.
std::string NumberString(HVALUE h, int display, RC *pRc)
{
    // The preset text shows whether the query wrote anything: types without a number text are
    // expected to return success and leave "untouched" in place. 128 characters leave room for 64
    // binary digits and the terminator.
    char sz[128] = "untouched";
    *pRc = ValueQueryNumberString(h, sz, sizeof sz, static_cast<NUMBER_DISPLAY_TYPE>(display));
    return sz;
}

TEST(Value, TypeNames)
{
    // The position in this array is the numeric value of the type, so the order matters. Entry 9
    // and the out-of-range -1 below must both give "Unknown".
    const char *const names[] = {"None", "Binary", "Boolean", "Unsigned Integer", "Signed Integer",
                                 "Float", "String", "RGB", "CMYK", "Unknown"};
    for (int t = 0; t <= 9; ++t)
        EXPECT_STREQ(ValueTypeString(static_cast<VALUE_TYPE>(t)), names[t]);
    EXPECT_STREQ(ValueTypeString(static_cast<VALUE_TYPE>(-1)), "Unknown");
    ValueRef v;
    EXPECT_EQ(TypeOf(v), VALUE_TYPE_NONE);
}

// A reference is the same handle with one more owner, so each successful create or reference call
// needs its own ValueDestroy. The number set between the two destroys shows that the first one did
// not end the Value's life.
TEST(Value, ReferencesAndNullHandles)
{
    HVALUE h = nullptr;
    ASSERT_EQ(ValueCreate(&h), RC_SUCCESS);
    HVALUE hSecond = nullptr;
    ASSERT_EQ(ValueCreateReference(&hSecond, h), RC_SUCCESS);
    EXPECT_EQ(hSecond, h);
    EXPECT_EQ(ValueDestroy(h), RC_SUCCESS);
    EXPECT_EQ(ValueSetNumberSigned(hSecond, -3), RC_SUCCESS) << "still alive";
    EXPECT_EQ(ValueDestroy(hSecond), RC_SUCCESS);

    vxtest::TraceCapture trace;
    EXPECT_EQ(ValueCreateReference(&hSecond, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(ValueDestroy(nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(ValueSetName(nullptr, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(ValueSetWrapper(nullptr, nullptr, nullptr), RC_INVALID_PARAMETER);
    VALUE_TYPE type;
    EXPECT_EQ(ValueQueryType(nullptr, &type), RC_INVALID_PARAMETER);
    char sz[8];
    EXPECT_EQ(ValueQueryNumberString(nullptr, sz, sizeof sz, NUMBER_DISPLAY_DECIMAL), RC_INVALID_PARAMETER);
    EXPECT_EQ(ValueSetType(nullptr, VALUE_TYPE_FLOAT), RC_INVALID_PARAMETER);
    const BYTE b = 1;
    EXPECT_EQ(ValueSetNumberFromData(nullptr, &b, 1, FALSE, ENDIAN_BIG, SIGNED_TYPE_SIGNED), RC_INVALID_PARAMETER);
    // The comparison returns an int ordering and has no room for an error code, so two null
    // handles simply compare as equal.
    EXPECT_EQ(ValueCompare(nullptr, nullptr), 0);

    // With 0, the very next allocation fails; -1 switches the failure off again. The reset must
    // come before other code allocates, or later steps would fail for a reason that has nothing to
    // do with them.
    MemorySetFailAfter(0);
    EXPECT_EQ(ValueCreate(&h), RC_OUT_OF_MEMORY);
    MemorySetFailAfter(-1);
}

// A fresh number reports 64 valid bits. Once 12 has been set, storing another number keeps 12
// instead of going back to 64, and a count above 64 is refused.
TEST(Value, ValidBitsAreKeptOnceSet)
{
    ValueRef v;
    int cBits = -1;
    ASSERT_EQ(ValueSetNumberUnsigned(v, 5), RC_SUCCESS);
    ASSERT_EQ(ValueQueryNumberValidBits(v, &cBits), RC_SUCCESS);
    EXPECT_EQ(cBits, 64);
    ASSERT_EQ(ValueSetNumberValidBits(v, 12), RC_SUCCESS);
    ASSERT_EQ(ValueSetNumberUnsigned(v, 6), RC_SUCCESS);
    ASSERT_EQ(ValueQueryNumberValidBits(v, &cBits), RC_SUCCESS);
    EXPECT_EQ(cBits, 12);
    vxtest::TraceCapture trace;
    EXPECT_EQ(ValueSetNumberValidBits(v, 65), RC_INVALID_PARAMETER);
}

// One row per content: what the three numeric queries and the boolean
// query give (rc 9 where the type has no number).
struct ConversionRow {
    const char *name;
    // A plain function pointer is enough because the lambdas in the tables capture nothing; a
    // lambda with a capture would not convert to it.
    void (*set)(HVALUE);
    RC rc;
    double f;
    INT64 s;
    UINT64 u;
    BOOL b;
};

TEST(Value, ConversionTable)
{
    // Floats are cut towards zero and limited to the target range. For 2.9 the integer is 2; for
    // -2.9 it is -2, whose unsigned form is UINT64_MAX - 1. The value 2^63+2^62 is too large for a
    // signed result, which stops at INT64_MAX, but fits the unsigned one exactly. At -1e30 the
    // unsigned result is the bit pattern of INT64_MIN.
    const ConversionRow rows[] = {
        {"true", [](HVALUE h) { ValueSetBoolean(h, TRUE); }, 0, 1.0, 1, 1, TRUE},
        {"false", [](HVALUE h) { ValueSetBoolean(h, FALSE); }, 0, 0.0, 0, 0, FALSE},
        {"unsigned max", [](HVALUE h) { ValueSetNumberUnsigned(h, UINT64_MAX); }, 0, 18446744073709551615.0, -1,
         UINT64_MAX, TRUE},
        {"signed -5", [](HVALUE h) { ValueSetNumberSigned(h, -5); }, 0, -5.0, -5, UINT64_MAX - 4, TRUE},
        {"float 2.9", [](HVALUE h) { ValueSetNumberFloat(h, 2.9); }, 0, 2.9, 2, 2, TRUE},
        {"float -2.9", [](HVALUE h) { ValueSetNumberFloat(h, -2.9); }, 0, -2.9, -2, UINT64_MAX - 1, TRUE},
        {"float 2^63+2^62", [](HVALUE h) { ValueSetNumberFloat(h, 13835058055282163712.0); }, 0,
         13835058055282163712.0, INT64_MAX, 13835058055282163712ull, TRUE},
        {"float 1e30", [](HVALUE h) { ValueSetNumberFloat(h, 1e30); }, 0, 1e30, INT64_MAX, UINT64_MAX, TRUE},
        {"float -1e30", [](HVALUE h) { ValueSetNumberFloat(h, -1e30); }, 0, -1e30, INT64_MIN,
         static_cast<UINT64>(INT64_MIN), TRUE},
        {"string -7", [](HVALUE h) { SetText(h, " -7"); }, 0, -7.0, -7, static_cast<UINT64>(-7), TRUE},
        {"string 0", [](HVALUE h) { SetText(h, "0"); }, 0, 0.0, 0, 0, FALSE},
        {"none", [](HVALUE) {}, RC_INVALID_CONTEXT, 0, 0, 0, FALSE},
        {"binary", [](HVALUE h) { const BYTE b = 1; ValueSetData(h, &b, 8, 0); }, RC_INVALID_CONTEXT, 0, 0, 0,
         FALSE},
    };
    vxtest::TraceCapture trace;
    for (const ConversionRow &row : rows) {
        SCOPED_TRACE(row.name);
        ValueRef v;
        row.set(v);
        // These starting values occur in no row, so a query that returns success without writing
        // its result is caught by the comparisons below.
        double f = -99;
        INT64 s = -99;
        UINT64 u = 99;
        BOOL b = 7;
        EXPECT_EQ(ValueQueryNumberFloat(v, &f), row.rc);
        EXPECT_EQ(ValueQueryNumberSigned(v, &s), row.rc);
        EXPECT_EQ(ValueQueryNumberUnsigned(v, &u), row.rc);
        EXPECT_EQ(ValueQueryBoolean(v, &b), row.rc);
        // For a content without a number the four return codes are the whole check; what the
        // outputs hold after a failure is not tested.
        if (row.rc != 0)
            continue;
        EXPECT_EQ(f, row.f);
        EXPECT_EQ(s, row.s);
        EXPECT_EQ(u, row.u);
        EXPECT_EQ(b, row.b);
    }
    // NaN is tested apart from the table because it does not equal itself, so the table's
    // comparison of floats could not pass. It converts to 0 in both integer forms but counts as
    // true. The three outputs start with other values to show that they are written.
    ValueRef nan;
    ValueSetNumberFloat(nan, std::nan(""));
    INT64 s = -1;
    UINT64 u = 1;
    BOOL b = FALSE;
    EXPECT_EQ(ValueQueryNumberSigned(nan, &s), RC_SUCCESS);
    EXPECT_EQ(ValueQueryNumberUnsigned(nan, &u), RC_SUCCESS);
    EXPECT_EQ(ValueQueryBoolean(nan, &b), RC_SUCCESS);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(u, 0u);
    EXPECT_TRUE(b);
}

// Reading a number from text takes the longest leading part that fits and traces what is left
// over. The same text can be whole for one query and not for another: "3.5e2" is 350 as a float,
// while the signed query stops at the point and gives 3.
TEST(Value, StringWithTrailingTextIsTracedAndConverted)
{
    vxtest::TraceCapture trace;
    ValueRef v;
    SetText(v, "12abc");
    INT64 s = 0;
    EXPECT_EQ(ValueQueryNumberSigned(v, &s), RC_SUCCESS);
    EXPECT_EQ(s, 12);
    EXPECT_TRUE(trace.Contains("Not whole string '12abc' converted to number"));
    // The earlier trace must go first, or the later check that the float query traced nothing
    // would see the line left by "12abc".
    trace.Clear();
    double f = 0;
    SetText(v, "3.5e2");
    EXPECT_EQ(ValueQueryNumberFloat(v, &f), RC_SUCCESS);
    EXPECT_EQ(f, 350.0);
    EXPECT_TRUE(trace.Lines().empty());
    EXPECT_EQ(ValueQueryNumberSigned(v, &s), RC_SUCCESS);
    EXPECT_EQ(s, 3);
    EXPECT_TRUE(trace.Contains("Not whole string '3.5e2' converted to number"));

    // Text outside the native code page cannot be read as a number.
    SetText(v, "\xF0\x9F\x98\x80"); // beyond the BMP: no one-byte form
    EXPECT_EQ(ValueQueryNumberSigned(v, &s), RC_CONVERT_STRING);
}

struct TextRow {
    void (*set)(HVALUE);
    int display;
    RC rc;
    // A null text means that the row checks the return code and not the buffer.
    const char *text;
};

TEST(Value, NumberTextTable)
{
    // Octal texts end in "o": 255 is 3*64 + 7*8 + 7, hence "377o". Hex and octal show a negative
    // number as its 64-bit pattern, so -1 becomes sixteen F digits. Display 5 writes as many
    // binary digits as there are valid bits: 10 with 4 bits is "1010" and -2 with 3 bits is "110".
    // A count of 0 with the value 5 gives eight digits.
    const TextRow rows[] = {
        {[](HVALUE h) { ValueSetNumberUnsigned(h, 255); }, 0, 0, "255"},
        {[](HVALUE h) { ValueSetNumberUnsigned(h, 255); }, 1, 0, "255"},
        {[](HVALUE h) { ValueSetNumberUnsigned(h, 255); }, 2, RC_INVALID_PARAMETER, nullptr},
        {[](HVALUE h) { ValueSetNumberUnsigned(h, 255); }, 3, 0, "0xFF"},
        {[](HVALUE h) { ValueSetNumberUnsigned(h, 255); }, 4, 0, "377o"},
        {[](HVALUE h) { ValueSetNumberUnsigned(h, 8); }, 4, 0, "10o"},
        {[](HVALUE h) { ValueSetNumberUnsigned(h, 255); }, 6, RC_INVALID_PARAMETER, nullptr},
        {[](HVALUE h) { ValueSetNumberUnsigned(h, 255); }, -1, RC_INVALID_PARAMETER, nullptr},
        {[](HVALUE h) { ValueSetNumberSigned(h, -1); }, 1, 0, "-1"},
        {[](HVALUE h) { ValueSetNumberSigned(h, -1); }, 3, 0, "0xFFFFFFFFFFFFFFFF"},
        {[](HVALUE h) { ValueSetNumberSigned(h, INT64_MIN); }, 1, 0, "-9223372036854775808"},
        {[](HVALUE h) { ValueSetNumberSigned(h, INT64_MIN); }, 4, 0, "1000000000000000000000o"},
        {[](HVALUE h) { ValueSetNumberUnsigned(h, UINT64_MAX); }, 0, 0, "18446744073709551615"},
        {[](HVALUE h) { ValueSetNumberUnsigned(h, UINT64_MAX); }, 4, 0, "1777777777777777777777o"},
        {[](HVALUE h) { ValueSetNumberUnsigned(h, 0xABCDEF09ull); }, 3, 0, "0xABCDEF09"},
        {[](HVALUE h) { ValueSetNumberUnsigned(h, 0); }, 1, 0, "0"},
        {[](HVALUE h) { ValueSetNumberUnsigned(h, 0); }, 3, 0, "0x0"},
        {[](HVALUE h) { ValueSetNumberUnsigned(h, 0); }, 4, 0, "0o"},
        {[](HVALUE h) { ValueSetNumberValidBits(h, 4); ValueSetNumberUnsigned(h, 10); }, 5, 0, "1010"},
        {[](HVALUE h) { ValueSetNumberUnsigned(h, 5); ValueSetNumberValidBits(h, 0); }, 5, 0, "00000101"},
        {[](HVALUE h) { ValueSetNumberSigned(h, -2); ValueSetNumberValidBits(h, 3); }, 5, 0, "110"},
        {[](HVALUE h) { ValueSetNumberFloat(h, 1.5); }, 0, RC_INVALID_PARAMETER, nullptr},
        {[](HVALUE h) { ValueSetNumberFloat(h, 1.5); }, 1, 0, "1.500000"},
        {[](HVALUE h) { ValueSetNumberFloat(h, 1.5); }, 2, 0, "1.500000e+00"},
        {[](HVALUE h) { ValueSetNumberFloat(h, 1.5); }, 3, 0, "0x1.8p+0"},
        {[](HVALUE h) { ValueSetNumberFloat(h, 1.5); }, 4, 0, "1.500000"},
        {[](HVALUE h) { ValueSetNumberFloat(h, 1.5); }, 5, 0, "1.500000"},
        {[](HVALUE h) { ValueSetNumberFloat(h, 1.5); }, 6, RC_INVALID_PARAMETER, nullptr},
        // Other types leave the buffer alone.
        {[](HVALUE h) { ValueSetBoolean(h, TRUE); }, 1, 0, "untouched"},
        {[](HVALUE) {}, 1, 0, "untouched"},
    };
    vxtest::TraceCapture trace;
    int i = 0;
    for (const TextRow &row : rows) {
        // The rows have no name, so the position in the table identifies a failing one.
        SCOPED_TRACE("row " + std::to_string(i++));
        ValueRef v;
        row.set(v);
        RC rc = 0;
        std::string text = NumberString(v, row.display, &rc);
        EXPECT_EQ(rc, row.rc);
        if (row.text != nullptr) {
            EXPECT_EQ(text, row.text);
        }
    }
    // The buffer size is honoured.
    ValueRef v;
    ValueSetNumberUnsigned(v, 123456);
    // Four bytes hold three characters and the terminator, so longer texts are cut. 123456 is
    // 0x1E240 in hex and 361100 in octal, which leaves "0x1" and "361". A size of 1 leaves room
    // for the terminator alone, and a size of 0 is refused because not even that fits.
    char sz[4] = "xyz";
    EXPECT_EQ(ValueQueryNumberString(v, sz, sizeof sz, NUMBER_DISPLAY_DECIMAL), RC_SUCCESS);
    EXPECT_STREQ(sz, "123");
    EXPECT_EQ(ValueQueryNumberString(v, sz, sizeof sz, NUMBER_DISPLAY_HEX), RC_SUCCESS);
    EXPECT_STREQ(sz, "0x1");
    EXPECT_EQ(ValueQueryNumberString(v, sz, sizeof sz, NUMBER_DISPLAY_OCTAL), RC_SUCCESS);
    EXPECT_STREQ(sz, "361");
    EXPECT_EQ(ValueQueryNumberString(v, sz, 1, NUMBER_DISPLAY_DECIMAL), RC_SUCCESS);
    EXPECT_STREQ(sz, "");
    EXPECT_EQ(ValueQueryNumberString(v, sz, 0, NUMBER_DISPLAY_DECIMAL), RC_INVALID_PARAMETER);
    // Binary text is not cut like the others: twenty digits do not fit into four bytes, and the
    // query reports this as an error.
    ValueSetNumberValidBits(v, 20);
    EXPECT_EQ(ValueQueryNumberString(v, sz, sizeof sz, NUMBER_DISPLAY_BINARY), RC_BUFFER_TOO_SMALL);
}

// Texts and parsing do not follow the process locale.
TEST(Value, TextsIgnoreTheProcessLocale)
{
    vxtest::DecimalCommaLocale comma;
    if (comma.Get() == nullptr)
        GTEST_SKIP() << "no locale with a decimal comma can be had here";
    vxtest::ProcessLocale process(comma.Name());
    // Under such a locale the C library's printf family writes 1.5 as "1,500000", and strtod stops
    // at the point, so "2.25" would read as 2. The checks below would fail if the conversions used
    // the process locale.
    ASSERT_TRUE(process.Set());
    ValueRef v;
    ValueSetNumberFloat(v, 1.5);
    RC rc = 0;
    EXPECT_EQ(NumberString(v, 1, &rc), "1.500000");
    StringRef text("2.25");
    EXPECT_EQ(ValueSetNumberFromString(v, text, TRUE, SIGNED_TYPE_NONE, NUMBER_DISPLAY_DECIMAL), RC_SUCCESS);
    double f = 0;
    EXPECT_EQ(ValueQueryNumberFloat(v, &f), RC_SUCCESS);
    EXPECT_EQ(f, 2.25);
    // This goes through a stored String that is converted when it is queried, whereas the case
    // above parses the text when the number is set. Both ways of reading must accept the point.
    SetText(v, "0.5");
    EXPECT_EQ(ValueQueryNumberFloat(v, &f), RC_SUCCESS);
    EXPECT_EQ(f, 0.5);
}

TEST(Value, StringRepresentation)
{
    vxtest::TraceCapture trace;
    // One target serves all the steps, so what it holds before a step is the result of the last
    // one that wrote. The cases that must leave the target alone rely on that order.
    StringRef target("before");
    ValueRef v;
    // Type 0: traced, target unchanged.
    EXPECT_EQ(ValueQueryStringRepresentation(v, target, NUMBER_DISPLAY_DECIMAL), RC_SUCCESS);
    EXPECT_EQ(target.Text(), "before");
    EXPECT_TRUE(trace.Contains("Value type '0' not implemented"));

    const BYTE bytes[] = {0x0A, 0xFF};
    ValueSetData(v, bytes, 16, 0);
    EXPECT_EQ(ValueQueryStringRepresentation(v, target, NUMBER_DISPLAY_DECIMAL), RC_SUCCESS);
    EXPECT_EQ(target.Text(), "0AFF");
    // No bits is still binary content and gives an empty text that replaces "0AFF". This differs
    // from a Value of type 0, which leaves the target as it was.
    ValueSetData(v, bytes, 0, 0);
    EXPECT_EQ(ValueQueryStringRepresentation(v, target, NUMBER_DISPLAY_DECIMAL), RC_SUCCESS);
    EXPECT_EQ(target.Text(), "");
    ValueSetBoolean(v, TRUE);
    EXPECT_EQ(ValueQueryStringRepresentation(v, target, NUMBER_DISPLAY_DECIMAL), RC_SUCCESS);
    EXPECT_EQ(target.Text(), "true");
    ValueSetBoolean(v, FALSE);
    EXPECT_EQ(ValueQueryStringRepresentation(v, target, NUMBER_DISPLAY_DECIMAL), RC_SUCCESS);
    EXPECT_EQ(target.Text(), "false");
    ValueSetNumberUnsigned(v, 255);
    EXPECT_EQ(ValueQueryStringRepresentation(v, target, NUMBER_DISPLAY_HEX), RC_SUCCESS);
    EXPECT_EQ(target.Text(), "0xFF");
    // An unsigned number has no exponent form. The refusal must come before the target is written,
    // so the hex text of the previous step is still there.
    EXPECT_EQ(ValueQueryStringRepresentation(v, target, NUMBER_DISPLAY_EXPONENT), RC_INVALID_PARAMETER);
    EXPECT_EQ(target.Text(), "0xFF");
    // The two bytes C3 A9 are one character in UTF-8; the text has to come through without being
    // changed or cut.
    SetText(v, "h\xC3\xA9llo");
    EXPECT_EQ(ValueQueryStringRepresentation(v, target, NUMBER_DISPLAY_DECIMAL), RC_SUCCESS);
    EXPECT_EQ(target.Text(), "h\xC3\xA9llo");
    ValueSetStringRef(v, nullptr);
    EXPECT_EQ(ValueQueryStringRepresentation(v, target, NUMBER_DISPLAY_DECIMAL), RC_SUCCESS);
    EXPECT_EQ(target.Text(), "h\xC3\xA9llo") << "a String value without text leaves the target";
    EXPECT_EQ(ValueQueryStringRepresentation(v, nullptr, NUMBER_DISPLAY_DECIMAL), RC_INVALID_PARAMETER);
}

struct ParseRow {
    const char *text;
    BOOL bFloat;
    SIGNED_TYPE sign;
    int display;
    VALUE_TYPE type;
    // Integer rows compare bits, with negative numbers given as their 64-bit pattern; float rows
    // compare f. The column that does not apply is left at 0.
    UINT64 bits;
    double f;
};

TEST(Value, NumberFromStringTable)
{
    // Display 0 takes the base from the prefix: "0x1F" is 31 and "017" is octal, 15. Display 1
    // reads the same "017" as decimal 17. Hex digits are accepted with or without "0x". Parsing
    // stops at the first character that does not fit, so "377o" gives 255 and "12e3" as an integer
    // gives 12. Text without any digits gives 0 and still succeeds.
    const ParseRow rows[] = {
        {"0x1F", FALSE, SIGNED_TYPE_UNSIGNED, 0, VALUE_TYPE_UNSIGNED, 31, 0},
        {"017", FALSE, SIGNED_TYPE_UNSIGNED, 0, VALUE_TYPE_UNSIGNED, 15, 0},
        {"017", FALSE, SIGNED_TYPE_UNSIGNED, 1, VALUE_TYPE_UNSIGNED, 17, 0},
        {"FF", FALSE, SIGNED_TYPE_UNSIGNED, 3, VALUE_TYPE_UNSIGNED, 255, 0},
        {"0xff", FALSE, SIGNED_TYPE_NONE, 3, VALUE_TYPE_UNSIGNED, 255, 0},
        {"377o", FALSE, SIGNED_TYPE_UNSIGNED, 4, VALUE_TYPE_UNSIGNED, 255, 0},
        {"101", FALSE, SIGNED_TYPE_UNSIGNED, 5, VALUE_TYPE_UNSIGNED, 5, 0},
        {"12e3", FALSE, SIGNED_TYPE_UNSIGNED, 2, VALUE_TYPE_UNSIGNED, 12, 0},
        {"-12 apples", FALSE, SIGNED_TYPE_SIGNED, 1, VALUE_TYPE_SIGNED, static_cast<UINT64>(-12), 0},
        {"apples", FALSE, SIGNED_TYPE_SIGNED, 1, VALUE_TYPE_SIGNED, 0, 0},
        {"2.5e1", TRUE, SIGNED_TYPE_NONE, 0, VALUE_TYPE_FLOAT, 0, 25.0},
        {"abc", TRUE, SIGNED_TYPE_NONE, 0, VALUE_TYPE_FLOAT, 0, 0.0},
    };
    for (const ParseRow &row : rows) {
        SCOPED_TRACE(row.text);
        ValueRef v;
        StringRef text(row.text);
        ASSERT_EQ(ValueSetNumberFromString(v, text, row.bFloat, row.sign, static_cast<NUMBER_DISPLAY_TYPE>(row.display)),
                  RC_SUCCESS);
        EXPECT_EQ(TypeOf(v), row.type);
        if (row.type == VALUE_TYPE_FLOAT) {
            double f = -1;
            ValueQueryNumberFloat(v, &f);
            EXPECT_EQ(f, row.f);
        } else {
            // The unsigned query serves signed rows as well, because a negative number comes back
            // as its two's complement pattern, which is how the table gives it.
            UINT64 u = 0;
            ValueQueryNumberUnsigned(v, &u);
            EXPECT_EQ(u, row.bits);
            // However few digits the text has, the parsed integer must report the full 64 valid
            // bits.
            int cBits = 0;
            ValueQueryNumberValidBits(v, &cBits);
            EXPECT_EQ(cBits, 64);
        }
    }
}

struct DataRow {
    Bytes bytes;
    BOOL bFloat;
    ENDIAN_TYPE order;
    SIGNED_TYPE sign;
    RC rc;
    VALUE_TYPE type;
    UINT64 bits;
    double f;
};

TEST(Value, NumberFromDataTable)
{
    // Signed input is extended from its top bit for lengths of 1, 2, 4 and 8 bytes. Other lengths
    // are filled with zeros: FF FE gives -2, but FF FF FE gives 16777214. An unknown byte order
    // such as 7 reads integers as little endian, yet is refused for floats. A float takes its
    // first four bytes when there are 4 or 6, needs at least four, and is read as a double from
    // eight.
    const DataRow rows[] = {
        {{0xFF, 0xFE}, FALSE, ENDIAN_BIG, SIGNED_TYPE_SIGNED, 0, VALUE_TYPE_SIGNED, static_cast<UINT64>(-2), 0},
        {{0xFF, 0xFF, 0xFE}, FALSE, ENDIAN_BIG, SIGNED_TYPE_SIGNED, 0, VALUE_TYPE_SIGNED, 16777214, 0},
        {{0xFE, 0xFF}, FALSE, 7, SIGNED_TYPE_SIGNED, 0, VALUE_TYPE_SIGNED, static_cast<UINT64>(-2), 0},
        {{0xFF, 0xFE}, FALSE, ENDIAN_BIG, SIGNED_TYPE_UNSIGNED, 0, VALUE_TYPE_UNSIGNED, 0xFFFE, 0},
        {{0x80, 0, 0, 0}, FALSE, ENDIAN_BIG, SIGNED_TYPE_SIGNED, 0, VALUE_TYPE_SIGNED, 0xFFFFFFFF80000000ull, 0},
        {{1, 2, 3, 4, 5, 6, 7, 8}, FALSE, ENDIAN_LITTLE, SIGNED_TYPE_UNSIGNED, 0, VALUE_TYPE_UNSIGNED,
         0x0807060504030201ull, 0},
        {{0x80}, FALSE, ENDIAN_LITTLE, SIGNED_TYPE_SIGNED, 0, VALUE_TYPE_SIGNED, static_cast<UINT64>(-128), 0},
        {{0x80}, FALSE, ENDIAN_LITTLE, SIGNED_TYPE_UNSIGNED, 0, VALUE_TYPE_UNSIGNED, 0x80, 0},
        {{0x34, 0x92}, FALSE, ENDIAN_LITTLE, SIGNED_TYPE_SIGNED, 0, VALUE_TYPE_SIGNED, 0xFFFFFFFFFFFF9234ull, 0},
        {{0x78, 0x56, 0x34, 0x92}, FALSE, ENDIAN_LITTLE, SIGNED_TYPE_UNSIGNED, 0, VALUE_TYPE_UNSIGNED, 0x92345678, 0},
        {{0x92, 0x34, 0x56, 0x78}, FALSE, ENDIAN_BIG, SIGNED_TYPE_SIGNED, 0, VALUE_TYPE_SIGNED, 0xFFFFFFFF92345678ull, 0},
        {{0xF1, 2, 3, 4, 5, 6, 7, 8}, FALSE, ENDIAN_BIG, SIGNED_TYPE_SIGNED, 0, VALUE_TYPE_SIGNED, 0xF102030405060708ull,
         0},
        {{1, 2, 3, 4, 5}, FALSE, ENDIAN_LITTLE, SIGNED_TYPE_UNSIGNED, 0, VALUE_TYPE_UNSIGNED, 0x0504030201ull, 0},
        {{0xF1, 2, 3, 4, 5, 6, 7}, FALSE, ENDIAN_BIG, SIGNED_TYPE_SIGNED, 0, VALUE_TYPE_SIGNED, 0xF1020304050607ull, 0},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9}, FALSE, ENDIAN_BIG, SIGNED_TYPE_UNSIGNED, RC_OUT_OF_RANGE, VALUE_TYPE_NONE, 0, 0},
        {{0x00, 0x00, 0x80, 0x3F}, TRUE, ENDIAN_LITTLE, SIGNED_TYPE_NONE, 0, VALUE_TYPE_FLOAT, 0, 1.0},
        {{0x00, 0x00, 0x80, 0x3F, 0x11, 0x22}, TRUE, ENDIAN_LITTLE, SIGNED_TYPE_NONE, 0, VALUE_TYPE_FLOAT, 0, 1.0},
        {{0x00, 0x00, 0x80}, TRUE, ENDIAN_LITTLE, SIGNED_TYPE_NONE, RC_BUFFER_TOO_SMALL, VALUE_TYPE_NONE, 0, 0},
        {{0x3F, 0xF0, 0, 0, 0, 0, 0, 0}, TRUE, ENDIAN_BIG, SIGNED_TYPE_NONE, 0, VALUE_TYPE_FLOAT, 0, 1.0},
        {{0x3F, 0xF0, 0, 0, 0, 0, 0, 0}, TRUE, 7, SIGNED_TYPE_NONE, RC_INVALID_PARAMETER, VALUE_TYPE_NONE, 0, 0},
    };
    vxtest::TraceCapture trace;
    int i = 0;
    for (const DataRow &row : rows) {
        SCOPED_TRACE("row " + std::to_string(i++));
        ValueRef v;
        EXPECT_EQ(ValueSetNumberFromData(v, row.bytes.data(), row.bytes.size(), row.bFloat, row.order, row.sign),
                  row.rc);
        // The Value is new in each round, so VALUE_TYPE_NONE in a failing row means that nothing
        // was stored.
        EXPECT_EQ(TypeOf(v), row.type) << "a failure leaves the Value as it was";
        if (row.type == VALUE_TYPE_FLOAT) {
            double f = 0;
            ValueQueryNumberFloat(v, &f);
            EXPECT_EQ(f, row.f);
        } else if (row.type != VALUE_TYPE_NONE) {
            UINT64 u = 0;
            ValueQueryNumberUnsigned(v, &u);
            EXPECT_EQ(u, row.bits);
        }
    }
}

TEST(Value, NumberDataTable)
{
    struct Row {
        void (*set)(HVALUE);
        size_t length;
        ENDIAN_TYPE order;
        RC rc;
        Bytes bytes;
    } rows[] = {
        {[](HVALUE h) { ValueSetNumberUnsigned(h, 0x123456); }, 2, ENDIAN_BIG, 0, {0x34, 0x56}},
        {[](HVALUE h) { ValueSetNumberUnsigned(h, 0x123456); }, 2, ENDIAN_LITTLE, 0, {0x56, 0x34}},
        {[](HVALUE h) { ValueSetNumberSigned(h, -2); }, 3, ENDIAN_BIG, 0, {0xFF, 0xFF, 0xFE}},
        {[](HVALUE h) { ValueSetNumberFloat(h, 1.0); }, 8, ENDIAN_BIG, 0, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
        {[](HVALUE h) { ValueSetNumberFloat(h, 1.0); }, 4, ENDIAN_LITTLE, 0, {0x00, 0x00, 0x80, 0x3F}},
        {[](HVALUE h) { ValueSetNumberUnsigned(h, 1); }, 9, ENDIAN_BIG, RC_OUT_OF_RANGE, {}},
        {[](HVALUE h) { ValueSetNumberUnsigned(h, 1); }, 0, ENDIAN_BIG, RC_BUFFER_TOO_SMALL, {}},
        {[](HVALUE h) { ValueSetNumberUnsigned(h, 1); }, 2, 7, RC_INVALID_PARAMETER, {}},
        {[](HVALUE h) { ValueSetBoolean(h, TRUE); }, 1, ENDIAN_BIG, RC_INVALID_PARAMETER, {}},
    };
    vxtest::TraceCapture trace;
    for (const auto &row : rows) {
        ValueRef v;
        row.set(v);
        // The buffer is larger than the longest length asked for, 9, so the row that must be
        // refused stays within bounds even if the check on the length failed.
        BYTE buffer[16] = {};
        EXPECT_EQ(ValueQueryNumberData(v, buffer, row.length, row.order), row.rc);
        if (row.rc == 0) {
            EXPECT_EQ(Bytes(buffer, buffer + row.bytes.size()), row.bytes);
        }
    }
}

struct CompareRow {
    const char *name;
    void (*a)(HVALUE);
    void (*b)(HVALUE);
    int sign; // -1, 0, 1; or 100 + the exact value expected
};

TEST(Value, CompareTable)
{
    // Signed against unsigned compares as unsigned, so -1 counts as 2^64 - 1 and is greater than
    // 1. With a float on either side both are compared as floats. Otherwise different types give
    // the difference of their type numbers: String 6 minus Unsigned 3 is 3, written here as 103.
    // Binary contents of different lengths give the difference in bytes, 3 - 1 = 2, whatever the
    // bytes are. NaN is neither less nor greater and so gives 0.
    const CompareRow rows[] = {
        {"signed -1 vs unsigned 1", [](HVALUE h) { ValueSetNumberSigned(h, -1); },
         [](HVALUE h) { ValueSetNumberUnsigned(h, 1); }, 1},
        {"unsigned 1 vs signed -1", [](HVALUE h) { ValueSetNumberUnsigned(h, 1); },
         [](HVALUE h) { ValueSetNumberSigned(h, -1); }, -1},
        {"float 2.5 vs unsigned 2", [](HVALUE h) { ValueSetNumberFloat(h, 2.5); },
         [](HVALUE h) { ValueSetNumberUnsigned(h, 2); }, 1},
        {"signed -3 vs float -2.5", [](HVALUE h) { ValueSetNumberSigned(h, -3); },
         [](HVALUE h) { ValueSetNumberFloat(h, -2.5); }, -1},
        {"string vs unsigned", [](HVALUE h) { SetText(h, "7"); }, [](HVALUE h) { ValueSetNumberUnsigned(h, 7); },
         103},
        {"unsigned vs string", [](HVALUE h) { ValueSetNumberUnsigned(h, 7); }, [](HVALUE h) { SetText(h, "7"); },
         97},
        {"boolean vs float", [](HVALUE h) { ValueSetBoolean(h, TRUE); }, [](HVALUE h) { ValueSetNumberFloat(h, 1); },
         97},
        {"signed -2 vs signed 1", [](HVALUE h) { ValueSetNumberSigned(h, -2); },
         [](HVALUE h) { ValueSetNumberSigned(h, 1); }, -1},
        {"unsigned max vs unsigned 1", [](HVALUE h) { ValueSetNumberUnsigned(h, UINT64_MAX); },
         [](HVALUE h) { ValueSetNumberUnsigned(h, 1); }, 1},
        {"NaN vs 1", [](HVALUE h) { ValueSetNumberFloat(h, std::nan("")); },
         [](HVALUE h) { ValueSetNumberFloat(h, 1); }, 0},
        {"true vs false", [](HVALUE h) { ValueSetBoolean(h, TRUE); }, [](HVALUE h) { ValueSetBoolean(h, FALSE); },
         101},
        {"3 bytes vs 1 byte", [](HVALUE h) { const BYTE b[3] = {0, 0, 0}; ValueSetData(h, b, 24, 0); },
         [](HVALUE h) { const BYTE b = 0xFF; ValueSetData(h, &b, 8, 0); }, 102},
        {"bytes by content", [](HVALUE h) { const BYTE b[2] = {1, 2}; ValueSetData(h, b, 16, 0); },
         [](HVALUE h) { const BYTE b[2] = {1, 3}; ValueSetData(h, b, 16, 0); }, -1},
        {"strings a, b (second against first)", [](HVALUE h) { SetText(h, "a"); }, [](HVALUE h) { SetText(h, "b"); },
         1},
        {"none vs none", [](HVALUE) {}, [](HVALUE) {}, 100},
    };
    vxtest::TraceCapture trace;
    for (const CompareRow &row : rows) {
        SCOPED_TRACE(row.name);
        ValueRef a, b;
        row.a(a);
        row.b(b);
        int got = ValueCompare(a, b);
        // The two kinds of row cannot be confused: signs lie between -1 and 1, exact results
        // between 97 and 103. Where the size of the result is not fixed, it is reduced to its sign
        // before it is compared.
        if (row.sign >= 50)
            EXPECT_EQ(got, row.sign - 100);
        else
            EXPECT_EQ((got > 0) - (got < 0), row.sign);
    }
    // This line comes from the last row, where neither side has a type that can be compared.
    EXPECT_TRUE(trace.Contains("Unexpected type in compare: '0'"));
}

TEST(Value, SetType)
{
    vxtest::TraceCapture trace;
    ValueRef v;
    SetText(v, "42");
    ASSERT_EQ(ValueSetType(v, VALUE_TYPE_UNSIGNED), RC_SUCCESS);
    EXPECT_EQ(TypeOf(v), VALUE_TYPE_UNSIGNED);
    UINT64 u = 0;
    int cBits = 0;
    ValueQueryNumberUnsigned(v, &u);
    ValueQueryNumberValidBits(v, &cBits);
    EXPECT_EQ(u, 42u);
    EXPECT_EQ(cBits, 64);

    // The rows run in order on the same Value, so each starts from the type the previous one left.
    // Targets 9 and -1 return success but change nothing, while the refused targets return
    // RC_NOT_IMPLEMENTED and leave the unsigned type in place. The accepted conversions then lead
    // from unsigned through float and signed to boolean.
    struct Row {
        int target; // as a C caller may pass it
        RC rc;
        VALUE_TYPE after;
    } rows[] = {
        {VALUE_TYPE_UNSIGNED, 0, VALUE_TYPE_UNSIGNED}, {9, 0, VALUE_TYPE_UNSIGNED},
        {-1, 0, VALUE_TYPE_UNSIGNED}, {VALUE_TYPE_BINARY, RC_NOT_IMPLEMENTED, VALUE_TYPE_UNSIGNED},
        {VALUE_TYPE_STRING, RC_NOT_IMPLEMENTED, VALUE_TYPE_UNSIGNED}, {VALUE_TYPE_NONE, RC_NOT_IMPLEMENTED, VALUE_TYPE_UNSIGNED},
        {VALUE_TYPE_CMYK, RC_NOT_IMPLEMENTED, VALUE_TYPE_UNSIGNED}, {VALUE_TYPE_FLOAT, 0, VALUE_TYPE_FLOAT},
        {VALUE_TYPE_SIGNED, 0, VALUE_TYPE_SIGNED}, {VALUE_TYPE_BOOLEAN, 0, VALUE_TYPE_BOOLEAN},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(ValueSetType(v, static_cast<VALUE_TYPE>(row.target)), row.rc) << row.target;
        EXPECT_EQ(TypeOf(v), row.after) << row.target;
    }
    // The 42 read from the text at the start has passed through all the conversions, so the
    // boolean at the end is true.
    BOOL b = FALSE;
    ValueQueryBoolean(v, &b);
    EXPECT_TRUE(b);

    // A Value without content has nothing to convert, so the change of type fails and the type
    // stays as it was.
    ValueRef none;
    EXPECT_EQ(ValueSetType(none, VALUE_TYPE_SIGNED), RC_INVALID_CONTEXT);
    EXPECT_EQ(TypeOf(none), VALUE_TYPE_NONE);
    ValueRef f;
    // The conversion cuts towards zero, so -3.7 becomes -3 and not -4.
    ValueSetNumberFloat(f, -3.7);
    ASSERT_EQ(ValueSetType(f, VALUE_TYPE_SIGNED), RC_SUCCESS);
    INT64 s = 0;
    ValueQueryNumberSigned(f, &s);
    EXPECT_EQ(s, -3);
}

TEST(Value, NameDescriptionAndCopy)
{
    ValueRef v;
    StringRef name("magic"), description("the first bytes");
    ASSERT_EQ(ValueSetName(v, name), RC_SUCCESS);
    ASSERT_EQ(ValueSetDescription(v, description), RC_SUCCESS);
    SetText(v, "content");
    HSTRING h = nullptr;
    ASSERT_EQ(ValueQueryName(v, &h), RC_SUCCESS);
    // The query returns the very handle that was set, so the Value shares the name String and does
    // not hold a duplicate of it.
    EXPECT_EQ(h, static_cast<HSTRING>(name));

    ValueRef copy;
    ASSERT_EQ(ValueCopy(copy, v), RC_SUCCESS);
    HSTRING hCopyName = nullptr, hCopyDescription = nullptr, hCopyString = nullptr, hString = nullptr;
    ValueQueryName(copy, &hCopyName);
    ValueQueryDescription(copy, &hCopyDescription);
    ASSERT_EQ(ValueQueryString(copy, &hCopyString), RC_SUCCESS);
    ValueQueryString(v, &hString);
    // A copy has Strings of its own: the handles differ while the texts compare as equal. Changing
    // a text through one Value's handle therefore does not reach the other.
    EXPECT_NE(hCopyName, static_cast<HSTRING>(name));
    EXPECT_NE(hCopyString, hString);
    EXPECT_EQ(StringCompare(hCopyName, name), 0);
    EXPECT_EQ(StringCompare(hCopyDescription, description), 0);
    EXPECT_EQ(StringCompare(hCopyString, hString), 0);

    // A binary copy has 8 bits per byte; an empty source keeps the content.
    const BYTE bytes[] = {0xAB, 0xC0};
    ValueSetData(v, bytes, 12, 0);
    HVALUE hCopy = nullptr;
    ASSERT_EQ(ValueCreateCopy(&hCopy, v), RC_SUCCESS);
    EXPECT_EQ(ValueCompare(hCopy, v), 0);
    ValueRef empty;
    ASSERT_EQ(ValueCopy(hCopy, empty), RC_SUCCESS);
    EXPECT_EQ(TypeOf(hCopy), VALUE_TYPE_BINARY);
    // Starts as a real handle so that the null check below proves the query wrote it. Copying from
    // an empty Value keeps the binary content but does take over the missing name.
    HSTRING hNoName = name;
    ValueQueryName(hCopy, &hNoName);
    EXPECT_EQ(hNoName, nullptr);
    EXPECT_EQ(ValueDestroy(hCopy), RC_SUCCESS);

    ASSERT_EQ(ValueSetName(v, nullptr), RC_SUCCESS);
    ValueQueryName(v, &h);
    EXPECT_EQ(h, nullptr);
    vxtest::TraceCapture trace;
    // The Value has held binary data since the 12-bit step, so asking for its String is refused.
    EXPECT_EQ(ValueQueryString(v, &h), RC_INVALID_PARAMETER);
}

struct WrapperLog {
    std::vector<void *> destroyed;
    RC rc = 0;
};
// The destroy callback receives the wrapped object and nothing else, so the log has to be reached
// through a global. It must point to a live log whenever a Value with this callback replaces its
// wrapper or is destroyed.
WrapperLog *g_pWrapperLog = nullptr;

// Records the object before returning the chosen code, so an attempt made to fail appears in the
// log as well.
RC RecordWrapperDestroy(void *pObject)
{
    g_pWrapperLog->destroyed.push_back(pObject);
    return g_pWrapperLog->rc;
}

TEST(Value, Wrapper)
{
    WrapperLog log;
    g_pWrapperLog = &log;
    // Only the addresses of these variables matter; they stand for three distinct wrapped objects.
    int first = 0, second = 0, third = 0;
    HVALUE h = nullptr;
    ASSERT_EQ(ValueCreate(&h), RC_SUCCESS);
    ASSERT_EQ(ValueSetWrapper(h, &first, RecordWrapperDestroy), RC_SUCCESS);
    EXPECT_TRUE(log.destroyed.empty());
    ASSERT_EQ(ValueSetWrapper(h, &second, RecordWrapperDestroy), RC_SUCCESS);
    EXPECT_EQ(log.destroyed, std::vector<void *>{&first});
    {
        vxtest::TraceCapture trace;
        log.rc = 33;
        // To take the third object, the Value must first release the second. That release returns
        // 33, which is passed on unchanged, and the third object is not stored.
        EXPECT_EQ(ValueSetWrapper(h, &third, RecordWrapperDestroy), 33u);
        // Later releases, such as the one in the final ValueDestroy, have to succeed again.
        log.rc = 0;
    }
    void *pObject = nullptr;
    ASSERT_EQ(ValueQueryWrapper(h, &pObject), RC_SUCCESS);
    EXPECT_EQ(pObject, &second) << "a failing release keeps the old wrapper";
    HVALUE hCopy = nullptr;
    ASSERT_EQ(ValueCreateCopy(&hCopy, h), RC_SUCCESS);
    ValueQueryWrapper(hCopy, &pObject);
    EXPECT_EQ(pObject, nullptr) << "the wrapper is not copied";
    EXPECT_EQ(ValueDestroy(hCopy), RC_SUCCESS);
    // The failed attempt has already logged the second object once. Clearing the log lets the
    // check after ValueDestroy show that it is released exactly once there.
    log.destroyed.clear();
    EXPECT_EQ(ValueDestroy(h), RC_SUCCESS);
    EXPECT_EQ(log.destroyed, std::vector<void *>{&second});
    g_pWrapperLog = nullptr;
}

TEST(Value, SetDataTakesBitsFromAnyOffset)
{
    const BYTE data[] = {0xAB, 0xCD, 0xEF};
    struct Row {
        UINT64 cBits;
        int offset;
        Bytes want;
    } rows[] = {
        {12, 0, {0xAB, 0xC0}}, {8, 4, {0xBC}}, {3, 5, {0x60}}, {24, 0, {0xAB, 0xCD, 0xEF}},
        {10, 9, {0x9B, 0xC0}}, {0, 0, {}},
    };
    for (const auto &row : rows) {
        ValueRef v;
        ASSERT_EQ(ValueSetData(v, data, row.cBits, row.offset), RC_SUCCESS);
        const BYTE *p = nullptr;
        UINT64 cb = 99;
        ASSERT_EQ(ValueQueryData(v, &p, &cb), RC_SUCCESS);
        EXPECT_EQ(Bytes(p, p + cb), row.want) << row.cBits << " bits at " << row.offset;
    }
    // From the Value's own bytes.
    ValueRef v;
    ValueSetData(v, data, 24, 0);
    const BYTE *p = nullptr;
    UINT64 cb = 0;
    ValueQueryData(v, &p, &cb);
    // The source here is the buffer that the call replaces, so the bits must be taken before the
    // old content goes. The pointer is queried again afterwards because the earlier one may no
    // longer be valid.
    ASSERT_EQ(ValueSetData(v, p, 8, 8), RC_SUCCESS);
    ValueQueryData(v, &p, &cb);
    EXPECT_EQ(Bytes(p, p + cb), Bytes{0xCD});
    vxtest::TraceCapture trace;
    EXPECT_EQ(ValueSetData(v, nullptr, 8, 0), RC_INVALID_PARAMETER);
    EXPECT_EQ(ValueSetData(v, data, 8, -1), RC_INVALID_PARAMETER);
    // The new storage has to be obtained before the old bytes are given up; otherwise this failure
    // would lose the CD checked below.
    MemorySetFailAfter(0);
    EXPECT_EQ(ValueSetData(v, data, 24, 0), RC_OUT_OF_MEMORY);
    MemorySetFailAfter(-1);
    ValueQueryData(v, &p, &cb);
    EXPECT_EQ(Bytes(p, p + cb), Bytes{0xCD}) << "unchanged after the failure";
}

// ---- Writing back -----------------------------------------------------------

struct Notice {
    BOOL bWill;
    BYTEARRAY_CHANGE kind;
    BYTEARRAY_OPERATION operation;
};

// The user data is the test's vector of notices. The range is not recorded, as the tests look at
// the kind and the operation alone.
RC RecordNotice(HBYTEARRAY, void *pUserData, BOOL bWill, BYTEARRAY_CHANGE kind, BYTEARRAY_OPERATION operation,
                const BYTEARRAYRANGE *)
{
    static_cast<std::vector<Notice> *>(pUserData)->push_back({bWill, kind, operation});
    return 0;
}

// Reads the whole array by writing it to a memory stream. If a step fails, the result is empty,
// which does not match the non-empty contents the tests expect. The bytes are copied out before
// the stream is destroyed, since the buffer is reached by reference.
Bytes Contents(HBYTEARRAY hArray)
{
    UINT64 cb = 0;
    ByteArrayQueryLength(hArray, &cb);
    HGIO hGio = nullptr;
    Bytes out;
    if (GioCreateMem(&hGio) == 0 && GioOpen(hGio, GIO_READ | GIO_WRITE, nullptr) == 0 &&
        ByteArrayWriteToFile(hArray, hGio) == 0) {
        BYTEBUFFER *p = nullptr;
        GioQueryMemBufferRef(hGio, &p);
        out.assign(p->pEntries, p->pEntries + p->cUsedEntries);
    }
    GioDestroy(hGio);
    return out;
}

// An array of the bytes, owned by the test.
class Array : public vxtest::Held<HBYTEARRAY> {
public:
    explicit Array(const Bytes &bytes)
    {
        EXPECT_EQ(ByteArrayCreate(out()), RC_SUCCESS);
        EXPECT_EQ(ByteArrayInsertBytes(get(), 0, bytes.data(), bytes.size()), RC_SUCCESS);
    }
};

TEST(Value, UpdateByteArray)
{
    struct Row {
        void (*set)(HVALUE);
        BYTEARRAYRANGE range;
        ENDIAN_TYPE order;
        RC rc;
        Bytes want;
    } rows[] = {
        {[](HVALUE h) { const BYTE b[2] = {0xAA, 0xBB}; ValueSetData(h, b, 16, 0); }, {1, 4}, ENDIAN_BIG, 0,
         {0x11, 0xAA, 0xBB, 0x00, 0x00, 0x66}},
        {[](HVALUE h) { const BYTE b[6] = {1, 2, 3, 4, 5, 6}; ValueSetData(h, b, 48, 0); }, {1, 4}, ENDIAN_BIG, 0,
         {0x11, 1, 2, 3, 4, 0x66}},
        {[](HVALUE h) { ValueSetNumberUnsigned(h, 0x1234); }, {2, 2}, ENDIAN_LITTLE, 0,
         {0x11, 0x22, 0x34, 0x12, 0x55, 0x66}},
        {[](HVALUE h) { ValueSetNumberSigned(h, -1); }, {0, 3}, ENDIAN_BIG, 0, {0xFF, 0xFF, 0xFF, 0x44, 0x55, 0x66}},
        {[](HVALUE h) { ValueSetNumberFloat(h, 1.0); }, {0, 4}, ENDIAN_BIG, 0, {0x3F, 0x80, 0, 0, 0x55, 0x66}},
        {[](HVALUE h) { ValueSetNumberUnsigned(h, 1); }, {0, 0}, ENDIAN_BIG, RC_OUT_OF_MEMORY, {}},
        {[](HVALUE h) { ValueSetNumberUnsigned(h, 1); }, {0, 9}, ENDIAN_BIG, RC_OUT_OF_RANGE, {}},
        {[](HVALUE h) { ValueSetBoolean(h, TRUE); }, {0, 1}, ENDIAN_BIG, RC_INVALID_PARAMETER, {}},
        {[](HVALUE h) { ValueSetNumberUnsigned(h, 1); }, {~0ull, 2}, ENDIAN_BIG, RC_OUT_OF_RANGE, {}},
    };
    vxtest::TraceCapture trace;
    const Bytes original = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    for (const auto &row : rows) {
        SCOPED_TRACE(std::to_string(row.range.Pos) + "+" + std::to_string(row.range.Length));
        Array array(original);
        std::vector<Notice> notices;
        // The callback is added after the array has been filled, so the insertion that set up the
        // contents is not among the notices.
        ByteArrayAddChangeCallback(array, RecordNotice, &notices);
        ValueRef v;
        row.set(v);
        EXPECT_EQ(ValueUpdateByteArray(v, array, &row.range, row.order), row.rc);
        if (row.rc != 0) {
            EXPECT_EQ(Contents(array), original);
            continue;
        }
        EXPECT_EQ(Contents(array), row.want);
        // Must be fatal, because front() and back() below are undefined on an empty vector.
        ASSERT_FALSE(notices.empty());
        for (const Notice &n : notices)
            EXPECT_EQ(n.kind, BYTEARRAY_CHANGE_NUMBER);
        EXPECT_EQ(notices.front().operation, BYTEARRAY_OPERATION_EDITING);
        EXPECT_EQ(notices.back().operation, BYTEARRAY_OPERATION_EDITING);
    }
}

// Bit 0 is the highest bit of the first byte. For p = 9 that means byte 1 shifted right by 6, its
// second-highest bit.
int BitAt(const Bytes &b, UINT64 p)
{
    return (b[p / 8] >> (7 - p % 8)) & 1;
}

TEST(Value, UpdateByteArrayBits)
{
    // An unaligned 72-bit range gets all nine bytes' worth of bits.
    const Bytes original(12, 0x5A);
    Bytes nine(9);
    // Gives nine different bytes, from 0x91 up to 0xF9, so bits written to the wrong place do not
    // go unnoticed. The largest value, 145 + 104 = 249, still fits a byte.
    for (size_t i = 0; i < 9; ++i)
        nine[i] = static_cast<BYTE>(0x91 + 13 * i);
    // Positions 3 and 12 start inside a byte and 16 on a byte boundary. The last range ends at bit
    // 88, within the array's 96. With 72 bits the data is also longer than a 64-bit number can
    // hold.
    for (UINT64 pos : {3ull, 12ull, 16ull}) {
        Array array(original);
        ValueRef v;
        ValueSetData(v, nine.data(), 72, 0);
        BYTEARRAYRANGE bits{pos, 72};
        ASSERT_EQ(ValueUpdateByteArrayBits(v, array, &bits, ENDIAN_BIG), RC_SUCCESS);
        Bytes got = Contents(array);
        ASSERT_EQ(got.size(), original.size());
        // Checks the bits outside the range too: those that share a byte with either end must keep
        // their original value.
        for (UINT64 p = 0; p < 8 * original.size(); ++p) {
            int want = p >= pos && p < pos + 72 ? BitAt(nine, p - pos) : BitAt(original, p);
            ASSERT_EQ(BitAt(got, p), want) << "bit " << p << " writing at " << pos;
        }
    }
    // A number into an unaligned range: its last bits.
    Array array(Bytes{0x00, 0x00});
    ValueRef v;
    ValueSetNumberUnsigned(v, 0x5);
    // Four bits of 5 are 0101. Bits 6 and 7 receive 01, which makes the first byte 0x01, and bits
    // 8 and 9 receive 01, which makes the second byte 0x40.
    BYTEARRAYRANGE bits{6, 4};
    ASSERT_EQ(ValueUpdateByteArrayBits(v, array, &bits, ENDIAN_BIG), RC_SUCCESS);
    EXPECT_EQ(Contents(array), (Bytes{0x01, 0x40}));
    // An empty range succeeds here and writes nothing, whereas ValueUpdateByteArray reports an
    // error for a number with a range of length 0.
    BYTEARRAYRANGE none{3, 0};
    EXPECT_EQ(ValueUpdateByteArrayBits(v, array, &none, ENDIAN_BIG), RC_SUCCESS);
    vxtest::TraceCapture trace;
    BYTEARRAYRANGE wide{1, 72};
    EXPECT_EQ(ValueUpdateByteArrayBits(v, array, &wide, ENDIAN_BIG), RC_OUT_OF_RANGE) << "a number above 8 bytes";
}

} // namespace
