/* SortCol: a reference-counted array of {key, value} pairs kept in the order
 * of a compare callback and searched by binary search that tests the last
 * entry first (appending ascending keys costs one comparison).
 *
 * With a destroy callback the collection owns its keys or values and destroys
 * them when an entry is deleted, replaced or emptied.  Queries hand out the
 * stored pointers (borrowed).  No lock: the owner serialises access. */
#ifndef VX_SORTCOL_H
#define VX_SORTCOL_H

#include "basetypes.h"

VX_EXTERN_C_BEGIN

/* Negative when the searched key sorts before the entry's key, 0 when equal,
 * positive when after. */
typedef int (*FNSORTCOLCOMPARE)(const void *pSearchedKey, const void *pEntryKey);
typedef RC (*FNSORTCOLDESTROY)(void *pKeyOrValue);
typedef RC (*FNSORTCOLDUMP)(void *pValue, void *pUserData);

RC SortColCreate(HSORTCOL *phSortCol, FNSORTCOLCOMPARE pfCompare, FNSORTCOLDESTROY pfKeyDestroy,
                 FNSORTCOLDESTROY pfValueDestroy);
RC SortColCreateReference(HSORTCOL hSortCol);
RC SortColDestroy(HSORTCOL hSortCol);
RC SortColEmpty(HSORTCOL hSortCol);
RC SortColQueryElementCount(HSORTCOL hSortCol, int *pcElements);
RC SortColQueryElementByIndex(HSORTCOL hSortCol, int index, void **ppValue);
/* Also hands out the key of the entry at the index. */
RC SortColQueryKeyByIndex(HSORTCOL hSortCol, int index, void **ppKey);
RC SortColQueryElementByKey(HSORTCOL hSortCol, const void *pKey, void **ppValue, int *pIndex, BOOL *pbFound);
RC SortColInsertElement(HSORTCOL hSortCol, void *pKey, void *pValue, int *pIndex);
RC SortColInsertElementAtIndex(HSORTCOL hSortCol, int index, void *pKey, void *pValue);
RC SortColAppendElement(HSORTCOL hSortCol, void *pKey, void *pValue);
RC SortColDeleteElementByIndex(HSORTCOL hSortCol, int index);
RC SortColDeleteElementByValue(HSORTCOL hSortCol, const void *pValue, int *pIndex, BOOL *pbFound);
RC SortColDeleteElementByKey(HSORTCOL hSortCol, const void *pKey, int *pIndex, BOOL *pbFound);
RC SortColDump(HSORTCOL hSortCol, FNSORTCOLDUMP pfDump, void *pUserData);

VX_EXTERN_C_END

#endif
