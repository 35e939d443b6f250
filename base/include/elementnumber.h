/* Number elements (ELEMENT_NUMBER): an integer or floating-point number of
 * 1 to 64 bits, in a fixed, inherited or run-decided byte order, signed or
 * unsigned, shown in one of five display forms, and optionally split into
 * named bit masks (mask.h).
 *
 * Inheritance.  Number type and display are the element's own when set
 * here, else the parent element's, else 0 (a number type of 0 reads as an
 * integer).  Signedness: own when set here, else the parent's effective
 * one, else (0) the enclosing structure's default, else unsigned (1).
 * Endianness: own when set here and not 0, else the parent's effective
 * one, else the structure's default, else big endian (2).  The masks are the
 * own list when it is not empty, else the parent's.
 *
 * A new number (StructureElementCreate with bNew) is an integer shown in
 * decimal, 1 byte long, all set here; one made without bNew sets nothing.
 *
 * Change codes: display 2, display inherited 3, endianness 10, endianness
 * inherited 11, length 13, length inherited 14, number type 16, number type
 * inherited 17, masks 19, signedness 29, signedness inherited 30.
 *
 * Unless said otherwise every function returns an RC; a NULL element gives
 * 8 (RC_INVALID_PARAMETER, traced) in setters and Inherited queries and the
 * value 0 with RC 0 in the other queries; a NULL out parameter gives 8; a
 * setter given an element of another kind gives 9 (RC_INVALID_CONTEXT);
 * handed-out handles are borrowed. */
#ifndef VX_ELEMENTNUMBER_H
#define VX_ELEMENTNUMBER_H

#include "basetypes.h"
#include "grammartypes.h"

VX_EXTERN_C_BEGIN

RC StructureElementNumberQueryType(HSTRUCTUREELEMENT hElement, NUMBER_TYPE *pType);
RC StructureElementNumberQueryDisplay(HSTRUCTUREELEMENT hElement, NUMBER_DISPLAY_TYPE *pDisplay);
RC StructureElementNumberQuerySigned(HSTRUCTUREELEMENT hElement, SIGNED_TYPE *pSigned);
RC StructureElementNumberQueryEndianess(HSTRUCTUREELEMENT hElement, ENDIAN_TYPE *pEndian);
/* Not set here and a parent element exists. */
RC StructureElementNumberQueryTypeInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited);
RC StructureElementNumberQueryDisplayInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited);
/* Not set here, with or without a parent element. */
RC StructureElementNumberQuerySignedInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited);
RC StructureElementNumberQueryEndianessInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited);

/* The effective length: number, expression text, evaluator (of an
 * expression with variables) and unit; each out may be NULL. */
RC StructureElementNumberQueryLength(HSTRUCTUREELEMENT hElement, INT64 *pLength, HSTRING *phExpression,
                                     HEXPRESSIONEVALUATOR *phEvaluator, LENGTH_UNIT *pUnit);
RC StructureElementNumberQueryLengthInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited);

/* The value setters: nothing when set here with the same value; a stored
 * value of 0 (never set) is stored and set here without announcement;
 * otherwise announced (display 2, endianness 10, signedness 29, type 16). */
RC StructureElementNumberSetDisplay(HSTRUCTUREELEMENT hElement, NUMBER_DISPLAY_TYPE display);
RC StructureElementNumberSetEndianess(HSTRUCTUREELEMENT hElement, ENDIAN_TYPE endian);
RC StructureElementNumberSetSigned(HSTRUCTUREELEMENT hElement, SIGNED_TYPE sign);
/* A float on a number shorter than 32 bits (an expression counts with its
 * stored number) first sets the length to 32 bits (13). */
RC StructureElementNumberSetType(HSTRUCTUREELEMENT hElement, NUMBER_TYPE type);

/* Stop (FALSE) or start (TRUE) inheriting.  Stopping while nothing was ever
 * stored stores the inherited value silently; otherwise the flag changes
 * and the change is announced (display 3, signedness 30, type 17) only
 * when the effective value changes.  The endianness announces 11 around
 * it, with 10 inside when the effective value changes. */
RC StructureElementNumberSetDisplayInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited);
RC StructureElementNumberSetSignedInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited);
RC StructureElementNumberSetTypeInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited);
RC StructureElementNumberSetEndianessInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited);

/* Sets the length (13).  A plain number is clamped by the unit and the
 * element's own number type: bits 1 to 64 (a float 32 or 64), bytes 1 to 8
 * (a float 4 or 8); an expression is not clamped.  Afterwards the own masks
 * get the length in bits as significant bits (when it is no expression). */
RC StructureElementNumberSetLength(HSTRUCTUREELEMENT hElement, INT64 length, HSTRING hExpression, LENGTH_UNIT unit);
/* StructureElementSetLengthUnit and StructureElementSetLengthInherited. */
RC StructureElementNumberSetLengthUnit(HSTRUCTUREELEMENT hElement, LENGTH_UNIT unit);
RC StructureElementNumberSetLengthInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited);

/* ---- Masks (each change announces 19) ---------------------------------- */

RC StructureElementNumberQueryMaskCount(HSTRUCTUREELEMENT hElement, int *pcMasks);
/* From the own list when it is not empty, else the parent's; an index
 * outside 0 to count - 1 gives 2; no masks anywhere (or a NULL element)
 * gives 4. */
RC StructureElementNumberQueryMaskByIndex(HSTRUCTUREELEMENT hElement, int index, HMASK *phMask);
/* Appends a reference to the mask and gives its fixed values the element's
 * length in bits as significant bits (8 when the length is an
 * expression).  NULL mask gives 8; 1 when memory runs out. */
RC StructureElementNumberAddMask(HSTRUCTUREELEMENT hElement, HMASK hMask);
/* Detaches the mask's wrapper and releases the list's reference; an index
 * outside the own list gives 2. */
RC StructureElementNumberRemoveMask(HSTRUCTUREELEMENT hElement, int index);
/* NULL old: adds the new one.  Otherwise the old mask (by identity) in the
 * own list is replaced by a reference to the new one (its significant bits
 * untouched), or removed when hNew is NULL; an old mask not in the list
 * gives 4 with a new mask, 0 without. */
RC StructureElementNumberReplaceMask(HSTRUCTUREELEMENT hElement, HMASK hOld, HMASK hNew);

VX_EXTERN_C_END

#endif
