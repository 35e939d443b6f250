// Byte-order conversions.  Bytes are assembled by shifts, so nothing here
// depends on the host's own order (loads: byteorder_int.h).
#include "byteorder.h"
#include "byteorder_int.h"
#include "rc.h"
#include "trace.h"

#include <cstring>

namespace {

bool _IsByteOrder(ENDIAN_TYPE order)
{
    return order == ENDIAN_BIG || order == ENDIAN_LITTLE;
}

// Takes the value's low bytes first and places them from the end when bBig: 0x1234 in 2 bytes puts
// 0x34 at index 1, then 0x12 at index 0. The length must be at most 8, or the shift would reach 64
// bits.
void _Store(BYTE *pBuffer, size_t length, UINT64 value, bool bBig)
{
    for (size_t i = 0; i < length; ++i) {
        BYTE b = static_cast<BYTE>(value >> (8 * i));
        pBuffer[bBig ? length - 1 - i : i] = b;
    }
}

UINT64 _Load(const BYTE *pData, size_t length, bool bBig)
{
    return ByteOrderLoadInt(pData, length, bBig);
}

// The length is checked before the pointer, so a null buffer with length 0 gives
// RC_BUFFER_TOO_SMALL. Bits above the length are dropped without an error: 0x123 written to 1 byte
// stores 0x23.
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

// A length of 0 succeeds with the value 0. pValue is not checked here, so callers must pass a
// valid one; it is left untouched on failure.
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

// A fixed answer, not probed from the host; the conversions below go by their order argument
// instead.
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
    // The cast keeps the two's complement bits, so -2 in 2 bytes, big endian, is stored as FF FE.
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
    // Loaded unsigned first, because the sign depends on the width: FF FE as 2 big-endian bytes
    // gives -2, while FF FF FE as 3 bytes gives 16777214.
    UINT64 u = 0;
    RC rc = _ReadInt(pData, length, order, &u);
    if (rc != RC_SUCCESS)
        return rc;
    *pValue = ByteOrderSignedInt(u, length);
    return RC_SUCCESS;
}

// Lengths 4 to 7 read a float from the first 4 bytes, and 8 or more a double from the first 8;
// bytes after those are ignored in either order.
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
        // Copying the bits reinterprets them without breaking the aliasing rules, as a pointer
        // cast would.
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
        // Narrowing rounds, so 0.1 does not read back as the same double. With lengths 5 to 7 the
        // bytes after the fourth stay as they were.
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
