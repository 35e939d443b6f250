/* Version and name rules of the expression library. */
#ifndef VX_EXPRUTIL_H
#define VX_EXPRUTIL_H

#include "exprtypes.h"

VX_EXTERN_C_BEGIN

/* Stores the library version (2 and 7) in the outs; a NULL out is skipped. */
void exprGetVersion(int *major, int *minor);

/* 1 when name is a valid name for a list entry: non-empty, and every byte an
 * ASCII letter, digit, "_" or "." (a digit or "." first is allowed here,
 * though expressions can name only entries that begin with a letter or "_").
 * 0 otherwise, and for NULL. */
int exprValidIdent(const char *name);

VX_EXTERN_C_END

#endif
