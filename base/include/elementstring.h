/* String elements (ELEMENT_STRING): text in the file, of a fixed length,
 * ended by zero bytes, preceded by a count byte or ended by a delimiter of
 * the element's choice, in an encoding inherited from the parent element
 * and the structures.
 *
 * Inheritance.  String type: own when set here and not 0, else the
 * parent's.  Length: own when set here, else the parent's.  Encoding: own
 * when set here, else the parent's effective one (when it has one), else
 * the default encoding of the element's structure, else "ISO-8859-1".
 * Delimiter: the own bytes when there are any, else the parent's.
 *
 * A new string (StructureElementCreate with bNew) is of fixed length, set
 * here; one made without bNew stores the fixed type without setting it.  A
 * string element needs a StringFactory for its encoding names; the
 * structure code gives it the grammar's.
 *
 * Change codes: delimiter 6, delimiter inherited 7, encoding 8, encoding
 * inherited 9, length 13, length inherited 14, string type 35.
 *
 * Unless said otherwise every function returns an RC; a NULL element gives
 * 8 (RC_INVALID_PARAMETER, traced) in setters and Inherited queries and the
 * end-of-chain value with RC 0 in the other queries; a NULL out parameter
 * gives 8; a setter given an element of another kind gives 9
 * (RC_INVALID_CONTEXT); handed-out handles are borrowed. */
#ifndef VX_ELEMENTSTRING_H
#define VX_ELEMENTSTRING_H

#include "basetypes.h"
#include "grammartypes.h"
#include "mem.h"

VX_EXTERN_C_BEGIN

/* How a string's length is found; 0 means none. */
typedef enum STRING_LENGTH_TYPE {
    STRING_LENGTH_NONE = 0,
    STRING_LENGTH_FIXED = 1,
    STRING_LENGTH_ZERO_TERMINATED = 2,
    STRING_LENGTH_PASCAL = 3,
    STRING_LENGTH_DELIMITER_TERMINATED = 4,
    /* Every int is a value of the type: callers may pass any. */
    STRING_LENGTH_TYPE_INT_MIN = -2147483647 - 1,
    STRING_LENGTH_TYPE_INT_MAX = 2147483647
} STRING_LENGTH_TYPE;
typedef STRING_LENGTH_TYPE STRING_TYPE;

RC StructureElementStringQueryType(HSTRUCTUREELEMENT hElement, STRING_TYPE *pType);
RC StructureElementStringQueryTypeInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited);
/* Stores the type and sets it here, always announcing 35. */
RC StructureElementStringSetType(HSTRUCTUREELEMENT hElement, STRING_TYPE type);
/* Only the flag; announces nothing. */
RC StructureElementStringSetTypeInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited);

/* The effective length in bytes: number, expression text and evaluator;
 * each out may be NULL. */
RC StructureElementStringQueryLength(HSTRUCTUREELEMENT hElement, INT64 *pLength, HSTRING *phExpression,
                                     HEXPRESSIONEVALUATOR *phEvaluator);
RC StructureElementStringQueryLengthInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited);
/* StructureElementSetLength in bytes (13). */
RC StructureElementStringSetLength(HSTRUCTUREELEMENT hElement, INT64 length, HSTRING hExpression);
RC StructureElementStringSetLengthInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited);

/* The canonical encoding name; ENCODING_INVALID for a NULL element. */
RC StructureElementStringQueryEncoding(HSTRUCTUREELEMENT hElement, ENCODING *pEncoding);
/* FALSE when set here; else whether the parent or the structure supplies
 * one. */
RC StructureElementStringQueryEncodingInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited);
/* Stores the element factory's canonical name of the encoding and sets it
 * here (8).  A name the factory refuses (NULL: 8) gives its code with
 * nothing changed and nothing announced. */
RC StructureElementStringSetEncoding(HSTRUCTUREELEMENT hElement, const char *pszEncoding);
/* The flag, always announcing 9. */
RC StructureElementStringSetEncodingInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited);

/* The delimiter bytes (a buffer of the element or its parent; NULL for a
 * NULL element). */
RC StructureElementStringQueryDelimiter(HSTRUCTUREELEMENT hElement, const BYTEBUFFER **ppDelimiter);
RC StructureElementStringQueryDelimiterInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited);
/* Copies the bytes and sets the delimiter here (6); an empty buffer leaves
 * no bytes.  NULL buffer gives 8; 1 when memory runs out (nothing changed,
 * nothing announced). */
RC StructureElementStringSetDelimiter(HSTRUCTUREELEMENT hElement, const BYTEBUFFER *pDelimiter);
/* The flag, always announcing 7. */
RC StructureElementStringSetDelimiterInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited);

/* Bytes per character as the scripting API sees it: own when set here,
 * else the parent's, else 1.  No setter of the core changes it. */
RC StructureElementStringQueryBytesPerChar(HSTRUCTUREELEMENT hElement, UINT64 *pcBytes);

/* Replaces the element's factory reference (NULL factory gives 8); the
 * stored encoding is looked up again in the new factory, whose canonical
 * name it then is.  The old reference's failure is returned with nothing
 * changed.  No announcement. */
RC StructureElementStringSetStringFactory(HSTRUCTUREELEMENT hElement, HSTRINGFACTORY hFactory);

VX_EXTERN_C_END

#endif
