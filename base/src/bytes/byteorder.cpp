// Byte-order conversions.  Bytes are assembled by shifts, so nothing here
// depends on the host's own order; the whole widths of loads are swapped
// when the host's order is not the one asked for.
#include "byteorder.h"
#include "rc.h"
#include "trace.h"

#include <bit>
#include <cstring>

namespace {

bool _IsByteOrder(ENDIAN_TYPE order)
{
    return order == ENDIAN_BIG || order == ENDIAN_LITTLE;
}

void _Store(BYTE *pBuffer, size_t length, UINT64 value, bool bBig)
{
    for (size_t i = 0; i < length; ++i) {
        BYTE b = static_cast<BYTE>(value >> (8 * i));
        pBuffer[bBig ? length - 1 - i : i] = b;
    }
}

// The widths of the C integer types, as one load each: a mapping reads
// millions of them.
template <typename T> UINT64 _LoadWhole(const BYTE *pData, bool bBig)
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

UINT64 _Load(const BYTE *pData, size_t length, bool bBig)
{
    switch (length) {
    case 1: return pData[0];
    case 2: return _LoadWhole<uint16_t>(pData, bBig);
    case 4: return _LoadWhole<uint32_t>(pData, bBig);
    case 8: return _LoadWhole<uint64_t>(pData, bBig);
    default: break;
    }
    UINT64 value = 0;
    for (size_t i = 0; i < length; ++i)
        value |= static_cast<UINT64>(pData[bBig ? length - 1 - i : i]) << (8 * i);
    return value;
}

RC _WriteInt(BYTE *pBuffer, size_t length, UINT64 value, ENDIAN_TYPE order)
{
    if (length == 0)
        return TRACE_RC(RC_BUFFER_TOO_SMALL);
    if (length > 8)
        return TRACE_RC(RC_OUT_OF_RANGE);
    if (pBuffer == nullptr || !_IsByteOrder(order))
        return TRACE_RC(RC_INVALID_PARAMETER);
    _Store(pBuffer, length, value, order == ENDIAN_BIG);
    return RC_SUCCESS;
}

RC _ReadInt(const BYTE *pData, size_t length, ENDIAN_TYPE order, UINT64 *pValue)
{
    if (pData == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Shifting by 64 bits or more is undefined: longer numbers are refused.
    if (length > 8)
        return TRACE_RC(RC_OUT_OF_RANGE);
    *pValue = _Load(pData, length, order == ENDIAN_BIG);
    return RC_SUCCESS;
}

} // namespace

extern "C" {

ENDIAN_TYPE GetCurrentByteOrder(void)
{
    return ENDIAN_LITTLE;
}

RC QueryDataFromUnsignedInt(BYTE *pBuffer, size_t length, UINT64 value, ENDIAN_TYPE order)
{
    return _WriteInt(pBuffer, length, value, order);
}

RC QueryDataFromSignedInt(BYTE *pBuffer, size_t length, INT64 value, ENDIAN_TYPE order)
{
    return _WriteInt(pBuffer, length, static_cast<UINT64>(value), order);
}

RC QueryUnsignedIntFromData(UINT64 *pValue, const BYTE *pData, size_t length, ENDIAN_TYPE order)
{
    if (pValue == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return _ReadInt(pData, length, order, pValue);
}

RC QuerySignedIntFromData(INT64 *pValue, const BYTE *pData, size_t length, ENDIAN_TYPE order)
{
    if (pValue == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    UINT64 u = 0;
    RC rc = _ReadInt(pData, length, order, &u);
    if (rc != RC_SUCCESS)
        return rc;
    // Only the widths of the C integer types are sign-extended; 3-, 5-, 6-
    // and 7-byte numbers keep their assembled (non-negative) value.
    switch (length) {
    case 1: *pValue = static_cast<int8_t>(u); break;
    case 2: *pValue = static_cast<int16_t>(u); break;
    case 4: *pValue = static_cast<int32_t>(u); break;
    default: *pValue = static_cast<INT64>(u); break;
    }
    return RC_SUCCESS;
}

RC QueryDoubleFromData(double *pValue, const BYTE *pData, size_t length, ENDIAN_TYPE order)
{
    if (pValue == nullptr || pData == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (length <= 3)
        return TRACE_RC(RC_BUFFER_TOO_SMALL);
    if (!_IsByteOrder(order))
        return TRACE_RC(RC_INVALID_PARAMETER);
    bool bBig = order == ENDIAN_BIG;
    if (length < 8) {
        uint32_t bits = static_cast<uint32_t>(_Load(pData, 4, bBig));
        float f;
        std::memcpy(&f, &bits, sizeof f);
        *pValue = f;
    } else {
        UINT64 bits = _Load(pData, 8, bBig);
        std::memcpy(pValue, &bits, sizeof *pValue);
    }
    return RC_SUCCESS;
}

RC QueryDataFromDouble(BYTE *pBuffer, size_t length, double value, ENDIAN_TYPE order)
{
    if (length <= 3)
        return TRACE_RC(RC_BUFFER_TOO_SMALL);
    if (pBuffer == nullptr || !_IsByteOrder(order))
        return TRACE_RC(RC_INVALID_PARAMETER);
    bool bBig = order == ENDIAN_BIG;
    if (length < 8) {
        float f = static_cast<float>(value);
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        _Store(pBuffer, 4, bits, bBig);
    } else {
        UINT64 bits;
        std::memcpy(&bits, &value, sizeof bits);
        _Store(pBuffer, 8, bits, bBig);
    }
    return RC_SUCCESS;
}

} // extern "C"
