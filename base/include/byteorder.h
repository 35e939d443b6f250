/* Byte-order conversions: integers of 1 to 8 bytes and IEEE 754 singles and
 * doubles to and from bytes, most significant byte first (big endian) or
 * least significant byte first (little endian).
 *
 * ENDIAN_TYPE is also the endianness property of number and offset elements,
 * which is why it has values beyond the two byte orders. */
#ifndef VX_BYTEORDER_H
#define VX_BYTEORDER_H

#include "basetypes.h"

VX_EXTERN_C_BEGIN

/* An int rather than an enum: values come from grammar files and scripts,
 * and any number must be representable so that it can be refused. */
typedef int32_t ENDIAN_TYPE;

#define ENDIAN_TYPE_UNDEFINED 0 /* not set here: inherited */
#define ENDIAN_TYPE_UNKNOWN 1
#define ENDIAN_TYPE_BIG 2     /* most significant byte first */
#define ENDIAN_TYPE_LITTLE 3  /* least significant byte first */
#define ENDIAN_TYPE_DYNAMIC 4 /* decided by the mapping run */

/* The two byte orders under the names of the conversion functions. */
#define ENDIAN_BIG ENDIAN_TYPE_BIG
#define ENDIAN_LITTLE ENDIAN_TYPE_LITTLE

/* The host's byte order: always ENDIAN_LITTLE (3). */
ENDIAN_TYPE GetCurrentByteOrder(void);

/* Write the low `length` bytes of the value into the buffer in the given
 * order (a signed value in two's complement; higher bytes are dropped).
 * Checked in this order, each traced: length 0 gives 3, a length above 8
 * gives 2, a NULL buffer 8, an order other than 2 or 3 gives 8. */
RC QueryDataFromUnsignedInt(BYTE *pBuffer, size_t length, UINT64 value, ENDIAN_TYPE order);
RC QueryDataFromSignedInt(BYTE *pBuffer, size_t length, INT64 value, ENDIAN_TYPE order);

/* Assemble a number from `length` bytes: order 2 reads big endian, every
 * other order little endian.  The signed reader sign-extends 1-, 2-, 4- and
 * 8-byte numbers only: 3-, 5-, 6- and 7-byte numbers are returned as
 * assembled (never negative).  Length 0 gives 0.  NULL data or a NULL out
 * parameter gives 8, a length above 8 gives 2 (both traced). */
RC QueryUnsignedIntFromData(UINT64 *pValue, const BYTE *pData, size_t length, ENDIAN_TYPE order);
RC QuerySignedIntFromData(INT64 *pValue, const BYTE *pData, size_t length, ENDIAN_TYPE order);

/* Reads an IEEE 754 number in the given order: lengths 4 to 7 read the first
 * 4 bytes as a single (widened), 8 or more the first 8 bytes as a double.
 * NULL data or out parameter 8, length 3 or less 3, an order other than 2
 * or 3 gives 8 (all traced). */
RC QueryDoubleFromData(double *pValue, const BYTE *pData, size_t length, ENDIAN_TYPE order);
/* Writes the value in the given order: lengths 4 to 7 write it narrowed to a
 * single as 4 bytes, 8 or more as a double in 8 bytes; bytes past those are
 * not touched.  Length 3 or less 3, NULL buffer 8, an order other than 2 or
 * 3 gives 8 (all traced). */
RC QueryDataFromDouble(BYTE *pBuffer, size_t length, double value, ENDIAN_TYPE order);

VX_EXTERN_C_END

#endif
