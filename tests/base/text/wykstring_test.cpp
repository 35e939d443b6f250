/*
 * Tests a reference-counted string that can hold one text as UTF-8, UTF-16 and code-page bytes at
 * once and builds missing forms on request. A typical test creates a string, changes or copies it,
 * then queries its text and encoding to see which form was kept. The order of calls matters,
 * because a query can add a form and so change what a later copy, append or comparison works from.
 * Further tests check random operations against a model, make allocations fail, and use strings
 * from several threads.
 */
#include <gtest/gtest.h>

#include <unicode/ucnv.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "held.h"
#include "mem.h"
#include "rc.h"
#include "stringfactory.h"
#include "tracecapture.h"
#include "wykstring.h"
#include "wykstring_testutil.h"

namespace {

using vxtest::Str;
using vxtest::Utf16Of;
using vxtest::Utf8Of;

// Lets char16_t literals be passed where the string functions take uint16_t units. Nothing is
// copied, so the result lives only as long as the argument's storage.
const uint16_t *U(const char16_t *p)
{
    return reinterpret_cast<const uint16_t *>(p);
}

// Returns the pointer that the factory hands out for an encoding name. The tests compare encodings
// by pointer, so two equal names at different addresses would not do. A failed lookup is recorded
// as a test failure, and the caller carries on with the returned value.
ENCODING Canonical(HSTRINGFACTORY hFactory, const char *pszName)
{
    ENCODING e = nullptr;
    EXPECT_EQ(StringFactoryQueryUniversalEncodingString(hFactory, &e, pszName), RC_SUCCESS);
    return e;
}

std::string Native(HSTRING h)
{
    const char *p = StringGetNativeString(h);
    // A std::string cannot be built from a null pointer, so a failed conversion is turned into a
    // visible marker that matches no expected text.
    return p != nullptr ? p : "<null>";
}

TEST(String, Utf8TextGainsAUtf16FormAndKeepsItsEncoding)
{
    Str s;
    ASSERT_EQ(StringCreate(s.out(), nullptr), RC_SUCCESS);
    ASSERT_EQ(StringSetUtf8StringWithLength(s, "abc", 3), RC_SUCCESS);
    const uint16_t *pUnits = nullptr;
    int cUnits = 0;
    ASSERT_EQ(StringQueryUnicodeString(s, &pUnits, &cUnits), RC_SUCCESS);
    EXPECT_EQ(cUnits, 3);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(pUnits), 3), u"abc");
    // The buffer ends with a zero unit that cUnits does not count.
    EXPECT_EQ(pUnits[3], 0);
    ENCODING e = nullptr;
    ASSERT_EQ(StringQueryEncoding(s, &e), RC_SUCCESS);
    // Building the UTF-16 form must not change the reported encoding, which still names the form
    // that was set.
    EXPECT_EQ(e, ENCODING_UTF_8);
    // Both forms are there now: asking again hands out the same buffers.
    const uint16_t *pAgain = nullptr;
    // The length pointer is optional; null means that the caller does not want the count.
    ASSERT_EQ(StringQueryUnicodeString(s, &pAgain, nullptr), RC_SUCCESS);
    EXPECT_EQ(pAgain, pUnits);
    EXPECT_EQ(Utf8Of(s), "abc");
}

TEST(String, ByteCodepageKeepsBytesWithoutTrailingZerosUnderTheCanonicalName)
{
    auto f = vxtest::Made(StringFactoryCreate, nullptr, 0);
    ASSERT_TRUE(f);
    Str s;
    ASSERT_EQ(StringCreate(s.out(), f), RC_SUCCESS);
    // Length 5 takes in both zeros behind "abc", which a byte code page must strip.
    ASSERT_EQ(StringSetCodepageStringWithLength(s, "ISO-8859-1", "abc\0\0", 5), RC_SUCCESS);
    ENCODING e = nullptr;
    ASSERT_EQ(StringQueryEncoding(s, &e), RC_SUCCESS);
    // The first check compares pointers, the second the spelling.
    EXPECT_EQ(e, Canonical(f, "ISO-8859-1"));
    EXPECT_STREQ(e, "ISO-8859-1");
    // The stored code-page bytes are handed out as they are.
    const char *pBytes = nullptr;
    ASSERT_EQ(StringQueryCodepageString(s, e, &pBytes), RC_SUCCESS);
    EXPECT_STREQ(pBytes, "abc");
    // This comparison goes by length, so it is the one that shows the zeros are gone; STREQ would
    // stop at the first zero either way.
    EXPECT_EQ(Utf16Of(s), u"abc");
    s.reset();
}

TEST(String, SetCodepageChoosesTheFormByEncodingType)
{
    struct Case {
        const char *encoding;
        // Built with an explicit length where the bytes contain zeros, because a plain literal
        // would end at the first one. The UTF-16LE row has three units, and the final zero unit is
        // dropped, unlike the zero in the UTF-8 row.
        std::string bytes;
        std::u16string text;
        ENCODING expectedEncoding; // NULL: the canonical name of the encoding
    };
    // There are three outcomes. UTF-8 stays UTF-8, single-byte code pages keep their bytes under
    // the canonical name, and UTF-16, UTF-32 and Shift_JIS are decoded at once and report UTF-16.
    // The UTF-16BE bytes D8 3D DE 00 are one surrogate pair, the single character U+1F600.
    const Case cases[] = {
        {"UTF-8", "h\xC3\xA9", u"hé", ENCODING_UTF_8},
        {"utf-8", std::string("h\xC3\xA9\0", 4), std::u16string(u"hé\0", 3), ENCODING_UTF_8}, // UTF-8 keeps its zeros
        {"ISO-8859-1", "h\xE9", u"hé", nullptr},
        {"windows-1252", "\x80", u"€", nullptr},
        {"AtariST", "\x9E\xC2", u"ßא", nullptr},
        {"atarist", "\x82", u"é", nullptr},
        {"UTF-16LE", std::string("h\0\xE9\0\0\0", 6), u"hé", ENCODING_UTF_16},
        {"UTF-16BE", std::string("\xD8\x3D\xDE\x00", 4), u"\U0001F600", ENCODING_UTF_16},
        {"Shift_JIS", "\x82\xA0", u"あ", ENCODING_UTF_16},
        {"UTF-32LE", std::string("\xE9\0\0\0", 4), u"é", ENCODING_UTF_16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.encoding);
        Str s;
        ASSERT_EQ(StringCreateFromCodepageStringWithLength(s.out(), nullptr, c.encoding, c.bytes.data(),
                                                           static_cast<int>(c.bytes.size())),
                  RC_SUCCESS);
        EXPECT_EQ(Utf16Of(s), c.text);
        ENCODING e = nullptr;
        ASSERT_EQ(StringQueryEncoding(s, &e), RC_SUCCESS);
        // A null expectation is looked up by the name used in the row, so "atarist" must resolve
        // to the same pointer that the string reports.
        EXPECT_EQ(e, c.expectedEncoding != nullptr ? c.expectedEncoding : Canonical(nullptr, c.encoding));
    }
}

TEST(String, InvalidUtf8BecomesTheSubstitutionCharacterLikeIcusConverter)
{
    // Random bytes, biased towards UTF-8 lead and trail bytes, decoded by the
    // String and by ICU's own UTF-8 converter must agree unit for unit.
    unsigned seed = std::random_device{}();
    // The seed goes into every failure message, so a failing sequence can be replayed by putting
    // that number in place of the random one.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    UErrorCode error = U_ZERO_ERROR;
    UConverter *pUtf8 = ucnv_open("UTF-8", &error);
    ASSERT_TRUE(U_SUCCESS(error));
    const unsigned char interesting[] = {0x41, 0x80, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    for (int round = 0; round < 300; ++round) {
        std::string bytes;
        // Between 0 and 11 bytes, so the empty input is covered too, and sequences often break off
        // in the middle at the end.
        int n = static_cast<int>(rng() % 12);
        for (int i = 0; i < n; ++i)
            bytes += static_cast<char>(rng() % 2 ? interesting[rng() % sizeof interesting] : rng() % 256);
        // Decoding UTF-8 never gives more units than bytes, so twice the size plus two leaves
        // ample room, including for ICU's terminator and for an empty input.
        std::u16string expected(bytes.size() * 2 + 2, u'\0');
        // ICU functions return at once when the code passed in already holds a failure, so each
        // round starts with a clean one.
        error = U_ZERO_ERROR;
        int32_t c = ucnv_toUChars(pUtf8, expected.data(), static_cast<int32_t>(expected.size()), bytes.data(),
                                  static_cast<int32_t>(bytes.size()), &error);
        ASSERT_TRUE(U_SUCCESS(error));
        // Cuts the oversized buffer to the units actually written, or the comparison below would
        // fail on the padding.
        expected.resize(static_cast<size_t>(c));
        Str s;
        ASSERT_EQ(StringCreate(s.out(), nullptr), RC_SUCCESS);
        ASSERT_EQ(StringSetUtf8StringWithLength(s, bytes.data(), static_cast<int>(bytes.size())), RC_SUCCESS);
        ASSERT_EQ(Utf16Of(s), expected) << "round " << round;
    }
    ucnv_close(pUtf8);
}

// Byte-oriented code pages give their UTF-8 form straight from the bytes;
// it must be the UTF-8 of the UTF-16 form, for any bytes, valid or not.
TEST(String, Utf8FromCodepageBytesEqualsUtf8ThroughUtf16)
{
    unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const char *encodings[] = {"ISO-8859-1", "windows-1252", "AtariST", "IBM037", "ISO-2022-JP",
                               "UTF-7",      "HZ-GB-2312",   "SCSU",    "US-ASCII", "ISO-8859-7"};
    // Shift sequences for the encodings that carry state: the escapes switch ISO-2022-JP, "+" and
    // "-" open and close a UTF-7 run, and "~{" and "~}" do so for HZ. Purely random bytes would
    // hardly ever form them. Five bytes per entry fit the longest one, "+AGE", with its
    // terminator.
    const char pieces[][5] = {"\x1B$B", "\x1B(B", "+AGE", "~{", "~}", "-", "\x0E", "\x0F", "\x80", "\xFF"};
    for (const char *encoding : encodings) {
        SCOPED_TRACE(encoding);
        int type = -1;
        ASSERT_EQ(StringFactoryQueryEncodingType(nullptr, encoding, &type), RC_SUCCESS);
        // A precondition of the test: an encoding that is decoded when set would no longer have
        // bytes to convert from, and both routes below would be the same.
        ASSERT_EQ(type, ENCODING_TYPE_BYTES); // kept as bytes, not decoded when set
        for (int round = 0; round < 100; ++round) {
            std::string bytes;
            int n = static_cast<int>(rng() % 40);
            for (int i = 0; i < n; ++i) {
                // About one step in four adds a whole sequence, the others a byte from 1 to 255.
                // Zero is left out because the bytes are passed below as a C string, which would
                // end there.
                if (rng() % 4 == 0)
                    bytes += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
                else
                    bytes += static_cast<char>(1 + rng() % 255);
            }
            // Both strings get the same bytes; only the order of the queries differs. The first is
            // asked for UTF-8 while it has nothing but bytes, the second builds UTF-16 first and
            // is asked for UTF-8 afterwards.
            Str direct, viaUtf16;
            ASSERT_EQ(StringCreateFromCodepageString(direct.out(), nullptr, encoding, bytes.c_str()), RC_SUCCESS);
            ASSERT_EQ(StringCreateFromCodepageString(viaUtf16.out(), nullptr, encoding, bytes.c_str()), RC_SUCCESS);
            std::string fromBytes = Utf8Of(direct);
            std::u16string units = Utf16Of(viaUtf16);
            // Made from the units alone, so its UTF-8 can come only from UTF-16. It anchors the
            // comparison even if the second string were to go back to its bytes.
            Str reference;
            ASSERT_EQ(StringCreateFromUtf16String(reference.out(), nullptr, U(units.c_str()), static_cast<int>(units.size())),
                      RC_SUCCESS);
            ASSERT_EQ(fromBytes, Utf8Of(viaUtf16)) << "round " << round;
            ASSERT_EQ(fromBytes, Utf8Of(reference)) << "round " << round;
        }
    }
}

TEST(String, UnpairedSurrogatesBecomeTheReplacementCharacterInUtf8)
{
    // The array has no terminator, so its length is passed. D800 is a high surrogate with no low
    // one behind it, and DC00 a low one with no high one before it.
    const char16_t units[] = {u'a', 0xD800, u'b', 0xDC00};
    Str s;
    ASSERT_EQ(StringCreateFromUtf16String(s.out(), nullptr, U(units), 4), RC_SUCCESS);
    // Each lone surrogate becomes U+FFFD, which is EF BF BD. The literal is split because "b" is a
    // hex digit and would otherwise be read as part of \xBD.
    EXPECT_EQ(Utf8Of(s), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(String, CodepageQueryNeedsOneBytePerUnitAndCachesByPointer)
{
    Str s;
    ASSERT_EQ(StringCreateFromUtf16String(s.out(), nullptr, U(u"é"), 1), RC_SUCCESS);
    const char *pBytes = nullptr;
    vxtest::TraceCapture trace;
    // é is one UTF-16 unit but two bytes in UTF-8, which breaks the one-byte-per-unit rule of this
    // query. UTF-8 has a query function of its own.
    EXPECT_EQ(StringQueryCodepageString(s, ENCODING_UTF_8, &pBytes), RC_CONVERT_STRING);
    EXPECT_FALSE(trace.Lines().empty());
    ASSERT_EQ(StringQueryCodepageString(s, ENCODING_NATIVE, &pBytes), RC_SUCCESS);
    EXPECT_STREQ(pBytes, "\xE9");
    const char *pAgain = nullptr;
    ASSERT_EQ(StringQueryCodepageString(s, ENCODING_NATIVE, &pAgain), RC_SUCCESS);
    // The same encoding pointer must give the same buffer, not a fresh conversion.
    EXPECT_EQ(pAgain, pBytes);
    // Another encoding does not take the first one's bytes away.
    const char *pAtari = nullptr;
    ASSERT_EQ(StringQueryCodepageString(s, Canonical(nullptr, "AtariST"), &pAtari), RC_SUCCESS);
    EXPECT_STREQ(pAtari, "\x82");
    // The earlier pointer is read again after the second conversion, so the bytes for each
    // encoding must stay in place side by side while the text is unchanged.
    EXPECT_STREQ(pBytes, "\xE9");
    ASSERT_EQ(StringQueryCodepageString(s, ENCODING_NATIVE, &pAgain), RC_SUCCESS);
    EXPECT_EQ(pAgain, pBytes);
}

TEST(String, ChangingTheTextDropsCachedConversions)
{
    Str s;
    ASSERT_EQ(StringCreateFromUtf8String(s.out(), nullptr, "a"), RC_SUCCESS);
    // This call is more than a check: it fills the cached native form, which the next change has
    // to drop. The same holds for each comparison below, so removing one would leave the following
    // change untested.
    EXPECT_EQ(Native(s), "a");
    ASSERT_EQ(StringSetUtf8StringWithLength(s, "b", 1), RC_SUCCESS);
    EXPECT_EQ(Native(s), "b");
    ASSERT_EQ(StringAppendCodepageString(s, ENCODING_UTF_8, "c", 1), RC_SUCCESS);
    EXPECT_EQ(Native(s), "bc");
    ASSERT_EQ(StringAppendFormatString(s, "%d", 7), RC_SUCCESS);
    EXPECT_EQ(Native(s), "bc7");
    ASSERT_EQ(StringSetEmpty(s), RC_SUCCESS);
    EXPECT_EQ(Native(s), "");
}

TEST(String, UnmappableCharactersBecomeTheCodepagesSubstitutionByte)
{
    Str s;
    ASSERT_EQ(StringCreateFromUtf8String(s.out(), nullptr, "a\xE2\x82\xAC"), RC_SUCCESS); // a€
    // The euro sign does not exist in the native code page, so its place is taken by the byte 1A.
    EXPECT_EQ(Native(s), "a\x1A");
    // A character outside the BMP is two units but one substitution byte.
    Str emoji;
    ASSERT_EQ(StringCreateFromUtf8String(emoji.out(), nullptr, "\xF0\x9F\x98\x80"), RC_SUCCESS);
    // U+1F600 is two units in UTF-16, so one substitution byte would not match the unit count. The
    // whole conversion fails and the getter returns null.
    EXPECT_EQ(StringGetNativeString(emoji), nullptr);
    // With no native form there is nothing to compare, so even the empty prefix is refused,
    // although it matches any text that does convert.
    EXPECT_FALSE(StringHasPrefix(emoji, ""));
}

TEST(String, UnknownEncodingsGiveTheConverterCode)
{
    vxtest::TraceCapture trace;
    Str s;
    EXPECT_EQ(StringCreateFromCodepageString(s.out(), nullptr, "no-such-encoding", "x"), RC_OPEN_ICU_CONVERTER);
    // A failed creation must leave no handle behind, so the caller has nothing to destroy.
    EXPECT_EQ(s.get(), nullptr);
    EXPECT_TRUE(trace.Contains("Error creating code page converter for encoding 'no-such-encoding'"));
    ASSERT_EQ(StringCreateFromUtf8String(s.out(), nullptr, "x"), RC_SUCCESS);
    const char *p = nullptr;
    trace.Clear();
    EXPECT_EQ(StringQueryCodepageString(s, "no-such-encoding", &p), RC_OPEN_ICU_CONVERTER);
    EXPECT_TRUE(trace.Contains("Error creating code page converter"));
    EXPECT_EQ(StringSetCodepageStringWithLength(s, "no-such-encoding", "y", 1), RC_OPEN_ICU_CONVERTER);
    // The encoding is refused without losing the old text, so a failed set has no effect. The
    // append below follows the same rule.
    EXPECT_EQ(Utf8Of(s), "x");
    EXPECT_EQ(StringAppendCodepageString(s, "no-such-encoding", "y", 1), RC_OPEN_ICU_CONVERTER);
    EXPECT_EQ(Utf8Of(s), "x");
}

// The form decides how two texts compare, so every comparison gets Strings
// made afresh.
TEST(String, CompareHasTheSignOfTheSecondAgainstTheFirst)
{
    auto f = vxtest::Made(StringFactoryCreate, nullptr, 0);
    ASSERT_TRUE(f);
    enum Kind { NONE, UTF8, LATIN1, UTF16 };
    struct Text {
        Kind kind;
        const char *text; // UTF-8; converted for the other kinds
    };
    // Builds a string that starts out with exactly the form asked for and returns a handle that
    // the caller must destroy. NONE falls to the default branch and gives null, which the
    // comparison functions must accept.
    auto make = [&](const Text &t) -> HSTRING {
        HSTRING h = nullptr;
        switch (t.kind) {
        case UTF8: EXPECT_EQ(StringCreateFromUtf8String(&h, f, t.text), RC_SUCCESS); break;
        case LATIN1: {
            Str u;
            EXPECT_EQ(StringCreateFromUtf8String(u.out(), f, t.text), RC_SUCCESS);
            // The native bytes of a temporary UTF-8 string serve as the ISO-8859-1 bytes. This
            // works because the native code page here gives Latin-1 bytes, for example E9 for é.
            EXPECT_EQ(StringCreateFromCodepageString(&h, f, "ISO-8859-1", StringGetNativeString(u)), RC_SUCCESS);
            break;
        }
        case UTF16: {
            Str u;
            EXPECT_EQ(StringCreateFromUtf8String(u.out(), f, t.text), RC_SUCCESS);
            std::u16string units = Utf16Of(u);
            // Made from bare units, so the new string has no UTF-8 form that the comparison could
            // use instead.
            EXPECT_EQ(StringCreateFromUtf16String(&h, f, U(units.c_str()), static_cast<int>(units.size())),
                      RC_SUCCESS);
            break;
        }
        default: break;
        }
        return h;
    };
    struct Case {
        Text first;
        Text second;
        // The sign is the reverse of strcmp: first "a" and second "b" give 1, because the second
        // is the greater one.
        int sign;      // StringCompare and CompareStringHandles
        // The two columns differ for Latin-1 "b" against "aa". As bytes of one code page the
        // shorter text comes first, so the result is 1; in UTF-16 the letters decide and "b" is
        // greater, so it is -1.
        int signUtf16; // CompareStringHandlesUtf16
    } const cases[] = {
        {{UTF8, "a"}, {UTF8, "b"}, 1, 1},
        {{UTF8, "b"}, {UTF8, "a"}, -1, -1},
        {{UTF8, "a"}, {UTF8, "a"}, 0, 0},
        {{UTF8, "a"}, {UTF8, "ab"}, 1, 1}, // a prefix sorts first
        {{UTF8, "ab"}, {UTF8, "a"}, -1, -1},
        {{LATIN1, "b"}, {LATIN1, "aa"}, 1, -1}, // same code page: the shorter one first
        {{LATIN1, "aa"}, {LATIN1, "b"}, -1, 1},
        {{LATIN1, "aa"}, {LATIN1, "ab"}, 1, 1},
        {{UTF16, "a"}, {UTF16, "ab"}, 1, 1},
        {{UTF16, "ab"}, {UTF16, "a"}, -1, -1},
        {{UTF16, "\xC3\xA9"}, {UTF8, "\xC3\xA9"}, 0, 0}, // one text in different forms
        {{UTF8, "\xC3\xA9"}, {LATIN1, "\xC3\xA9"}, 0, 0},
        {{LATIN1, "\xC3\xA9"}, {UTF16, "\xC3\xA9"}, 0, 0},
        {{UTF8, "b"}, {LATIN1, "aa"}, -1, -1}, // UTF-8 against a code page: in UTF-8
        {{UTF8, ""}, {UTF8, "a"}, 1, 1},
        {{UTF8, "a"}, {UTF8, ""}, -1, -1},
        // UTF-16 units compare as stored, low byte first: U+0100 (00 01)
        // sorts before U+0001 (01 00).
        {{UTF16, "\xC4\x80"}, {UTF16, "\x01"}, 1, 1},
        {{NONE, nullptr}, {UTF8, "a"}, 1, 1},
        {{UTF8, "a"}, {NONE, nullptr}, -1, -1},
        {{NONE, nullptr}, {NONE, nullptr}, 0, 0},
    };
    // The three functions are brought to one signature so that a single loop can run them. The
    // void pointers are the string handles themselves, not pointers to array elements that hold
    // handles.
    int (*const compares[])(const void *, const void *) = {
        [](const void *a, const void *b) { return StringCompare((HSTRING)a, (HSTRING)b); },
        CompareStringHandles,
        CompareStringHandlesUtf16,
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        for (int k = 0; k < 3; ++k) {
            const Case &c = cases[i];
            Str first(make(c.first)), second(make(c.second));
            int r = compares[k](first.get(), second.get());
            // Index 2 is the UTF-16 comparison, the only one that uses the second column.
            EXPECT_EQ((r > 0) - (r < 0), k == 2 ? c.signUtf16 : c.sign) << "case " << i << ", function " << k;
        }
    }
}

TEST(String, ValidXmlElementNameReplacesBlanksOnly)
{
    // Each blank gives one underscore, with no trimming or merging: the two blanks in the second
    // row become two underscores. The tab and é stay as they are.
    struct Case {
        const char *text;
        const char *expected;
    } const cases[] = {
        {"my element name", "my_element_name"},
        {" caf\xC3\xA9  x ", "_caf\xC3\xA9__x_"},
        {"", ""},
        {"tab\tstays", "tab\tstays"},
    };
    for (const Case &c : cases) {
        Str s;
        ASSERT_EQ(StringCreateFromUtf8String(s.out(), nullptr, c.text), RC_SUCCESS);
        char *psz = nullptr;
        ASSERT_EQ(StringQueryValidXmlElementName(s, &psz), RC_SUCCESS);
        EXPECT_STREQ(psz, c.expected);
        // The name is a separate allocation owned by the caller, not a buffer inside the string.
        Free(psz);
    }
}

TEST(String, SubstitutedCopyTakesTheFirstMatchingPairAtEachPosition)
{
    // Inserted text is not scanned again: "&&" gives "&amp;&amp;", although each replacement
    // itself starts with an ampersand.
    const STRING_SUBSTITUTION xml[] = {{"&", "&amp;"}, {"<", "&lt;"}};
    // The order of the pairs decides, not their length. In "abcb" the empty pattern never matches,
    // "ab" wins over the later "abc" and gives 1, "c" is copied, and the last "b" gives 3, so the
    // result is "1c3".
    const STRING_SUBSTITUTION order[] = {{"", "EMPTY"}, {"ab", "1"}, {"abc", "2"}, {"b", "3"}};
    // Scanning goes on behind each match: in "aaa" the first two letters become one "a" and the
    // third is copied alone, then é becomes "e", giving "aae".
    const STRING_SUBSTITUTION shrink[] = {{"aa", "a"}, {"\xC3\xA9", "e"}};
    struct Case {
        const char *text;
        const STRING_SUBSTITUTION *pairs;
        int cPairs;
        const char *expected;
    } const cases[] = {
        {"a<b&c", xml, 2, "a&lt;b&amp;c"},
        {"&&", xml, 2, "&amp;&amp;"},
        {"plain", xml, 2, "plain"},
        {"", xml, 2, ""},
        {"abcb", order, 4, "1c3"},
        {"aaa\xC3\xA9", shrink, 2, "aae"},
        {"a<b", nullptr, 0, "a<b"},
    };
    for (const Case &c : cases) {
        Str source, copy;
        ASSERT_EQ(StringCreateFromUtf8String(source.out(), nullptr, c.text), RC_SUCCESS);
        ASSERT_EQ(StringCreateSubstitutedCopy(copy.out(), source, c.pairs, c.cPairs), RC_SUCCESS);
        EXPECT_EQ(Utf8Of(copy), c.expected) << c.text;
        // The source must come through unchanged, since the substitution works on a copy.
        EXPECT_EQ(Utf8Of(source), c.text);
    }
}

TEST(String, CopiesTakeOneFormOfTheSource)
{
    Str cp, copy, dest;
    ASSERT_EQ(StringCreateFromCodepageString(cp.out(), nullptr, "AtariST", "\x9E"), RC_SUCCESS);
    ASSERT_EQ(StringCreateCopy(copy.out(), cp), RC_SUCCESS);
    ENCODING e = nullptr;
    ASSERT_EQ(StringQueryEncoding(copy, &e), RC_SUCCESS);
    // The source had only its AtariST bytes, so the copy takes those bytes and their encoding
    // rather than a converted form.
    EXPECT_EQ(e, Canonical(nullptr, "AtariST"));
    EXPECT_EQ(Utf8Of(copy), "\xC3\x9F");
    // The copy's source now has UTF-16 too: a new copy takes that.
    Utf16Of(cp);
    Str copy2;
    ASSERT_EQ(StringCreateCopy(copy2.out(), cp), RC_SUCCESS);
    ASSERT_EQ(StringQueryEncoding(copy2, &e), RC_SUCCESS);
    EXPECT_EQ(e, ENCODING_UTF_16);

    ASSERT_EQ(StringCreateFromUtf8String(dest.out(), nullptr, "old"), RC_SUCCESS);
    ASSERT_EQ(StringCopy(dest, copy), RC_SUCCESS);
    EXPECT_EQ(Utf8Of(dest), "\xC3\x9F");
    Str empty;
    ASSERT_EQ(StringCreate(empty.out(), nullptr), RC_SUCCESS);
    ASSERT_EQ(StringCopy(dest, empty), RC_SUCCESS); // nothing to copy: unchanged
    EXPECT_EQ(Utf8Of(dest), "\xC3\x9F");
    // Copying a string onto itself must neither block on its own lock nor clear the text before
    // reading it.
    ASSERT_EQ(StringCopy(dest, dest), RC_SUCCESS);
    EXPECT_EQ(Utf8Of(dest), "\xC3\x9F");
}

TEST(String, AppendKeepsOnlyTheFormAppendedTo)
{
    auto f = vxtest::Made(StringFactoryCreate, nullptr, 0);
    ASSERT_TRUE(f);
    {
        ENCODING latin1 = Canonical(f, "ISO-8859-1");
        Str s;
        ASSERT_EQ(StringCreateFromCodepageString(s.out(), f, "ISO-8859-1", "ab"), RC_SUCCESS);
        ASSERT_EQ(StringAppendCodepageString(s, latin1, "\xE9", 1), RC_SUCCESS);
        ENCODING e = nullptr;
        ASSERT_EQ(StringQueryEncoding(s, &e), RC_SUCCESS);
        // The appended bytes came with the very pointer that the string stores, so they are joined
        // to the stored bytes without any conversion.
        EXPECT_EQ(e, latin1);
        // Reading the text as UTF-8 also adds a form, which the next append must discard or extend
        // so that it does not go stale.
        EXPECT_EQ(Utf8Of(s), "ab\xC3\xA9");
        // ENCODING_NATIVE names the same code page but is another pointer.
        ASSERT_EQ(StringAppendCodepageString(s, ENCODING_NATIVE, "\xE9", 1), RC_SUCCESS);
        ASSERT_EQ(StringQueryEncoding(s, &e), RC_SUCCESS);
        // Encodings are matched by pointer and not by meaning, so this append goes through UTF-16,
        // and that is the form the string is left with.
        EXPECT_EQ(e, ENCODING_UTF_16);
        EXPECT_EQ(Utf16Of(s), u"abéé");

        Str u8;
        ASSERT_EQ(StringCreateFromUtf8String(u8.out(), f, "x"), RC_SUCCESS);
        ASSERT_EQ(StringAppendCodepageString(u8, ENCODING_UTF_8, "\xC3\xA9", 2), RC_SUCCESS);
        ASSERT_EQ(StringQueryEncoding(u8, &e), RC_SUCCESS);
        EXPECT_EQ(e, ENCODING_UTF_8);
        ASSERT_EQ(StringAppendString(u8, s), RC_SUCCESS); // s has UTF-16 and UTF-8 now
        EXPECT_EQ(Utf8Of(u8), "x\xC3\xA9" "ab\xC3\xA9\xC3\xA9");
        // Source and destination are the same object here, so the length to append has to be fixed
        // before the text grows, and the source must stay readable if the buffer moves.
        ASSERT_EQ(StringAppendString(u8, u8), RC_SUCCESS);
        EXPECT_EQ(Utf8Of(u8), "x\xC3\xA9" "ab\xC3\xA9\xC3\xA9" "x\xC3\xA9" "ab\xC3\xA9\xC3\xA9");

        Str c1, c2;
        ASSERT_EQ(StringCreateFromCodepageString(c1.out(), f, "AtariST", "\x80"), RC_SUCCESS);
        ASSERT_EQ(StringCreateFromCodepageString(c2.out(), f, "atarist", "\x81"), RC_SUCCESS);
        ASSERT_EQ(StringAppendString(c1, c2), RC_SUCCESS);
        ASSERT_EQ(StringQueryEncoding(c1, &e), RC_SUCCESS);
        // Both spellings resolve to one canonical pointer, so the bytes are joined directly and
        // the code page is kept.
        EXPECT_EQ(e, Canonical(f, "AtariST"));
        EXPECT_EQ(Utf16Of(c1), u"Çü");
        ASSERT_EQ(StringAppendString(c1, c1), RC_SUCCESS);
        EXPECT_EQ(Utf16Of(c1), u"ÇüÇü");
    }
    // Strings gave their factory references back: this is the last one.
}

TEST(String, FormatIsInTheCLocaleAndCutAt1023Bytes)
{
    // A locale with a decimal comma, compiled into a temporary folder when the
    // system has none installed.
    vxtest::TempDir dir;
    const char *pszPrevious = std::getenv("LOCPATH");
    // The value is copied because the pointer from getenv may become invalid once setenv changes
    // the variable.
    std::string previous = pszPrevious != nullptr ? pszPrevious : "";
    bool bHaveLocale = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    if (!bHaveLocale) {
        std::string command = "localedef -i de_DE -f UTF-8 " + dir.file("de_DE.UTF-8") + " >/dev/null 2>&1";
        // An exit status of zero means that the locale was compiled. LOCPATH then points the C
        // library at the temporary folder, and setlocale is tried once more.
        if (std::system(command.c_str()) == 0) {
            setenv("LOCPATH", dir.path().c_str(), 1);
            bHaveLocale = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
        }
    }
    Str s;
    ASSERT_EQ(StringCreate(s.out(), nullptr), RC_SUCCESS);
    // Runs while the German locale is active if one could be set, so a formatter that followed the
    // locale would give "1,50|2,25|x".
    ASSERT_EQ(StringAppendFormatString(s, "%.2f|%g|%s", 1.5, 2.25, "x"), RC_SUCCESS);
    // The locale and LOCPATH are process-wide, so both are put back before the results are
    // checked. Otherwise later tests would run with a decimal comma.
    std::setlocale(LC_ALL, "C");
    if (pszPrevious != nullptr)
        setenv("LOCPATH", previous.c_str(), 1);
    else
        unsetenv("LOCPATH");
    EXPECT_EQ(Utf8Of(s), "1.50|2.25|x");
    // Without such a locale the check above still passes but proves less, so the run says so.
    if (!bHaveLocale)
        std::printf("note: no locale with a decimal comma; checked in the C locale only\n");

    Str big;
    ASSERT_EQ(StringCreate(big.out(), nullptr), RC_SUCCESS);
    std::string text(2000, 'x');
    ASSERT_EQ(StringAppendFormatString(big, "%s", text.c_str()), RC_SUCCESS);
    // The limit applies to one format call, not to the string: the text already has 1023
    // characters, and the next append still adds to it.
    EXPECT_EQ(Utf8Of(big), std::string(1023, 'x'));
    // Native text: the byte E9 is é.
    ASSERT_EQ(StringAppendFormatString(big, "%c", 0xE9), RC_SUCCESS);
    EXPECT_EQ(Utf16Of(big).back(), u'é');
}

TEST(String, PoolingFactoryHandsTheLastDestroyedStringOutAgainEmpty)
{
    // The pool works as a stack, and a recycled string must show nothing of its former life: no
    // text, no encoding and no cached conversion.
    auto f = vxtest::Made(StringFactoryCreate, nullptr, STRINGFACTORY_POOLING);
    ASSERT_TRUE(f);
    HSTRING first = nullptr, second = nullptr;
    ASSERT_EQ(StringCreateFromUtf8String(&first, f, "one"), RC_SUCCESS);
    ASSERT_EQ(StringCreateFromUtf8String(&second, f, "two"), RC_SUCCESS);
    const char *p = nullptr;
    // Leaves a native conversion of "two" in the string before it is pooled, so that a cache which
    // is not cleared would show up below.
    ASSERT_EQ(StringQueryCodepageString(second, ENCODING_NATIVE, &p), RC_SUCCESS);
    ASSERT_EQ(StringDestroy(first), RC_SUCCESS);
    ASSERT_EQ(StringDestroy(second), RC_SUCCESS);
    HSTRING again = nullptr;
    ASSERT_EQ(StringCreate(&again, f), RC_SUCCESS);
    EXPECT_EQ(again, second); // last pooled, first out
    EXPECT_EQ(Utf8Of(again), "");
    // Preset so that the check can tell "succeeded without writing" from a value stored by the
    // query.
    ENCODING e = ENCODING_INVALID;
    ASSERT_EQ(StringQueryEncoding(again, &e), RC_SUCCESS);
    EXPECT_EQ(e, ENCODING_INVALID); // empty: left as it was
    ASSERT_EQ(StringQueryCodepageString(again, ENCODING_NATIVE, &p), RC_SUCCESS);
    EXPECT_STREQ(p, ""); // the old conversion is gone
    HSTRING third = nullptr;
    ASSERT_EQ(StringCreate(&third, f), RC_SUCCESS);
    // The string destroyed first lay under the other one, so it comes out second.
    EXPECT_EQ(third, first);
    ASSERT_EQ(StringDestroy(again), RC_SUCCESS);
    ASSERT_EQ(StringDestroy(third), RC_SUCCESS);
    // The pool holds the two Strings; destroying the factory frees them
    // (AddressSanitizer checks that nothing is left).
}

TEST(String, DestroyOfASharedStringOnlyDropsOneReference)
{
    // The same counting must hold with plain destruction, with pooling, and with pooling while
    // string locking is switched off.
    for (int flags : {0, STRINGFACTORY_POOLING, STRINGFACTORY_POOLING | STRINGFACTORY_NO_STRING_LOCKING}) {
        auto f = vxtest::Made(StringFactoryCreate, nullptr, flags);
        ASSERT_TRUE(f);
        HSTRING s = nullptr, ref = nullptr;
        ASSERT_EQ(StringCreateFromUtf8String(&s, f, "kept"), RC_SUCCESS);
        ASSERT_EQ(StringCreateReference(&ref, s), RC_SUCCESS);
        // A reference is the same handle with its count raised, so each of the two needs its own
        // destroy call.
        EXPECT_EQ(ref, s);
        // The count goes from two to one here, so the text must still be readable through the
        // other handle. Only the next call gives the string up.
        ASSERT_EQ(StringDestroy(s), RC_SUCCESS);
        EXPECT_EQ(Utf8Of(ref), "kept");
        ASSERT_EQ(StringDestroyCallback(ref), RC_SUCCESS);
    }
}

TEST(String, NullArgumentsGiveInvalidParameter)
{
    Str s;
    ASSERT_EQ(StringCreateFromUtf8String(s.out(), nullptr, "x"), RC_SUCCESS);
    const char *p = nullptr;
    const uint16_t *pu = nullptr;
    ENCODING e = nullptr;
    char *psz = nullptr;
    HSTRING h = nullptr;
    // The calls run in order while the array is being filled, and the number in a failure message
    // is the position in this list, counted from 0. Each row breaks just what it names: a null
    // handle, text or pair list, a negative length, or ENCODING_INVALID.
    const RC results[] = {
        StringCreate(nullptr, nullptr),
        StringCreateFromUtf8String(&h, nullptr, nullptr),
        StringCreateFromUtf16String(&h, nullptr, nullptr, 0),
        StringCreateFromCodepageStringWithLength(&h, nullptr, ENCODING_INVALID, "x", 1),
        StringCreateFromCodepageStringWithLength(&h, nullptr, ENCODING_NATIVE, nullptr, 1),
        StringCreateFromCodepageString(&h, nullptr, ENCODING_NATIVE, nullptr),
        StringCreateFromNativeString(&h, nullptr, nullptr),
        StringCreateCopy(&h, nullptr),
        StringCreateSubstitutedCopy(&h, nullptr, nullptr, 0),
        StringCreateSubstitutedCopy(&h, s, nullptr, 1),
        StringCreateReference(&h, nullptr),
        StringDestroy(nullptr),
        StringSetUtf8StringWithLength(nullptr, "x", 1),
        StringSetUtf8StringWithLength(s, nullptr, 1),
        StringSetUtf8StringWithLength(s, "x", -1),
        StringSetUnicodeStringWithLength(nullptr, U(u"x"), 1),
        StringSetCodepageStringWithLength(s, ENCODING_INVALID, "x", 1),
        StringSetEmpty(nullptr),
        StringCopy(nullptr, s),
        StringCopy(s, nullptr),
        StringAppendString(s, nullptr),
        StringAppendString(nullptr, s),
        StringAppendCodepageString(s, ENCODING_INVALID, "x", 1),
        StringAppendFormatString(nullptr, "x"),
        StringQueryUTF8String(nullptr, &p),
        StringQueryUnicodeString(nullptr, &pu, nullptr),
        StringQueryCodepageString(nullptr, ENCODING_NATIVE, &p),
        StringQueryCodepageString(s, ENCODING_INVALID, &p),
        StringQueryEncoding(nullptr, &e),
        StringQueryValidXmlElementName(nullptr, &psz),
    };
    for (size_t i = 0; i < sizeof results / sizeof results[0]; ++i)
        EXPECT_EQ(results[i], RC_INVALID_PARAMETER) << "call " << i;
    // None of the refused creations may have written to the output handle.
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(StringGetUtf8String(nullptr), nullptr);
    EXPECT_EQ(StringGetNativeString(nullptr), nullptr);
    EXPECT_FALSE(StringHasPrefix(nullptr, "x"));
    EXPECT_FALSE(StringHasPrefix(s, nullptr));
    // The refused setters and appends were given a valid string, whose text must have survived all
    // of them.
    EXPECT_EQ(Utf8Of(s), "x");
}

TEST(String, CreatingFromANullTextWritesNoTraceLine)
{
    vxtest::TraceCapture trace;
    HSTRING h = nullptr;
    EXPECT_EQ(StringCreateFromUtf8String(&h, nullptr, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(StringCreateFromCodepageString(&h, nullptr, ENCODING_INVALID, "x"), RC_INVALID_PARAMETER);
    EXPECT_TRUE(trace.Lines().empty());
    EXPECT_EQ(StringDestroy(nullptr), RC_INVALID_PARAMETER);
    // Destroying a null handle does write a line, which also shows that the capture was working
    // while the creations above stayed silent.
    EXPECT_FALSE(trace.Lines().empty());
}

TEST(String, HasPrefixLooksAtTheNativeForm)
{
    Str s;
    ASSERT_EQ(StringCreateFromUtf8String(s.out(), nullptr, "caf\xC3\xA9 noir"), RC_SUCCESS);
    // The prefix is given in native bytes, where é is the single byte E9. The UTF-8 lead byte C3
    // below therefore does not match, although the string was set from UTF-8.
    EXPECT_TRUE(StringHasPrefix(s, "caf\xE9"));
    EXPECT_TRUE(StringHasPrefix(s, ""));
    EXPECT_FALSE(StringHasPrefix(s, "caf\xC3"));
    // A prefix longer than the text must be refused, without reading behind its end.
    EXPECT_FALSE(StringHasPrefix(s, "caf\xE9 noir!"));
}

// The String against a model text, through random sets, appends and
// queries in every form.
TEST(String, RandomOperationsMatchAModel)
{
    unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // With pooling, the short-lived copies made below reuse the same string objects, so state left
    // over from an earlier use would show up as a wrong text.
    auto f = vxtest::Made(StringFactoryCreate, nullptr, STRINGFACTORY_POOLING);
    ASSERT_TRUE(f);
    const ENCODING latin1 = Canonical(f, "ISO-8859-1");
    const ENCODING atari = Canonical(f, "AtariST");
    // Covers every UTF-8 length from one to four bytes, characters with and without a Latin-1
    // byte, and one that needs a surrogate pair.
    const char32_t alphabet[] = {U'a', U'Z', U' ', U'é', U'ß', U'€', U'א', U'∞', U'\U0001F600', U'\u00A0'};

    auto randomText = [&](int maxLength) {
        std::u32string t;
        int n = static_cast<int>(rng() % static_cast<unsigned>(maxLength + 1));
        for (int i = 0; i < n; ++i)
            t += alphabet[rng() % (sizeof alphabet / sizeof alphabet[0])];
        return t;
    };
    // Written out by hand so that the expected text does not depend on the converter being tested.
    // U+1F600 less 0x10000 is 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten,
    // 0x200, give DE00.
    auto toUtf16 = [](const std::u32string &t) {
        std::u16string r;
        for (char32_t c : t) {
            if (c >= 0x10000) {
                r += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
                r += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                r += static_cast<char16_t>(c);
            }
        }
        return r;
    };
    // Also independent of the tested code. The euro sign U+20AC takes the three-byte branch: 2
    // goes into E2, the middle six bits 02 into 82 and the low six bits 2C into AC.
    auto toUtf8 = [](const std::u32string &t) {
        std::string r;
        for (char32_t c : t) {
            if (c < 0x80) {
                r += static_cast<char>(c);
            } else if (c < 0x800) {
                r += static_cast<char>(0xC0 | (c >> 6));
                r += static_cast<char>(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                r += static_cast<char>(0xE0 | (c >> 12));
                r += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                r += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                r += static_cast<char>(0xF0 | (c >> 18));
                r += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                r += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                r += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return r;
    };
    // Appends the decoded characters to *pText and returns the bytes. In Latin-1 the byte value is
    // the code point. Zero is left out because trailing zeros are stripped from code-page text and
    // would no longer match the model.
    auto latin1Bytes = [&](int maxLength, std::u32string *pText) {
        std::string bytes;
        int n = static_cast<int>(rng() % static_cast<unsigned>(maxLength + 1));
        for (int i = 0; i < n; ++i) {
            unsigned char b = static_cast<unsigned char>(1 + rng() % 255);
            bytes += static_cast<char>(b);
            *pText += static_cast<char32_t>(b);
        }
        return bytes;
    };
    // Works like latin1Bytes, but only bytes below 0x80 stand for themselves; the upper half is
    // looked up in a table.
    auto atariBytes = [&](int maxLength, std::u32string *pText) {
        std::string bytes;
        int n = static_cast<int>(rng() % static_cast<unsigned>(maxLength + 1));
        for (int i = 0; i < n; ++i) {
            unsigned char b = static_cast<unsigned char>(1 + rng() % 255);
            bytes += static_cast<char>(b);
            *pText += b < 0x80 ? static_cast<char32_t>(b) : static_cast<char32_t>(vxtest::kAtariHigh[b - 0x80]);
        }
        return bytes;
    };
    // Sets h to a random text in a random form; returns the text.
    auto setRandom = [&](HSTRING h) {
        std::u32string t;
        RC rc = RC_SUCCESS;
        switch (rng() % 5) {
        case 0: {
            t = randomText(8);
            std::string b = toUtf8(t);
            rc = StringSetUtf8StringWithLength(h, b.data(), static_cast<int>(b.size()));
            break;
        }
        case 1: {
            t = randomText(8);
            std::u16string u = toUtf16(t);
            rc = StringSetUnicodeStringWithLength(h, U(u.c_str()), static_cast<int>(u.size()));
            break;
        }
        case 2: {
            std::string b = latin1Bytes(8, &t);
            // Both pointers mean the same bytes, but the string tells encodings apart by pointer,
            // so mixing them exercises appends both with and without conversion.
            rc = StringSetCodepageStringWithLength(h, rng() % 2 ? latin1 : ENCODING_NATIVE, b.data(),
                                                   static_cast<int>(b.size()));
            break;
        }
        case 3: {
            std::string b = atariBytes(8, &t);
            rc = StringSetCodepageStringWithLength(h, atari, b.data(), static_cast<int>(b.size()));
            break;
        }
        default:
            rc = StringSetEmpty(h);
            break;
        }
        EXPECT_EQ(rc, RC_SUCCESS);
        return t;
    };
    // Compares one form with the model: 0 is UTF-8, 1 is UTF-16, and any other value the native
    // bytes. The query may build that form inside the string, so checking also shapes what the
    // next step starts from.
    auto check = [&](HSTRING h, const std::u32string &model, int which) {
        switch (which) {
        case 0: ASSERT_EQ(Utf8Of(h), toUtf8(model)); break;
        case 1: ASSERT_EQ(Utf16Of(h), toUtf16(model)); break;
        default: {
            const char *p = nullptr;
            RC rc = StringQueryCodepageString(h, ENCODING_NATIVE, &p);
            bool bSupplementary = false;
            std::string expected;
            for (char32_t c : model) {
                bSupplementary |= c >= 0x10000;
                expected += c <= 0xFF ? static_cast<char>(c) : '\x1A';
            }
            // One character outside the BMP makes the whole native query fail, while other
            // unmappable characters are only replaced by 1A.
            if (bSupplementary) {
                ASSERT_EQ(rc, RC_CONVERT_STRING);
            } else {
                ASSERT_EQ(rc, RC_SUCCESS);
                ASSERT_EQ(std::string(p), expected);
            }
            break;
        }
        }
    };

    Str s, other;
    ASSERT_EQ(StringCreate(s.out(), f), RC_SUCCESS);
    ASSERT_EQ(StringCreate(other.out(), f), RC_SUCCESS);
    std::u32string model;
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        switch (rng() % 8) {
        case 0:
        // Two of the eight choices set a new text, which brings the string back to a single fresh
        // form often enough and keeps it short.
        case 1: model = setRandom(s); break;
        case 2: {
            std::u32string t = setRandom(other);
            if (rng() % 2)
                check(other, t, static_cast<int>(rng() % 3)); // give it a second form
            ASSERT_EQ(StringAppendString(s, other), RC_SUCCESS);
            model += t;
            // The texts are equal exactly when the string was empty before the append, and the
            // comparison must agree whatever forms the two happen to hold.
            ASSERT_EQ(StringCompare(s, other) == 0, model == t);
            break;
        }
        case 3:
            ASSERT_EQ(StringAppendString(s, s), RC_SUCCESS);
            model += model;
            // Doubling would soon make the text huge, so beyond 64 characters it is replaced by a
            // new random one.
            if (model.size() > 64)
                model = setRandom(s);
            break;
        case 4: {
            std::u32string t;
            std::string b = latin1Bytes(4, &t);
            ENCODING e = rng() % 2 ? latin1 : ENCODING_NATIVE;
            ASSERT_EQ(StringAppendCodepageString(s, e, b.data(), static_cast<int>(b.size())), RC_SUCCESS);
            model += t;
            break;
        }
        case 5: {
            std::u32string t = randomText(3);
            std::string b = toUtf8(t);
            ASSERT_EQ(StringAppendCodepageString(s, ENCODING_UTF_8, b.data(), static_cast<int>(b.size())), RC_SUCCESS);
            model += t;
            break;
        }
        case 6: {
            int n = static_cast<int>(rng() % 100);
            ASSERT_EQ(StringAppendFormatString(s, "%d;", n), RC_SUCCESS);
            for (char c : std::to_string(n) + ";")
                model += static_cast<char32_t>(c);
            break;
        }
        default: {
            Str copy;
            ASSERT_EQ(StringCreateCopy(copy.out(), s), RC_SUCCESS);
            // The copy may hold just one of the source's forms, yet it must compare as equal.
            ASSERT_EQ(StringCompare(copy, s), 0);
            check(copy, model, static_cast<int>(rng() % 3));
            break;
        }
        }
        // Only one random form is queried per step, so the others are sometimes missing and
        // sometimes cached when the next change comes.
        check(s, model, static_cast<int>(rng() % 3));
        // An ASSERT inside a lambda leaves only the lambda, so the test has to look for the
        // failure itself and stop before the mismatch spreads to later steps.
        if (HasFatalFailure())
            return;
    }
    for (int which = 0; which < 3; ++which)
        check(s, model, which);
    s.reset();
    other.reset();
}

// Every allocation in turn fails: the call reports 1 (or succeeds), a setter
// keeps the old text, and nothing leaks (checked by AddressSanitizer).
TEST(String, AllocationFailuresAreReportedAndLeaveTheTextUnchanged)
{
    auto f = vxtest::Made(StringFactoryCreate, nullptr, 0);
    ASSERT_TRUE(f);
    Str warm, warm2; // open the converters before allocations start failing
    ASSERT_EQ(StringCreateFromCodepageString(warm.out(), f, "ISO-8859-1", "x"), RC_SUCCESS);
    ASSERT_EQ(StringCreateFromCodepageString(warm2.out(), f, "Shift_JIS", "x"), RC_SUCCESS);
    bool bAllSucceeded = false;
    // n moves the failing allocation one place further each round, until a round gets through
    // without any failure. The limit of 200 keeps a call that never succeeds from looping forever.
    for (long long n = 0; n < 200 && !bAllSucceeded; ++n) {
        HSTRING s = nullptr;
        MemorySetFailAfter(n);
        RC rc = StringCreateFromUtf8String(&s, f, "before");
        if (rc != RC_SUCCESS) {
            MemorySetFailAfter(-1);
            EXPECT_EQ(rc, RC_OUT_OF_MEMORY) << n;
            EXPECT_EQ(s, nullptr);
            continue;
        }
        std::string expected = "before";
        const char *p = nullptr;
        std::string big(300, 'y');
        bAllSucceeded = true;
        // Keeps expected in line with what the string should hold: a successful call moves it to
        // the new text, a failed one leaves it alone. It also clears bAllSucceeded, so the loop
        // goes on to the next n.
        auto step = [&](RC r, const std::string &after) {
            if (r == RC_SUCCESS) {
                expected = after;
            } else {
                EXPECT_EQ(r, RC_OUT_OF_MEMORY) << n;
                bAllSucceeded = false;
            }
        };
        // Changes no text, so both outcomes expect the same. When it succeeds it leaves a cached
        // conversion that the setter below has to drop.
        step(StringQueryCodepageString(s, ENCODING_NATIVE, &p), expected);
        step(StringSetUtf8StringWithLength(s, big.data(), static_cast<int>(big.size())), big);
        step(StringSetCodepageStringWithLength(s, "Shift_JIS", "abc", 3), "abc");
        step(StringAppendCodepageString(s, "ISO-8859-1", big.data(), static_cast<int>(big.size())), expected + big);
        step(StringAppendString(s, s), expected + expected);
        // The copy and the name are separate results, so the source must keep its text whether
        // they succeed or not.
        HSTRING copy = nullptr;
        const STRING_SUBSTITUTION pairs[] = {{"y", "zz"}};
        RC rcCopy = StringCreateSubstitutedCopy(&copy, s, pairs, 1);
        step(rcCopy, expected);
        if (copy != nullptr)
            StringDestroy(copy);
        char *pszName = nullptr;
        step(StringQueryValidXmlElementName(s, &pszName), expected);
        Free(pszName);
        // Switched off before the text is read, because building the UTF-8 form may itself need
        // memory.
        MemorySetFailAfter(-1);
        EXPECT_EQ(Utf8Of(s), expected) << n;
        StringDestroy(s);
    }
    MemorySetFailAfter(-1);
    // Shows that the loop ended with a round free of failures and not by running into its limit.
    EXPECT_TRUE(bAllSucceeded);
    warm.reset();
    warm2.reset();
}

// One String read and extended from several threads (per-String locking):
// every reader sees a complete form.
TEST(String, ThreadsBuildingFormsOfOneStringSeeTheWholeText)
{
    for (int round = 0; round < 20; ++round) {
        Str s;
        // A fresh string each round has only its AtariST bytes, so the threads compete to build
        // the missing forms for the first time. Once the forms exist there is little left to race
        // for, hence the many short rounds.
        ASSERT_EQ(StringCreateFromCodepageString(s.out(), nullptr, "AtariST", "\x80\x81\x82 ST"), RC_SUCCESS);
        // The threads only count mismatches; the total is checked after they have all been joined.
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 50; ++i) {
                    // Adding t gives neighbouring threads a different first query: thread 0 starts
                    // with UTF-8, thread 1 with UTF-16, thread 2 with the native form.
                    switch ((t + i) % 4) {
                    case 0:
                        if (Utf8Of(s) != "\xC3\x87\xC3\xBC\xC3\xA9 ST")
                            ++failures;
                        break;
                    case 1:
                        if (Utf16Of(s) != u"Çüé ST")
                            ++failures;
                        break;
                    case 2: {
                        // The bytes are read after the call has returned, which relies on a built
                        // form staying in place for as long as nobody changes the text.
                        const char *p = StringGetNativeString(s);
                        if (p == nullptr || std::string(p) != "\xC7\xFC\xE9 ST")
                            ++failures;
                        break;
                    }
                    default: {
                        Str copy;
                        // Copying and comparing use the shared string while other threads may
                        // still be adding forms to it.
                        if (StringCreateCopy(copy.out(), s) != RC_SUCCESS || StringCompare(copy, s) != 0)
                            ++failures;
                        break;
                    }
                    }
                }
            });
        }
        for (std::thread &t : threads)
            t.join();
        EXPECT_EQ(failures.load(), 0);
    }
}

// Two Strings copied and appended into each other from two threads with the
// roles swapped, and copies made while a pooling factory hands recycled
// Strings out in swapped roles: the Strings' locks must always be taken in
// one order.  A wrong order hangs here now and then (the watchdog aborts)
// and ThreadSanitizer reports it on every run.
TEST(String, CopiesAndAppendsInBothDirectionsDoNotDeadlock)
{
    HSTRINGFACTORY hPooling = nullptr;
    ASSERT_EQ(StringFactoryCreate(&hPooling, nullptr, STRINGFACTORY_POOLING), RC_SUCCESS);
    // The first pass uses the null factory, the second the pooling one, whose recycled strings can
    // turn up as source in one call and as destination in another.
    for (HSTRINGFACTORY hFactory : {static_cast<HSTRINGFACTORY>(nullptr), hPooling}) {
        Str a, b;
        ASSERT_EQ(StringCreateFromUtf8String(a.out(), hFactory, "ab"), RC_SUCCESS);
        ASSERT_EQ(StringCreateFromUtf8String(b.out(), hFactory, "cd"), RC_SUCCESS);
        std::atomic<int> failures{0};
        std::atomic<int> finished{0};
        // One pass copies, appends, makes a new copy, and then puts the two-byte text back.
        // Without that reset the texts would keep doubling as the threads feed each other.
        auto work = [&](HSTRING hInto, HSTRING hFrom, const char *pszReset) {
            for (int i = 0; i < 2000; ++i) {
                Str copy;
                // The chain stops at the first call that fails, so one pass adds at most 1 to the
                // count.
                if (StringCopy(hInto, hFrom) != RC_SUCCESS || StringAppendString(hInto, hFrom) != RC_SUCCESS ||
                    StringCreateCopy(copy.out(), hInto) != RC_SUCCESS ||
                    StringSetUtf8StringWithLength(hInto, pszReset, 2) != RC_SUCCESS)
                    ++failures;
            }
            ++finished;
        };
        // The second thread gets the same two strings with the roles exchanged, so each one is
        // source and destination at the same time.
        std::thread first(work, a.get(), b.get(), "ab");
        std::thread second(work, b.get(), a.get(), "cd");
        // Waits by polling, because join would hang for good on deadlocked threads. 6000 waits of
        // 10 milliseconds allow about a minute before the process is aborted.
        for (int waited = 0; finished.load() < 2; ++waited) {
            if (waited == 6000) {
                std::fprintf(stderr, "copies between two Strings deadlocked\n");
                std::abort();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        first.join();
        second.join();
        EXPECT_EQ(failures.load(), 0);
    }
    // Both strings went out of scope at the end of the loop body, so they were given back before
    // their factory is destroyed.
    EXPECT_EQ(StringFactoryDestroy(hPooling), RC_SUCCESS);
}

} // namespace
