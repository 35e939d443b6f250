/* Value: the core's typed datum.
 *
 * A Value holds one content of a VALUE_TYPE (a flag, an integer with the
 * number of its significant bits, a double, a String, or bytes with a bit
 * length), an optional name and description (fixed values and masks are
 * named) and a slot for the user interface's wrapper object.  It is what an
 * element read from the file, a fixed value or mask, the result of an
 * expression, a script's result or the data panel's decoded bytes are.
 *
 * Texts are made and numbers parsed in the C locale, whatever the process
 * locale.  A Value is not locked: one thread uses it at a time; its
 * reference count is atomic.
 *
 * Every function returns an RC and traces its failures, except
 * ValueTypeString and ValueCompare.  A NULL Value or a NULL out parameter
 * gives 8 (RC_INVALID_PARAMETER). */
#ifndef VX_VALUE_H
#define VX_VALUE_H

#include "basetypes.h"
#include "byteorder.h"
#include "bytestorage.h"
#include "grammartypes.h"

VX_EXTERN_C_BEGIN

typedef enum VALUE_TYPE {
    VALUE_TYPE_NONE = 0,     /* "None": no content */
    VALUE_TYPE_BINARY = 1,   /* "Binary": bytes and a length in bits */
    VALUE_TYPE_BOOLEAN = 2,  /* "Boolean" */
    VALUE_TYPE_UNSIGNED = 3, /* "Unsigned Integer": UINT64 and valid bits */
    VALUE_TYPE_SIGNED = 4,   /* "Signed Integer": INT64 and valid bits */
    VALUE_TYPE_FLOAT = 5,    /* "Float": double */
    VALUE_TYPE_STRING = 6,   /* "String": a String reference */
    VALUE_TYPE_RGB = 7,      /* "RGB": declared, no content, no operations */
    VALUE_TYPE_CMYK = 8,     /* "CMYK": declared, no content, no operations */
    /* Every int is a value of the type: callers may pass any. */
    VALUE_TYPE_INT_MIN = -2147483647 - 1,
    VALUE_TYPE_INT_MAX = 2147483647
} VALUE_TYPE;

/* Releases the user interface's wrapper object. */
typedef RC (*FNVALUEWRAPPERDESTROY)(void *pObject);

/* ---- Lifecycle ------------------------------------------------------------ */

/* A new Value of type 0 without name, description or wrapper (count 1).
 * 1 when memory runs out. */
RC ValueCreate(HVALUE *phValue);
/* One more reference: stores hValue in *phNew. */
RC ValueCreateReference(HVALUE *phNew, HVALUE hValue);
/* Releases one reference.  The last one releases the name, the description
 * and the content, calls the wrapper's destroy callback with the wrapper
 * object (its failure is traced) and frees the Value. */
RC ValueDestroy(HVALUE hValue);
/* ValueDestroy in the shape of a container's destroy callback. */
RC ValueDestroyCallback(void *hValue);

/* Makes hDest a copy of hSource: new Strings (StringCreateCopy) for the
 * name, the description (NULL when the source has none) and a String
 * content, its own copy of binary bytes (with a bit length of 8 per byte),
 * the flag, the number and its valid bits or the double.  A source of type
 * 0 leaves hDest's content as it is; one of type 7 or 8 copies no content
 * and traces "Value type '%d' not implemented".  The wrapper is not copied.
 * 1 when memory runs out; the String copies' failures. */
RC ValueCopy(HVALUE hDest, HVALUE hSource);
/* ValueCreate, then ValueCopy; on failure nothing is handed out. */
RC ValueCreateCopy(HVALUE *phValue, HVALUE hSource);

/* Replaces the wrapper.  When a wrapper object and its callback are stored,
 * the callback is called with that object first; its failure is traced and
 * returned and the new pair is not stored. */
RC ValueSetWrapper(HVALUE hValue, void *pObject, FNVALUEWRAPPERDESTROY pfDestroy);
/* The wrapper object (borrowed), or NULL. */
RC ValueQueryWrapper(HVALUE hValue, void **ppObject);

/* ---- Name and description ------------------------------------------------- */

/* Releases the old name and takes a reference to the new one (NULL clears). */
RC ValueSetName(HVALUE hValue, HSTRING hName);
/* As ValueSetName, for the description. */
RC ValueSetDescription(HVALUE hValue, HSTRING hDescription);
/* The name or description (borrowed), NULL when none. */
RC ValueQueryName(HVALUE hValue, HSTRING *phName);
RC ValueQueryDescription(HVALUE hValue, HSTRING *phDescription);

/* ---- Contents --------------------------------------------------------------- */

RC ValueQueryType(HVALUE hValue, VALUE_TYPE *pType);
/* "None", "Binary", "Boolean", "Unsigned Integer", "Signed Integer",
 * "Float", "String", "RGB", "CMYK"; any other number "Unknown".  Static. */
const char *ValueTypeString(VALUE_TYPE type);

/* Each replaces the content (a String or bytes held before are released)
 * and sets the type.  The integer setters set the valid bits to 64 when they
 * are not set yet (0) and keep them otherwise. */
RC ValueSetBoolean(HVALUE hValue, BOOL b);
RC ValueSetNumberUnsigned(HVALUE hValue, UINT64 value);
RC ValueSetNumberSigned(HVALUE hValue, INT64 value);
RC ValueSetNumberFloat(HVALUE hValue, double value);

/* The number of low bits that are significant (1 to 64, 0 for not set);
 * the binary text shows that many digits.  Above 64 gives 8. */
RC ValueSetNumberValidBits(HVALUE hValue, unsigned int cBits);
RC ValueQueryNumberValidBits(HVALUE hValue, int *pcBits);

/* String content: ValueSetStringRef takes over the caller's reference,
 * ValueSetString takes a reference of its own.  NULL makes a String value
 * without text. */
RC ValueSetStringRef(HVALUE hValue, HSTRING hString);
RC ValueSetString(HVALUE hValue, HSTRING hString);
/* The String (borrowed; may be NULL).  8 when the type is not 6. */
RC ValueQueryString(HVALUE hValue, HSTRING *phString);

/* Binary content of ceil(cBits / 8) bytes: the cBits bits of pData that
 * start at bit bitOffset (counted from the most significant bit of pData's
 * first byte), moved to the top of the first byte; the bits after them in
 * the last byte are cleared.  0 bits make an empty binary.  8 for NULL data
 * with bits to copy or a negative offset; 1 when memory runs out (the
 * Value is then unchanged). */
RC ValueSetData(HVALUE hValue, const BYTE *pData, UINT64 cBits, int bitOffset);
/* The bytes (borrowed; NULL when empty) and their count.  8 when the type
 * is not 1. */
RC ValueQueryData(HVALUE hValue, const BYTE **ppData, UINT64 *pcBytes);

/* ---- Conversions -------------------------------------------------------------- */

/* The content as a double, a signed or an unsigned integer:
 *   boolean  1 or 0;
 *   integers the number (unsigned and signed: the same 64 bits as the other);
 *   float    the double; to an integer truncated toward zero, saturating at
 *            the ends of the range (NaN gives 0); to unsigned, values from
 *            2^63 up convert exactly and negative ones as their signed form;
 *   string   the text (in ENCODING_NATIVE) read as a C double, or as a signed
 *            decimal integer for both integer queries; text left after the
 *            number is traced as "Not whole string '%s' converted to number"
 *            and the number still returned; the String's conversion failure
 *            is returned.
 * Types 0, 1, 7 and 8 (and a String value without a String) give 9. */
RC ValueQueryNumberFloat(HVALUE hValue, double *pValue);
RC ValueQueryNumberSigned(HVALUE hValue, INT64 *pValue);
RC ValueQueryNumberUnsigned(HVALUE hValue, UINT64 *pValue);
/* A flag unchanged; any other type: whether ValueQueryNumberFloat gives
 * something other than 0 (it fails as that does). */
RC ValueQueryBoolean(HVALUE hValue, BOOL *pb);
/* Converts the content in place to type 2, 3, 4 or 5 with the queries above
 * (integers get 64 valid bits when not set); a failing query is returned
 * with the Value unchanged.  The same type, or a number that is no type,
 * changes nothing and returns 0; 0, 1, 6, 7 and 8 give 5. */
RC ValueSetType(HVALUE hValue, VALUE_TYPE type);

/* ---- Texts -------------------------------------------------------------------- */

/* The number's text, at most cbBuffer bytes with the terminator, by display
 * type (NUMBER_DISPLAY_TYPE):
 *   integers  0 or 1 decimal, 3 "0x" and upper-case hex, 4 octal with a
 *             trailing 'o' ("10o" for 8), 5 binary digits over the valid bits;
 *             2 gives 8;
 *   float     1, 4 and 5 "%f", 2 "%e", 3 "%a"; 0 gives 8;
 *   any display above 5 (or below 0) gives 8.
 * Other types return 0 and leave the buffer alone.  A NULL buffer or a
 * size of 0 gives 8; binary digits that do not fit give 3. */
RC ValueQueryNumberString(HVALUE hValue, char *pszBuffer, size_t cbBuffer, NUMBER_DISPLAY_TYPE display);
/* Sets hTarget to the Value's text: bytes as upper-case hex digit pairs
 * without separators, "true" or "false", a copy of the String (a String
 * value without text leaves hTarget as it is), numbers as
 * ValueQueryNumberString.  Types 0, 7 and 8 trace "Value type '%d' not
 * implemented" and leave hTarget as it is; other numbers leave it too.  Both
 * return 0.  8 for a NULL target. */
RC ValueQueryStringRepresentation(HVALUE hValue, HSTRING hTarget, NUMBER_DISPLAY_TYPE display);
/* Parses a number typed by the user (the String's ENCODING_NATIVE text;
 * its conversion failure is returned).  bFloat: the leading number read as
 * a double (0 when none), type 5.  Otherwise the leading integer in base 10
 * for display 1 and 2, 16 for 3, 8 for 4, 2 for 5 and with C prefixes (0x
 * hex, 0 octal) for any other display; type 4 for SIGNED_TYPE 2, else 3,
 * with 64 valid bits when not set.  Trailing text is ignored.  8 for a NULL
 * String. */
RC ValueSetNumberFromString(HVALUE hValue, HSTRING hText, BOOL bFloat, SIGNED_TYPE signedType,
                            NUMBER_DISPLAY_TYPE display);

/* ---- Bytes -------------------------------------------------------------------- */

/* Decodes a number from length bytes.  Integers: big endian for order 2,
 * little endian for any other; SIGNED_TYPE 2 sign-extends 1-, 2-, 4- and
 * 8-byte numbers (3-, 5-, 6- and 7-byte ones keep their zero-extended form)
 * and gives type 4, else type 3; 64 valid bits when not set; a length above
 * 8 gives 2.  bFloat: 4 to 7 bytes are a single, 8 or more a double (type
 * 5); fewer than 4 give 3, an order other than 2 or 3 gives 8.  On failure
 * the Value is unchanged.  8 for NULL data. */
RC ValueSetNumberFromData(HVALUE hValue, const BYTE *pData, size_t length, BOOL bFloat, ENDIAN_TYPE order,
                          SIGNED_TYPE signedType);
/* Encodes the number into length bytes in the order: a float as a single
 * (4 to 7 bytes) or a double (8 or more); an integer's low length bytes (1
 * to 8).  The encoding's codes: 3 for a length too short, 2 for an integer
 * length above 8, 8 for an order other than 2 or 3.  Other types give 8. */
RC ValueQueryNumberData(HVALUE hValue, BYTE *pBuffer, size_t length, ENDIAN_TYPE order);

/* Writes the Value into the byte range of the array (ByteArrayWriteBuffer,
 * one editing bracket of kind BYTEARRAY_CHANGE_NUMBER): binary bytes cut
 * or padded with zero bytes to the range's length, or the number encoded
 * into that many bytes.  An empty range gives 1; a type other than 1, 3, 4
 * and 5 gives 8; 2 for a range beyond the array or whose end wraps; the
 * encoding's and the array's failures. */
RC ValueUpdateByteArray(HVALUE hValue, HBYTEARRAY hArray, const BYTEARRAYRANGE *pByteRange, ENDIAN_TYPE order);
/* The same for a bit range: an empty range writes nothing and returns 0; a
 * byte-aligned one is ValueUpdateByteArray of its bytes; any other range
 * gets ceil(Length / 8) bytes (binary bytes cut or zero-padded, or the
 * number encoded) written with ByteArrayWriteBufferBits, which writes their
 * last Length bits. */
RC ValueUpdateByteArrayBits(HVALUE hValue, HBYTEARRAY hArray, const BYTEARRAYRANGE *pBitRange, ENDIAN_TYPE order);

/* ---- Comparison --------------------------------------------------------------- */

/* Negative, zero or positive.  Same types: binary by byte count first (the
 * difference), then by content (memcmp); flags by difference; integers and
 * doubles by value (-1, 0, 1; unordered doubles are equal); Strings by
 * StringCompare (whose sign is that of the second against the first); types
 * 0, 7 and 8 trace "Unexpected type in compare: '%d'" and give 0.  Signed
 * against unsigned: the two 64-bit patterns as unsigned numbers.  Float
 * against an integer: as doubles.  Any other pair: a's type number minus
 * b's.  NULL sorts before every Value (two NULLs are equal). */
int ValueCompare(HVALUE hFirst, HVALUE hSecond);

VX_EXTERN_C_END

#endif
