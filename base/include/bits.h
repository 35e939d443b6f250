/* Bit-level writes into a ByteArray.  (Bit-level reads are
 * ByteViewAccessBits in byteview.h.)
 *
 * Ranges here are in bits: {Pos, Length} counts bits from the start of the
 * array, and bit positions count from the most significant bit of each
 * byte: bit p lies in byte p / 8, and p % 8 = 0 is that byte's top bit.  The
 * bytes that cover a range run from Pos / 8 to (Pos + Length - 1) / 8.
 *
 * Every function returns an RC and traces its failures; a NULL array or
 * range gives 8. */
#ifndef VX_BITS_H
#define VX_BITS_H

#include "basetypes.h"
#include "byteorder.h"
#include "bytestorage.h"
#include "mem.h"

VX_EXTERN_C_BEGIN

/* Writes the last Length bits of the value's bytes into the bit range and
 * leaves every other bit of the array as it was.  An empty range changes
 * nothing and returns 0.  A byte-aligned range is ByteArrayWriteBuffer of
 * the covering bytes; any other range reads the covering bytes, merges the
 * bits in and replaces those bytes inside one editing bracket of kind
 * BYTEARRAY_CHANGE_NUMBER (will-EDITING, will/did-DELETE, will/did-INSERT,
 * did-EDITING; the bracket is closed also when a step fails, and the first
 * failure is returned).
 * 8 for a NULL value or one holding fewer than ceil(Length / 8) bytes; 2
 * when the range goes beyond the array or its end wraps; 1 when memory runs
 * out; the failures of the read, the listeners and the edits. */
RC ByteArrayWriteBufferBits(HBYTEARRAY hArray, const BYTEARRAYRANGE *pBitRange, const BYTEBUFFER *pValue);

/* Encode the number's low ceil(Length / 8) bytes in the byte order (2 most
 * significant first, 3 least significant first) and write them with
 * ByteArrayWriteBufferBits: a byte-aligned range receives the encoded
 * bytes; otherwise the encoded bytes are one bit string whose last Length
 * bits are written.  A length above 64 bits gives 2, 0 bits 3, an order
 * other than 2 or 3 gives 8; otherwise as ByteArrayWriteBufferBits. */
RC ByteArrayWriteUnsignedInt(HBYTEARRAY hArray, const BYTEARRAYRANGE *pBitRange, UINT64 value, ENDIAN_TYPE order);
RC ByteArrayWriteSignedInt(HBYTEARRAY hArray, const BYTEARRAYRANGE *pBitRange, INT64 value, ENDIAN_TYPE order);

VX_EXTERN_C_END

#endif
