/* Lists of the functions that expressions may call. */
#ifndef VX_EXPRFUNC_H
#define VX_EXPRFUNC_H

#include "exprtypes.h"

VX_EXTERN_C_BEGIN

/* Makes an empty function list in *list (owned by the caller, released with
 * exprFuncListFree after every object that uses it).  Codes: 0; 2 NULL out;
 * 1 no memory. */
int exprFuncListCreate(EXPR_FUNC_LIST **list);

/* Adds a built-in function: name (copied) and function id (1 to 49, see
 * exprinit.h), the bounds of the number of value arguments (min, max) and of
 * reference arguments (refMin, refMax); a negative bound means no bound.
 * When both bounds of a pair are non-negative and the minimum is larger, the
 * two are exchanged.  Codes: 0; 2 NULL list; 13 name fails exprValidIdent;
 * 6 name already in the list; 1 no memory. */
int exprFuncListAddType(EXPR_FUNC_LIST *list, const char *name, int functionId, int min, int max, int refMin,
                        int refMax);

/* Adds a function that the callback computes (its function id is 11); the
 * bounds as for exprFuncListAddType.  Codes: as exprFuncListAddType, and 2
 * for a NULL callback. */
int exprFuncListAdd(EXPR_FUNC_LIST *list, const char *name, EXPR_FUNCTION_CALLBACK callback, int min, int max,
                    int refMin, int refMax);

/* Looks a function up by its exact, case-sensitive name and copies its
 * entry to the outs (each may be NULL; the callback is NULL for built-ins).
 * Codes: 0; 2 NULL list; 3 NULL or empty name, or no such function. */
int exprFuncListGet(EXPR_FUNC_LIST *list, const char *name, EXPR_FUNCTION_CALLBACK *callback, int *functionId,
                    int *min, int *max, int *refMin, int *refMax);

/* Removes every entry; the list stays usable (trees parsed before keep
 * working: they hold no reference to the entries).  Returns 0, also for
 * NULL. */
int exprFuncListClear(EXPR_FUNC_LIST *list);

/* Releases the list and its entries.  Returns 0, also for NULL. */
int exprFuncListFree(EXPR_FUNC_LIST *list);

VX_EXTERN_C_END

#endif
