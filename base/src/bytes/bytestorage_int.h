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

#endif
