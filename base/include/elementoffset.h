/* Offset elements (ELEMENT_OFFSET): an unsigned integer of 1 to 8 bytes
 * whose value points to other data; the mapper adds a base (the start of
 * the file, or the position of the relative-to element) and an additional
 * offset and maps the referenced structure at the target.  The
 * referenced-structure functions also serve structure references, which
 * share the offset's data.
 *
 * Inheritance.  Each property is the element's own when set here, else the
 * parent element's, walked up the chain; at its end: length 0, additional
 * offset 0, display 0, follow null reference true, endianness the
 * structure's default (big endian at the end of that chain), no referenced
 * structure, name or elements.
 *
 * A new offset (StructureElementCreate with bNew) is 1 byte long, shown in
 * hex and follows null references, all set here; one made without bNew
 * has the same values stored but none set here.
 *
 * Change codes: display 2, display inherited 3, additional offset 4,
 * additional offset inherited 5, endianness 10, endianness inherited 11,
 * follow null reference 12, length 13, length inherited 14, name 15,
 * referenced-size element 40, referenced structure 41, relative-to element
 * 42.  A setter whose value equals the stored one announces nothing.
 *
 * Unless said otherwise every function returns an RC; a NULL element gives
 * 8 (RC_INVALID_PARAMETER, traced) in setters and Inherited queries and the
 * end-of-chain value with RC 0 in the other queries; a NULL out parameter
 * gives 8; a setter given an element that is neither an offset nor a
 * structure reference gives 9 (RC_INVALID_CONTEXT); handed-out handles are
 * borrowed. */
#ifndef VX_ELEMENTOFFSET_H
#define VX_ELEMENTOFFSET_H

#include "basetypes.h"
#include "grammartypes.h"
#include "mem.h"

VX_EXTERN_C_BEGIN

/* The effective length (bytes): number, expression text, evaluator and
 * unit; each out may be NULL. */
RC StructureElementOffsetQueryLength(HSTRUCTUREELEMENT hElement, INT64 *pLength, HSTRING *phExpression,
                                     HEXPRESSIONEVALUATOR *phEvaluator, LENGTH_UNIT *pUnit);
RC StructureElementOffsetQueryLengthInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited);
/* StructureElementSetLength with the number clamped to 1 to 8 (an
 * expression's value is not clamped). */
RC StructureElementOffsetSetLength(HSTRUCTUREELEMENT hElement, INT64 length, HSTRING hExpression, LENGTH_UNIT unit);
RC StructureElementOffsetSetLengthInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited);

/* The effective additional offset (in bytes; its unit is kept but the
 * mapper does not consult it).  Each out may be NULL. */
RC StructureElementOffsetQueryAdditionalOffset(HSTRUCTUREELEMENT hElement, INT64 *pNumber, HSTRING *phExpression,
                                               LENGTH_UNIT *pUnit);
/* The element's own record, or with bInherit and not set here the
 * parent's (recursively), ending at NonSetLengthData.  The evaluator in it
 * is what the mapper evaluates. */
RC StructureElementOffsetQueryAdditionalOffsetData(HSTRUCTUREELEMENT hElement, const LENGTH_DATA **ppData,
                                                   BOOL bInherit);
RC StructureElementOffsetQueryAdditionalOffsetInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited);
/* A number or an expression (4): a constant expression is evaluated at
 * once; one with variables is kept with its evaluator and the number 0.  A
 * failing expression returns its code after the will and changes
 * nothing. */
RC StructureElementOffsetSetAdditionalOffset(HSTRUCTUREELEMENT hElement, INT64 number, HSTRING hExpression,
                                             LENGTH_UNIT unit);
/* Stop or start inheriting (5 when the effective value changes; stopping
 * while the own number is 0 stores the inherited value, announcing 4). */
RC StructureElementOffsetSetAdditionalOffsetInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited);

RC StructureElementOffsetQueryDisplay(HSTRUCTUREELEMENT hElement, NUMBER_DISPLAY_TYPE *pDisplay);
RC StructureElementOffsetQueryDisplayInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited);
/* Nothing when set here and equal; a stored 0 is replaced silently. */
RC StructureElementOffsetSetDisplay(HSTRUCTUREELEMENT hElement, NUMBER_DISPLAY_TYPE display);
RC StructureElementOffsetSetDisplayInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited);

/* Whether the referenced structure is mapped also when the value is 0. */
RC StructureElementOffsetQueryFollowNullReference(HSTRUCTUREELEMENT hElement, BOOL *pbFollow);
RC StructureElementOffsetQueryFollowNullReferenceInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited);
RC StructureElementOffsetSetFollowNullReference(HSTRUCTUREELEMENT hElement, BOOL bFollow);
RC StructureElementOffsetSetFollowNullReferenceInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited);

RC StructureElementOffsetQueryEndianess(HSTRUCTUREELEMENT hElement, ENDIAN_TYPE *pEndian);
/* Not set here (a parent is not needed). */
RC StructureElementOffsetQueryEndianessInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited);
RC StructureElementOffsetSetEndianess(HSTRUCTUREELEMENT hElement, ENDIAN_TYPE endian);
RC StructureElementOffsetSetEndianessInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited);

/* The referenced top-level structure (own, else the parent's). */
RC StructureElementOffsetQueryReferencedStructure(HSTRUCTUREELEMENT hElement, HSTRUCTURE *phStructure);
/* Refers to the structure (41; an external reference, NULL clears). */
RC StructureElementOffsetSetReferencedStructure(HSTRUCTUREELEMENT hElement, HSTRUCTURE hStructure);
/* The referenced structure's name, else the name kept while unresolved,
 * else the parent's. */
RC StructureElementOffsetQueryReferencedName(HSTRUCTUREELEMENT hElement, HSTRING *phName);
/* Refers by name (41): inside a grammar the top-level structure of that
 * name (NULL: of the element's own name) is looked up and referred to (15
 * around); not found: traced "Structure with name '%s' not found in grammar
 * - maybe forward reference", neither structure nor name.  Outside any
 * structure a copy of the name is kept. */
RC StructureElementOffsetSetReferencedName(HSTRUCTUREELEMENT hElement, HSTRING hName);

/* The element whose position is the offset's base (NULL: the start of the
 * file), and the element whose value is the referenced data's size: own,
 * else the parent's. */
RC StructureElementOffsetQueryRelativeToElement(HSTRUCTUREELEMENT hElement, HSTRUCTUREELEMENT *phRelativeTo);
RC StructureElementOffsetQueryReferencedSizeElement(HSTRUCTUREELEMENT hElement, HSTRUCTUREELEMENT *phSize);
/* Hold a strong reference to the element (NULL clears): relative-to 42,
 * referenced size 40.  The same element changes nothing. */
RC StructureElementOffsetSetRelativeToElement(HSTRUCTUREELEMENT hElement, HSTRUCTUREELEMENT hRelativeTo);
RC StructureElementOffsetSetReferencedSizeElement(HSTRUCTUREELEMENT hElement, HSTRUCTUREELEMENT hSize);

/* Append to the caller's array of HSTRUCTUREELEMENT entries (borrowed):
 * the candidate size elements (the unsigned integer numbers of the offset's
 * structure, in order), and the candidate relative-to elements (the offset
 * itself, the elements before it nearest first, then outward the element
 * that embeds each enclosing structure and those before it, ending at a
 * top-level structure's element in the root).  Nothing outside a
 * structure.  1 when the array cannot grow. */
RC StructureElementOffsetQueryPotentialReferencedSizeElements(HSTRUCTUREELEMENT hElement, GROWARRAY *pCandidates);
RC StructureElementOffsetQueryPotentialRelativeToElements(HSTRUCTUREELEMENT hElement, GROWARRAY *pCandidates);

VX_EXTERN_C_END

#endif
