/* Memory of the expression library.  Every allocation of the library goes
 * through these functions. */
#ifndef VX_EXPRMEM_H
#define VX_EXPRMEM_H

#include "exprtypes.h"

VX_EXTERN_C_BEGIN

/* Zero-filled memory of the given size (owned by the caller, released with
 * exprFreeMem), or NULL when it cannot be had or the size is 0. */
void *exprAllocMem(size_t size);

/* Releases memory from exprAllocMem; NULL is ignored. */
void exprFreeMem(void *mem);

/* A zero-filled array of count nodes (released with exprFreeMem), or NULL
 * when it cannot be had or count is 0. */
EXPR_NODE *exprAllocNodes(size_t count);

VX_EXTERN_C_END

#endif
