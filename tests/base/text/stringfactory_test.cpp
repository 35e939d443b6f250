/*
 * Tests the string factory: its table of encoding names, the code page list, the classification of
 * encodings, and conversions between bytes and UTF-16. A typical test makes its own factory
 * through NewFactory, feeds it a small table of cases and compares return code and output with
 * literal values. Names and pointers belong to one factory, and its list grows as names are looked
 * up, so the order of lookups and counts inside a test matters. Later tests cover handle counting,
 * failing allocations and several threads on one factory. Buffers filled by hand follow one order:
 * init, ensure room, fill, set the used count, clear.
 */
#include <gtest/gtest.h>

#include <unicode/ucnv.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <set>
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

// A factory that made no Strings (or whose Strings are all gone by the
// time it goes).
vxtest::Held<HSTRINGFACTORY> NewFactory(int flags = 0)
{
    // Made fills in the out handle, so only the arguments after it are given here; nullptr and
    // flags are the same two that the direct StringFactoryCreate calls further down pass.
    return vxtest::Made(StringFactoryCreate, nullptr, flags);
}

// Returns the factory's own pointer for a name, so that tests can compare by address as well as by
// text. It checks with EXPECT because gtest's ASSERT macros only work in functions returning void;
// after a failed lookup the caller still gets whatever e holds.
ENCODING Canonical(HSTRINGFACTORY hFactory, const char *pszName)
{
    ENCODING e = nullptr;
    EXPECT_EQ(StringFactoryQueryUniversalEncodingString(hFactory, &e, pszName), RC_SUCCESS) << pszName;
    return e;
}

// Starts from -1, which no real count equals, so a call that reports success without writing its
// result stands out. In List a count of -1 simply means that the loop does not run.
int Count(HSTRINGFACTORY hFactory)
{
    int c = -1;
    EXPECT_EQ(StringFactoryQueryAvailableCodepageCount(hFactory, &c), RC_SUCCESS);
    return c;
}

// Copies the names in index order. The count is asked for once, before the loop; looking up
// entries by index does not add any, so the bound stays right. The copies are independent of the
// factory, which lets a test go on adding names while it holds an earlier snapshot.
std::vector<std::string> List(HSTRINGFACTORY hFactory)
{
    std::vector<std::string> names;
    int c = Count(hFactory);
    for (int i = 0; i < c; ++i) {
        ENCODING e = nullptr;
        EXPECT_EQ(StringFactoryQueryAvailableCodepageByIndex(hFactory, &e, i), RC_SUCCESS);
        names.emplace_back(e);
    }
    return names;
}

// Folds only the 26 ASCII letters, independent of the locale, so digits, hyphens and bytes above
// 0x7F pass unchanged: "ISO-8859-1" becomes "iso-8859-1". The argument is taken by value, so the
// caller's string keeps its case.
std::string Lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Works on a factory whose code page count was never asked for. The count is what brings in ICU's
// converters, so calling Count or List before these checks would make UTF-8 valid and index 1
// exist.
TEST(StringFactory, ANewFactoryKnowsOnlyAtariST)
{
    auto f = NewFactory();
    EXPECT_TRUE(StringEncodingIsValid("AtariST", f));
    EXPECT_TRUE(StringEncodingIsValid("ATARIST", f));
    EXPECT_FALSE(StringEncodingIsValid("UTF-8", f));
    EXPECT_FALSE(StringEncodingIsValid(nullptr, f));
    ENCODING e = nullptr;
    vxtest::TraceCapture trace;
    // ASSERT rather than EXPECT, because the next line reads the text e points to and must not run
    // with a null pointer.
    ASSERT_EQ(StringFactoryQueryAvailableCodepageByIndex(f, &e, 0), RC_SUCCESS);
    EXPECT_STREQ(e, "AtariST");
    EXPECT_EQ(StringFactoryQueryAvailableCodepageByIndex(f, &e, 1), RC_OUT_OF_RANGE);
    EXPECT_TRUE(trace.Contains("Error querying code page '1'"));
    EXPECT_FALSE(StringEncodingIsValid("UTF-8", f)); // asking added nothing
}

TEST(StringFactory, TheCodepageListIsWhatIcuOffersPlusAtariST)
{
    auto f = NewFactory();
    std::vector<std::string> names = List(f);
    // Exactly ICU's converters by preferred MIME name, else by IANA name
    // (or their own name), without compound text, plus AtariST.
    std::set<std::string> expected{"atarist"};
    // Rebuilds the expected names from ICU itself instead of a fixed list, so the test holds for
    // whatever set of converters the linked ICU data contains.
    for (int32_t i = 0; i < ucnv_countAvailable(); ++i) {
        const char *pszName = ucnv_getAvailableName(i);
        // ICU functions return at once when the error code passed in already holds a failure, so
        // the code has to start as U_ZERO_ERROR.
        UErrorCode error = U_ZERO_ERROR;
        const char *pszMime = ucnv_getStandardName(pszName, "MIME", &error);
        if (U_FAILURE(error))
            pszMime = nullptr;
        // Reset before the second query; a failure left over from the MIME query would otherwise
        // make the IANA query return nothing, and the converter would be expected under the wrong
        // name.
        error = U_ZERO_ERROR;
        const char *pszIana = ucnv_getStandardName(pszName, "IANA", &error);
        if (U_FAILURE(error))
            pszIana = nullptr;
        // The first name present wins. A converter with the MIME name "ISO-8859-1" and the IANA
        // name "ISO_8859-1:1987" is expected as "ISO-8859-1"; one with neither keeps ICU's own
        // name. Several converters may end up with the same name, which the set merges into one.
        std::string name = pszMime != nullptr ? pszMime : pszIana != nullptr ? pszIana : pszName;
        if (Lower(name) != "x11-compound-text")
            expected.insert(Lower(name));
    }
    // insert reports in its second member whether the name was new, so two entries that differ
    // only in letter case are caught here; comparing the finished sets alone would hide them.
    std::set<std::string> got;
    for (const std::string &n : names)
        EXPECT_TRUE(got.insert(Lower(n)).second) << "twice: " << n;
    EXPECT_EQ(got, expected);
    EXPECT_EQ(got.count("x11-compound-text"), 0u);
    EXPECT_EQ(got.count("iso-8859-1"), 1u);
    EXPECT_EQ(got.count("utf-8"), 1u);
    // Sorted without regard to case.
    for (size_t i = 1; i < names.size(); ++i)
        EXPECT_LT(Lower(names[i - 1]), Lower(names[i]));
    // Built once: the same entries at the same addresses.
    int c = Count(f);
    EXPECT_EQ(c, static_cast<int>(names.size()));
    ENCODING e = nullptr, again = nullptr;
    // The address is compared before and after another count. A rebuilt list could hold equal
    // texts at new addresses, which would leave pointers that callers keep dangling.
    ASSERT_EQ(StringFactoryQueryAvailableCodepageByIndex(f, &e, 0), RC_SUCCESS);
    EXPECT_EQ(Count(f), c);
    ASSERT_EQ(StringFactoryQueryAvailableCodepageByIndex(f, &again, 0), RC_SUCCESS);
    EXPECT_EQ(again, e);
    vxtest::TraceCapture trace;
    // Valid indexes run from 0 to c - 1, so c is the first one past the end and -1 the nearest one
    // below the start.
    EXPECT_EQ(StringFactoryQueryAvailableCodepageByIndex(f, &e, c), RC_OUT_OF_RANGE);
    EXPECT_EQ(StringFactoryQueryAvailableCodepageByIndex(f, &e, -1), RC_OUT_OF_RANGE);
    EXPECT_TRUE(trace.Contains("Error querying code page '" + std::to_string(c) + "'"));
    // A lookup of a name the list lacks adds it.
    int type = -1;
    // The list shows this code page as "ISO-8859-1" only, so "latin1" is a new name and the count
    // rises by one. "LATIN1" then matches that entry without regard to case, and the count stays
    // at c + 1.
    ASSERT_EQ(StringFactoryQueryEncodingType(f, "latin1", &type), RC_SUCCESS);
    EXPECT_EQ(Count(f), c + 1);
    ASSERT_EQ(StringFactoryQueryEncodingType(f, "LATIN1", &type), RC_SUCCESS);
    EXPECT_EQ(Count(f), c + 1);
}

// Code that holds canonical pointers can tell whether two encodings are the same by comparing
// addresses. That works only if each alias leads to the one pointer of its code page, and only
// within one factory.
TEST(StringFactory, CanonicalPointersAreSharedByAliasesAndLetterCase)
{
    auto f = NewFactory();
    ENCODING latin1 = Canonical(f, "ISO-8859-1");
    EXPECT_STREQ(latin1, "ISO-8859-1");
    for (const char *alias : {"iso-8859-1", "latin1", "ISO_8859-1:1987", "iso_8859-1:1987", "l1", "8859_1"})
        EXPECT_EQ(Canonical(f, alias), latin1) << alias;
    // ENCODING_NATIVE is a constant of its own, so a pointer looked up by name must not compare
    // equal to it.
    EXPECT_NE(latin1, static_cast<ENCODING>(ENCODING_NATIVE));
    EXPECT_EQ(Canonical(f, "utf8"), Canonical(f, "UTF-8"));
    EXPECT_STREQ(Canonical(f, "UTF-8"), "UTF-8");
    ENCODING atari = Canonical(f, "atarist");
    EXPECT_STREQ(atari, "AtariST");
    EXPECT_EQ(Canonical(f, "AtariST"), atari);
    // A name ICU does not know is kept as given, once.
    ENCODING unknown = Canonical(f, "x-no-such-thing");
    EXPECT_STREQ(unknown, "x-no-such-thing");
    EXPECT_EQ(Canonical(f, "X-NO-SUCH-THING"), unknown);
    // Another factory has pointers of its own.
    auto other = NewFactory();
    // Equal texts, different addresses: canonical pointers of two factories must not be compared
    // with each other, even for the same encoding.
    EXPECT_NE(Canonical(other, "ISO-8859-1"), latin1);
    EXPECT_STREQ(Canonical(other, "ISO-8859-1"), "ISO-8859-1");
    // Names are cut to 255 bytes, and the long name finds its entry again.
    std::string longName(300, 'q');
    // 300 characters go in and 255 are kept. The name has to be cut before the search as well as
    // before storing; comparing the full 300 characters with the stored 255 would miss the entry
    // and add another on each lookup.
    ENCODING cut = Canonical(f, longName.c_str());
    EXPECT_EQ(std::strlen(cut), 255u);
    EXPECT_EQ(Canonical(f, longName.c_str()), cut);
    // No name: 8 without a trace line.
    vxtest::TraceCapture trace;
    ENCODING e = nullptr;
    EXPECT_EQ(StringFactoryQueryUniversalEncodingString(f, &e, nullptr), RC_INVALID_PARAMETER);
    EXPECT_TRUE(trace.Lines().empty());
}

// Code pages are named by their preferred MIME name, else their IANA name,
// whichever of their names they are asked for by.
TEST(StringFactory, CanonicalNamesAreTheStandardNames)
{
    // asked is the spelling handed to the factory, name the exact spelling expected back, letter
    // case included: "utf-16be" has to come back as "UTF-16BE".
    struct Case {
        const char *asked;
        const char *name;
    };
    const Case cases[] = {
        {"ISO_8859-1:1987", "ISO-8859-1"},
        {"latin1", "ISO-8859-1"},
        {"ISO-8859-1", "ISO-8859-1"},
        {"ISO_8859-7:1987", "ISO-8859-7"},
        {"greek", "ISO-8859-7"},
        {"ISO_8859-5:1988", "ISO-8859-5"},
        {"utf-16be", "UTF-16BE"},
        {"UTF16_BigEndian", "UTF-16BE"},
        {"cp1252", "windows-1252"},
        {"Extended_UNIX_Code_Packed_Format_for_Japanese", "EUC-JP"},
        {"Shift_JIS", "Shift_JIS"},
        {"cp037", "IBM037"},
        {"AtariST", "AtariST"},
    };
    auto f = NewFactory();
    // These lookups run before the list is built, so the checks below also show that names asked
    // for by alias neither appear as entries of their own nor double the standard ones.
    for (const Case &c : cases)
        EXPECT_STREQ(Canonical(f, c.asked), c.name) << c.asked;
    // The list shows the standard names, not the other aliases.
    const std::vector<std::string> names = List(f);
    // std::count compares with regard to case, so the standard spelling itself has to be present,
    // exactly once.
    for (const char *shown : {"ISO-8859-1", "ISO-8859-7", "UTF-16BE", "windows-1252", "EUC-JP"})
        EXPECT_EQ(std::count(names.begin(), names.end(), std::string(shown)), 1) << shown;
    for (const char *alias : {"ISO_8859-1:1987", "ISO_8859-7:1987", "Extended_UNIX_Code_Packed_Format_for_Japanese"})
        EXPECT_EQ(std::count(names.begin(), names.end(), std::string(alias)), 0) << alias;
}

TEST(StringFactory, EncodingTypesAndCharacterWidths)
{
    // minBytes is the size of the shortest character, not of a typical one: Shift_JIS and GB18030
    // have two-byte characters but count as 1, because their ASCII characters take a single byte.
    // The compound text converter is left out of the code page list, yet can still be asked about
    // by name.
    struct Case {
        const char *encoding;
        int type;
        int minBytes;
    } const cases[] = {
        {"UTF-8", ENCODING_TYPE_UTF8, 1},
        {"ISO-8859-1", ENCODING_TYPE_BYTES, 1},
        {"windows-1252", ENCODING_TYPE_BYTES, 1},
        {"AtariST", ENCODING_TYPE_BYTES, 1},
        {"US-ASCII", ENCODING_TYPE_BYTES, 1},
        {"ISO-2022-JP", ENCODING_TYPE_BYTES, 1},
        {"UTF-7", ENCODING_TYPE_BYTES, 1},
        {"Shift_JIS", ENCODING_TYPE_MBCS, 1},
        {"GB18030", ENCODING_TYPE_MBCS, 1},
        {"UTF-16", ENCODING_TYPE_DBCS, 2},
        {"UTF-16BE", ENCODING_TYPE_DBCS, 2},
        {"UTF-16LE", ENCODING_TYPE_DBCS, 2},
        {"UTF-32", ENCODING_TYPE_UTF32, 4},
        {"UTF-32LE", ENCODING_TYPE_UTF32, 4},
        {"x11-compound-text", ENCODING_TYPE_OTHER, 1},
    };
    auto f = NewFactory();
    for (const Case &c : cases) {
        // Both start at -1, which matches no expected value, so a query that succeeds without
        // storing its result fails the comparison.
        int type = -1, minBytes = -1;
        ASSERT_EQ(StringFactoryQueryEncodingType(f, c.encoding, &type), RC_SUCCESS) << c.encoding;
        EXPECT_EQ(type, c.type) << c.encoding;
        ASSERT_EQ(StringFactoryQueryMinBytesPerChar(f, c.encoding, &minBytes), RC_SUCCESS);
        EXPECT_EQ(minBytes, c.minBytes) << c.encoding;
    }
    int type = -1;
    vxtest::TraceCapture trace;
    EXPECT_EQ(StringFactoryQueryEncodingType(f, nullptr, &type), RC_INVALID_PARAMETER);
    EXPECT_EQ(StringFactoryQueryMinBytesPerChar(f, nullptr, &type), RC_INVALID_PARAMETER);
    // The count is taken before the failing lookup and compared afterwards. An entry for a name
    // that ICU cannot open would otherwise be offered to users as a code page.
    int before = -1;
    ASSERT_EQ(StringFactoryQueryAvailableCodepageCount(f, &before), RC_SUCCESS);
    EXPECT_EQ(StringFactoryQueryEncodingType(f, "no-such-encoding", &type), RC_OPEN_ICU_CONVERTER);
    EXPECT_TRUE(trace.Contains("Error creating code page converter for encoding 'no-such-encoding'"));
    EXPECT_FALSE(StringEncodingIsValid("no-such-encoding", f)); // a failed lookup adds nothing
    EXPECT_EQ(Count(f), before);
}

TEST(StringFactory, AtariSTDecodesThePublishedTableAndRoundTrips)
{
    auto f = NewFactory();
    BYTEBUFFER in;
    ByteBufferInit(&in);
    // Ensure provides the room and the used count is set by hand once the bytes are in; the
    // conversions read only as many entries as that count says.
    ASSERT_EQ(ByteBufferEnsure(&in, 256), RC_SUCCESS);
    for (int b = 0; b < 256; ++b)
        in.pEntries[b] = static_cast<BYTE>(b);
    in.cUsedEntries = 256;
    // Straight decoding (no display clean-up) through a String.
    Str s;
    // The variant with a length is needed because the first byte is 0; a form that stops at the
    // terminator would see an empty text.
    ASSERT_EQ(StringCreateFromCodepageStringWithLength(s.out(), f, "AtariST", reinterpret_cast<const char *>(in.pEntries),
                                                       256),
              RC_SUCCESS);
    std::u16string text = Utf16Of(s);
    // Trailing zeros are dropped, leading ones kept: the byte 0 is first.
    ASSERT_EQ(text.size(), 256u);
    // The lower half is plain ASCII, each byte standing for the code point of the same number.
    // Only the upper half needs a table, indexed from 0x80: byte 0x9E is looked up at index 0x1E,
    // or 30.
    for (int b = 0; b < 0x80; ++b)
        EXPECT_EQ(text[static_cast<size_t>(b)], static_cast<char16_t>(b)) << b;
    for (int b = 0x80; b < 0x100; ++b)
        EXPECT_EQ(text[static_cast<size_t>(b)], vxtest::kAtariHigh[b - 0x80]) << std::hex << b;
    // And back: every character encodes to its byte.
    UNICODEBUFFER units;
    UnicodeBufferInit(&units);
    ASSERT_EQ(UnicodeBufferEnsure(&units, 256), RC_SUCCESS);
    // 256 units of two bytes each are 512 bytes.
    std::memcpy(units.pEntries, text.data(), 512);
    units.cUsedEntries = 256;
    BYTEBUFFER out;
    ByteBufferInit(&out);
    // Comparing the result with the input bytes shows that no two bytes decode to the same
    // character; if two did, one of them would come back as the other.
    ASSERT_EQ(StringFactoryConvertUnicodeToChars(f, "AtariST", &units, '?', &out), RC_SUCCESS);
    ASSERT_EQ(out.cUsedEntries, 256u);
    EXPECT_EQ(std::memcmp(out.pEntries, in.pEntries, 256), 0);
    // A character it lacks becomes 0x1A, and the table says it lacks it.
    const char16_t others[] = {u'∙', u'€'};
    // Reuses the room for 256 units, so two fit without another Ensure; only the used count has to
    // shrink to 2, or the old text behind them would be converted too.
    std::memcpy(units.pEntries, others, sizeof others);
    units.cUsedEntries = 2;
    ASSERT_EQ(StringFactoryConvertUnicodeToChars(f, "AtariST", &units, '?', &out), RC_SUCCESS);
    ASSERT_EQ(out.cUsedEntries, 2u);
    // The first character has the byte 0xF9. The euro sign gives 0x1A although '?' was passed, so
    // the replacement argument does not decide what an unmappable character becomes in the output
    // bytes.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out.pEntries), 2), "\xF9\x1A");
    BOOL bCan = FALSE;
    // One unit is asked about at a time: the first entry, then the one after it. bCan starts
    // FALSE, has to turn TRUE, and then has to be set back to FALSE by the second call, so both
    // answers are seen to be written.
    ASSERT_EQ(StringFactoryQueryEncodingCanRepresentUnicodeString(f, "AtariST", units.pEntries, 1, &bCan), RC_SUCCESS);
    EXPECT_TRUE(bCan);
    ASSERT_EQ(StringFactoryQueryEncodingCanRepresentUnicodeString(f, "AtariST", units.pEntries + 1, 1, &bCan),
              RC_SUCCESS);
    EXPECT_FALSE(bCan);
    ByteBufferClear(&in);
    ByteBufferClear(&out);
    UnicodeBufferClear(&units);
}

TEST(StringFactory, PrintableCharacters)
{
    auto f = NewFactory();
    BOOL printable[256];
    ASSERT_EQ(StringFactoryQueryPrintableChars(f, "ISO-8859-1", printable), RC_SUCCESS);
    for (int b = 0; b < 256; ++b) {
        // In ISO-8859-1 the bytes 0x00 to 0x1F and 0x7F to 0x9F are control characters, and 0xAD
        // is the soft hyphen, a format character. The rest is printable, including the spaces 0x20
        // and 0xA0.
        bool expected = (b >= 0x20 && b <= 0x7E) || (b >= 0xA0 && b != 0xAD);
        EXPECT_EQ(printable[b] != 0, expected) << std::hex << b;
    }
    ASSERT_EQ(StringFactoryQueryPrintableChars(f, "AtariST", printable), RC_SUCCESS);
    // Unlike ISO-8859-1, AtariST has characters instead of controls at 0x80 to 0x9F, so its whole
    // upper half is printable.
    for (int b = 0x80; b < 0x100; ++b)
        EXPECT_TRUE(printable[b]) << std::hex << b;
    EXPECT_FALSE(printable[0x7F]);
    EXPECT_FALSE(printable[0x09]);
    // UTF-16 makes 128 units of 256 bytes; UTF-8 makes one U+FFFD per
    // invalid byte and so has 256.
    vxtest::TraceCapture trace;
    // The result has one entry per byte value, so the 256 bytes have to decode to exactly 256
    // units for entry b to describe byte b. In UTF-8 the 128 ASCII bytes and 128 invalid ones add
    // up to that; UTF-16 falls short.
    EXPECT_EQ(StringFactoryQueryPrintableChars(f, "UTF-16", printable), RC_CONVERT_STRING);
    EXPECT_EQ(StringFactoryQueryPrintableChars(f, "UTF-16LE", printable), RC_CONVERT_STRING);
    EXPECT_TRUE(trace.Lines().empty()); // callers trace 31
    EXPECT_EQ(StringFactoryQueryPrintableChars(f, "UTF-8", printable), RC_SUCCESS);
    EXPECT_TRUE(printable[static_cast<unsigned char>('A')]);
    EXPECT_TRUE(printable[0xC3]); // U+FFFD is printable
    EXPECT_EQ(StringFactoryQueryPrintableChars(f, nullptr, printable), RC_INVALID_PARAMETER);
}

// Builds an input buffer from a std::string, whose length is explicit, so zero bytes inside the
// data survive. The struct is returned by value and its room goes with it: the caller has to
// release it with ByteBufferClear. An empty string asks for no room and skips the copy, leaving
// the buffer as ByteBufferInit made it.
BYTEBUFFER Bytes(const std::string &s)
{
    BYTEBUFFER b;
    ByteBufferInit(&b);
    if (!s.empty()) {
        EXPECT_EQ(ByteBufferEnsure(&b, s.size()), RC_SUCCESS);
        std::memcpy(b.pEntries, s.data(), s.size());
    }
    b.cUsedEntries = s.size();
    return b;
}

TEST(StringFactory, DecodingForDisplayBlanksWhitespaceAndReplacesControls)
{
    auto f = NewFactory();
    // Inputs with zero bytes give their length explicitly, or the std::string would end at the
    // first one. "a\xFF" and "b" are separate literals because b is a hex digit and would be read
    // as part of the escape. In the second case the line feed and carriage return become spaces,
    // 0x85 and 0x7F become '?', and the no-break space stays what it is.
    struct Case {
        const char *encoding;
        std::string bytes;
        std::u16string expected;
    } const cases[] = {
        {"ISO-8859-1", std::string("\x09\x00\x41", 3), u" ?A"},
        {"ISO-8859-1", "\x0A\x0D\x85\xA0\xE9\x7F", u"  ?\u00A0é?"},
        {"windows-1252", "\x80\x81", u"€?"}, // 0x81 is unassigned: the substitution character
        {"UTF-8", "a\xFF" "b", u"a\uFFFDb"},
        {"UTF-8", "\xE2\x80\x83x", u" x"}, // EM SPACE is whitespace
        {"AtariST", "\x9E\x1B", u"ß?"},
        {"UTF-16LE", std::string("a\0\x0B\0", 4), u"a "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.encoding);
        BYTEBUFFER in = Bytes(c.bytes);
        // One unit per input byte plus one for the terminator is the room this call is given. The
        // 0xEEEE filling makes a missing terminator show up as extra characters.
        std::vector<uint16_t> out(in.cUsedEntries + 1, 0xEEEE);
        ASSERT_EQ(StringFactoryConvertCharBufferToUnicode(f, c.encoding, &in, '?', out.data()), RC_SUCCESS);
        // Reads up to the first zero unit. That works because a zero byte in the input has been
        // replaced by '?', so the only zero in the output is the terminator.
        std::u16string got(reinterpret_cast<const char16_t *>(out.data()));
        EXPECT_EQ(got, c.expected);
        UNICODEBUFFER buffer;
        UnicodeBufferInit(&buffer);
        ASSERT_EQ(StringFactoryConvertCharBufferToUnicodeBuffer(f, c.encoding, &in, '?', &buffer), RC_SUCCESS);
        // Takes the length from cUsedEntries instead, which shows that the count covers the text
        // without the terminator.
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(buffer.pEntries),
                                 static_cast<size_t>(buffer.cUsedEntries)),
                  c.expected);
        UnicodeBufferClear(&buffer);
        ByteBufferClear(&in);
    }
    // The exact units of the documented case, terminator included.
    BYTEBUFFER in = Bytes(std::string("\x09\x00\x41", 3));
    // Filled with ones so that the zero in out[3] must have been written by the call. The three
    // bytes 9, 0 and 65 become the space 32, the replacement 63, which is '?', and the unchanged
    // 65.
    uint16_t out[4] = {1, 1, 1, 1};
    ASSERT_EQ(StringFactoryConvertCharBufferToUnicode(f, "ISO-8859-1", &in, 63, out), RC_SUCCESS);
    EXPECT_EQ(out[0], 32);
    EXPECT_EQ(out[1], 63);
    EXPECT_EQ(out[2], 65);
    EXPECT_EQ(out[3], 0);
    ByteBufferClear(&in);
    // No bytes: no units.
    BYTEBUFFER empty = Bytes("");
    UNICODEBUFFER buffer;
    UnicodeBufferInit(&buffer);
    ASSERT_EQ(StringFactoryConvertCharBufferToUnicodeBuffer(f, "ISO-8859-1", &empty, '?', &buffer), RC_SUCCESS);
    EXPECT_EQ(buffer.cUsedEntries, 0);
    UnicodeBufferClear(&buffer);
}

// Compressing code pages turn one byte into a surrogate pair, so a text can
// need more than the input count + 1 units the fixed-room form has.  A text
// that needs exactly that many leaves no room for the terminator: the fixed
// form must refuse it (31, untraced) instead of handing out an unterminated
// text; the buffer form grows and terminates.
TEST(StringFactory, DecodingThatNeedsMoreThanTheRoomIsRefusedOrGrown)
{
    auto f = NewFactory();
    // Four characters beyond U+FFFF, each a surrogate pair, so eight units in all. The cases cut
    // it at an even number of units, 4 or 6, so that no pair is split.
    const std::u16string supplementary = u"\U00010000\U00010001\U00010002\U00010003";
    // The fixed room is bytes + 1 units. Six SCSU bytes give 6 units in a room of 7, which leaves
    // one for the terminator; a seventh byte adds a whole pair, and 8 units fill the room of 8. In
    // BOCU-1, 4 bytes give 4 units in 5, 5 bytes give 6 in 6, and 6 bytes give 8 where only 7 fit.
    struct Case {
        const char *encoding;
        std::string bytes;
        std::u16string expected;
        RC rcFixedRoom;
    } const cases[] = {
        // Fits with the terminator: as many units as bytes.
        {"SCSU", std::string("\x0B\x00\x00\x80\x81\x82", 6), supplementary.substr(0, 6), RC_SUCCESS},
        {"BOCU-1", "\xFB\xEF\x36\x51", supplementary.substr(0, 4), RC_SUCCESS},
        // Exactly input count + 1 units: no room for the terminator.
        {"SCSU", std::string("\x0B\x00\x00\x80\x81\x82\x83", 7), supplementary, RC_CONVERT_STRING},
        {"BOCU-1", "\xFB\xEF\x36\x51\x52", supplementary.substr(0, 6), RC_CONVERT_STRING},
        // Beyond: ICU itself reports the overflow.
        {"BOCU-1", "\xFB\xEF\x36\x51\x52\x53", supplementary, RC_CONVERT_STRING},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.encoding) + ", " + std::to_string(c.bytes.size()) + " bytes");
        BYTEBUFFER in = Bytes(c.bytes);
        // Exactly the documented room, so that AddressSanitizer sees any
        // unit written or read beyond it.
        std::vector<uint16_t> out(in.cUsedEntries + 1, 0xEEEE);
        vxtest::TraceCapture trace;
        EXPECT_EQ(StringFactoryConvertCharBufferToUnicode(f, c.encoding, &in, '?', out.data()), c.rcFixedRoom);
        EXPECT_TRUE(trace.Lines().empty()); // callers trace 31
        // After a refusal the contents of out are not looked at; callers may rely on them only
        // when the call succeeds.
        if (c.rcFixedRoom == RC_SUCCESS) {
            EXPECT_EQ(out[c.expected.size()], 0);
            EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(out.data()), c.expected.size()), c.expected);
        }
        UNICODEBUFFER buffer;
        UnicodeBufferInit(&buffer);
        ASSERT_EQ(StringFactoryConvertCharBufferToUnicodeBuffer(f, c.encoding, &in, '?', &buffer), RC_SUCCESS);
        ASSERT_EQ(buffer.cUsedEntries, static_cast<int32_t>(c.expected.size()));
        // Has to hold before the next line reads the entry behind the text: only with more room
        // than used entries does that index lie inside the buffer.
        ASSERT_GT(buffer.cAllocatedEntries, buffer.cUsedEntries);
        EXPECT_EQ(buffer.pEntries[buffer.cUsedEntries], 0);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(buffer.pEntries), c.expected.size()), c.expected);
        UnicodeBufferClear(&buffer);
        ByteBufferClear(&in);
    }
}

TEST(StringFactory, EncodingCallerBuffers)
{
    auto f = NewFactory();
    // bytes is checked only where rc is RC_SUCCESS. A result with fewer bytes than the text has
    // units is refused: the emoji is two units and becomes one substitution byte, while "a€" is
    // two units and two bytes and passes. At the other end, "ab" in UTF-32LE needs 8 bytes for 2
    // units, so the output room has to grow beyond a guess of three bytes per unit.
    struct Case {
        const char *encoding;
        std::u16string text;
        RC rc;
        std::string bytes;
    } const cases[] = {
        {"ISO-8859-1", u"aé", RC_SUCCESS, "a\xE9"},
        {"ISO-8859-1", u"a€", RC_SUCCESS, "a\x1A"}, // the converter's substitution byte
        {"UTF-8", u"é", RC_SUCCESS, "\xC3\xA9"},
        {"UTF-16LE", u"a", RC_SUCCESS, std::string("a\0", 2)},
        {"UTF-32LE", u"ab", RC_SUCCESS, std::string("a\0\0\0b\0\0\0", 8)}, // more than 3 bytes a unit
        {"Shift_JIS", u"あ", RC_SUCCESS, "\x82\xA0"},
        {"ISO-8859-1", u"\U0001F600", RC_CONVERT_STRING, ""}, // one byte for two units
        {"ISO-8859-1", u"", RC_SUCCESS, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.encoding);
        UNICODEBUFFER in;
        UnicodeBufferInit(&in);
        // The extra entry means that even the empty text asks for some room, so the copy below has
        // a real destination.
        ASSERT_EQ(UnicodeBufferEnsure(&in, static_cast<int32_t>(c.text.size()) + 1), RC_SUCCESS);
        std::memcpy(in.pEntries, c.text.data(), c.text.size() * 2);
        in.cUsedEntries = static_cast<int32_t>(c.text.size());
        BYTEBUFFER out;
        ByteBufferInit(&out);
        ASSERT_EQ(StringFactoryConvertUnicodeToChars(f, c.encoding, &in, '?', &out), c.rc);
        if (c.rc == RC_SUCCESS) {
            // Built with an explicit length because UTF-16 and UTF-32 output contains zero bytes.
            EXPECT_EQ(std::string(reinterpret_cast<char *>(out.pEntries), out.cUsedEntries), c.bytes);
        }
        // Cleared after a refused conversion too, since the call may have made room before it
        // failed.
        ByteBufferClear(&out);
        UnicodeBufferClear(&in);
    }
}

TEST(StringFactory, ConvertingBetweenCodepages)
{
    auto f = NewFactory();
    // The same rule as for encoding applies to the byte counts: the two UTF-8 bytes of é would
    // shrink to one in ISO-8859-1, so the call fails, while growing from 2 bytes to 4 is fine. An
    // unknown source encoding is reported as RC_CONVERT_STRING here, not as the
    // RC_OPEN_ICU_CONVERTER that StringFactoryQueryEncodingType returns.
    struct Case {
        const char *target;
        const char *source;
        std::string in;
        RC rc;
        std::string out;
    } const cases[] = {
        {"AtariST", "ISO-8859-1", "a\xE9\xDF", RC_SUCCESS, "a\x82\x9E"},
        {"atarist", "latin1", "\xE9", RC_SUCCESS, "\x82"},
        {"ISO-8859-1", "AtariST", "\x82", RC_SUCCESS, "\xE9"},
        {"UTF-8", "ISO-8859-1", "\xE9\xE9", RC_SUCCESS, "\xC3\xA9\xC3\xA9"}, // longer output
        {"ISO-8859-1", "UTF-8", "\xC3\xA9", RC_CONVERT_STRING, ""},          // fewer output bytes
        {"ISO-8859-1", "no-such-encoding", "x", RC_CONVERT_STRING, ""},
        {"ISO-8859-1", "UTF-8", "", RC_SUCCESS, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.source) + " to " + c.target);
        BYTEBUFFER in = Bytes(c.in);
        BYTEBUFFER out;
        ByteBufferInit(&out);
        // The target encoding and its buffer come before the source pair. Both buffers have the
        // same type, so the compiler would not notice them being swapped.
        ASSERT_EQ(StringFactoryConvertCharBufferToCharBuffer(f, c.target, &out, c.source, &in), c.rc);
        if (c.rc == RC_SUCCESS) {
            EXPECT_EQ(std::string(reinterpret_cast<char *>(out.pEntries), out.cUsedEntries), c.out);
        }
        ByteBufferClear(&in);
        ByteBufferClear(&out);
    }
}

TEST(StringFactory, CanRepresent)
{
    auto f = NewFactory();
    // The question is about a single character. A surrogate pair is two units but one code point,
    // so it can be represented, while "ab" gets the answer no, with RC_SUCCESS, although
    // ISO-8859-1 has both letters.
    struct Case {
        const char *encoding;
        std::u16string text;
        bool can;
    } const cases[] = {
        {"ISO-8859-1", u"é", true},
        {"ISO-8859-1", u"€", false},
        {"windows-1252", u"€", true},
        {"AtariST", u"א", true},
        {"UTF-8", u"\U0001F600", true},      // one code point in two units
        {"ISO-8859-1", u"ab", false},        // a longer text is a string element
        {"US-ASCII", u"é", false},
    };
    for (const Case &c : cases) {
        // Starts as the opposite of the expected answer, so a call that leaves the result
        // untouched fails in either direction.
        BOOL bCan = !c.can;
        ASSERT_EQ(StringFactoryQueryEncodingCanRepresentUnicodeString(
                      f, c.encoding, reinterpret_cast<const uint16_t *>(c.text.data()),
                      static_cast<int>(c.text.size()), &bCan),
                  RC_SUCCESS)
            << c.encoding;
        EXPECT_EQ(bCan != 0, c.can) << c.encoding;
    }
    BOOL bCan = FALSE;
    EXPECT_EQ(StringFactoryQueryEncodingCanRepresentUnicodeString(f, nullptr, reinterpret_cast<const uint16_t *>(u"a"),
                                                                  1, &bCan),
              RC_INVALID_PARAMETER);
}

TEST(StringFactory, NullArguments)
{
    vxtest::TraceCapture trace;
    HSTRINGFACTORY h = nullptr;
    HSTRINGFACTORYMODULE hModule = nullptr;
    int n = 0;
    ENCODING e = nullptr;
    BYTEBUFFER bytes = Bytes("x");
    UNICODEBUFFER units;
    UnicodeBufferInit(&units);
    // The elements of a braced list are evaluated from first to last, so the index in the failure
    // message is the position of the call here. Real buffers accompany the nulls in several calls,
    // so that the missing argument alone has to cause the error. Destroying or terminating a null
    // handle is an error too, not a silent no-op as with free.
    const RC results[] = {
        StringFactoryInit(nullptr, nullptr),
        StringFactoryTerminate(nullptr),
        StringFactoryCreate(nullptr, nullptr, 0),
        StringFactoryCreateReference(&h, nullptr),
        StringFactoryDestroy(nullptr),
        StringFactoryQueryUniversalEncodingString(nullptr, nullptr, "UTF-8"),
        StringFactoryQueryEncodingType(nullptr, "UTF-8", nullptr),
        StringFactoryQueryAvailableCodepageCount(nullptr, nullptr),
        StringFactoryQueryAvailableCodepageByIndex(nullptr, nullptr, 0),
        StringFactoryConvertUnicodeToChars(nullptr, "UTF-8", nullptr, 0, &bytes),
        StringFactoryConvertUnicodeToChars(nullptr, nullptr, &units, 0, &bytes),
        StringFactoryConvertCharBufferToUnicode(nullptr, "UTF-8", &bytes, 0, nullptr),
        StringFactoryConvertCharBufferToUnicodeBuffer(nullptr, "UTF-8", nullptr, 0, &units),
        StringFactoryConvertCharBufferToCharBuffer(nullptr, nullptr, &bytes, "UTF-8", &bytes),
    };
    for (size_t i = 0; i < sizeof results / sizeof results[0]; ++i)
        EXPECT_EQ(results[i], RC_INVALID_PARAMETER) << "call " << i;
    (void)n;
    (void)e;
    (void)hModule;
    // Only this buffer owns room; units was initialized and never given any, since the calls that
    // take it are refused.
    ByteBufferClear(&bytes);
}

TEST(StringFactory, InitHandsOutCountedHandles)
{
    HSTRINGFACTORYMODULE a = nullptr, b = nullptr;
    // Each successful call hands out a handle of its own, and each of them has to be given back
    // with StringFactoryTerminate.
    ASSERT_EQ(StringFactoryInit(&a, nullptr), RC_SUCCESS); // ICU is set up already: only a handle
    ASSERT_EQ(StringFactoryInit(&b, "/nonexistent"), RC_SUCCESS);
    EXPECT_NE(a, b);
    EXPECT_EQ(StringFactoryTerminate(a), RC_SUCCESS);
    EXPECT_EQ(StringFactoryTerminate(b), RC_SUCCESS);
    // The data folder of the first call stays: AtariST still opens.
    auto f = NewFactory();
    // Opening AtariST needs the data folder, so this would fail if "/nonexistent" had replaced the
    // first one or if giving back the two handles had shut ICU down.
    int type = -1;
    EXPECT_EQ(StringFactoryQueryEncodingType(f, "AtariST", &type), RC_SUCCESS);
}

TEST(StringFactory, ReferencesKeepTheFactory)
{
    // The owner lets go first; the last String then frees the factory (a
    // pooling one with the String just pooled).  AddressSanitizer checks that
    // nothing is left.
    for (int flags : {0, STRINGFACTORY_POOLING, STRINGFACTORY_POOLING | STRINGFACTORY_NO_STRING_LOCKING}) {
        HSTRINGFACTORY f = nullptr, ref = nullptr;
        ASSERT_EQ(StringFactoryCreate(&f, nullptr, flags), RC_SUCCESS);
        ASSERT_EQ(StringFactoryCreateReference(&ref, f), RC_SUCCESS);
        // A reference is the same pointer with a higher count, so f and ref each need their own
        // StringFactoryDestroy although they are equal.
        EXPECT_EQ(ref, f);
        // From here on only ref's count holds the factory; it still has to create Strings.
        ASSERT_EQ(StringFactoryDestroy(f), RC_SUCCESS);
        HSTRING s = nullptr, t = nullptr;
        ASSERT_EQ(StringCreateFromUtf8String(&s, ref, "alive"), RC_SUCCESS);
        ASSERT_EQ(StringCreateFromUtf8String(&t, ref, "too"), RC_SUCCESS);
        // t goes while s lives on, so a pooling factory has one pooled String and one in use when
        // its last outside reference is dropped below.
        ASSERT_EQ(StringDestroy(t), RC_SUCCESS);
        ASSERT_EQ(StringFactoryDestroy(ref), RC_SUCCESS); // the String keeps it
        EXPECT_EQ(Utf8Of(s), "alive");
        EXPECT_EQ(StringDestroy(s), RC_SUCCESS); // and lets it go
    }
}

TEST(StringFactory, CreationFailuresLeaveNothingBehind)
{
    // n counts the successful allocations before the first failure; the
    // list needs one per code page, so n runs until the list is complete.
    int cFull = 0;
    {
        // The count of an undisturbed factory is the goal for the loop. The inner scope releases
        // that factory before allocations start to fail.
        auto full = NewFactory();
        cFull = Count(full);
    }
    bool bDone = false;
    // Each round lets one more allocation succeed than the round before, so each failure point is
    // met in turn. The limit of 5000 only ends the loop if the list never becomes complete, which
    // the last check then reports.
    for (long long n = 0; n < 5000 && !bDone; ++n) {
        HSTRINGFACTORY f = nullptr;
        MemorySetFailAfter(n);
        RC rc = StringFactoryCreate(&f, nullptr, STRINGFACTORY_POOLING);
        // Switched off right after the call under test, so that the checks and their messages can
        // allocate normally.
        MemorySetFailAfter(-1);
        // With small n the factory itself cannot be made. There is no handle to destroy in that
        // case, so the round ends here.
        if (rc != RC_SUCCESS) {
            EXPECT_EQ(rc, RC_OUT_OF_MEMORY);
            continue;
        }
        HSTRING s = nullptr;
        // The counting starts afresh with the same n, now shared by the String and the list: what
        // StringCreate uses up is no longer there for building the list.
        MemorySetFailAfter(n);
        rc = StringCreate(&s, f);
        RC rcCount = RC_SUCCESS;
        int c = 0;
        if (rc == RC_SUCCESS)
            rcCount = StringFactoryQueryAvailableCodepageCount(f, &c);
        MemorySetFailAfter(-1);
        if (rc == RC_SUCCESS) {
            // A list cut short by a failure still counts as built.
            EXPECT_EQ(rcCount, RC_SUCCESS);
            EXPECT_GE(c, 1);
            // Asked again with allocations working. The same number shows that a shortened list is
            // neither completed nor rebuilt later, so indexes handed out earlier stay valid.
            EXPECT_EQ(Count(f), c);
            // The loop stops at the first n that is large enough for the full list.
            bDone = c == cFull;
            StringDestroy(s); // pooled, then freed with the factory
        } else {
            EXPECT_EQ(rc, RC_OUT_OF_MEMORY);
        }
        // Reached whether or not the String could be made, so the factory of this round is
        // released either way.
        StringFactoryDestroy(f);
    }
    EXPECT_TRUE(bDone);
}

// The mapping thread and the user interface share a factory: several threads
// convert through one factory at once.  Run under ThreadSanitizer too.
TEST(StringFactory, SeveralThreadsConvertThroughOneFactory)
{
    for (int flags : {0, STRINGFACTORY_POOLING}) {
        auto f = NewFactory(flags);
        ASSERT_TRUE(f);
        // Long texts in converters that keep state between bytes: a shared
        // converter would mix up two threads' shift states and byte orders.
        std::string jis, utf16 = "\xFE\xFF";
        std::u16string jisText, utf16Text;
        // One round adds 10 ISO-2022-JP bytes, two of them the character and six the escape
        // sequences around it, for 3 units, and 4 UTF-16 bytes for 2 units. After 400 rounds that
        // is 4000 bytes for 1200 units, and 1602 bytes for 800; the two extra bytes are the byte
        // order mark, which does not appear in the decoded text.
        for (int k = 0; k < 400; ++k) {
            jis += "\x1B$B$\"\x1B(Bab";
            jisText += u"あab";
            utf16 += std::string("\x30\x42\x00" "a", 4);
            utf16Text += u"あa";
        }
        // The threads only count what goes wrong; the single check follows after they have been
        // joined, where the flags can be named in the message.
        std::atomic<int> failures{0};
        // Holds the threads back until the last one has been started, so that their work overlaps
        // instead of the first finishing before the others exist.
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        const int cThreads = 8;
        for (int t = 0; t < cThreads; ++t) {
            // t is captured by value because the loop changes it while the threads run. The rest
            // is captured by reference, which is sound because the threads are joined before those
            // variables go out of scope.
            threads.emplace_back([&, t] {
                while (!go.load())
                    std::this_thread::yield();
                // Seeded with the thread's number, so each thread draws the same numbers in each
                // run; only the interleaving varies.
                std::mt19937 rng(static_cast<unsigned>(t));
                for (int i = 0; i < 300; ++i) {
                    int n = static_cast<int>(rng() % 1000);
                    std::string number = std::to_string(n);
                    // The offset t makes neighbouring threads do different work in the same round.
                    // With 300 rounds each thread goes through each of the seven cases at least 42
                    // times.
                    switch ((t + i) % 7) {
                    case 0: { // code page to UTF-8 through a String of the factory
                        HSTRING s = nullptr;
                        std::string latin = number + "\xE9";
                        if (StringCreateFromCodepageString(&s, f, "ISO-8859-1", latin.c_str()) != RC_SUCCESS ||
                            Utf8Of(s) != number + "\xC3\xA9")
                            ++failures;
                        // Checked separately because the condition above stops at the first
                        // failing part: the String may exist although the comparison failed, and
                        // then still has to be destroyed.
                        if (s != nullptr) {
                            StringDestroy(s);
                        }
                        break;
                    }
                    case 1: { // AtariST both ways
                        HSTRING s = nullptr;
                        std::string atari = "\x9E" + number;
                        const char *p = nullptr;
                        ENCODING e = nullptr;
                        // Byte 0x9E is decoded to ß and encoded again as 0xDF in ISO-8859-1. The
                        // String is asked with the canonical pointer from this factory, and p is
                        // read before the String is destroyed.
                        if (StringCreateFromCodepageString(&s, f, "AtariST", atari.c_str()) != RC_SUCCESS ||
                            Utf16Of(s) != u"ß" + std::u16string(number.begin(), number.end()) ||
                            StringFactoryQueryUniversalEncodingString(f, &e, "ISO-8859-1") != RC_SUCCESS ||
                            StringQueryCodepageString(s, e, &p) != RC_SUCCESS || std::string(p) != "\xDF" + number)
                            ++failures;
                        if (s != nullptr) {
                            StringDestroy(s);
                        }
                        break;
                    }
                    case 2: { // decoding caller buffers with stateful converters
                        // Within one thread this case comes up every seventh round, so i is odd
                        // and even in turn and the thread alternates between the two converters.
                        const bool bJis = i % 2 == 0;
                        BYTEBUFFER in = Bytes(bJis ? jis : utf16);
                        UNICODEBUFFER out;
                        UnicodeBufferInit(&out);
                        if (StringFactoryConvertCharBufferToUnicodeBuffer(f, bJis ? "ISO-2022-JP" : "UTF-16", &in,
                                                                          '?', &out) != RC_SUCCESS ||
                            std::u16string(reinterpret_cast<char16_t *>(out.pEntries),
                                           static_cast<size_t>(out.cUsedEntries)) != (bJis ? jisText : utf16Text))
                            ++failures;
                        UnicodeBufferClear(&out);
                        ByteBufferClear(&in);
                        break;
                    }
                    case 3: { // encoding caller buffers
                        UNICODEBUFFER in;
                        UnicodeBufferInit(&in);
                        UnicodeBufferEnsure(&in, 2);
                        in.pEntries[0] = 0x3042; // あ
                        in.cUsedEntries = 1;
                        BYTEBUFFER out;
                        ByteBufferInit(&out);
                        if (StringFactoryConvertUnicodeToChars(f, "Shift_JIS", &in, '?', &out) != RC_SUCCESS ||
                            std::string(reinterpret_cast<char *>(out.pEntries), out.cUsedEntries) != "\x82\xA0")
                            ++failures;
                        ByteBufferClear(&out);
                        UnicodeBufferClear(&in);
                        break;
                    }
                    case 4: { // canonical names, some new
                        ENCODING e1 = nullptr, e2 = nullptr;
                        // Only 20 different names exist, so threads often ask for the same new
                        // name at the same time. Both lookups still have to return one pointer, or
                        // two threads would hold different pointers for one encoding.
                        std::string name = "x-thread-" + std::to_string(n % 20);
                        if (StringFactoryQueryUniversalEncodingString(f, &e1, name.c_str()) != RC_SUCCESS ||
                            StringFactoryQueryUniversalEncodingString(f, &e2, Lower(name).c_str()) != RC_SUCCESS ||
                            e1 != e2 || name != e1)
                            ++failures;
                        break;
                    }
                    case 5: { // the list and the questions the UI asks
                        int c = 0;
                        BOOL printable[256];
                        BOOL bCan = FALSE;
                        const uint16_t euro = 0x20AC;
                        // Other threads add names in the meantime, so the count has no exact value
                        // to compare with; the lower bound only shows that the list has been
                        // built. In windows-1252 the byte 0x80 is the euro sign, which both other
                        // questions are about.
                        if (StringFactoryQueryAvailableCodepageCount(f, &c) != RC_SUCCESS || c < 100 ||
                            StringFactoryQueryPrintableChars(f, "windows-1252", printable) != RC_SUCCESS ||
                            !printable[0x80] ||
                            StringFactoryQueryEncodingCanRepresentUnicodeString(f, "windows-1252", &euro, 1,
                                                                               &bCan) != RC_SUCCESS ||
                            !bCan)
                            ++failures;
                        break;
                    }
                    default: { // code page to code page
                        // é is 0xE9 in ISO-8859-1 and 0x82 in AtariST; the digits behind it are
                        // the same bytes in both.
                        BYTEBUFFER in = Bytes("\xE9" + number);
                        BYTEBUFFER out;
                        ByteBufferInit(&out);
                        if (StringFactoryConvertCharBufferToCharBuffer(f, "AtariST", &out, "ISO-8859-1", &in) !=
                                RC_SUCCESS ||
                            std::string(reinterpret_cast<char *>(out.pEntries), out.cUsedEntries) !=
                                "\x82" + number)
                            ++failures;
                        ByteBufferClear(&in);
                        ByteBufferClear(&out);
                        break;
                    }
                    }
                }
            });
        }
        go = true;
        // Joined before the counter is read and before f goes out of scope, so no thread can still
        // be using the factory when it is released.
        for (std::thread &t : threads)
            t.join();
        EXPECT_EQ(failures.load(), 0) << "flags " << flags;
    }
}

// Four threads use a null factory handle at once. Since each factory has canonical pointers of its
// own, e1 and e2 can be equal only if both calls reached the same default factory, and "latin1"
// and "ISO-8859-1" were taken for the same code page there.
TEST(StringFactory, TheDefaultFactoryServesCallersThatPassNone)
{
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                HSTRING s = nullptr;
                ENCODING e1 = nullptr, e2 = nullptr;
                // The literal is split after \xE9 because the following f and a are hex digits and
                // would be taken into the escape. The test expects the native encoding to read
                // 0xE9 as é, which takes two bytes in UTF-8.
                if (StringCreateFromNativeString(&s, nullptr, "d\xE9" "faut") != RC_SUCCESS ||
                    Utf8Of(s) != "d\xC3\xA9" "faut" ||
                    StringFactoryQueryUniversalEncodingString(nullptr, &e1, "latin1") != RC_SUCCESS ||
                    StringFactoryQueryUniversalEncodingString(nullptr, &e2, "ISO-8859-1") != RC_SUCCESS || e1 != e2)
                    ++failures;
                if (s != nullptr) {
                    StringDestroy(s);
                }
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
