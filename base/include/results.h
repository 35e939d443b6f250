/* Results: the outcome of one mapping run, a tree of Result nodes.
 *
 * Each node names a bit range of the mapped bytes and what the grammar says
 * it is: one iteration of a structure, unused bits at the end of a
 * structure, the value of one element repetition, or one bit mask of a
 * number element.  The mapper appends nodes strictly in file-walk order
 * through the four ResultsAdd... functions (scripts append through the same
 * functions); the hex view, the results outline and the scripting API read
 * the tree afterwards: by parent and child, by creation order, by start
 * position, and as the chain of ancestors above a position.
 *
 * All positions and lengths are in bits (64-bit signed); the queries whose
 * names do not end in "Bits" convert to bytes.  Bit positions count from the
 * most significant bit of each byte: bit p lies in byte p / 8.
 *
 * Creation order is the tree's pre-order (a node's children come right after
 * it), so the tree needs no extra links for it.  The newest node is always
 * the last one in pre-order, and ResultsCut removes nodes from the newest
 * backwards.
 *
 * Costs: appending a node costs O(depth) (lengths flow up through inline
 * structures) plus O(log n) when its start lies before the newest start
 * (offset targets), O(1) amortised otherwise; position queries O(log n);
 * child queries O(1); a hand-over pass O(1) amortised per node.  A node takes
 * 32 bytes; nodes are carved from blocks that the Results keeps and reuses,
 * and the blocks are returned once only the root is left.
 *
 * Threads: a Results is used by one thread at a time (the mapping worker
 * fills it, the main thread reads it once the run has ended).  References
 * to a node may be taken and dropped on any thread that holds one.
 *
 * Unless said otherwise every function returns an RC, a NULL Results or
 * Result gives 8 (RC_INVALID_PARAMETER, traced), NULL out parameters give 8,
 * and handed-out handles are borrowed. */
#ifndef VX_RESULTS_H
#define VX_RESULTS_H

#include "basetypes.h"
#include "mem.h"

VX_EXTERN_C_BEGIN

/* The kind of a node; the numbers are exposed to scripts. */
typedef enum RESULT_TYPE {
    RESULT_NONE_TYPE = 0,
    RESULT_STRUCTURE_START_TYPE = 1,   /* one iteration of a structure; also the root */
    RESULT_STRUCTURE_END_TYPE = 2,     /* unused bits at the end of a structure */
    RESULT_STRUCTURE_ELEMENT_TYPE = 3, /* the value of one element repetition */
    RESULT_MASK_TYPE = 4,              /* one bit mask of a number element */
    RESULT_MULTI_TYPE = 5,             /* several results at one start: never handed out */
    RESULT_TYPE_INT_MIN = -2147483647 - 1, /* any int a C caller passes is a value of the type */
    RESULT_TYPE_INT_MAX = 2147483647
} RESULT_TYPE;

/* A consumer of results in creation order (ResultsProcess): called with each
 * result, then once with NULL as the closing call of a forced pass. */
typedef RC (*FNPROCESS_RESULT)(HRESULT hResult, void *pUserData);

/* Releases the user interface's object attached to a node. */
typedef RC (*FNRESULTWRAPPERRELEASE)(void *pWrapper);

/* The object a structure, element or mask of the results stands for when it
 * is asked for (ResultsSetObjectLookup): the result's type and its own
 * object in, the object to hand out back (the own one, or another of the
 * same kind). */
typedef void *(*FNRESULTOBJECTLOOKUP)(void *pUserData, int type, void *pObject);
/* Releases the look-up's user data. */
typedef void (*FNRESULTLOOKUPRELEASE)(void *pUserData);

/* The export forms of ResultsExportToFile. */
typedef enum RESULTS_EXPORT_FORMAT {
    RESULTS_EXPORT_FORMAT_TEXT = 1,
    RESULTS_EXPORT_FORMAT_XML = 2,
    RESULTS_EXPORT_FORMAT_INT_MIN = -2147483647 - 1, /* any int a C caller passes is a value of the type */
    RESULTS_EXPORT_FORMAT_INT_MAX = 2147483647
} RESULTS_EXPORT_FORMAT;

/* ---- Lifetime ----------------------------------------------------------- */

/* A new Results with count 1, no byte array and one node, the root: a
 * structure start without structure and name at bit 0, level 0, open.
 * 1 when memory runs out. */
RC ResultsCreate(HRESULTS *phResults);
/* One more reference; stores hResults in *phResults. */
RC ResultsCreateReference(HRESULTS *phResults, HRESULTS hResults);
/* Drops one reference.  The last one removes every node (ResultsCut of the
 * root) and releases the byte array; the memory goes as soon as no node is
 * held from outside any more.  The first failure of a node's release is
 * returned. */
RC ResultsDestroy(HRESULTS hResults);
/* Releases the old byte array and takes a reference to the new one (NULL:
 * none).  Write-back (ResultUpdateFile) writes into it. */
RC ResultsSetByteArray(HRESULTS hResults, HBYTEARRAY hArray);
/* Installs the look-up that ResultQueryName, ResultQueryStructure,
 * ResultQueryStructureElement and ResultQueryMask pass a result's own
 * structure, element or mask through before they hand it out (a run that
 * mapped with a copy of a grammar hands out the grammar's own objects
 * instead); the walk of a run, the lookups by position and element and the
 * exports use the own objects.  The previous user data is released; the
 * last one when the Results' records are freed (on the thread releasing the
 * last reference).  NULL removes it.  Set it before another thread reads
 * the Results. */
RC ResultsSetObjectLookup(HRESULTS hResults, FNRESULTOBJECTLOOKUP pfLookup, void *pUserData,
                          FNRESULTLOOKUPRELEASE pfRelease);
RC ResultsQueryByteArray(HRESULTS hResults, HBYTEARRAY *phArray);

/* A new node of the type (count 1) that is linked nowhere; the Results'
 * count of live nodes grows by one.  A type outside 1 to 4 gives 8. */
RC ResultCreate(HRESULT *phResult, HRESULTS hResults, RESULT_TYPE type);
/* One more reference to the node (for holders outside the tree); 1 when
 * memory runs out. */
RC ResultCreateReference(HRESULT *phResult, HRESULT hResult);
/* Drops one reference.  At zero: the wrapper's release callback is called
 * (its failure is returned and nothing else is released), then the name,
 * the structure, element or mask and the value are released and the record
 * goes back to its Results.  A node that reaches zero while it is still in
 * the tree is first cut from it (with everything created after it).  NULL
 * gives 8 untraced. */
RC ResultDestroy(HRESULT hResult);
/* ResultDestroy in the shape of a container's destroy callback; a failure is
 * traced. */
RC ResultDestroyCallback(void *hResult);

/* ---- Appending ------------------------------------------------------------ */

/* Opens a structure result under the innermost open structure and makes it
 * the innermost one.  With bInline set, a start of 0 means "here": the end
 * of the innermost open structure's content.  An inline structure passes the
 * lengths added inside it on to its parent.  References to the structure
 * (may be NULL) and the name (may be NULL) are taken.  No open structure
 * (only possible after the root was cut) gives 11 (RC_WRONG_CONTEXT).
 * phResult may be NULL. */
RC ResultsAddStructureStart(HRESULTS hResults, HSTRUCTURE hStructure, FILEPOS startBits, int iteration,
                            HSTRING hName, BOOL bInline, HRESULT *phResult);
/* Closes the innermost open structure.  When endBits lies behind the end of
 * its content (start + length), the difference becomes a structure end
 * result under it, recorded as the structure's gap (and passed on to the
 * parents of inline structures); that result is handed out, else NULL.
 * Only the root open: 11 (the root is never closed).  phResult may be
 * NULL. */
RC ResultsAddStructureEnd(HRESULTS hResults, FILEPOS endBits, HRESULT *phResult);
/* Appends an element result as the last child of the innermost open
 * structure, at that structure's current end, and adds its length to the
 * structure (and on through inline structures).  References to the element
 * and the value (both may be NULL) are taken.  No open structure: 11.
 * phResult may be NULL. */
RC ResultsAddStructureElement(HRESULTS hResults, HSTRUCTUREELEMENT hElement, FILEPOS lengthBits, int iteration,
                              HVALUE hValue, HRESULT *phResult);
/* Appends a mask result (start 0, length 0) as the last child of the newest
 * element result (earlier masks of that element are passed over).  No open
 * structure: 11; the newest result that is not a mask is not an element
 * result: 9 (RC_INVALID_CONTEXT).  Mask results have no position and are
 * found through their element, not by position. */
RC ResultsAddStructureElementMask(HRESULTS hResults, HMASK hMask, HVALUE hValue);

/* ---- Removing and handing over ------------------------------------------- */

/* Removes the result and every result created after it; NULL removes
 * everything but the root, the root itself removes all (the Results then has
 * no root and takes no more appends).  Structures left open inside the
 * removed part are closed, and the lengths of the remaining nodes are what
 * they were before the removed ones were appended.  The hand-over cursor
 * moves to the newest remaining result when its result is removed.  A result
 * of another Results, or one no longer in the tree, gives 8.  A failure of a
 * node's release stops the removal and is returned; what was removed stays
 * removed. */
RC ResultsCut(HRESULTS hResults, HRESULT hTarget);
/* Hands results to a consumer in creation order, starting after the last
 * result handed over (at the root the first time).  Nothing happens while
 * the root has no children.  Without bForce nothing happens either while
 * the root has fewer than 100 children; otherwise everything not yet handed
 * over is.  With bForce, everything not yet handed over is, then the cursor
 * goes back to the start and the consumer is called once with NULL.  A
 * consumer failure stops the pass at that result (which counts as not
 * handed over); it is returned, except that a forced pass still makes its
 * closing call and returns that call's code.  No consumer: 0. */
RC ResultsProcess(HRESULTS hResults, FNPROCESS_RESULT pfConsumer, void *pUserData, BOOL bForce);

/* ---- Queries on the whole -------------------------------------------------- */

/* The root (NULL once the root was cut). */
RC ResultsQueryRootResult(HRESULTS hResults, HRESULT *phRoot);
/* The number of children of the root. */
RC ResultsQueryCount(HRESULTS hResults, int *pcCount);
/* The number of distinct start positions of the results that have one (all
 * but masks). */
RC ResultsQueryResultCount(HRESULTS hResults, int *pcCount);
/* The result at that place of the position order; when several start at
 * that position, the newest element result among them, else the newest
 * structure end result, else the newest.  An index outside 0 to count - 1
 * gives 2 (RC_OUT_OF_RANGE). */
RC ResultsQueryResultByIndex(HRESULTS hResults, int index, HRESULT *phResult);
/* The result with the greatest start not above the bit position (chosen
 * among equal starts as above), its place in the position order and
 * whether there is one; each out may be NULL.  Nothing at or before the
 * position: found 0, index 0, *phResult untouched.  Starts compare as
 * unsigned numbers. */
RC ResultsQueryResultByPosition(HRESULTS hResults, FILEPOS positionBits, HRESULT *phResult, int *pIndex,
                                BOOL *pbFound);
/* Empties both arrays, finds the result at the position as
 * ResultsQueryResultByPosition does and fills pResults (entries of HRESULT)
 * with its ancestors from the child of the root down to the result itself,
 * and pIndexes (entries of int; may be NULL) with each one's index in its
 * parent.  Both stay empty when nothing is found or the root is found.  1
 * when an array cannot grow. */
RC ResultsQueryResultStack(HRESULTS hResults, FILEPOS positionBits, GROWARRAY *pResults, GROWARRAY *pIndexes);
/* The result created before hResult (NULL: the newest); found 0 and NULL
 * before the root or for a result no longer in the tree. */
RC ResultsQueryPrev(HRESULTS hResults, HRESULT hResult, HRESULT *phPrev, BOOL *pbFound);
/* The newest result of the element: an element result of it, or a
 * structure start whose structure's referencing element it is; NULL with 0
 * when there is none.  After the first query for an element the answer is
 * kept current as results are appended and cut, so repeated queries cost
 * O(1). */
RC ResultsQueryResultByElement(HRESULTS hResults, HSTRUCTUREELEMENT hElement, HRESULT *phResult);

/* ---- Queries on one node ------------------------------------------------------- */

RC ResultQueryType(HRESULT hResult, int *pType);
RC ResultQueryLevel(HRESULT hResult, int *pLevel);
/* The repeat index (0 for the first); *pbOnly (may be NULL) is set when the
 * index is 0 or less and the next result in creation order is missing or
 * has index 0. */
RC ResultQueryIteration(HRESULT hResult, int *pIteration, BOOL *pbOnly);
/* Start in bits, and in bytes (bits / 8). */
RC ResultQueryStartBits(HRESULT hResult, FILEPOS *pStart);
RC ResultQueryStart(HRESULT hResult, FILEPOS *pStart);
/* Length plus gap in bits, and in bytes rounded up (9 bits give 2). */
RC ResultQueryLengthBits(HRESULT hResult, FILEPOS *pLength);
RC ResultQueryLength(HRESULT hResult, FILEPOS *pLength);
/* The node's own name; else the structure's name (structure starts and
 * ends; the root, which has no structure, gives 8), the element's name or
 * the mask's name. */
RC ResultQueryName(HRESULT hResult, HSTRING *phName);
/* The structure and iteration of a structure start or end; other types give
 * 9 untraced.  Either out may be NULL. */
RC ResultQueryStructure(HRESULT hResult, HSTRUCTURE *phStructure, int *pIteration);
/* The mask of a mask result; other types give 9. */
RC ResultQueryMask(HRESULT hResult, HMASK *phMask);
/* The element, value and iteration of an element result.  Any other result
 * gives NULL as the element (it holds no element) and its value and
 * iteration.  phValue and pIteration may be NULL.  A mapping run keeps most
 * numbers and strings in the node itself: their Value is made when it is
 * first asked for and kept from then on (1 when memory runs out). */
RC ResultQueryStructureElement(HRESULT hResult, HSTRUCTUREELEMENT *phElement, HVALUE *phValue, int *pIteration);
/* The value of an element or mask result (made on the first ask, as
 * above); left untouched for other types. */
RC ResultQueryValue(HRESULT hResult, HVALUE *phValue);
/* The Results the node belongs to. */
RC ResultQueryResults(HRESULT hResult, HRESULTS *phResults);
RC ResultQueryChildCount(HRESULT hResult, int *pcChildren);
/* An index below 0 or not below the count gives 8. */
RC ResultQueryChildByIndex(HRESULT hResult, int index, HRESULT *phChild);
/* The parent of a result in the tree and the result's index among its
 * children (what ResultQueryChildByIndex takes to find it again); NULL and
 * 0 for the root and for a result no longer in the tree.  Either out may be
 * NULL. */
RC ResultQueryParent(HRESULT hResult, HRESULT *phParent, int *pIndex);
/* The first child whose end in bytes (start / 8 + ResultQueryLength) lies
 * beyond the byte offset; found 0 (pbFound may be NULL) when none. */
RC ResultQueryChildIndexByOffset(HRESULT hResult, FILEPOS offset, int *pIndex, BOOL *pbFound);
/* Element results only (others give 8): releases the old value and takes a
 * reference to the new one. */
RC ResultSetValue(HRESULT hResult, HVALUE hValue);
/* Stores the wrapper and its release callback (an earlier callback is not
 * called). */
RC ResultSetWrapper(HRESULT hResult, void *pWrapper, FNRESULTWRAPPERRELEASE pfRelease);
RC ResultQueryWrapper(HRESULT hResult, void **ppWrapper);

/* ---- Texts, write-back, exports ---------------------------------------------------- */

/* Appends the display text of an element result's value to hString: the
 * name of the first named fixed value of the element equal to the value and
 * ": " (with phFixedName the name goes there instead and nothing is
 * appended for it; NULL when none matches), then the value: binary bytes as
 * "%02X " pairs, at most 12 and then "..."; a string's text (in double
 * quotes with bQuote); a number in the element's display form (decimal for
 * elements that have none).  A mask result gives its value in hex and its
 * fixed value's name the same way; a result without a value, and a
 * structure result, append nothing. */
RC ResultQueryStringRepresentation(HRESULT hResult, HSTRING hString, BOOL bQuote, HSTRING *phFixedName);
/* Writes the new value into the Results' byte array at the result's range
 * and stores it in the result.  An equal value changes nothing.  Numbers are
 * written in the byte order they were read in; binary values over the
 * result's bits; strings in the element's encoding and string type, cut or
 * zero-padded to the result's bytes, inside one editing bracket of kind
 * BYTEARRAY_CHANGE_STRING; custom elements through their script's
 * fillByteRange.  A value type that cannot be written gives 5
 * (RC_NOT_IMPLEMENTED); no byte array gives 9.  A write failure is
 * returned and the value is not stored. */
RC ResultUpdateFile(HRESULT hResult, HVALUE hNewValue);
/* Writes every result into the open Gio: indented text in ISO-8859-1
 * (RESULTS_EXPORT_FORMAT_TEXT) or an XML document (RESULTS_EXPORT_FORMAT_XML).
 * Any other format traces "Invalid export format: '%d'" and returns 0.  The
 * first failure is returned. */
RC ResultsExportToFile(HRESULTS hResults, HGIO hGio, RESULTS_EXPORT_FORMAT format);

VX_EXTERN_C_END

#endif
