/* The core's only blocking primitives: a counting semaphore with a maximum
 * count, and a mutual-exclusion region that its holder may enter again.
 *
 * Every function returns an RC; a NULL handle gives 8, traced. */
#ifndef VX_LOCKS_H
#define VX_LOCKS_H

#include "basetypes.h"

VX_EXTERN_C_BEGIN

/* Wait modes of SemaphoreWait. */
#define SEMAPHORE_WAIT_NONE 0     /* do not wait at all */
#define SEMAPHORE_WAIT_FOREVER 1  /* wait without limit */
/* any other mode waits up to the timeout */

/* A semaphore with the given initial and maximum counts.  1 when the cell
 * cannot be allocated, 19 when the counts are impossible. */
RC SemaphoreCreate(HSEMAPHORE *phSemaphore, int cInitial, int cMaximum);
/* Takes one count.  Mode 1 waits forever, mode 0 not at all, any other mode
 * up to the timeout (positive: milliseconds, negative: microseconds).  Not
 * obtaining the count gives 21. */
RC SemaphoreWait(HSEMAPHORE hSemaphore, int mode, int32_t timeout);
/* Adds one count; a signal at the maximum count gives 22.  Any thread may
 * signal. */
RC SemaphoreSignal(HSEMAPHORE hSemaphore);
/* Frees the semaphore; 20 on failure, the semaphore kept. */
RC SemaphoreDestroy(HSEMAPHORE hSemaphore);

/* A recursive mutex.  1 when the cell cannot be allocated, 19 when the host
 * mutex cannot be made. */
RC MutexCreate(HMUTEX *phMutex);
/* Enters the region, waiting without limit; the holder may enter again.
 * 21 on a host failure. */
RC MutexEnter(HMUTEX hMutex);
/* Leaves the region once; 22 when the caller does not hold it. */
RC MutexExit(HMUTEX hMutex);
/* Frees the mutex; 20 on failure (for example while held), the mutex kept. */
RC MutexDestroy(HMUTEX hMutex);

/* Writes the host-call failure line "Error calling '%s': '%s' (Rc = '%d')"
 * at FATAL and returns 0. */
RC TraceMPError(const char *pszOperation, int hostCode);

VX_EXTERN_C_END

#endif
