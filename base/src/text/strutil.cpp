// Small text helpers.
#include "strutil.h"
#include "rc.h"
#include "trace.h"

#include <climits>
#include <cstring>
#include <initializer_list>

namespace {

constexpr int _HexValueOf(int c)
{
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : -1;
}

// The C conversion's syntax in the C locale whatever the process locale:
// blanks, an optional sign, decimal digits.  Saturates instead of
// overflowing.
long long _ParseVersionNumber(const char *psz)
{
    while (*psz == ' ' || *psz == '\t' || *psz == '\n' || *psz == '\v' || *psz == '\f' || *psz == '\r')
        ++psz;
    bool bNegative = false;
    if (*psz == '+' || *psz == '-')
        bNegative = *psz++ == '-';
    long long value = 0;
    for (; *psz >= '0' && *psz <= '9'; ++psz) {
        int digit = *psz - '0';
        // The test comes before the multiplication, so value * 10 + digit cannot overflow. With
        // value 922337203685477580, digit 7 passes and gives exactly LLONG_MAX, while digit 8
        // lowers the limit to 922337203685477579 and saturates.
        if (value > (LLONG_MAX - digit) / 10) {
            value = LLONG_MAX;
            while (*psz >= '0' && *psz <= '9')
                ++psz;
            break;
        }
        value = value * 10 + digit;
    }
    // Cannot overflow: value lies between 0 and LLONG_MAX, so a saturated negative number is
    // -LLONG_MAX.
    return bNegative ? -value : value;
}

} // namespace

extern "C" {

const char HexChar[17] = "0123456789ABCDEF";
// Indexed by a byte value from 0 to 255; a negative char must be made unsigned first. 'a' and 'A'
// both give 10, and a byte that is no hex digit gives -1.
const int HexValue[256] = {
#define VX_HEX_ROW(r)                                                                                        \
    _HexValueOf(r + 0), _HexValueOf(r + 1), _HexValueOf(r + 2), _HexValueOf(r + 3), _HexValueOf(r + 4),       \
        _HexValueOf(r + 5), _HexValueOf(r + 6), _HexValueOf(r + 7), _HexValueOf(r + 8), _HexValueOf(r + 9),  \
        _HexValueOf(r + 10), _HexValueOf(r + 11), _HexValueOf(r + 12), _HexValueOf(r + 13),                  \
        _HexValueOf(r + 14), _HexValueOf(r + 15)
    VX_HEX_ROW(0x00), VX_HEX_ROW(0x10), VX_HEX_ROW(0x20), VX_HEX_ROW(0x30), VX_HEX_ROW(0x40), VX_HEX_ROW(0x50),
    VX_HEX_ROW(0x60), VX_HEX_ROW(0x70), VX_HEX_ROW(0x80), VX_HEX_ROW(0x90), VX_HEX_ROW(0xA0), VX_HEX_ROW(0xB0),
    VX_HEX_ROW(0xC0), VX_HEX_ROW(0xD0), VX_HEX_ROW(0xE0), VX_HEX_ROW(0xF0),
#undef VX_HEX_ROW
};

// Counts 16-bit units, so a surrogate pair counts as two.
int UnicodeStringLength(const uint16_t *pszText)
{
    if (pszText == nullptr)
        return 0;
    int c = 0;
    while (pszText[c] != 0)
        ++c;
    return c;
}

const char *StrFromBool(BOOL b)
{
    return b ? "yes" : "no";
}

// Only these four spellings count as true; "True" or "1" gives FALSE.
BOOL BoolFromStr(const char *pszText)
{
    if (pszText == nullptr)
        return FALSE;
    for (const char *pszTrue : {"TRUE", "true", "YES", "yes"})
        if (std::strcmp(pszText, pszTrue) == 0)
            return TRUE;
    return FALSE;
}

BOOL ByteIsUTF8Single(BYTE b)
{
    return b < 0x80;
}

BOOL ByteIsUTF8Lead(BYTE b)
{
    return b >= 0xC0 && b <= 0xFD;
}

BOOL ByteIsUTF8Trail(BYTE b)
{
    return b >= 0x80 && b <= 0xBF;
}

int MaxUTF8BytesPerChar(void)
{
    return 4;
}

int CompareStrings(const char *pszFirst, const char *pszSecond)
{
    if (pszFirst == nullptr)
        return -1;
    if (pszSecond == nullptr)
        return 1;
    return std::strcmp(pszFirst, pszSecond);
}

RC FormatBinaryInt64(char *pszBuffer, size_t cbBuffer, int cBits, INT64 value)
{
    if (pszBuffer == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // A negative cBits turns into a huge unsigned number here and is cut to 64 below like any
    // other excess.
    unsigned cDigits = static_cast<unsigned>(cBits);
    if (cDigits > 64) {
        TRACE_FATAL("Format binary requested with more than 64 bit");
        cDigits = 64;
    }
    if (cDigits == 0) {
        // Zero bits asks for the fewest whole bytes that hold the value: 5 gives 8 digits, 256
        // gives 16. A negative value keeps its sign bits under the shift, so it stops at once with
        // 64.
        int shift = 56;
        while (shift > 0 && (value >> shift) == 0)
            shift -= 8;
        cDigits = static_cast<unsigned>(shift) + 8;
    }
    // The extra one is the terminator: 8 digits need a buffer of 9. A buffer that is too small is
    // left as an empty text where it has room for one.
    if (cbBuffer < static_cast<size_t>(cDigits) + 1) {
        if (cbBuffer > 0)
            pszBuffer[0] = '\0';
        return TRACE_RC(RC_BUFFER_TOO_SMALL);
    }
    UINT64 bits = static_cast<UINT64>(value);
    for (unsigned i = 0; i < cDigits; ++i)
        pszBuffer[i] = ((bits >> (cDigits - 1 - i)) & 1u) != 0 ? '1' : '0';
    pszBuffer[cDigits] = '\0';
    return RC_SUCCESS;
}

// Compares number by number between the dots and returns the clamped difference of the first pair
// that differs: "1.10" against "1.9" gives 10 - 9 = 1. Null counts as "0".
int VersionStringCompare(const char *pszFirst, const char *pszSecond)
{
    const char *apsz[2] = {pszFirst != nullptr ? pszFirst : "0", pszSecond != nullptr ? pszSecond : "0"};
    bool abOut[2] = {pszFirst == nullptr, pszSecond == nullptr};
    for (;;) {
        long long first = _ParseVersionNumber(apsz[0]);
        long long second = _ParseVersionNumber(apsz[1]);
        if (first != second) {
            // The difference of two 64-bit numbers always fits in 64 unsigned bits.
            if (first > second) {
                UINT64 diff = static_cast<UINT64>(first) - static_cast<UINT64>(second);
                return diff > INT_MAX ? INT_MAX : static_cast<int>(diff);
            }
            UINT64 diff = static_cast<UINT64>(second) - static_cast<UINT64>(first);
            return diff > INT_MAX ? INT_MIN : -static_cast<int>(diff);
        }
        for (int i = 0; i < 2; ++i) {
            // A text that has run out of dots goes on as "0", so "1.2" equals "1.2.0". The loop
            // ends once both have run out with no difference found.
            const char *pszDot = abOut[i] ? nullptr : std::strchr(apsz[i], '.');
            if (pszDot == nullptr) {
                apsz[i] = "0";
                abOut[i] = true;
            } else {
                apsz[i] = pszDot + 1;
            }
        }
        if (abOut[0] && abOut[1])
            return 0;
    }
}

} // extern "C"
