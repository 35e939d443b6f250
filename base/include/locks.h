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
 * up to the timeout (positive: milliseconds, negative: microseconds; 0 does
 * not wait and 0x7FFFFFFF waits forever).  Not obtaining the count (timeout
 * included) gives 21, traced with the host-call failure line. */
RC SemaphoreWait(HSEMAPHORE hSemaphore, int mode, int32_t timeout);
/* Adds one count and wakes one waiter; a signal at the maximum count gives
 * 22 and leaves the count unchanged.  Any thread may signal. */
RC SemaphoreSignal(HSEMAPHORE hSemaphore);
/* Frees the semaphore; 20 on failure, the semaphore kept (for example while
 * a thread waits on it). */
RC SemaphoreDestroy(HSEMAPHORE hSemaphore);

/* A recursive mutex.  1 when the cell cannot be allocated, 19 when the host
 * mutex cannot be made. */
RC MutexCreate(HMUTEX *phMutex);
/* Enters the region, waiting without limit; the holder may enter again.
 * 21 on a host failure. */
RC MutexEnter(HMUTEX hMutex);
/* Leaves the region once; the region is free after as many exits as
 * entries.  22 when the calling thread does not hold it. */
RC MutexExit(HMUTEX hMutex);
/* Frees the mutex; 20 on failure (for example while held by any thread),
 * the mutex kept. */
RC MutexDestroy(HMUTEX hMutex);

/* Writes the host-call failure line "Error calling '%s': '%s' (Rc = '%d')"
 * at FATAL with the operation, the text of the host code and the code, and
 * returns 0.  The semaphore reports -29296 for a timeout, -29298 for a signal
 * at the maximum and -50 for impossible counts; codes outside the host's
 * table (pthread errors among them) read "Unknown error". */
RC TraceMPError(const char *pszOperation, int hostCode);

VX_EXTERN_C_END

#endif
