/* Memory functions, growable arrays and small comparison helpers.
 *
 * Every unit allocates through Alloc/CAlloc/Realloc/Free so that tests can
 * make the N-th allocation fail (MemorySetFailAfter). */
#ifndef VX_MEM_H
#define VX_MEM_H

#include "basetypes.h"

VX_EXTERN_C_BEGIN

/* A new uninitialised block, or NULL; a size of 0 gives NULL without
 * allocating.  Callers treat NULL as RC_OUT_OF_MEMORY. */
void *Alloc(size_t cb);
/* As Alloc, zero-filled. */
void *CAlloc(size_t cb);
/* Resizes a block from these functions; on NULL the old block stays valid. */
void *Realloc(void *pv, size_t cb);
/* Releases a block from these functions; NULL is allowed. */
void Free(void *pv);
/* Free in the shape of a container's element destroy callback; returns 0. */
RC FreeCallback(void *pv);

/* Fault injection for tests: after n more successful allocations every
 * allocation fails until reset with -1 (the default: never fail).  The count
 * is process-wide. */
void MemorySetFailAfter(long long n);
/* Number of allocations that failed because of MemorySetFailAfter. */
long long MemoryQueryInjectedFailures(void);

/* Compares red, then green, then blue: 1 when the first differing component
 * of the first record is greater, -1 otherwise (NaN included), 0 when equal. */
int RgbColorCompare(const RGB_COLOR *pFirst, const RGB_COLOR *pSecond);

/* -1, 0 or 1 by unsigned address order; a SortCol compare callback. */
int ComparePointersCallback(const void *pFirst, const void *pSecond);

/* Deletes the file named by the UTF-8 form of the string and returns 0; a
 * missing file is no failure.  When the UTF-8 form cannot be made, that code
 * is traced and returned. */
RC FileDelete(HSTRING hPath);

/* Destroys one entry of a growable array; receives a pointer to the entry. */
typedef RC (*FNDESTROYENTRY)(void *pEntry);

/* The growable array embedded in its owner for lists, stacks and buffers. */
typedef struct GROWARRAY {
    int32_t cUsedEntries;
    int32_t cAllocatedEntries;
    UINT64 ctEntrySize;
    int32_t ctIncrement;
    void *pEntries;
    FNDESTROYENTRY pfDestroy;
} GROWARRAY;

/* The byte-buffer form that core functions fill for their callers; the owner
 * initialises it (ByteBufferInit) and frees pEntries with Free. */
typedef struct BYTEBUFFER {
    UINT64 cUsedEntries;
    UINT64 cAllocatedEntries;
    UINT64 ctEntrySize;
    UINT64 ctIncrement;
    BYTE *pEntries;
    FNDESTROYENTRY pfDestroy;
} BYTEBUFFER;

/* The UTF-16 form. */
typedef struct UNICODEBUFFER {
    int32_t cUsedEntries;
    int32_t cAllocatedEntries;
    UINT64 ctEntrySize;
    int32_t ctIncrement;
    uint16_t *pEntries;
    FNDESTROYENTRY pfDestroy;
} UNICODEBUFFER;

#define GROWARRAY_DEFAULT_INCREMENT 256

/* Sets up an empty array: no entries, the given entry size and growth step
 * (256 when 0 or less), the destroy callback or NULL. */
void GrowArrayInit(GROWARRAY *pArray, UINT64 ctEntrySize, int32_t ctIncrement, FNDESTROYENTRY pfDestroy);
/* Makes room for at least cEntries entries: with no entries exactly that
 * many, otherwise the larger of cEntries + the growth step and half as much
 * again as is allocated (so filling an array a little at a time reallocates
 * it a logarithmic number of times); new entries are zero.  On failure the
 * array is unchanged and 1 is returned (untraced).  ByteBufferEnsure and
 * UnicodeBufferEnsure grow by the same rule. */
RC GrowArrayEnsure(GROWARRAY *pArray, int32_t cEntries);
/* Sets the used count to 0 and keeps the allocation. */
void GrowArrayEmpty(GROWARRAY *pArray);
/* Frees the entries (after pfDestroy on each used entry when bWithContents)
 * and sets both counts to 0.  Returns the first destroy failure. */
RC GrowArrayClear(GROWARRAY *pArray, BOOL bWithContents);
/* Pointer to entry i (no range check). */
void *GrowArrayEntry(const GROWARRAY *pArray, int32_t i);

void ByteBufferInit(BYTEBUFFER *pBuffer);
RC ByteBufferEnsure(BYTEBUFFER *pBuffer, UINT64 cEntries);
void ByteBufferClear(BYTEBUFFER *pBuffer);

void UnicodeBufferInit(UNICODEBUFFER *pBuffer);
RC UnicodeBufferEnsure(UNICODEBUFFER *pBuffer, int32_t cEntries);
void UnicodeBufferClear(UNICODEBUFFER *pBuffer);

VX_EXTERN_C_END

#endif
