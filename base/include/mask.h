/* Mask: a named 64-bit bit mask of a number element.  The mapping engine
 * shows the bits a mask selects as a result of their own, named by the
 * mask's fixed values.
 *
 * A fixed value is a Value whose name (ValueQueryName) names it; the list
 * that holds it (an element's or a mask's) owns it.  A mask's fixed values
 * carry the number element's length in bits as their valid bits
 * (MaskSetSignificantBits), so that their texts have the element's width;
 * the number element sets that when the mask is added and when its length
 * changes.  A mask's fixed values are never inherited.
 *
 * Masks are reference-counted (atomic count, 1 at creation).  Nothing here
 * announces changes: adding, removing and replacing a mask of an element is
 * announced by the element (elementnumber.h).  Unless said otherwise every
 * function returns an RC, a NULL mask or NULL out parameter gives 8
 * (RC_INVALID_PARAMETER, traced), and handed-out handles are borrowed. */
#ifndef VX_MASK_H
#define VX_MASK_H

#include "basetypes.h"
#include "grammartypes.h"

VX_EXTERN_C_BEGIN

/* A new mask: count 1, no name, description or wrapper, value 0, no fixed
 * values.  1 when memory runs out. */
RC MaskCreate(HMASK *phMask);
/* Count + 1; the same mask out. */
RC MaskCreateReference(HMASK *phMask, HMASK hMask);
/* Count - 1.  The last reference releases the name and the description,
 * calls the wrapper's destroy callback with the wrapper object, destroys
 * the fixed values and frees the mask.  A failing wrapper callback is
 * traced and returned; the mask is freed all the same. */
RC MaskDestroy(HMASK hMask);
/* MaskDestroy with a trace on failure, in the shape of a container's
 * callback (it takes the mask itself). */
RC MaskDestroyCallback(void *hMask);
/* A new mask with a copy of the source's name, the same value, a reference
 * to the source's description String and a copy of each fixed value in
 * order.  On failure nothing is handed out. */
RC MaskCreateCopy(HMASK *phCopy, HMASK hSource);

/* Releases the old name and keeps a copy of the new one (NULL clears). */
RC MaskSetName(HMASK hMask, HSTRING hName);
/* Releases the old description and keeps a reference to the new one (NULL
 * clears). */
RC MaskSetDescription(HMASK hMask, HSTRING hDescription);
/* Stores the bit mask. */
RC MaskSetValue(HMASK hMask, UINT64 value);
/* Replaces the wrapper: when a wrapper and its destroy callback are stored,
 * the callback is called with the old wrapper first (its failure is traced
 * "Error destroying ..." and the replacement goes on).  NULL and NULL
 * detach. */
RC MaskSetWrapper(HMASK hMask, void *pWrapper, FNWRAPPERDESTROY pfDestroy);

RC MaskQueryName(HMASK hMask, HSTRING *phName);
RC MaskQueryDescription(HMASK hMask, HSTRING *phDescription);
RC MaskQueryValue(HMASK hMask, UINT64 *pValue);
RC MaskQueryWrapper(HMASK hMask, void **ppWrapper);

RC MaskQueryFixedValueCount(HMASK hMask, int *pcValues);
/* The fixed value at the index; outside 0 to count - 1 gives 2. */
RC MaskQueryFixedValueByIndex(HMASK hMask, int index, HVALUE *phValue);
/* Appends the Value, taking over the caller's reference in every case (on
 * failure it is released).  1 when memory runs out; NULL Value gives 8. */
RC MaskAddFixedValue(HMASK hMask, HVALUE hValue);
/* Destroys the fixed value at the index; the later ones move down.  An
 * index outside 0 to count - 1 gives 2. */
RC MaskRemoveFixedValue(HMASK hMask, int index);
/* Sets the valid bits of every fixed value to cBits; the first failure
 * (8 for more than 64 bits) is returned and the later values keep theirs. */
RC MaskSetSignificantBits(HMASK hMask, int cBits);

/* 0 when equal, else not 0.  In order, the first difference decides: a's
 * description (b without one gives 1, else StringCompare), the names, the
 * values as whole 64-bit numbers (negative when a's is smaller), and, when
 * a has fixed values, their count and then each pair (ValueCompare).  Two
 * NULL masks are equal; a NULL mask against a mask is not. */
int CompareMasks(HMASK hA, HMASK hB);

VX_EXTERN_C_END

#endif
