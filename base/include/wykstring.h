/* String: the core's reference-counted text.
 *
 * A String keeps its text in up to three forms at once: UTF-8, UTF-16 (host
 * byte order) and the bytes of one code page.  A missing form is built on
 * demand through the converters of the StringFactory that made the String
 * (stringfactory.h).  Pointers that queries hand out stay the String's own
 * and are valid until the String changes or is destroyed.
 *
 * Encodings are ENCODING values: pointers to names, compared by identity.
 * Use the constants below or the canonical pointer that a factory gives
 * (StringFactoryQueryUniversalEncodingString).
 *
 * Unless said otherwise every function returns an RC, and a NULL String
 * gives 8 (RC_INVALID_PARAMETER, traced).  Lengths and counts are ints; a
 * negative one gives 8.
 *
 * Threads: a String of a factory made with per-String locking carries a
 * recursive mutex that every change and every form build holds; reading a
 * form that is already there takes no lock.  Strings of a factory without
 * per-String locking are used by one thread at a time. */
#ifndef VX_WYKSTRING_H
#define VX_WYKSTRING_H

#include "basetypes.h"

VX_EXTERN_C_BEGIN

/* No encoding; refused with 8 wherever an encoding is required. */
#define ENCODING_INVALID ((ENCODING)0)
/* "ISO-8859-1", "ISO-8859-2", "UTF-8", "UTF-16": fixed pointers, the same in
 * every translation unit. */
extern const char ENCODING_ISO_8859_1[];
extern const char ENCODING_ISO_8859_2[];
extern const char ENCODING_UTF_8[];
extern const char ENCODING_UTF_16[];
/* The library's native 8-bit text: the same pointer as ENCODING_ISO_8859_1. */
#define ENCODING_NATIVE ENCODING_ISO_8859_1

/* One substitution of StringCreateSubstitutedCopy: UTF-8 texts. */
typedef struct STRING_SUBSTITUTION {
    const char *pszFrom;
    const char *pszTo;
} STRING_SUBSTITUTION;

/* ---- Creation and references ------------------------------------------ */

/* A new empty String with count 1 in *phString.  hFactory NULL takes the
 * process-wide default factory.  A pooling factory hands out its most
 * recently pooled String.  1 when memory runs out; the failure to make the
 * default factory or the String's mutex is returned as it is.  NULL phString
 * gives 8. */
RC StringCreate(HSTRING *phString, HSTRINGFACTORY hFactory);
/* Create, then set from a zero-terminated UTF-8 text.  NULL text gives 8
 * without a trace line.  On failure *phString is not set. */
RC StringCreateFromUtf8String(HSTRING *phString, HSTRINGFACTORY hFactory, const char *pszUtf8);
/* Create, then set from cUnits UTF-16 units.  NULL units give 8 untraced. */
RC StringCreateFromUtf16String(HSTRING *phString, HSTRINGFACTORY hFactory, const uint16_t *pUnits, int cUnits);
/* Create, then set from cb bytes in the encoding (as
 * StringSetCodepageStringWithLength).  NULL bytes or ENCODING_INVALID give 8
 * untraced; an encoding the factory cannot open gives 30. */
RC StringCreateFromCodepageStringWithLength(HSTRING *phString, HSTRINGFACTORY hFactory, ENCODING encoding,
                                            const char *pBytes, int cb);
/* As above with zero-terminated bytes. */
RC StringCreateFromCodepageString(HSTRING *phString, HSTRINGFACTORY hFactory, ENCODING encoding, const char *pszBytes);
/* As above in ENCODING_NATIVE. */
RC StringCreateFromNativeString(HSTRING *phString, HSTRINGFACTORY hFactory, const char *pszNative);
/* A new String of the source's factory holding one form of the source:
 * UTF-16 when valid, else UTF-8, else the code-page form, else empty. */
RC StringCreateCopy(HSTRING *phString, HSTRING hSource);
/* A new String of the source's factory made from the source's UTF-8 text,
 * in which, at each position, the first pair (in table order) whose from
 * text starts there is replaced by its to text; empty from texts never
 * match.  1 when memory runs out; NULL pairs with cPairs > 0 give 8. */
RC StringCreateSubstitutedCopy(HSTRING *phString, HSTRING hSource, const STRING_SUBSTITUTION *pPairs, int cPairs);
/* Adds a reference to hString and stores hString in *phString. */
RC StringCreateReference(HSTRING *phString, HSTRING hString);
/* Drops a reference.  The last reference of a pooling factory's String
 * empties it and parks it in the pool (1 when the pool cannot grow);
 * otherwise the String is freed at zero.  The factory reference that every
 * String holds is never given back. */
RC StringDestroy(HSTRING hString);
/* StringDestroy in the shape of a container's destroy callback: receives
 * the handle itself; a failure is traced and returned. */
RC StringDestroyCallback(void *hString);

/* ---- Setters (each replaces the whole content) ------------------------ */

/* Copies cb UTF-8 bytes; UTF-8 becomes the only form.  NULL bytes with
 * cb > 0 give 8.  On failure the text is unchanged. */
RC StringSetUtf8StringWithLength(HSTRING hString, const char *pBytes, int cb);
/* Copies cUnits UTF-16 units; UTF-16 becomes the only form. */
RC StringSetUnicodeStringWithLength(HSTRING hString, const uint16_t *pUnits, int cUnits);
/* Sets cb bytes in the encoding.  UTF-8 is kept as UTF-8; a byte-oriented
 * code page (StringFactoryQueryEncodingType 1) keeps the bytes as they are
 * (trailing zero bytes dropped) under the factory's canonical name; any
 * other encoding is decoded into UTF-16 (trailing zero units dropped).
 * Undecodable bytes become the converter's substitution character.
 * ENCODING_INVALID gives 8; an encoding that cannot be opened 30. */
RC StringSetCodepageStringWithLength(HSTRING hString, ENCODING encoding, const char *pBytes, int cb);
/* Empties the String; buffers are kept for reuse. */
RC StringSetEmpty(HSTRING hString);
/* Sets hDest from the first form of hSource that holds the text (UTF-16,
 * UTF-8, code page); a source without text leaves hDest unchanged and gives
 * 0.  Either handle NULL gives 8. */
RC StringCopy(HSTRING hDest, HSTRING hSource);

/* ---- Appending (the result keeps only the form appended to) ----------- */

/* Appends hOther's text (hOther may be hString itself).  Both are brought
 * to a common form first; NULL hOther gives 8. */
RC StringAppendString(HSTRING hString, HSTRING hOther);
/* Appends cb bytes in the encoding: directly to the code-page form when it
 * is the primary form in that very encoding pointer, to the UTF-8 form when
 * that is primary and the encoding is ENCODING_UTF_8, else decoded into the
 * UTF-16 form. */
RC StringAppendCodepageString(HSTRING hString, ENCODING encoding, const char *pBytes, int cb);
/* printf-style formatting, always in the C locale, of at most 1023 bytes,
 * appended as ENCODING_NATIVE text. */
RC StringAppendFormatString(HSTRING hString, const char *pszFormat, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 2, 3)))
#endif
    ;

/* ---- Queries (borrowed pointers) -------------------------------------- */

/* The zero-terminated UTF-8 form, built when missing. */
RC StringQueryUTF8String(HSTRING hString, const char **ppszUtf8);
/* The UTF-8 form, or NULL after a traced failure (NULL String included). */
const char *StringGetUtf8String(HSTRING hString);
/* The zero-terminated UTF-16 form, built when missing, and its unit count
 * (pcUnits may be NULL). */
RC StringQueryUnicodeString(HSTRING hString, const uint16_t **ppUnits, int *pcUnits);
/* The zero-terminated text in any encoding.  The code-page form is handed
 * out when it is in that very encoding pointer; otherwise the text is
 * encoded and cached under the pointer.  The encoding must give exactly one
 * byte per UTF-16 unit, else 31 (RC_CONVERT_STRING); 30 when the encoding
 * cannot be opened; ENCODING_INVALID gives 8. */
RC StringQueryCodepageString(HSTRING hString, ENCODING encoding, const char **ppBytes);
/* The ENCODING_NATIVE form, or NULL after a traced failure. */
const char *StringGetNativeString(HSTRING hString);
/* Whether the ENCODING_NATIVE form starts with the given bytes; FALSE after
 * a traced failure and for a NULL prefix. */
BOOL StringHasPrefix(HSTRING hString, const char *pszPrefix);
/* The encoding of the primary form: ENCODING_UTF_8, ENCODING_UTF_16 or the
 * String's canonical code page.  An empty String leaves *pEncoding as it
 * is.  Returns 0 (8 for NULL arguments). */
RC StringQueryEncoding(HSTRING hString, ENCODING *pEncoding);
/* A new block (free it with Free) holding the UTF-8 text with every blank
 * replaced by an underscore.  1 when memory runs out. */
RC StringQueryValidXmlElementName(HSTRING hString, char **ppszName);

/* ---- Comparison -------------------------------------------------------- */

/* Compares with the sign of the second against the first: positive when
 * hFirst sorts before hSecond, negative after, 0 equal.  NULL first gives 1
 * (0 when both are NULL), NULL second -1.  Texts are compared in a common
 * form (UTF-16 units byte by byte low byte first, UTF-8 bytes, or code-page
 * bytes with the shorter text first); a failure to build it is traced and
 * gives 0. */
int StringCompare(HSTRING hFirst, HSTRING hSecond);
/* StringCompare in the shape of a SortCol compare callback. */
int CompareStringHandles(const void *hFirst, const void *hSecond);
/* Builds the UTF-16 form of each non-NULL argument (a failure is traced and
 * gives 0), then compares as StringCompare. */
int CompareStringHandlesUtf16(const void *hFirst, const void *hSecond);

VX_EXTERN_C_END

#endif
