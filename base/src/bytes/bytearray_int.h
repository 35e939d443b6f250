// Internal access to a byte array's pieces for its readers (the byte view).
//
// A reader takes the array's lock shared, looks pieces up, reads them from
// their storages and releases the lock.  The change counter tells it later
// whether what it read is still what the array holds.  The shared lock
// nests: a thread holding it may read the array again (ByteArrayReadBytes)
// and may hold several arrays at once (up to seven nest safely).
#ifndef VX_BYTEARRAY_INT_H
#define VX_BYTEARRAY_INT_H

#include "bytearray.h"

VX_EXTERN_C_BEGIN

/* One piece as a reader sees it. */
typedef struct BYTEARRAY_PIECE {
    UINT64 position;       /* where its first byte lies in the array */
    UINT64 offset;         /* where its bytes start in the storage */
    UINT64 length;         /* > 0 */
    HBYTESTORAGE hStorage; /* borrowed: valid while the lock is held */
} BYTEARRAY_PIECE;

/* The array's reader lock.  Edits wait while it is held, so hold it only
 * for a read and never while calling a public ByteArray function. */
void ByteArrayLockShared(HBYTEARRAY hArray);
void ByteArrayUnlockShared(HBYTEARRAY hArray);

/* The change counter: it moves whenever an edit changes or moves bytes that
 * lie before the array's new end (an edit that only removes whole pieces up
 * to the end leaves it as it was).  Atomic; with or without the lock. */
int32_t ByteArrayQueryChangeCounterInt(HBYTEARRAY hArray);

/* Under the reader lock: the length. */
UINT64 ByteArrayQueryLengthLocked(HBYTEARRAY hArray);
/* Under the reader lock: the piece holding byte pos, O(log pieces).  2
 * (untraced) when pos is at or beyond the length. */
RC ByteArrayQueryPieceAt(HBYTEARRAY hArray, UINT64 pos, BYTEARRAY_PIECE *pPiece);
/* Under the reader lock: the number of pieces. */
UINT64 ByteArrayQueryPieceCountLocked(HBYTEARRAY hArray);

/* Whether readers currently take the lock without a locked instruction
 * (for tests).  Atomic. */
BOOL ByteArrayReadersAreFastInt(HBYTEARRAY hArray);

/* Whether reads currently find pieces through the read index that readers
 * build after enough reads without an edit (for tests).  Atomic. */
BOOL ByteArrayHasReadIndexInt(HBYTEARRAY hArray);

/* Under the reader lock: whether a read of cb bytes at pos finds its bytes
 * straight through the read index, without a search or the storage (for
 * tests). */
BOOL ByteArrayReadsStraightInt(HBYTEARRAY hArray, UINT64 pos, UINT64 cb);

/* Copies the range's bytes to pDest (which holds at least pRange->Length
 * bytes), taking the reader lock itself and each file storage's semaphore
 * around its reads.  2 for a range beyond the length, 16 when a file storage
 * delivers fewer bytes than its piece names, a storage's failure otherwise;
 * 8 for NULL arguments. */
RC ByteArrayReadBytes(HBYTEARRAY hArray, const BYTEARRAYRANGE *pRange, BYTE *pDest);

VX_EXTERN_C_END

#endif
