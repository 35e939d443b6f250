/* StructureElement: one element of a Structure (a number, string, binary
 * blob, offset, custom or script element, grammar reference, embedded
 * structure or structure reference).
 *
 * Lifetime.  An element carries an external count (ordinary references:
 * creator, containers, results, user-interface nodes), an internal count
 * (back-links: a structure to its referencing element, an element to its
 * parent element) and a strong count (the part of the external count held by
 * other grammar objects as element references).  The counts are atomic.  At
 * external zero the element releases its contents and becomes a shell that
 * answers no name and no structure; its memory goes when both counts are
 * zero.  A shell never lives again.
 *
 * Inheritance.  Most common properties have a set-here flag: without it the
 * element answers its parent element's value, and at the end of the parent
 * chain a fixed default.  A query ending in Inherited answers true when the
 * property is not set here and a parent element exists.
 *
 * Changes.  Every setter that changes something announces its
 * STRUCTURE_ELEMENT_CHANGE code before (will) and after (did) the change
 * (grammar.h describes the order); a failing will leaves the value unchanged
 * and is returned; a setter that changes nothing announces nothing.
 *
 * Unless said otherwise every function returns an RC, a NULL element gives 8
 * (RC_INVALID_PARAMETER, traced), and handed-out handles are borrowed. */
#ifndef VX_STRUCTUREELEMENT_H
#define VX_STRUCTUREELEMENT_H

#include "basetypes.h"
#include "grammartypes.h"
#include "mem.h"

VX_EXTERN_C_BEGIN

/* What an element read sees of the mapping run (defined by the mapper). */
typedef struct _MAPPING_RUNTIME_DATA MAPPING_RUNTIME_DATA;

/* The read operation of an element kind: reads the element at bit position
 * start with at most `available` bits; hands out a new Value (the caller
 * owns it) or NULL, the bits the element occupies, and whether it does not
 * fit (stop). */
typedef RC (*FN_STRUCTURE_ELEMENT_READ_VALUE)(MAPPING_RUNTIME_DATA *pRuntime, HSTRUCTUREELEMENT hElement,
                                              FILEPOS start, FILEPOS available, HVALUE *phValue, INT64 *pcBits,
                                              BOOL *pbStop);

/* ---- Creation, references, release ---------------------------------------- */

/* A new element of the type, external count 1, ID 0.  With bNew the kind's
 * defaults are set, otherwise nothing is set here (clones, children,
 * placeholders).  The element takes a reference to the name (NULL for none),
 * except a structure-type element, which answers its structure's name.  A
 * type without a kind table gives 4; NULL out gives 8. */
RC StructureElementCreate(HSTRUCTUREELEMENT *phElement, ELEMENT_TYPE type, HSTRING hName, BOOL bNew);
/* The same with internal count 1 and external count 0. */
RC StructureElementCreateInternal(HSTRUCTUREELEMENT *phElement, ELEMENT_TYPE type, HSTRING hName, BOOL bNew);
/* External count + 1; the same handle out. */
RC StructureElementCreateReference(HSTRUCTUREELEMENT *phElement, HSTRUCTUREELEMENT hElement);
/* Internal count + 1. */
RC StructureElementCreateReferenceInternal(HSTRUCTUREELEMENT *phElement, HSTRUCTUREELEMENT hElement);
/* External count + 1 and strong count + 1. */
RC StructureElementCreateReferenceStrong(HSTRUCTUREELEMENT *phElement, HSTRUCTUREELEMENT hElement);
/* Strong count + 1 (the caller already holds the external reference). */
RC StructureElementIncrementStrong(HSTRUCTUREELEMENT hElement);
/* External count - 1; at zero the contents are released (the wrapper's
 * destroy callback runs, the kind data is cleaned) and, with no internal
 * holder left, the memory freed.  Releasing below zero traces "Structure
 * element ref count < 0", keeps the count below zero and returns 0. */
RC StructureElementDestroy(HSTRUCTUREELEMENT hElement);
/* StructureElementDestroy in the shape of a container's element callback. */
RC StructureElementDestroyCallback(void *hElement);
/* Internal count - 1; when it reaches zero with no external holder the
 * element is released as above. */
RC StructureElementDestroyInternal(HSTRUCTUREELEMENT hElement);
/* Strong count - 1, then StructureElementDestroy. */
RC StructureElementDestroyStrong(HSTRUCTUREELEMENT hElement);
RC StructureElementQueryStrongRefCount(HSTRUCTUREELEMENT hElement, int *pcStrong);
/* The ID: 0 until the element first joins a structure. */
RC StructureElementQueryUniqueID(HSTRUCTUREELEMENT hElement, UNIQUE_ID *pID);
/* Attaches a wrapper: an attached wrapper's destroy callback runs first with
 * the old wrapper object (also when the new one is the same); its failure is
 * returned and the new wrapper not stored.  All three may be NULL (NULL
 * detaches). */
RC StructureElementSetWrapper(HSTRUCTUREELEMENT hElement, void *pWrapper, FNWRAPPERDESTROY pfDestroy,
                              FNSTRUCTUREELEMENTCHANGE pfChange);
RC StructureElementQueryWrapper(HSTRUCTUREELEMENT hElement, void **ppWrapper);
/* A new external reference to the structure's referencing element (the
 * structure-type element through which it sits in its enclosing structure).
 * With NULL a structure without grammar is made first. */
RC StructureElementCreateStructure(HSTRUCTUREELEMENT *phElement, HSTRUCTURE hStructure);
/* A new structure reference named hName (external count 1). */
RC StructureElementCreateStructureRef(HSTRUCTUREELEMENT *phElement, HSTRING hName);

/* ---- Change announcements ------------------------------------------------- */

/* Announces a change: to the enclosing structure (mapped to its structure
 * code), then to the element's wrapper with will 1.  A code above 45 is
 * traced "Element change '%d' not handeled". */
RC StructureElementWillChange(HSTRUCTUREELEMENT hElement, STRUCTURE_ELEMENT_CHANGE change);
/* Completes a change: the element's wrapper with will 0, then the enclosing
 * structure. */
RC StructureElementDidChange(HSTRUCTUREELEMENT hElement, STRUCTURE_ELEMENT_CHANGE change);

/* ---- Identity and links ---------------------------------------------------- */

RC StructureElementQueryType(HSTRUCTUREELEMENT hElement, ELEMENT_TYPE *pType);
/* Re-types the element through the new kind's Convert (announces 44); the
 * same type gives 0 at once; a type without a kind table gives 4. */
RC StructureElementSetType(HSTRUCTUREELEMENT hElement, ELEMENT_TYPE type);
/* Gives the element its kind's defaults (used for placeholders that are
 * defined later). */
RC StructureElementInit(HSTRUCTUREELEMENT hElement);
/* The parent element (NULL when none). */
RC StructureElementQueryParent(HSTRUCTUREELEMENT hElement, HSTRUCTUREELEMENT *phParent);
/* Makes hParent (or NULL) the parent element (announces 18); for a
 * structure-type element the parent's structure also becomes its
 * structure's base structure.  A parent whose own parent chain holds the
 * element gives 8 and changes nothing. */
RC StructureElementSetParent(HSTRUCTUREELEMENT hElement, HSTRUCTUREELEMENT hParent);
/* The structure holding the element (NULL outside any structure). */
RC StructureElementQueryEnclosingStructure(HSTRUCTUREELEMENT hElement, HSTRUCTURE *phStructure);
/* The grammar of the enclosing structure.  Outside any structure *phGrammar
 * becomes NULL and 8 is returned. */
RC StructureElementQueryGrammar(HSTRUCTUREELEMENT hElement, HGRAMMAR *phGrammar);
/* A new expression evaluator (count 1, the caller releases it) bound to the
 * log source of the element's grammar; an element outside any structure gets
 * one without log source.  An element in a structure that belongs to no
 * grammar gives 8, so no expression can be set on it. */
RC StructureElementCreateExpressionEvaluator(HSTRUCTUREELEMENT hElement, HEXPRESSIONEVALUATOR *phEvaluator);
/* The name: a structure-type element answers its structure's name (without
 * structure its parent element's); a structure reference without a name of
 * its own answers the referenced structure's name; any other element its own
 * name, which may be NULL. */
RC StructureElementQueryName(HSTRUCTUREELEMENT hElement, HSTRING *phName);
/* Renames the element (announces 15).  An element of that name in the
 * enclosing structure (the element itself included) gives 9 with the trace
 * "Element of that name exists already in structure".  A structure-type
 * element renames its structure.  NULL name gives 8. */
RC StructureElementSetName(HSTRUCTUREELEMENT hElement, HSTRING hName);
/* Appends the element's index path (outermost first: its top-level
 * structure's index among the grammar's top-level structures, ..., its own
 * index) to an array of int entries; nothing for an element outside any
 * structure.  An element missing from the structure it names gives 32. */
RC StructureElementQueryIndexPath(HSTRUCTUREELEMENT hElement, GROWARRAY *pPath);
/* Removes the element from its structure and releases the structure's
 * reference. */
RC StructureElementDeleteFromStructure(HSTRUCTUREELEMENT hElement);

/* ---- Common properties ------------------------------------------------------ */

/* Description and comment: own only (NULL when none); the setters keep a
 * copy (NULL clears) and announce 1 and 0. */
RC StructureElementQueryDescription(HSTRUCTUREELEMENT hElement, HSTRING *phDescription);
RC StructureElementSetDescription(HSTRUCTUREELEMENT hElement, HSTRING hDescription);
RC StructureElementQueryComment(HSTRUCTUREELEMENT hElement, HSTRING *phComment);
RC StructureElementSetComment(HSTRUCTUREELEMENT hElement, HSTRING hComment);

/* Unused (fill bytes): inherited, default false.  The setter (45) does
 * nothing when the stored value is equal. */
RC StructureElementQueryUnused(HSTRUCTUREELEMENT hElement, BOOL *pbUnused);
RC StructureElementSetUnused(HSTRUCTUREELEMENT hElement, BOOL bUnused);

/* Colours: inherited; at the end of the chain fill white, stroke black.  The
 * queries hand out a pointer into the element or to the constant.  Setters
 * copy the colour and set it here (fill 31, stroke 36); the Inherited
 * setters only change the flag and announce the same codes. */
RC StructureElementQueryFillColor(HSTRUCTUREELEMENT hElement, const RGB_COLOR **ppColor);
RC StructureElementSetFillColor(HSTRUCTUREELEMENT hElement, const RGB_COLOR *pColor);
RC StructureElementQueryFillColorInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited);
RC StructureElementSetFillColorInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited);
RC StructureElementQueryStrokeColor(HSTRUCTUREELEMENT hElement, const RGB_COLOR **ppColor);
RC StructureElementSetStrokeColor(HSTRUCTUREELEMENT hElement, const RGB_COLOR *pColor);
RC StructureElementQueryStrokeColorInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited);
RC StructureElementSetStrokeColorInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited);

/* Script run after the element is read: own when set here, else the
 * parent's; NULL.  The setter (33) keeps a copy of the script; NULL
 * clears the flag, so the parent's script applies again. */
RC StructureElementQueryScript(HSTRUCTUREELEMENT hElement, HSCRIPT *phScript);
RC StructureElementSetScript(HSTRUCTUREELEMENT hElement, HSCRIPT hScript);

/* Must-match: inherited, default false; the setter (20) does nothing when
 * set here and equal. */
RC StructureElementQueryMustMatch(HSTRUCTUREELEMENT hElement, BOOL *pbMustMatch);
RC StructureElementSetMustMatch(HSTRUCTUREELEMENT hElement, BOOL bMustMatch);
RC StructureElementQueryMustMatchInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited);

/* Repeat counts (-1 = unlimited): inherited, 1 at the end of the chain; a
 * structure-type element whose minimum is not set here answers its
 * structure's minimum.  Each out may be NULL.  The setters take a number or
 * an expression: a constant expression is evaluated at once, an expression
 * with variables is kept (text and evaluator) with the number 1.  Nothing
 * happens when set here and equal.  Minimum 27, maximum 28.  A failing
 * expression returns its code after the will and changes nothing. */
RC StructureElementQueryRepeatMin(HSTRUCTUREELEMENT hElement, INT64 *pNumber, HSTRING *phExpression,
                                  HEXPRESSIONEVALUATOR *phEvaluator);
RC StructureElementSetRepeatMin(HSTRUCTUREELEMENT hElement, INT64 number, HSTRING hExpression);
RC StructureElementQueryRepeatMinInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited);
RC StructureElementSetRepeatMinInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited);
RC StructureElementQueryRepeatMax(HSTRUCTUREELEMENT hElement, INT64 *pNumber, HSTRING *phExpression,
                                  HEXPRESSIONEVALUATOR *phEvaluator);
RC StructureElementSetRepeatMax(HSTRUCTUREELEMENT hElement, INT64 number, HSTRING hExpression);
RC StructureElementQueryRepeatMaxInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited);
RC StructureElementSetRepeatMaxInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited);

/* Length.  Binary, number, string, offset and custom elements keep their
 * own; a structure-type element uses its structure's, a structure reference
 * the referenced structure's; grammar references and script elements have
 * none.  The query answers the effective length (each out may be NULL; 0,
 * NULL, bytes when none).  StructureElementQueryLengthData hands out the
 * element's own record (bInherit: the effective one), or NonSetLengthData. */
RC StructureElementQueryLength(HSTRUCTUREELEMENT hElement, INT64 *pLength, HSTRING *phExpression, LENGTH_UNIT *pUnit);
RC StructureElementQueryLengthData(HSTRUCTUREELEMENT hElement, const LENGTH_DATA **ppLength, BOOL bInherit);
RC StructureElementQueryLengthInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited);
/* The evaluator of the effective length expression (NULL when none). */
RC StructureElementQueryLengthExpression(HSTRUCTUREELEMENT hElement, HEXPRESSIONEVALUATOR *phEvaluator);
/* Sets the length (13) as a number or an expression in the unit.  A kind
 * without length traces "Error getting length data of element" and gives 0.
 * A failing expression returns its code after the will and changes
 * nothing. */
RC StructureElementSetLength(HSTRUCTUREELEMENT hElement, INT64 length, HSTRING hExpression, LENGTH_UNIT unit);
/* Converts the stored number to the unit (13): bits to bytes rounds up. */
RC StructureElementSetLengthUnit(HSTRUCTUREELEMENT hElement, LENGTH_UNIT unit);
/* Stops or starts inheriting the length (13 when the parent's length is
 * copied in, else 14 when the effective length changes). */
RC StructureElementSetLengthInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited);

/* The element's own length record by kind, or NULL (no element, a kind
 * without length, a structure-type element without structure). */
LENGTH_DATA *GetLengthDataFromElement(HSTRUCTUREELEMENT hElement);
/* -1 / 1 by number, else unit difference, else CompareStringHandles of the
 * expressions. */
int CompareLengthData(const LENGTH_DATA *pA, const LENGTH_DATA *pB);
/* "binary"/"Binary", "number"/"Number", "string"/"String", "offset"/
 * "Offset", "structure"/"Structure", "structureref"/"Structure Ref"; any
 * other type "unknown"/"<unknown>". */
const char *StructureElementTypeName(ELEMENT_TYPE type, BOOL bCapitalised);

/* ---- Reading --------------------------------------------------------------- */

/* Reads the element through its kind's read operation (the mapping engine's
 * one entry).  Structure-type elements, structure references and elements
 * without kind trace "Invalid element type '%d'" and give 0.  The three outs
 * are always written: the value or NULL, its bits or 0, stop or false. */
RC StructureElementReadValue(MAPPING_RUNTIME_DATA *pRuntime, HSTRUCTUREELEMENT hElement, FILEPOS start,
                             FILEPOS available, HVALUE *phValue, INT64 *pcBits, BOOL *pbStop);

/* ---- Structure-type and structure-reference elements ------------------------ */

/* The embedded structure, else the parent element's answer; NULL for a NULL
 * element (RC 0). */
RC StructureElementStructureQueryStructure(HSTRUCTUREELEMENT hElement, HSTRUCTURE *phStructure);
/* Embeds the structure (an external reference; the old one is released); the
 * same structure gives 0; NULL structure gives 8.  No announcement.  A
 * structure without referencing element takes this element as its one. */
RC StructureElementStructureSetStructure(HSTRUCTUREELEMENT hElement, HSTRUCTURE hStructure);
/* The referenced structure, else the parent element's. */
RC StructureElementStructureRefQueryStructure(HSTRUCTUREELEMENT hElement, HSTRUCTURE *phStructure);
/* Refers to the structure (external reference; NULL clears); announces 41. */
RC StructureElementStructureRefSetStructure(HSTRUCTUREELEMENT hElement, HSTRUCTURE hStructure);
/* The referenced structure's name, else the kept unresolved name, else the
 * parent element's. */
RC StructureElementStructureRefQueryName(HSTRUCTUREELEMENT hElement, HSTRING *phName);
/* Refers by name (41): inside a grammar the top-level structure of that name
 * is looked up and referred to (none found: traced, neither structure nor
 * name); outside any structure a copy of the name is kept. */
RC StructureElementStructureRefSetName(HSTRUCTUREELEMENT hElement, HSTRING hName);

/* ---- Binary elements -------------------------------------------------------- */

/* StructureElementSetLength (13); the number is not clamped. */
RC StructureElementBinarySetLength(HSTRUCTUREELEMENT hElement, INT64 length, HSTRING hExpression, LENGTH_UNIT unit);
RC StructureElementBinarySetLengthInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited);
RC StructureElementBinaryQueryLengthInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited);
/* StructureElementQueryLengthExpression. */
RC StructureElementBinaryQueryLengthExpression(HSTRUCTUREELEMENT hElement, HEXPRESSIONEVALUATOR *phEvaluator);

/* ---- Copying, deriving, comparing ------------------------------------------- */

/* An independent copy (external count 1, ID 0): the kind data copied, the
 * effective description, and what the source sets here (unused, repeat
 * counts with their expressions parsed anew, must-match, colours).  The
 * comment, parent, script, ID, wrapper and structure are not copied. */
RC StructureElementCreateCopy(HSTRUCTUREELEMENT *phCopy, HSTRUCTUREELEMENT hSource);
/* A new element of the source's type and name, without defaults, whose
 * parent is the source: it inherits everything. */
RC StructureElementCreateClone(HSTRUCTUREELEMENT *phClone, HSTRUCTUREELEMENT hSource);
/* As the clone; for a structure-type source a new structure of the source
 * structure's grammar that extends it, filled with derived elements, whose
 * referencing element (parent: the source) is handed out. */
RC StructureElementCreateChild(HSTRUCTUREELEMENT *phChild, HSTRUCTUREELEMENT hSource);
/* Copies the inherited repeat counts, must-match and colours in as the
 * element's own; the parent link stays.  No parent: 0, nothing changes. */
RC StructureElementUncoupleFromParent(HSTRUCTUREELEMENT hElement);
/* 0 when a holds nothing that differs from b (description, names, colours,
 * type, kind data, repeat counts, must-match); otherwise not 0.  A NULL
 * argument is traced and gives 0. */
int CompareStructureElements(HSTRUCTUREELEMENT hA, HSTRUCTUREELEMENT hB);

VX_EXTERN_C_END

#endif
