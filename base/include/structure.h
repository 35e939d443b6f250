/* Structure: how a run of bytes is laid out: its name and texts, length,
 * repeat counts, element order, defaults for its elements, colours, and its
 * ordered list of elements.
 *
 * Lifetime.  External count (creator, referencing element, results, user
 * interface) and internal count (back-links: structures whose base,
 * enclosing or building block it is, floating lists, the grammar's
 * structures), both atomic.  At external zero (or below) the contents are
 * released: the wrapper's destroy callback runs, the elements are released,
 * the links dropped; the structure stays a shell (no name, no elements, no
 * grammar) while internal holders remain, and its memory goes when both
 * counts are zero.  A shell never lives again.  A structure sits in its
 * enclosing structure (a top-level structure in the grammar's root) through
 * its referencing element, a structure-type element that holds it.
 *
 * Inheritance.  A property that is not set here is answered by the base
 * structure (extends), for the defaults, colours, debug flag and alignment
 * element also by the enclosing structure, and at the end by a fixed
 * default.  Links that would close a loop of base and enclosing structures,
 * or of building blocks, are refused with 8.
 *
 * Changes.  Each setter announces its STRUCTURE_CHANGE code before and after
 * the change (grammar.h); a failing will leaves the value unchanged.  Value
 * setters other than the order's and the length's change nothing when given
 * the value the structure already holds as its own; a value given while the
 * property is inherited becomes its own, also when it equals the value
 * stored before.
 * Compound edits suspend the grammar's listeners and always resume them,
 * also on failure.
 *
 * Threads: as the grammar the structure belongs to (grammar.h): used by one
 * thread at a time, never changed while a mapping run reads it.
 *
 * Unless said otherwise every function returns an RC, a NULL structure gives
 * 8 (RC_INVALID_PARAMETER, traced) and handed-out handles are borrowed.
 * Element lookups by name use a name index. */
#ifndef VX_STRUCTURE_H
#define VX_STRUCTURE_H

#include "basetypes.h"
#include "grammartypes.h"
#include "mem.h"
#include "sortcol.h"

VX_EXTERN_C_BEGIN

/* ---- Creation, references, release ---------------------------------------- */

/* A new structure with external count 1 and the next ID of the grammar's
 * manager; it holds the grammar internally.  A NULL grammar makes a
 * structure without grammar and ID 0. */
RC StructureCreate(HSTRUCTURE *phStructure, HGRAMMAR hGrammar);
RC StructureCreateReference(HSTRUCTURE *phStructure, HSTRUCTURE hStructure);
RC StructureCreateReferenceCallback(HSTRUCTURE *phStructure, HSTRUCTURE hStructure);
RC StructureCreateReferenceInternal(HSTRUCTURE *phStructure, HSTRUCTURE hStructure);
/* External count - 1; at zero or below the release step runs (over-release
 * releases nothing more). */
RC StructureDestroy(HSTRUCTURE hStructure);
RC StructureDestroyCallback(void *hStructure);
/* Internal count - 1; at zero or below the release step runs. */
RC StructureDestroyInternal(HSTRUCTURE hStructure);
RC StructureDestroyInternalCallback(void *hStructure);

RC StructureQueryUniqueID(HSTRUCTURE hStructure, UNIQUE_ID *pID);
/* The grammar (NULL for a structure without one, or a shell). */
RC StructureQueryGrammar(HSTRUCTURE hStructure, HGRAMMAR *phGrammar);
/* The enclosing structure: the root for a top-level structure, NULL for the
 * root itself. */
RC StructureQueryEnclosing(HSTRUCTURE hStructure, HSTRUCTURE *phEnclosing);
/* Drops the internal reference on the old enclosing structure and takes one
 * on the new (NULL: none).  A link that would close a loop gives 8. */
RC StructureSetEnclosingStructure(HSTRUCTURE hStructure, HSTRUCTURE hEnclosing);
/* The referencing element, made on first use (internal to the structure;
 * it holds the structure externally) and replaced when it became a shell. */
RC StructureQueryReferencingElement(HSTRUCTURE hStructure, HSTRUCTUREELEMENT *phElement);
/* Replaces the structure's own alignment element (external reference); no
 * announcement. */
RC StructureSetAlignmentElement(HSTRUCTURE hStructure, HSTRUCTUREELEMENT hElement);
/* Own, else the base structure's, else the enclosing structure's; NULL. */
RC StructureQueryAlignmentElement(HSTRUCTURE hStructure, HSTRUCTUREELEMENT *phElement);
RC StructureSetRoot(HSTRUCTURE hStructure, BOOL bRoot);
RC StructureQueryIsRoot(HSTRUCTURE hStructure, BOOL *pbRoot);
/* Attaches a wrapper; see StructureElementSetWrapper. */
RC StructureSetWrapper(HSTRUCTURE hStructure, void *pWrapper, FNWRAPPERDESTROY pfDestroy, FNSTRUCTURECHANGE pfChange);
RC StructureQueryWrapper(HSTRUCTURE hStructure, void **ppWrapper);

/* ---- Change announcements ------------------------------------------------- */

/* To the grammar's listeners (while its announcements are on; a code of 0 or
 * above 36 then traces "Unhandled structure change event: '%d'" and gives
 * 2), then to the wrapper with will 1. */
RC StructureWillChange(HSTRUCTURE hStructure, STRUCTURE_CHANGE change);
/* To the wrapper with will 0, then the grammar (a code of 0 or above 36
 * gives 2 as above). */
RC StructureDidChange(HSTRUCTURE hStructure, STRUCTURE_CHANGE change);

/* ---- Properties ------------------------------------------------------------ */

/* Comment (6, copied) and description (14, referenced): own only. */
RC StructureQueryComment(HSTRUCTURE hStructure, HSTRING *phComment);
RC StructureSetComment(HSTRUCTURE hStructure, HSTRING hComment);
RC StructureQueryDescription(HSTRUCTURE hStructure, HSTRING *phDescription);
RC StructureSetDescription(HSTRUCTURE hStructure, HSTRING hDescription);
/* Own name, else the base structure's; *phName is left untouched when
 * neither has one. */
RC StructureQueryName(HSTRUCTURE hStructure, HSTRING *phName);
RC StructureQueryNameInherited(HSTRUCTURE hStructure, BOOL *pbInherited);
/* Renames (19) and keeps the enclosing structure's name index current.  An
 * equal name does nothing; a sibling of that name gives 9 ("Element of that
 * name exists already in structure"). */
RC StructureSetName(HSTRUCTURE hStructure, HSTRING hName);

/* Length: own when set here, else the base's; zeros at the end.  Each out
 * may be NULL. */
RC StructureQueryLength(HSTRUCTURE hStructure, INT64 *pLength, HSTRING *phExpression,
                        HEXPRESSIONEVALUATOR *phEvaluator, LENGTH_UNIT *pUnit);
/* The structure's own length record. */
RC StructureQueryLengthData(HSTRUCTURE hStructure, LENGTH_DATA **ppLength);
RC StructureQueryLengthInherited(HSTRUCTURE hStructure, BOOL *pbInherited);
/* Sets the length (15) as a number or an expression.  A constant expression
 * is evaluated (a negative value is logged "Length '%ld' not allowed as
 * structure size ('%s')" and stored as 0); an expression with variables is
 * kept with its evaluator and the number 0; an expression that does not
 * parse is logged "Error evaluating length '%s' of structure '%s'" and kept
 * as text without evaluator. */
RC StructureSetLength(HSTRUCTURE hStructure, INT64 length, HSTRING hExpression, LENGTH_UNIT unit);
/* Only changes the set-here flag; announces nothing. */
RC StructureSetLengthInherited(HSTRUCTURE hStructure, BOOL bInherited);

/* Alignment in bytes: own when set here, else the base's; 0 at the end. */
RC StructureQueryAlignment(HSTRUCTURE hStructure, UINT64 *pAlignment);
RC StructureQueryAlignmentInherited(HSTRUCTURE hStructure, BOOL *pbInherited);
RC StructureQueryAlignmentSet(HSTRUCTURE hStructure, BOOL *pbSet);
RC StructureSetAlignment(HSTRUCTURE hStructure, UINT64 alignment);
RC StructureSetAlignmentInherited(HSTRUCTURE hStructure, BOOL bInherited);

/* Length offset: own when set here, else the base's; 0 at the end (17). */
RC StructureQueryLengthOffset(HSTRUCTURE hStructure, int32_t *pOffset);
RC StructureSetLengthOffset(HSTRUCTURE hStructure, int32_t offset);

/* Zombie: a placeholder for a structure not yet defined (no announcement). */
RC StructureQueryZombie(HSTRUCTURE hStructure, BOOL *pbZombie);
RC StructureSetZombie(HSTRUCTURE hStructure, BOOL bZombie);

/* Debug: own when set here, else base OR enclosing; false at the end (7). */
RC StructureQueryDebug(HSTRUCTURE hStructure, BOOL *pbDebug);
RC StructureQueryDebugInherited(HSTRUCTURE hStructure, BOOL *pbInherited);
RC StructureSetDebug(HSTRUCTURE hStructure, BOOL bDebug);
RC StructureSetDebugInherited(HSTRUCTURE hStructure, BOOL bInherited);

/* Repeat-count element (strong reference; 20).  The query leaves *phElement
 * untouched when none is set. */
RC StructureQueryRepeatCountElement(HSTRUCTURE hStructure, HSTRUCTUREELEMENT *phElement);
RC StructureSetRepeatCountElement(HSTRUCTURE hStructure, HSTRUCTUREELEMENT hElement);

/* Repeat minimum (21) and maximum (23): own when set here, else the base's;
 * 1 at the end.  A constant expression is evaluated; an expression with
 * variables is kept with the number 1; a failing expression returns its
 * code after the will and changes nothing.  Each out may be NULL. */
RC StructureQueryRepeatMin(HSTRUCTURE hStructure, INT64 *pNumber, HSTRING *phExpression,
                           HEXPRESSIONEVALUATOR *phEvaluator);
RC StructureQueryRepeatMinInherited(HSTRUCTURE hStructure, BOOL *pbInherited);
RC StructureSetRepeatMin(HSTRUCTURE hStructure, INT64 number, HSTRING hExpression);
RC StructureSetRepeatMinInherited(HSTRUCTURE hStructure, BOOL bInherited);
RC StructureQueryRepeatMax(HSTRUCTURE hStructure, INT64 *pNumber, HSTRING *phExpression,
                           HEXPRESSIONEVALUATOR *phEvaluator);
RC StructureQueryRepeatMaxInherited(HSTRUCTURE hStructure, BOOL *pbInherited);
RC StructureSetRepeatMax(HSTRUCTURE hStructure, INT64 number, HSTRING hExpression);
RC StructureSetRepeatMaxInherited(HSTRUCTURE hStructure, BOOL bInherited);

/* Element order: own when set here, else the base's; fixed at the end.
 * StructureSetOrder (25) always announces; the Inherited setter uses 26. */
RC StructureQueryOrder(HSTRUCTURE hStructure, ORDER_TYPE *pOrder);
RC StructureQueryOrderInherited(HSTRUCTURE hStructure, BOOL *pbInherited);
RC StructureSetOrder(HSTRUCTURE hStructure, ORDER_TYPE order);
RC StructureSetOrderInherited(HSTRUCTURE hStructure, BOOL bInherited);

/* Floating (3). */
RC StructureQueryFloating(HSTRUCTURE hStructure, BOOL *pbFloating);
RC StructureSetFloating(HSTRUCTURE hStructure, BOOL bFloating);

/* Building block, consists-of (internal reference; 2).  A chain of building
 * blocks that would come back to the structure gives 8. */
RC StructureQueryBuildingBlock(HSTRUCTURE hStructure, HSTRUCTURE *phBuildingBlock);
RC StructureSetBuildingBlock(HSTRUCTURE hStructure, HSTRUCTURE hBuildingBlock);

/* Colours: own when set here, else the base's, else the enclosing
 * structure's; NULL when none.  Stroke 30/31, fill 28/29.  A NULL colour
 * makes the colour inherited. */
RC StructureQueryStrokeColor(HSTRUCTURE hStructure, const RGB_COLOR **ppColor);
RC StructureQueryStrokeColorInherited(HSTRUCTURE hStructure, BOOL *pbInherited);
RC StructureSetStrokeColor(HSTRUCTURE hStructure, const RGB_COLOR *pColor);
RC StructureSetStrokeColorInherited(HSTRUCTURE hStructure, BOOL bInherited);
RC StructureQueryFillColor(HSTRUCTURE hStructure, const RGB_COLOR **ppColor);
RC StructureQueryFillColorInherited(HSTRUCTURE hStructure, BOOL *pbInherited);
RC StructureSetFillColor(HSTRUCTURE hStructure, const RGB_COLOR *pColor);
RC StructureSetFillColorInherited(HSTRUCTURE hStructure, BOOL bInherited);

/* Defaults for elements: own when set here (and not 0), else the base's,
 * else the enclosing structure's, else big endian / unsigned / the
 * grammar factory's "ISO-8859-1" (0 / 0 / NULL for a NULL structure).
 * Endianness 10, signedness 12, encoding 8. */
RC StructureQueryDefaultEndianess(HSTRUCTURE hStructure, ENDIAN_TYPE *pEndian);
RC StructureQueryDefaultEndianessInherited(HSTRUCTURE hStructure, BOOL *pbInherited);
RC StructureSetDefaultEndianness(HSTRUCTURE hStructure, ENDIAN_TYPE endian);
RC StructureSetDefaultEndianessInherited(HSTRUCTURE hStructure, BOOL bInherited);
RC StructureQueryDefaultSigned(HSTRUCTURE hStructure, SIGNED_TYPE *pSigned);
RC StructureQueryDefaultSignedInherited(HSTRUCTURE hStructure, BOOL *pbInherited);
RC StructureSetDefaultSigned(HSTRUCTURE hStructure, SIGNED_TYPE sign);
RC StructureSetDefaultSignedInherited(HSTRUCTURE hStructure, BOOL bInherited);
RC StructureQueryDefaultEncoding(HSTRUCTURE hStructure, ENCODING *pEncoding);
RC StructureQueryDefaultEncodingInherited(HSTRUCTURE hStructure, BOOL *pbInherited);
/* Stores the default factory's canonical name of the encoding. */
RC StructureSetDefaultEncoding(HSTRUCTURE hStructure, const char *pszEncoding);
RC StructureSetDefaultEncodingInherited(HSTRUCTURE hStructure, BOOL bInherited);

/* ---- Base structure ---------------------------------------------------------- */

/* The base structure (extends), NULL when none. */
RC StructureQueryParent(HSTRUCTURE hStructure, HSTRUCTURE *phBase);
/* Makes hBase (or NULL) the base structure.  The structure itself traces
 * "Not allowed to set structure as its own parent" and gives 8; a base whose
 * chain of base and enclosing structures comes back to the structure gives
 * 8.  With bDerive, detaching first copies the inherited values in, and
 * attaching fills the derived elements.  Listeners receive one summary
 * (event 13). */
RC StructureSetParent(HSTRUCTURE hStructure, HSTRUCTURE hBase, BOOL bDerive);
/* Copies what the structure inherits from its base in as its own values;
 * with bElements also every element's inherited values, and the elements
 * lose their parent elements.  The base link stays. */
RC StructureUncoupleFromParent(HSTRUCTURE hStructure, BOOL bElements);
/* Sets every property the structure inherits to hSource's resolved value. */
RC StructureSetNonSetProperties(HSTRUCTURE hStructure, HSTRUCTURE hSource);

/* ---- Element list -------------------------------------------------------------- */

RC StructureQueryElementCount(HSTRUCTURE hStructure, int *pcElements);
/* Index outside 0 to count - 1, or a NULL structure: 2. */
RC StructureQueryElementByIndex(HSTRUCTURE hStructure, int index, HSTRUCTUREELEMENT *phElement);
/* Lookup in the name index; either out may be NULL. */
RC StructureQueryElementByName(HSTRUCTURE hStructure, HSTRING hName, HSTRUCTUREELEMENT *phElement, BOOL *pbFound);
/* First position of the element.  Missing: found false and the count as
 * index when pbFound is given, else 4 with *pIndex untouched. */
RC StructureQueryIndexForElement(HSTRUCTURE hStructure, HSTRUCTUREELEMENT hElement, int *pIndex, BOOL *pbFound);
RC StructureQueryContainsElement(HSTRUCTURE hStructure, HSTRUCTUREELEMENT hElement, BOOL *pbContains);
/* Inserts at index 0 to count (33): takes an external reference, issues an
 * ID when the element has none, renames it "name-1", "name-2" ... on a
 * clash.  An element already in a structure gives 9; a structure-type
 * element whose structure would enclose itself gives 8. */
RC StructureInsertElementAtIndex(HSTRUCTURE hStructure, HSTRUCTUREELEMENT hElement, int index);
RC StructureAppendElement(HSTRUCTURE hStructure, HSTRUCTUREELEMENT hElement, int *pIndex);
/* Creates an element of the type named "<text>" (or "<text-n>") with the
 * kind's defaults (a structure for ELEMENT_STRUCTURE; repeat minimum 0 in a
 * structure of variable order) and inserts it. */
RC StructureInsertElementOfType(HSTRUCTURE hStructure, ELEMENT_TYPE type, const char *pszText, int index);
RC StructureAppendElementOfType(HSTRUCTURE hStructure, ELEMENT_TYPE type, const char *pszText, int *pIndex);
/* Inserts hNew at a byte offset: without split element after a fill element
 * "<Binary Fill Bytes>" of offset bytes (marked unused); with a split
 * element (of this structure, else 9) by cutting it around the new element.
 * Listeners receive one summary, then event 14 with the new element. */
RC StructureInsertElement(HSTRUCTURE hStructure, HSTRUCTUREELEMENT hSplit, HSTRUCTUREELEMENT hNew, INT64 offset);
/* Removes the element at the index; its fixed length goes to unused
 * neighbours (bytes and bits added in bits).  Remove hands the list's
 * reference to the caller; Delete releases it. */
RC StructureRemoveElementAtIndex(HSTRUCTURE hStructure, int index);
RC StructureDeleteElementAtIndex(HSTRUCTURE hStructure, int index);
RC StructureDeleteElement(HSTRUCTURE hStructure, HSTRUCTUREELEMENT hElement, BOOL *pbFound);
/* Deletes the element that embeds this structure from its enclosing
 * structure. */
RC StructureDeleteFromStructure(HSTRUCTURE hStructure, BOOL *pbFound);
/* Appends a child of each base element after the one named like the last
 * own element, up to the element named hStopName (handed out, else NULL). */
RC StructureFillDerivedElements(HSTRUCTURE hStructure, HSTRING hStopName, HSTRUCTUREELEMENT *phStop);

/* Floating structures (internal references; 1). */
RC StructureAddFloatingStructure(HSTRUCTURE hStructure, HSTRUCTURE hFloating);
/* The count and the array itself (borrowed; either out may be NULL). */
RC StructureQueryFloatingStructures(HSTRUCTURE hStructure, int *pcFloating, HSTRUCTURE const **ppFloating);

/* A copy in the source's grammar: resolved properties, the same base,
 * building block and floating structures, copies of the elements. */
RC StructureCreateCopy(HSTRUCTURE *phCopy, HSTRUCTURE hSource);
/* 0 when equal; a NULL structure is traced and gives 0. */
int CompareStructures(HSTRUCTURE hA, HSTRUCTURE hB);

/* A new String (the caller releases it) that no element of the structure
 * is named: "<text>" / "text", then "<text-1>" / "text-1", ... */
RC StructureQueryNewElementName(HSTRUCTURE hStructure, const char *pszText, BOOL bBracketed, HSTRING *phName);
RC StructureQueryNewNameValid(HSTRUCTURE hStructure, HSTRING hName, BOOL *pbValid);
/* A top-level structure (its enclosing structure is the root). */
RC StructureQueryIsBaseStructure(HSTRUCTURE hStructure, BOOL *pbTopLevel);
RC StructureQueryIsStartStructure(HSTRUCTURE hStructure, BOOL *pbStart);
/* Whether a structure named like A is in B's chain of base structures. */
RC StructureQueryIsAncestor(HSTRUCTURE hA, HSTRUCTURE hB, BOOL *pbAncestor);
/* Whether a structure named like A is B's enclosing structure or in its
 * chain of base structures. */
RC StructureQueryIsEnclosing(HSTRUCTURE hA, HSTRUCTURE hB, BOOL *pbEnclosing);
/* Whether a structure named like A is in B's chain of building blocks. */
RC StructureQueryIsBuildingBlock(HSTRUCTURE hA, HSTRUCTURE hB, BOOL *pbBuildingBlock);
/* Candidates offered by the editor: top-level structures other than this
 * one that this one is not an ancestor of / not a building block of. */
RC StructureQueryPotentialParentStructureCount(HSTRUCTURE hStructure, int *pcCount);
RC StructureQueryPotentialParentStructureByIndex(HSTRUCTURE hStructure, int index, HSTRUCTURE *phCandidate);
RC StructureQueryPotentialBuildingBlockCount(HSTRUCTURE hStructure, int *pcCount);
RC StructureQueryPotentialBuildingBlockByIndex(HSTRUCTURE hStructure, int index, HSTRUCTURE *phCandidate);
/* Appends to a caller's array of HSTRUCTURE entries the start structures of
 * the manager's other grammars, then this grammar's candidates. */
RC StructureQueryPotentialParentStructures(HSTRUCTURE hStructure, GROWARRAY *pArray);
/* Appends to a caller's array of HSTRUCTUREELEMENT entries the integer
 * number elements that stand before the structure in its enclosing
 * structure (nearest first), then likewise one level further out, up to a
 * structure without enclosing structure. */
RC StructureQueryPotentialCountElements(HSTRUCTURE hStructure, GROWARRAY *pArray);
/* Hands every entry of the name index to the callback. */
RC StructureDump(HSTRUCTURE hStructure, FNSORTCOLDUMP pfDump, void *pUserData);

VX_EXTERN_C_END

#endif
