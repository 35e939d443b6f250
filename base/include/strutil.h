/* Small text helpers: hex digit tables, UTF-8 byte classes, boolean texts,
 * binary formatting of integers, dotted version comparison and a NULL-safe
 * text comparison.  None of them has state; all are safe on any thread. */
#ifndef VX_STRUTIL_H
#define VX_STRUTIL_H

#include "basetypes.h"

VX_EXTERN_C_BEGIN

/* "0123456789ABCDEF": the upper-case digit of each value 0 to 15. */
extern const char HexChar[17];
/* For each byte: '0'-'9' give 0 to 9, 'A'-'F' and 'a'-'f' give 10 to 15,
 * every other byte gives -1. */
extern const int HexValue[256];

/* The number of UTF-16 units before the first zero unit; NULL gives 0. */
int UnicodeStringLength(const uint16_t *pszText);

/* The static text "yes" for true (any nonzero value), "no" for false. */
const char *StrFromBool(BOOL b);
/* True for exactly "TRUE", "true", "YES" or "yes"; false for every other
 * text ("True" included) and for NULL. */
BOOL BoolFromStr(const char *pszText);

/* UTF-8 byte classes: a single-byte character is below 0x80, a lead byte
 * from 0xC0 to 0xFD, a trail byte from 0x80 to 0xBF. */
BOOL ByteIsUTF8Single(BYTE b);
BOOL ByteIsUTF8Lead(BYTE b);
BOOL ByteIsUTF8Trail(BYTE b);
/* The longest UTF-8 sequence of one character: 4. */
int MaxUTF8BytesPerChar(void);

/* strcmp of the two texts, except that a NULL first text gives -1 (also
 * when both are NULL) and a NULL second text gives 1. */
int CompareStrings(const char *pszFirst, const char *pszSecond);

/* Writes the value's bits as the digits '0' and '1' and a terminator.
 * A bit count from 1 to 64 writes that many digits, bit count - 1 down to
 * bit 0.  A bit count of 0 writes 8 digits for each byte from the highest
 * byte that is not 0 (the value shifted right arithmetically) down to the
 * lowest, which is always written: so a negative value gives 64 digits.  A
 * bit count above 64 (negative counts included, read as unsigned) is traced
 * and treated as 64.  Returns 0; a buffer of fewer than digits + 1 bytes
 * gives 3 with nothing written but an empty text (when cbBuffer is at least
 * 1); a NULL buffer gives 8.  Both failures are traced. */
RC FormatBinaryInt64(char *pszBuffer, size_t cbBuffer, int cBits, INT64 value);

/* Compares dotted version texts number by number ("1.10" > "1.9",
 * "1.2" == "1.2.0", "2" > "1.99"): negative, 0 or positive as the first is
 * lower, equal or higher.  Each number is read like a C decimal conversion
 * in the C locale (leading blanks, optional sign, digits; none gives 0); a
 * text that has run out of dots reads as 0, and so does NULL.  The result
 * is the first differing pair's difference, clamped to the int range. */
int VersionStringCompare(const char *pszFirst, const char *pszSecond);

VX_EXTERN_C_END

#endif
