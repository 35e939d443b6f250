/* String: reference-counted text in up to three forms (UTF-8, UTF-16 and
 * bytes in one code page). */
#ifndef VX_WYKSTRING_H
#define VX_WYKSTRING_H

#include "basetypes.h"

VX_EXTERN_C_BEGIN

/* The UTF-8 form, built on demand; the pointer stays the string's own. */
RC StringQueryUtf8String(HSTRING hString, const char **ppszUtf8);

VX_EXTERN_C_END

#endif
