/* libbase: the core library (runtime, grammar model, grammar files and the
 * mapping engine).  Includes every public header of the library. */
#ifndef VX_BASE_H
#define VX_BASE_H

#include "basetypes.h"
#include "rc.h"
#include "mem.h"
#include "trace.h"
#include "locks.h"
#include "sortcol.h"

#endif
