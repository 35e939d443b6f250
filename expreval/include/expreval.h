/* libexpreval: the expression language.  Includes every public header of
 * the library.
 *
 * Calling order: create a function list (exprFuncListCreate,
 * exprFuncListInit), a constant list (exprValListCreate, exprValListInit)
 * and an empty variable list; exprCreate over them; exprParse once; exprEval
 * any number of times; exprFree; then free the lists. */
#ifndef VX_EXPREVAL_H
#define VX_EXPREVAL_H

#include "exprtypes.h"
#include "exprmem.h"
#include "exprutil.h"
#include "exprfunc.h"
#include "exprval.h"
#include "exprobj.h"
#include "exprevaluate.h"
#include "exprinit.h"

#endif
