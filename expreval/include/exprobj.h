/* The expression object: one text parsed into a tree over a function list,
 * a variable list and a constant list. */
#ifndef VX_EXPROBJ_H
#define VX_EXPROBJ_H

#include "exprtypes.h"

VX_EXTERN_C_BEGIN

/* Makes an object in *obj (owned by the caller, released with exprFree) over
 * the three lists, which stay the caller's and must outlive the object; any
 * of them may be NULL (a text that needs a missing list then fails to parse).
 * The break callback (may be NULL) and the user data are stored as given;
 * the break interval is EXPR_BREAK_INTERVAL.  Codes: 0; 2 NULL out; 1 no
 * memory. */
int exprCreate(EXPR_OBJECT **obj, EXPR_FUNC_LIST *functions, EXPR_VALUE_LIST *variables,
               EXPR_VALUE_LIST *constants, EXPR_BREAK_CALLBACK breaker, void *userData);

/* Releases the object and its tree (not the lists).  Returns 0, also for
 * NULL. */
int exprFree(EXPR_OBJECT *obj);

/* Releases the tree so that the object can parse again.  Returns 0, also for
 * NULL. */
int exprClear(EXPR_OBJECT *obj);

/* Parses a NUL-terminated text (one or more statements separated by ";").
 * Every identifier that is neither a constant nor the name of a call becomes
 * a variable: it is added, with value 0, to the variable list when missing.
 * An object parses once; exprClear allows another parse.  Parsing costs time
 * linear in the length of the text, and the nesting is limited to
 * EXPR_MAX_NESTING.  Codes: 0; 2 NULL object or text; 7 or 8 already parsed
 * (badly or well); and the failures of the text: 5 invalid character, 9 no
 * token, 10 unmatched parenthesis, 11 syntax, 13 token longer than
 * EXPR_MAX_TOKEN_LENGTH, 14 unknown function, 15 wrong argument count, 19 a
 * variable but no variable list, 21 assignment to a constant, 22 constant
 * passed by reference, -1 malformed operand (two operands side by side, an
 * empty operand, a lone "&" or ",") or nesting too deep, 1 no memory.  After
 * a failure of the text, exprGetErrorPosition gives the offending bytes. */
int exprParse(EXPR_OBJECT *obj, const char *text);

/* As exprParse, for a text of length bytes that need not be NUL-terminated;
 * a NUL byte inside is an invalid character (code 5 at its index).  A text
 * longer than INT_MAX - 1 bytes fails with -1. */
int exprParseBuffer(EXPR_OBJECT *obj, const char *text, size_t length);

/* Copies the byte indexes of the first and last offending byte of the last
 * parse (both -1 when it succeeded or its failure has no position).  Either
 * out may be NULL; a NULL object gives -1 in both. */
void exprGetErrorPosition(EXPR_OBJECT *obj, int *start, int *end);

/* The lists, callback and user data given to exprCreate (NULL for a NULL
 * object). */
EXPR_FUNC_LIST *exprGetFuncList(EXPR_OBJECT *obj);
EXPR_VALUE_LIST *exprGetVarList(EXPR_OBJECT *obj);
EXPR_VALUE_LIST *exprGetConstList(EXPR_OBJECT *obj);
EXPR_BREAK_CALLBACK exprGetBreakFunc(EXPR_OBJECT *obj);
void *exprGetUserData(EXPR_OBJECT *obj);

/* Replaces the user data (for example the state that the break callback
 * consults); NULL object: nothing. */
void exprSetUserData(EXPR_OBJECT *obj, void *userData);

/* Sets the break interval to |count|: the break callback is asked at the
 * first node evaluation after the object is made, then at every
 * (interval + 1)-th node evaluation after that (so 0 asks at every node).  A pending
 * countdown larger than the new interval is lowered to it.  NULL object:
 * nothing. */
void exprSetBreakCount(EXPR_OBJECT *obj, int count);

VX_EXTERN_C_END

#endif
