// Numbers without a Value object: the mapping engine keeps the numbers it
// reads in this small form inside its result nodes and makes a Value only
// when someone asks for one.  Every function here answers exactly what the
// public function it names answers for a Value made by ValueNumberMakeInt.
#pragma once

#include "basetypes.h"
#include "byteorder_int.h"
#include "rc.h"
#include "value.h"

// A number as a read leaves it: an unsigned or signed integer (bits holds
// it) or a float (bits holds the double's bit pattern), with its valid bits.
struct VALUE_NUMBER {
    VALUE_TYPE type; // VALUE_TYPE_UNSIGNED, VALUE_TYPE_SIGNED or VALUE_TYPE_FLOAT
    UINT64 bits;
    int32_t cValidBits;
};

// The integer of up to 8 bytes in the byte order (big when bBig), signed
// when asked for, as a Value's number from bytes holds it.
inline void ValueNumberIntegerOfBytes(const BYTE *pData, size_t length, bool bBig, SIGNED_TYPE signedType,
                                      VALUE_TYPE *pType, UINT64 *pBits)
{
    const UINT64 u = ByteOrderLoadInt(pData, length, bBig);
    *pType = signedType == SIGNED_TYPE_SIGNED ? VALUE_TYPE_SIGNED : VALUE_TYPE_UNSIGNED;
    *pBits = signedType == SIGNED_TYPE_SIGNED ? static_cast<UINT64>(ByteOrderSignedInt(u, length)) : u;
}

// The number a read makes of bytes (as ValueSetNumberFromData followed by
// ValueSetNumberValidBits(cValidBits)); the codes of those two.  Integers
// of up to 8 bytes, the reads of nearly every number, are made in place.
RC ValueNumberFromDataOther(VALUE_NUMBER *pNumber, const BYTE *pData, size_t length, BOOL bFloat, ENDIAN_TYPE order,
                            SIGNED_TYPE signedType, unsigned int cValidBits);
inline RC ValueNumberFromDataInt(VALUE_NUMBER *pNumber, const BYTE *pData, size_t length, BOOL bFloat,
                                 ENDIAN_TYPE order, SIGNED_TYPE signedType, unsigned int cValidBits)
{
    if (bFloat || pNumber == nullptr || pData == nullptr || length > 8 || cValidBits > 64)
        return ValueNumberFromDataOther(pNumber, pData, length, bFloat, order, signedType, cValidBits);
    ValueNumberIntegerOfBytes(pData, length, order == ENDIAN_TYPE_BIG, signedType, &pNumber->type, &pNumber->bits);
    pNumber->cValidBits = static_cast<int32_t>(cValidBits);
    return RC_SUCCESS;
}
// A new Value (count 1) holding the number: ValueCreate, then the setters a
// read calls.
RC ValueNumberMakeInt(const VALUE_NUMBER *pNumber, HVALUE *phValue);
// What ValueCopy(hDest, <that Value>) does: name and description cleared,
// the content replaced by the number.
RC ValueNumberCopyToInt(const VALUE_NUMBER *pNumber, HVALUE hDest);
// ValueCompare(hFirst, <that Value>) and ValueCompare(<that Value>, hSecond).
int ValueNumberCompareInt(HVALUE hFirst, const VALUE_NUMBER *pSecond);
// ValueQueryNumberString, ValueQueryNumberSigned and ValueQueryNumberUnsigned
// of that Value.
RC ValueNumberQueryStringInt(const VALUE_NUMBER *pNumber, char *pszBuffer, size_t cbBuffer,
                             NUMBER_DISPLAY_TYPE display);
RC ValueNumberQuerySignedInt(const VALUE_NUMBER *pNumber, INT64 *pValue);
RC ValueNumberQueryUnsignedInt(const VALUE_NUMBER *pNumber, UINT64 *pValue);
// Whether the Value holds nothing but such a number (no name, description
// or wrapper), and the number; for tests.
bool ValueNumberOfInt(HVALUE hValue, VALUE_NUMBER *pNumber);
