/* ByteStorage: an immutable, reference-counted source of bytes that the
 * pieces of a byte array refer to: a block of memory, a read-only private
 * mapping of a whole file, or a file read piecewise through a Gio.
 *
 * Nothing writes a storage's bytes, so pieces of any number of byte arrays
 * (the document, clipboard copies, undo records) can share one storage.
 * Each storage carries a binary semaphore: its length query, its reads into
 * buffers and its range writes run one at a time (a file storage has a
 * single stream position, and the user interface and a mapping run read it
 * from different threads).  Direct pointers into memory and mapped storages
 * are handed out without the semaphore: those bytes never change, except
 * that another program may shorten a mapped file: its lost bytes then read
 * as zeros (never a crash), and from then on the storage hands out no
 * pointers and is read as a file storage is.
 *
 * Every function returns an RC; failures are traced where they are noticed
 * unless the function says otherwise.  Reference counts are atomic. */
#ifndef VX_BYTESTORAGE_H
#define VX_BYTESTORAGE_H

#include "basetypes.h"
#include "mem.h"

VX_EXTERN_C_BEGIN

/* A range of bytes: start and length.  In array coordinates for byte array
 * operations, in storage coordinates (offset from the storage's start) where
 * it names a piece of a storage.  In bits for the functions whose names end
 * in "Bits" and for the integer writes of the bit access. */
typedef struct BYTEARRAYRANGE {
    UINT64 Pos;
    UINT64 Length;
} BYTEARRAYRANGE;

/* File-open access of ByteStorageCreateFromMappedFile. */
#define BYTESTORAGE_MODE_READ       1
#define BYTESTORAGE_MODE_WRITE      2
#define BYTESTORAGE_MODE_READ_WRITE 3

/* A memory storage over cbLength bytes.  With bTakeOver the storage takes
 * ownership of pBytes, which must come from Alloc/CAlloc/Realloc (mem.h) and
 * is released with Free when the storage dies; on failure the block stays
 * the caller's.  Without it the storage copies the bytes into its own block
 * and the caller's block is left alone.
 * Returns 8 for a NULL phStorage or pBytes; 1 when memory runs out (a length
 * of 0 without bTakeOver also gives 1, untraced: there is nothing to copy);
 * 19 when the semaphore cannot be made.  With bTakeOver a length of 0 makes
 * an empty storage. */
RC ByteStorageCreateFromMemory(HBYTESTORAGE *phStorage, const void *pBytes, UINT64 cbLength, BOOL bTakeOver);

/* A storage over a read-only mapping of the whole file at the UTF-8 path.
 * mode is the access the file is opened with (BYTESTORAGE_MODE_*); the
 * mapping is read-only whatever the mode, so write-only access cannot be
 * mapped.  The mapping and the descriptor live until the storage dies.
 * When another program shortens the file, the bytes that are gone read as
 * zeros through pointers handed out before (no crash); from then on the
 * storage has no direct access, and reads into buffers and range writes
 * read the file, giving 16 for bytes it no longer holds.
 * Returns 8 for a NULL argument or a mode other than 1 to 3; 7 when the
 * file's status cannot be taken (for example a missing path); 12 when the
 * file cannot be opened; 1 when memory runs out; 6 when the file cannot be
 * mapped (an empty file, mode 2, not a regular file, or 128 mapped files
 * open at once, the most the process guards). */
RC ByteStorageCreateFromMappedFile(HBYTESTORAGE *phStorage, const char *pszPath, int mode);

/* A storage that reads an opened Gio piecewise.  The storage takes its own
 * reference to the Gio and releases it when it dies; the caller keeps, and
 * must release, its own.  The length is whatever the Gio's size is when
 * asked.  Returns 8 for a NULL argument, 1 when memory runs out, 19 when the
 * semaphore cannot be made. */
RC ByteStorageCreateFromFile(HBYTESTORAGE *phStorage, HGIO hGio);

/* One more reference: stores hStorage in *phNew.  8 for NULL arguments. */
RC ByteStorageCreateReference(HBYTESTORAGE *phNew, HBYTESTORAGE hStorage);

/* Releases one reference.  The last one frees the backend (memory block,
 * mapping or Gio reference), the semaphore and the storage.  A failing
 * backend release is traced and returned and the storage stays allocated
 * with its count at 0.  8 for NULL. */
RC ByteStorageDestroy(HBYTESTORAGE hStorage);

/* The storage's length in bytes, under its semaphore.  For a file storage
 * this is the Gio's size now (GioQuerySize; its failure is returned).
 * 8 for NULL arguments; 21/22 for semaphore failures. */
RC ByteStorageQueryLength(HBYTESTORAGE hStorage, UINT64 *pcbLength);

/* Writes the storage's bytes of pRange at the Gio's current position, under
 * the storage's semaphore.  2 when the range goes beyond the storage
 * (memory and mapped storages; a file storage reports the Gio's read
 * failure, 16); the Gio's write or copy failure otherwise.  8 for NULL
 * arguments. */
RC ByteStorageWriteRangeToFile(HBYTESTORAGE hStorage, const BYTEARRAYRANGE *pRange, HGIO hGio);

/* Waits, without time limit, for the storage's semaphore (21 on failure),
 * and signals it again (22 on failure).  Callers hold it around
 * ByteStorageReadToByteBuffer.  8 for NULL. */
RC ByteStorageAccess(HBYTESTORAGE hStorage);
RC ByteStorageRelease(HBYTESTORAGE hStorage);

/* TRUE when the storage hands out direct pointers (memory and mapped
 * storages); FALSE for a file storage, a mapped storage whose file another
 * program shortened, and NULL. */
BOOL ByteStorageHasDirectAccess(HBYTESTORAGE hStorage);

/* Stores in *ppBytes a pointer to the range's bytes inside the storage,
 * valid while the caller holds a reference.  Takes no semaphore.  Untraced
 * answers: 5 when the storage has no direct access (a file storage), 2 when
 * the range goes beyond the storage; 5 as well for a mapped storage whose
 * file another program shortened.  8 for NULL arguments (traced). */
RC ByteStorageDirectAccess(HBYTESTORAGE hStorage, const BYTEARRAYRANGE *pRange, const BYTE **ppBytes);

/* Appends the range's bytes to the buffer, after its last byte.  The caller
 * holds the storage's semaphore (ByteStorageAccess).  The buffer grows as
 * growable arrays do (exactly the need when it has no data, the need plus
 * its growth step otherwise, new room zero-filled; 1 untraced when it
 * cannot).  2 when the range goes beyond a memory or mapped storage; 16,
 * appending nothing, when a mapped storage's file no longer holds all of the
 * range; a file storage seeks and reads its Gio (failures returned; a short
 * read near the end appends what was there).  A range of length 0 appends nothing and
 * returns 0.  8 for NULL arguments. */
RC ByteStorageReadToByteBuffer(HBYTESTORAGE hStorage, const BYTEARRAYRANGE *pRange, BYTEBUFFER *pBuffer);

VX_EXTERN_C_END

#endif
