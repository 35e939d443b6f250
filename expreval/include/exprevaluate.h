/* Evaluation of parsed expressions. */
#ifndef VX_EXPREVALUATE_H
#define VX_EXPREVALUATE_H

#include "exprtypes.h"

VX_EXTERN_C_BEGIN

/* Evaluates the object's tree into *result (NULL: the value is dropped);
 * the value of a text is that of its last statement.  Variables are read
 * at their addresses now; assignments and "&" arguments write there.  The
 * evaluation allocates nothing.  Codes: 0; 2 NULL object; 16 not parsed
 * successfully; 18 division by zero ("/" only); 20 the break callback asked
 * to stop; 23 a math error in "^" or a math function (errno set, or a NaN
 * out of arguments without one, or an infinity out of finite arguments:
 * "sin" of an infinity, an overflow), or "logn" with base 1; any code of
 * a user function.  Evaluation stops at the first failure: values written
 * before it (assignments, seeds, and for a failed math check the result
 * itself) stay. */
int exprEval(EXPR_OBJECT *obj, double *result);

/* Evaluates the index-th node of the array into *result (NULL: dropped);
 * used by user functions for their arguments.  Codes: as exprEval; 2 NULL
 * object or node array. */
int exprEvalNode(EXPR_OBJECT *obj, EXPR_NODE *nodes, int index, double *result);

/* Asks the object's break callback and returns its answer (0 for a NULL
 * object or callback). */
int exprGetBreakResult(EXPR_OBJECT *obj);

VX_EXTERN_C_END

#endif
