// The integer loads of the byte-order conversions, inline for the readers
// that make millions of numbers (a Value's number from bytes).  Bytes are
// assembled by shifts; the whole widths of the C integer types are loaded
// in one move and swapped when the host's order is not the one asked for.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "basetypes.h"

template <typename T> inline UINT64 ByteOrderLoadWhole(const BYTE *pData, bool bBig)
{
    T v;
    std::memcpy(&v, pData, sizeof v);
    if (bBig != (std::endian::native == std::endian::big)) {
        if constexpr (sizeof(T) == 2)
            v = __builtin_bswap16(v);
        else if constexpr (sizeof(T) == 4)
            v = __builtin_bswap32(v);
        else if constexpr (sizeof(T) == 8)
            v = __builtin_bswap64(v);
    }
    return v;
}

// The unsigned number of the first `length` bytes (at most 8), big endian
// when bBig, else little endian.
inline UINT64 ByteOrderLoadInt(const BYTE *pData, size_t length, bool bBig)
{
    switch (length) {
    case 1: return pData[0];
    case 2: return ByteOrderLoadWhole<uint16_t>(pData, bBig);
    case 4: return ByteOrderLoadWhole<uint32_t>(pData, bBig);
    case 8: return ByteOrderLoadWhole<uint64_t>(pData, bBig);
    default: break;
    }
    UINT64 value = 0;
    for (size_t i = 0; i < length; ++i)
        value |= static_cast<UINT64>(pData[bBig ? length - 1 - i : i]) << (8 * i);
    return value;
}

// The loaded bytes as a signed number: only the widths of the C integer
// types are sign-extended; 3-, 5-, 6- and 7-byte numbers keep their
// assembled (non-negative) value.
inline INT64 ByteOrderSignedInt(UINT64 u, size_t length)
{
    switch (length) {
    case 1: return static_cast<int8_t>(u);
    case 2: return static_cast<int16_t>(u);
    case 4: return static_cast<int32_t>(u);
    default: return static_cast<INT64>(u);
    }
}
