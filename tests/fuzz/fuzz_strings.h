// Fuzz target "strings": arbitrary bytes read as text in one code page and
// turned into the forms and code pages of String and StringFactory.
//
// Input: the source and target encodings (indexes into a table that also
// holds unknown names), the factory's flags, a substitution pair, then the
// text bytes.  Checked: documented codes only; the UTF-16 form survives a
// trip through UTF-8; an ISO-8859-1 text survives a trip through UTF-16; a
// copy compares equal; appending a String to itself doubles it; the
// substituted copy equals a model substitution; the buffer conversions stay
// inside the room they are documented to need and agree with the String
// forms; a pooled String comes back empty.
#pragma once

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "mem.h"
#include "rc.h"
#include "stringfactory.h"
#include "wykstring.h"

namespace vxfuzz {
namespace strings_detail {

// Byte-, multi-byte-, stateful and Unicode encodings, AtariST (our own
// table), and names that no converter has.
inline const char *const kEncodings[] = {
    "UTF-8",      "UTF-16",     "UTF-16BE",  "UTF-16LE",      "UTF-32",   "ISO-8859-1", "ISO-8859-2",
    "windows-1252", "Shift_JIS", "EUC-JP",   "GB18030",       "Big5",     "KOI8-R",     "ISO-2022-JP",
    "IBM037",     "AtariST",    "UTF-7",     "SCSU",          "BOCU-1",   "CESU-8",     "LMBCS-1",
    "HZ-GB-2312", "macintosh",  "US-ASCII",  "no-such-codepage", "x11-compound-text", "latin1", "UTF-32LE",
};
// The count bounds the index drawn for kEncodings. Adding or removing a name changes it, so an
// input kept from earlier may then select other encodings.
constexpr size_t kEncodingCount = sizeof(kEncodings) / sizeof(kEncodings[0]);

// Owns one String handle and destroys it on leaving the scope. Copying is deleted because two
// owners would destroy the same handle twice. Creation functions write straight into h, so h must
// still be null then, or the handle it held is lost.
struct Str {
    HSTRING h = nullptr;
    Str() = default;
    Str(const Str &) = delete;
    Str &operator=(const Str &) = delete;
    ~Str()
    {
        if (h != nullptr)
            StringDestroy(h);
    }
};

// Owns the factory handle of one run. It must outlive each Str made from it.
struct Factory {
    HSTRINGFACTORY h = nullptr;
    ~Factory()
    {
        if (h != nullptr)
            StringFactoryDestroy(h);
    }
};

// Tells whether the text has a surrogate without its partner, which well-formed UTF-8 cannot
// express. D83D DE00 is a pair and passes; D83D 0041 and a DE00 at the start both give true.
inline bool HasLoneSurrogate(const std::u16string &u)
{
    for (size_t i = 0; i < u.size(); ++i) {
        char16_t c = u[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
                // Steps over the low half, and the loop's own increment then goes past the pair.
                // Without this the low half would be taken for a lone one on the next turn.
                ++i;
                continue;
            }
            return true;
        }
        // Low halves of valid pairs were skipped above, so one seen here has no high half before
        // it.
        if (c >= 0xDC00 && c <= 0xDFFF)
            return true;
    }
    return false;
}

// Copies the UTF-16 form of a String into out, by count, so embedded NULs are kept. On failure out
// stays as it was. A false result with rc at RC_SUCCESS means that the pointer, the count or the
// terminator was wrong, not the query's code.
inline bool Units(HSTRING h, std::u16string &out, RC &rc)
{
    const uint16_t *p = nullptr;
    int c = -1;
    rc = StringQueryUnicodeString(h, &p, &c);
    if (rc != RC_SUCCESS)
        return false;
    // The terminator sits at index c, one past the counted units. The tests for null and a
    // negative count must come first, as they guard that read.
    if (p == nullptr || c < 0 || p[c] != 0)
        return false;
    out.assign(reinterpret_cast<const char16_t *>(p), static_cast<size_t>(c));
    return true;
}

inline std::string Hex16(const std::u16string &u)
{
    std::string out;
    char hex[8];
    for (size_t i = 0; i < u.size() && i < 100; ++i) {
        // A unit is at most FFFF, so four digits, the blank and the terminator take 6 of the 8
        // bytes.
        std::snprintf(hex, sizeof hex, "%04X ", static_cast<unsigned>(u[i]));
        out += hex;
    }
    return out;
}

// Reference model for StringCreateSubstitutedCopy: one pass from left to right, where the earliest
// matching pair in table order wins and inserted text is not scanned again. With a -> & and & ->
// &amp;, the text "a&" becomes "&&amp;", because the & put in for a is left alone.
inline std::string Substitute(const std::string &text, const std::vector<std::pair<std::string, std::string>> &pairs)
{
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        bool bMatched = false;
        for (const auto &pair : pairs) {
            // An empty key would match everywhere without moving i, and the loop would never end.
            // Near the end of the text compare sees only the bytes left, so a longer key does not
            // match.
            if (!pair.first.empty() && text.compare(i, pair.first.size(), pair.first) == 0) {
                out += pair.second;
                i += pair.first.size();
                bMatched = true;
                break;
            }
        }
        if (!bMatched)
            out += text[i++];
    }
    return out;
}

} // namespace strings_detail

// The String checks run only if the source encoding could be opened; the buffer conversions of the
// raw bytes run in either case, and the pool check depends on an option bit. Each stage compares
// with values computed here or with a second route to the same result.
inline bool CheckStrings(const uint8_t *pData, size_t cb)
{
    using namespace strings_detail;
    Input in(pData, cb);
    // The order of these reads is the input format. Changing it gives stored inputs another
    // meaning.
    const char *pszSource = kEncodings[in.Below(kEncodingCount)];
    const char *pszTarget = kEncodings[in.Below(kEncodingCount)];
    // The two low bits go to the factory, and the bit of value 2 also turns on the pool check at
    // the end. An options byte of 6 thus creates the factory with 2 and runs that check.
    const uint8_t options = in.Byte();
    const std::string from(in.Bytes(in.Below(4)));
    const std::string to(in.Bytes(in.Below(6)));
    const std::string bytes(in.Rest());
    const int cBytes = static_cast<int>(bytes.size());
    static const std::set<RC> kConvertCodes = {RC_SUCCESS, RC_OPEN_ICU_CONVERTER, RC_CONVERT_STRING};

    // Declared before every Str, so it is destroyed after them, locals being destroyed in reverse
    // order.
    Factory factory;
    VX_FUZZ_CHECK(StringFactoryCreate(&factory.h, nullptr, options & 3) == RC_SUCCESS, "factory");
    HSTRINGFACTORY f = factory.h;
    ENCODING source = nullptr;
    ENCODING target = nullptr;
    // Even the names without a converter must yield a canonical name here. Such an encoding may
    // only be refused later, when text is converted.
    VX_FUZZ_CHECK(StringFactoryQueryUniversalEncodingString(f, &source, pszSource) == RC_SUCCESS && source != nullptr,
                  "no canonical name for " << pszSource);
    VX_FUZZ_CHECK(StringFactoryQueryUniversalEncodingString(f, &target, pszTarget) == RC_SUCCESS && target != nullptr,
                  "no canonical name for " << pszTarget);

    // The text in the source code page.
    Str text;
    RC rc = StringCreateFromCodepageStringWithLength(&text.h, f, source, bytes.data(), cBytes);
    // Narrower than kConvertCodes: RC_CONVERT_STRING is not accepted, so malformed bytes in the
    // source encoding must not make the creation fail.
    VX_FUZZ_CHECK(rc == RC_SUCCESS || rc == RC_OPEN_ICU_CONVERTER, "create from " << pszSource << " gave " << rc);
    if (rc != RC_SUCCESS) {
        VX_FUZZ_CHECK(text.h == nullptr, "a failed create handed out a String");
    } else {
        std::u16string units;
        VX_FUZZ_CHECK(Units(text.h, units, rc), "UTF-16 form of a " << pszSource << " text: " << rc);
        const char *pszUtf8 = nullptr;
        rc = StringQueryUTF8String(text.h, &pszUtf8);
        VX_FUZZ_CHECK(rc == RC_SUCCESS && pszUtf8 != nullptr, "UTF-8 form: " << rc);
        // Built from a terminated text, so it ends at the first NUL, while units goes on to the
        // full count.
        const std::string utf8(pszUtf8);
        const bool bNoNul = units.find(u'\0') == std::u16string::npos;

        // UTF-16 -> UTF-8 -> UTF-16 keeps well-formed text.
        Str fromUnits;
        // Created even when the round trip below is skipped, as the later code page query and
        // append use it too.
        rc = StringCreateFromUtf16String(&fromUnits.h, f, reinterpret_cast<const uint16_t *>(units.data()),
                                         static_cast<int>(units.size()));
        VX_FUZZ_CHECK(rc == RC_SUCCESS, "create from UTF-16: " << rc);
        const char *pszUtf8b = nullptr;
        VX_FUZZ_CHECK(StringQueryUTF8String(fromUnits.h, &pszUtf8b) == RC_SUCCESS, "UTF-8 of UTF-16");
        // A NUL would cut the terminated UTF-8 text: 0041 0000 0042 would come back as 0041 alone.
        // A lone surrogate has no well-formed UTF-8 to come back from.
        if (bNoNul && !HasLoneSurrogate(units)) {
            Str back;
            VX_FUZZ_CHECK(StringCreateFromUtf8String(&back.h, f, pszUtf8b) == RC_SUCCESS, "create from UTF-8");
            std::u16string unitsBack;
            VX_FUZZ_CHECK(Units(back.h, unitsBack, rc), "UTF-16 of UTF-8: " << rc);
            VX_FUZZ_CHECK(unitsBack == units, "UTF-16 -> UTF-8 -> UTF-16 changed the text of " << pszSource << " '"
                                                                                   << Escaped(bytes) << "'");
            VX_FUZZ_CHECK(StringCompare(back.h, fromUnits.h) == 0, "equal texts compare unequal");
        }

        // ISO-8859-1 maps every byte: the bytes come back from UTF-16.
        if (source == target && std::string_view(pszSource) == "ISO-8859-1" &&
            bytes.find('\0') == std::string::npos) {
            const char *pszBack = nullptr;
            // This String was given UTF-16 only, so the bytes must come from a real encoding step.
            // Comparing with a terminated text is why bytes containing NUL are excluded.
            rc = StringQueryCodepageString(fromUnits.h, target, &pszBack);
            VX_FUZZ_CHECK(rc == RC_SUCCESS && pszBack != nullptr && bytes == pszBack,
                          "ISO-8859-1 bytes did not survive UTF-16: " << rc);
        }

        // Any code page: a documented code, and a terminated text.
        const char *pszInTarget = nullptr;
        rc = StringQueryCodepageString(text.h, target, &pszInTarget);
        VX_FUZZ_CHECK(kConvertCodes.count(rc) == 1, "query in " << pszTarget << " gave " << rc);
        if (rc == RC_SUCCESS)
            VX_FUZZ_CHECK(pszInTarget != nullptr, "no text handed out");

        // A copy compares equal.
        Str copy;
        VX_FUZZ_CHECK(StringCreateCopy(&copy.h, text.h) == RC_SUCCESS, "copy");
        // Has to precede the self-append below, which changes the copy.
        VX_FUZZ_CHECK(StringCompare(text.h, copy.h) == 0 && StringCompare(copy.h, text.h) == 0, "a copy compares unequal");

        // The substituted copy follows the table.
        std::vector<std::pair<std::string, std::string>> pairs = {{from, to}, {"&", "&amp;"}, {"<", "&lt;"}};
        // The table takes terminated texts. With a NUL inside, it would hold a shorter key or
        // replacement than the model uses.
        if (from.find('\0') == std::string::npos && to.find('\0') == std::string::npos) {
            STRING_SUBSTITUTION table[3];
            // The entries point into pairs, which must stay alive and unchanged while the table is
            // in use.
            for (int i = 0; i < 3; ++i)
                table[i] = {pairs[i].first.c_str(), pairs[i].second.c_str()};
            Str substituted;
            VX_FUZZ_CHECK(StringCreateSubstitutedCopy(&substituted.h, text.h, table, 3) == RC_SUCCESS, "substituted copy");
            const char *pszSub = nullptr;
            VX_FUZZ_CHECK(StringQueryUTF8String(substituted.h, &pszSub) == RC_SUCCESS, "UTF-8 of the substituted copy");
            // The input's own pair stands first and so beats the entity pairs: with & -> x, the
            // text "a&<" must become "ax&lt;".
            const std::string expected = Substitute(utf8, pairs);
            VX_FUZZ_CHECK(expected == pszSub, "substituted copy '" << Escaped(pszSub) << "', expected '"
                                                                  << Escaped(expected) << "'");
        }

        // Appending a String to itself doubles its text.
        if (bNoNul) {
            // Source and destination are the same String, so growing the destination can affect
            // the text still being read.
            VX_FUZZ_CHECK(StringAppendString(copy.h, copy.h) == RC_SUCCESS, "self-append");
            std::u16string doubled;
            VX_FUZZ_CHECK(Units(copy.h, doubled, rc), "UTF-16 after self-append: " << rc);
            VX_FUZZ_CHECK(doubled == units + units, "self-append did not double the text");
        }
        // The bytes were meant for the source encoding and may be malformed in the target, so only
        // the code is checked. The String's text is not used after this.
        rc = StringAppendCodepageString(fromUnits.h, target, bytes.data(), cBytes);
        VX_FUZZ_CHECK(kConvertCodes.count(rc) == 1, "append in " << pszTarget << " gave " << rc);

        char *pszName = nullptr;
        VX_FUZZ_CHECK(StringQueryValidXmlElementName(text.h, &pszName) == RC_SUCCESS, "XML element name");
        Free(pszName);
        // The results of these two calls are dropped, since there is no model for them; they are
        // only exercised.
        StringHasPrefix(text.h, from.c_str());
        StringGetNativeString(text.h);

        BOOL bCanRepresent = FALSE;
        rc = StringFactoryQueryEncodingCanRepresentUnicodeString(f, pszTarget, reinterpret_cast<const uint16_t *>(units.data()),
                                                               static_cast<int>(units.size()), &bCanRepresent);
        VX_FUZZ_CHECK(rc == RC_SUCCESS || rc == RC_OPEN_ICU_CONVERTER, "can-represent gave " << rc);

        // Encoding the UTF-16 form through the factory.
        UNICODEBUFFER unicodeIn;
        UnicodeBufferInit(&unicodeIn);
        std::vector<uint16_t> unitCopy(units.begin(), units.end());
        // The entries belong to the vector, so this buffer must not be passed to
        // UnicodeBufferClear. Used and allocated counts are equal, which leaves no spare room.
        unicodeIn.pEntries = unitCopy.data();
        unicodeIn.cUsedEntries = static_cast<int32_t>(unitCopy.size());
        unicodeIn.cAllocatedEntries = static_cast<int32_t>(unitCopy.size());
        BYTEBUFFER encoded;
        ByteBufferInit(&encoded);
        rc = StringFactoryConvertUnicodeToChars(f, pszTarget, &unicodeIn, '?', &encoded);
        VX_FUZZ_CHECK(kConvertCodes.count(rc) == 1, "unicode to " << pszTarget << " gave " << rc);
        if (rc == RC_SUCCESS)
            VX_FUZZ_CHECK(encoded.cUsedEntries <= encoded.cAllocatedEntries, "used beyond allocated");
        // Runs after a failed conversion too, in case part of the output was already allocated.
        ByteBufferClear(&encoded);
    }

    // The factory's buffer conversions of the raw bytes.
    BYTEBUFFER input;
    ByteBufferInit(&input);
    // Keeps ownership of the bytes that input points to, so input is never cleared. It must live
    // until the last conversion below.
    std::vector<BYTE> raw(bytes.begin(), bytes.end());
    input.pEntries = raw.data();
    input.cUsedEntries = raw.size();
    input.cAllocatedEntries = raw.size();

    // Exactly the documented room: input count + 1 units.
    std::vector<uint16_t> display(raw.size() + 1, 0xEEEE);
    const RC rcDisplay = StringFactoryConvertCharBufferToUnicode(f, pszSource, &input, 0x2E, display.data());
    VX_FUZZ_CHECK(kConvertCodes.count(rcDisplay) == 1, "char buffer to unicode in " << pszSource << " gave " << rcDisplay);
    if (rcDisplay == RC_SUCCESS) {
        VX_FUZZ_CHECK(std::find(display.begin(), display.end(), 0) != display.end(),
                      "the decoding of " << raw.size() << " bytes of " << pszSource << " is not terminated");
    }

    UNICODEBUFFER unicodeOut;
    UnicodeBufferInit(&unicodeOut);
    rc = StringFactoryConvertCharBufferToUnicodeBuffer(f, pszSource, &input, 0x2E, &unicodeOut);
    VX_FUZZ_CHECK(kConvertCodes.count(rc) == 1, "char buffer to unicode buffer gave " << rc);
    if (rc == RC_SUCCESS) {
        // The same as used <= allocated; a buffer filled to the last entry is accepted.
        VX_FUZZ_CHECK(unicodeOut.cUsedEntries >= 0 && unicodeOut.cUsedEntries < unicodeOut.cAllocatedEntries + 1,
                      "used " << unicodeOut.cUsedEntries << " of " << unicodeOut.cAllocatedEntries);
        // Same decoding as the unbuffered form.
        if (!raw.empty() && rcDisplay == RC_SUCCESS) {
            // Taken by count, so it may contain NULs, unlike the terminated display text.
            std::u16string a(reinterpret_cast<const char16_t *>(unicodeOut.pEntries), unicodeOut.cUsedEntries);
            const size_t cDisplay = std::find(display.begin(), display.end(), 0) - display.begin();
            std::u16string b(reinterpret_cast<const char16_t *>(display.data()), cDisplay);
            // The display text can be read only up to its first zero, so the buffer's text is cut
            // there as well. Without a NUL, find gives npos and substr keeps the whole text.
            VX_FUZZ_CHECK(a.substr(0, a.find(u'\0')) == b, "the two display decodings of " << pszSource << " differ: "
                                                                       << Hex16(a) << " against " << Hex16(b));
        }
    }
    UnicodeBufferClear(&unicodeOut);

    BYTEBUFFER converted;
    ByteBufferInit(&converted);
    rc = StringFactoryConvertCharBufferToCharBuffer(f, pszTarget, &converted, pszSource, &input);
    VX_FUZZ_CHECK(kConvertCodes.count(rc) == 1,
                  "convert " << pszSource << " to " << pszTarget << " gave " << rc);
    if (rc == RC_SUCCESS)
        VX_FUZZ_CHECK(converted.cUsedEntries <= converted.cAllocatedEntries, "used beyond allocated");
    ByteBufferClear(&converted);

    BOOL abPrintable[256];
    // Only the code is checked; the 256 entries are not read.
    rc = StringFactoryQueryPrintableChars(f, pszSource, abPrintable);
    VX_FUZZ_CHECK(kConvertCodes.count(rc) == 1, "printable chars of " << pszSource << " gave " << rc);

    // A pooling factory hands the last String back, empty.
    if (options & 2) {
        // A plain handle instead of a Str, because it is destroyed by hand below and afterwards
        // kept only as a value to compare.
        HSTRING hFirst = nullptr;
        // UTF-8 instead of the drawn source encoding, so creation must succeed whatever the input
        // selected, even for malformed bytes.
        VX_FUZZ_CHECK(StringCreateFromCodepageStringWithLength(&hFirst, f, ENCODING_UTF_8, bytes.data(), cBytes) ==
                          RC_SUCCESS,
                      "create in a pooling factory");
        VX_FUZZ_CHECK(StringDestroy(hFirst) == RC_SUCCESS, "destroy into the pool");
        Str again;
        VX_FUZZ_CHECK(StringCreate(&again.h, f) == RC_SUCCESS, "create from the pool");
        // Strings destroyed earlier in this run may be in the pool as well, so the check demands
        // that the one destroyed last comes out first.
        VX_FUZZ_CHECK(again.h == hFirst, "the pool did not hand out its String");
        const char *pszEmpty = nullptr;
        VX_FUZZ_CHECK(StringQueryUTF8String(again.h, &pszEmpty) == RC_SUCCESS && pszEmpty != nullptr &&
                          *pszEmpty == '\0',
                      "a pooled String came back with text");
    }
    return true;
}

} // namespace vxfuzz
