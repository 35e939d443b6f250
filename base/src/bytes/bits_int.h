// Bit-range reshaping shared by the byte view's bit access and the bit
// writers.  Bit positions count from the most significant bit of each byte:
// bit p lies in byte p / 8, and p % 8 = 0 is that byte's top bit.
#pragma once

#include "basetypes.h"
#include "mem.h"

// The layouts of ByteViewAccessBits (same numbers as BYTE_ALIGNMENT).
#define BITS_ALIGN_NONE 0
#define BITS_ALIGN_LEFT 1
#define BITS_ALIGN_RIGHT 2

// The number of bytes that cover cBits bits from bit pos (cBits > 0; pos +
// cBits must not wrap).
inline UINT64 BitsCoveringBytes(UINT64 pos, UINT64 cBits)
{
    return (pos + cBits - 1) / 8 - pos / 8 + 1;
}

// Reshapes the bytes that cover the bit range {pos, cBits} (cBits > 0) into
// the layout: *ppOut is either pCovering itself (the range is already in that
// layout) or pBits's data, and *pcOut the output byte count (ceil(cBits / 8)
// for LEFT and RIGHT, the covering count for NONE).  1 when pBits cannot
// grow (untraced); an unknown layout gives the covering bytes unchanged.
RC BitsReshape(const BYTE *pCovering, UINT64 pos, UINT64 cBits, int alignment, BYTEBUFFER *pBits,
               const BYTE **ppOut, UINT64 *pcOut);

// Merges the last cBits bits of the value's cbValue bytes into bits
// [bitOffset, bitOffset + cBits) of the cbTarget covering bytes, leaving
// every other bit of the target as it was.  bitOffset < 8, cBits > 0,
// cbTarget = BitsCoveringBytes(bitOffset, cBits) and cbValue at least
// ceil(cBits / 8).  1 when the work buffer cannot be allocated (untraced).
RC BitsOverlay(BYTE *pTarget, UINT64 cbTarget, const BYTE *pValue, UINT64 cbValue, int bitOffset, UINT64 cBits);
