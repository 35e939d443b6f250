/* ResultModifier: an object an element may carry to change how its
 * results are encoded and decoded.  It wraps a handle made by a table of
 * operations (create, destroy, encode, decode).  Elements keep, inherit
 * (an element without one answers its parent element's) and release it;
 * nothing in the core creates one or calls encode or decode.
 *
 * Reference-counted (atomic, 1 at creation).  Every function returns an
 * RC; a NULL object gives 8 (RC_INVALID_PARAMETER, traced). */
#ifndef VX_RESULTMODIFIER_H
#define VX_RESULTMODIFIER_H

#include "basetypes.h"
#include "grammartypes.h"

VX_EXTERN_C_BEGIN

/* The operations; any slot may be NULL (then create makes no handle and
 * the others do nothing and succeed).  The table is borrowed and must
 * outlive every object made with it. */
typedef struct RESULT_MODIFIER_FUNCTIONS {
    RC (*pfCreate)(void **ppHandle, void *pArgument);
    RC (*pfDestroy)(void *pHandle);
    RC (*pfEncode)(void *pHandle);
    RC (*pfDecode)(void *pHandle);
} RESULT_MODIFIER_FUNCTIONS;

/* A new object over the table (count 1) whose create slot makes the handle
 * from pArgument.  1 when memory runs out; a failing create slot is
 * returned and nothing handed out.  NULL out or table gives 8. */
RC ResultModifierCreate(HRESULTMODIFIER *phModifier, const RESULT_MODIFIER_FUNCTIONS *pFunctions,
                        void *pArgument);
RC ResultModifierCreateReference(HRESULTMODIFIER *phModifier, HRESULTMODIFIER hModifier);
/* Count - 1; at 0 the destroy slot gets the handle and the object is freed.
 * A failing destroy slot is returned and the object kept (count 0). */
RC ResultModifierDestroy(HRESULTMODIFIER hModifier);
/* The slot's result for the handle (0 without a slot). */
RC ResultModifierEncode(HRESULTMODIFIER hModifier);
RC ResultModifierDecode(HRESULTMODIFIER hModifier);

/* Releases the element's modifier and keeps a reference to the new one
 * (NULL: none); announces 43.  NULL element gives 8. */
RC StructureElementSetResultModifier(HSTRUCTUREELEMENT hElement, HRESULTMODIFIER hModifier);
/* The own modifier, else the parent's; NULL at the end of the chain (and
 * for a NULL element).  NULL out gives 8. */
RC StructureElementQueryResultModifier(HSTRUCTUREELEMENT hElement, HRESULTMODIFIER *phModifier);

VX_EXTERN_C_END

#endif
