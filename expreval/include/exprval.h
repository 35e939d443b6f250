/* Lists of named doubles: the variables and the constants of expressions.
 * A parsed expression refers to its entries by address, so a list must
 * outlive every object parsed over it.  Lookups by name cost O(1) on
 * average, whatever the size of the list. */
#ifndef VX_EXPRVAL_H
#define VX_EXPRVAL_H

#include "exprtypes.h"

VX_EXTERN_C_BEGIN

/* Makes an empty value list in *list (owned by the caller, released with
 * exprValListFree).  Codes: 0; 2 NULL out; 1 no memory. */
int exprValListCreate(EXPR_VALUE_LIST **list);

/* Adds an entry with a copy of name, holding value.  New entries go to the
 * head of the list.  Codes: 0; 2 NULL list; 13 name fails exprValidIdent;
 * 6 name already in the list; 1 no memory. */
int exprValListAdd(EXPR_VALUE_LIST *list, const char *name, double value);

/* Adds an entry whose value is the double at address (borrowed: it must
 * outlive the list and every expression parsed over it).  Codes: as
 * exprValListAdd, and 2 for a NULL address. */
int exprValListAddAddress(EXPR_VALUE_LIST *list, const char *name, double *address);

/* Copies the value of the named entry (exact, case-sensitive name) to *value.
 * Codes: 0; 2 NULL list or out; 3 NULL or empty name, or not found. */
int exprValListGet(EXPR_VALUE_LIST *list, const char *name, double *value);

/* Sets the value of the named entry (through its outside address when it
 * has one).  Codes: 0; 2 NULL list; 3 NULL or empty name, or not found. */
int exprValListSet(EXPR_VALUE_LIST *list, const char *name, double value);

/* Stores in *address where the named entry's value lives: its outside
 * address, or the entry's own double (valid while the entry exists).  The
 * out is set to NULL first.  Codes: 0; 2 NULL list or out; 3 NULL or empty
 * name, or not found. */
int exprValListGetAddress(EXPR_VALUE_LIST *list, const char *name, double **address);

/* Iterates over the list: returns the entry after previous, or the first
 * entry when previous is NULL; NULL at the end and for a NULL list.  The
 * entry's name (owned by the entry), value and value address go to the outs,
 * each of which may be NULL.  The order is the reverse of adding: for the
 * variables of a parsed expression, the reverse of their first appearance in
 * the text.  previous must be an entry of this list. */
EXPR_VALUE_ENTRY *exprValListGetNext(EXPR_VALUE_LIST *list, const char **name, double *value, double **address,
                                     EXPR_VALUE_ENTRY *previous);

/* Sets every value of the list to 0, outside doubles included.  Returns 0,
 * also for NULL. */
int exprValListClear(EXPR_VALUE_LIST *list);

/* Releases the list and its entries (not the outside doubles).  Returns 0,
 * also for NULL. */
int exprValListFree(EXPR_VALUE_LIST *list);

VX_EXTERN_C_END

#endif
