// Internal helpers of the byte storage for the byte array.
#ifndef VX_BYTESTORAGE_INT_H
#define VX_BYTESTORAGE_INT_H

#include "bytestorage.h"

VX_EXTERN_C_BEGIN

/* A memory storage of cbCapacity bytes whose block the caller may fill
 * through *ppData, but only in bytes that no piece refers to yet: the byte
 * array uses it as an append-only buffer for typed and pasted bytes, so that
 * consecutive small inserts share one storage and one growing piece.  The
 * storage's length is the whole capacity from the start and never changes.
 * 8 for NULL arguments or a capacity of 0, 1 when memory runs out. */
RC ByteStorageCreateWritableMemory(HBYTESTORAGE *phStorage, UINT64 cbCapacity, BYTE **ppData);

VX_EXTERN_C_END

#ifdef __cplusplus
#include "filemap_int.h"

/* The mapping of a mapped storage, NULL for other storages.  Readers that
 * keep its pointers ask vx::FileMapProbe before they use one: when another
 * program shortened the file, the bytes that are gone read as zeros. */
const vx::FileMap *ByteStorageQueryFileMap(HBYTESTORAGE hStorage);
#endif

#endif
