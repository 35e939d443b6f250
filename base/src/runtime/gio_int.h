// Internal Gio helpers: the fault-injection seam for tests.
//
// Every backend slot call made by the Gio functions passes through one
// dispatcher, so any backend (the built-in ones and any added later) can be
// made to fail on the N-th call of chosen slots without touching its code.
// An injected failure does not call the slot at all, so it has no side
// effects; it returns the code the test chose, or the file backend's own
// code for that slot.
#ifndef VX_GIO_INT_H
#define VX_GIO_INT_H

#include "gio.h"

VX_EXTERN_C_BEGIN

/* One bit per backend slot, for GioFaultSetFailAfter's mask. */
typedef enum GIO_SLOT {
    GIO_SLOT_CREATE = 1 << 0,
    GIO_SLOT_DESTROY = 1 << 1,
    GIO_SLOT_OPEN = 1 << 2,
    GIO_SLOT_REOPEN = 1 << 3,
    GIO_SLOT_CLOSE = 1 << 4,
    GIO_SLOT_READ = 1 << 5,
    GIO_SLOT_WRITE = 1 << 6,
    GIO_SLOT_FLUSH = 1 << 7,
    GIO_SLOT_SEEK = 1 << 8,
    GIO_SLOT_TELL = 1 << 9,
    GIO_SLOT_ALL = (1 << 10) - 1
} GIO_SLOT;

/* Reads up to cbLength bytes at offset without using or moving the Gio's
 * position.  A regular file opened for reading only is mapped at its first
 * read here of at most 256 KiB, and such reads (a screen) copy the bytes
 * from the mapping without a system call.  Longer reads, reads of a file
 * that cannot be mapped (a pipe, a special file, one of a page or less, one
 * the address space cannot hold), reads that reach the mapping's last page
 * and all reads once another program has shortened the file under the
 * mapping use pread on the stream's descriptor (its buffer neither used nor
 * dropped, no other system call): a read past the file's present end ends
 * short exactly as without a mapping.  Any other Gio is read with a seek
 * and a read.  *pcbRead is what was read, fewer bytes at the end of the
 * file; 16 when none could be read (at or past the end too), 14 for an
 * offset no file has.  Fault injection sees a seek and a read. */
RC GioReadAt(HGIO hGio, UINT64 offset, void *pBuffer, UINT64 cbLength, UINT64 *pcbRead);

/* Number of pread calls GioReadAt has made since the process started. */
long long GioQueryPositionalReads(void);

/* Whether GioCopyRange copies a range between two files that lands shifted
 * against the source's page grid (all that follows an insert of a few bytes
 * in a save) with copy_file_range, as it does ranges on the grid, rather
 * than through memory (the default).  Process-wide; for the benchmarks and
 * tests that compare the two paths. */
void GioSetShiftedCopyByKernel(BOOL bByKernel);

/* After n more calls of the slots in slotMask have gone through, the next
 * such call fails (once) with rc, or with the slot's file-backend code when
 * rc is 0: create 1, destroy 1, open and reopen 12, close 13, seek 14,
 * tell 15, read 16, write 17, flush 18.  n < 0 switches injection off (the
 * default).  Process-wide; meant for single-threaded tests. */
void GioFaultSetFailAfter(unsigned slotMask, long long n, RC rc);
/* Number of failures injected since the process started. */
long long GioFaultQueryInjected(void);

VX_EXTERN_C_END

#endif
