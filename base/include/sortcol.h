/* SortCol: a reference-counted array of {key, value} pairs kept in the order
 * of a compare callback and searched by binary search that tests the last
 * entry first (appending ascending keys costs one comparison).
 *
 * With a destroy callback the collection owns its keys or values and destroys
 * them when an entry is deleted, replaced or emptied (a NULL key or value is
 * not passed to a callback).  Queries hand out the
 * stored pointers (borrowed).  No lock: the owner serialises access.
 *
 * Every function returns an RC; a NULL handle (or a NULL out parameter that
 * is not marked optional) gives 8, traced.  The array grows by 256 entries
 * at a time; inserting and deleting move the later entries. */
#ifndef VX_SORTCOL_H
#define VX_SORTCOL_H

#include "basetypes.h"

VX_EXTERN_C_BEGIN

/* Negative when the searched key sorts before the entry's key, 0 when equal,
 * positive when after. */
typedef int (*FNSORTCOLCOMPARE)(const void *pSearchedKey, const void *pEntryKey);
typedef RC (*FNSORTCOLDESTROY)(void *pKeyOrValue);
typedef RC (*FNSORTCOLDUMP)(void *pValue, void *pUserData);

/* An empty collection with one reference.  The destroy callbacks may be
 * NULL (the owner keeps its keys or values).  1 when it cannot be allocated;
 * a NULL out handle or compare callback gives 8. */
RC SortColCreate(HSORTCOL *phSortCol, FNSORTCOLCOMPARE pfCompare, FNSORTCOLDESTROY pfKeyDestroy,
                 FNSORTCOLDESTROY pfValueDestroy);
/* Adds a reference (atomic). */
RC SortColCreateReference(HSORTCOL hSortCol);
/* Drops a reference; the last one empties the collection and frees it.
 * When emptying fails its code is returned and the collection stays, with
 * one reference and no entries, so that another destroy frees it. */
RC SortColDestroy(HSORTCOL hSortCol);
/* Destroys every entry, first to last, key then value, and leaves the count
 * at 0.  The first destroy failure is traced and returned; the entries after
 * it are dropped without their callbacks. */
RC SortColEmpty(HSORTCOL hSortCol);
/* The number of entries. */
RC SortColQueryElementCount(HSORTCOL hSortCol, int *pcElements);
/* The value (borrowed) of the entry at the index; 2, untraced, for an index
 * outside 0 to count - 1. */
RC SortColQueryElementByIndex(HSORTCOL hSortCol, int index, void **ppValue);
/* The key (borrowed) of the entry at the index; 2, untraced, outside. */
RC SortColQueryKeyByIndex(HSORTCOL hSortCol, int index, void **ppKey);
/* Searches the key.  Found: *pbFound 1, the entry's value and index.  Not
 * found: *pbFound 0, *ppValue NULL and the index where the key would be
 * inserted (the number of entries that sort before it).  Each out parameter
 * may be NULL.  The search compares with the last entry first, then probes
 * (lo + hi) / 2 from lo 0, hi count - 1 (a greater key sets lo = mid + 1, a
 * smaller one hi = mid) until a probe repeats or lo passes hi; among equal
 * keys the first met in that order is found. */
RC SortColQueryElementByKey(HSORTCOL hSortCol, const void *pKey, void **ppValue, int *pIndex, BOOL *pbFound);
/* Inserts the pair at its sorted place and stores its index (pIndex may be
 * NULL); the collection owns the pair from then on.  An entry with an equal
 * key is replaced: its old key and value go to the destroy callbacks (not
 * when they are the very objects inserted), the count is unchanged, and the
 * first destroy failure is traced and returned with the new pair stored.
 * 1 (traced) when the array cannot grow. */
RC SortColInsertElement(HSORTCOL hSortCol, void *pKey, void *pValue, int *pIndex);
/* Inserts the pair before the entry at the index (index = count appends),
 * without an order check: the owner keeps the order.  2 (traced) for an
 * index outside 0 to count; 1, untraced, when the array cannot grow. */
RC SortColInsertElementAtIndex(HSORTCOL hSortCol, int index, void *pKey, void *pValue);
/* Inserts the pair after the last entry; a failure (1) is traced. */
RC SortColAppendElement(HSORTCOL hSortCol, void *pKey, void *pValue);
/* Destroys the entry's key, then its value, and removes the entry.  2
 * (traced) for an index outside 0 to count - 1.  A failing key destroy is
 * traced and returned with the entry kept whole; a failing value destroy is
 * traced and returned with the entry removed (its key is gone). */
RC SortColDeleteElementByIndex(HSORTCOL hSortCol, int index);
/* Deletes the first entry, from the front, whose value pointer is pValue
 * (identity; the compare callback is not used).  *pbFound tells whether one
 * was held; *pIndex is set only then.  A delete failure is traced and
 * returned.  Both out parameters may be NULL. */
RC SortColDeleteElementByValue(HSORTCOL hSortCol, const void *pValue, int *pIndex, BOOL *pbFound);
/* Searches the key and deletes its entry; *pIndex is set only when found.
 * A delete failure is traced and returned.  Both outs may be NULL. */
RC SortColDeleteElementByKey(HSORTCOL hSortCol, const void *pKey, int *pIndex, BOOL *pbFound);
/* Calls pfDump with each value, first to last, and stops at the first
 * nonzero result, which is traced and returned.  A NULL callback gives 8. */
RC SortColDump(HSORTCOL hSortCol, FNSORTCOLDUMP pfDump, void *pUserData);

VX_EXTERN_C_END

#endif
