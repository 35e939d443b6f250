// Internal helpers of the String unit that other units of the core share.
#pragma once

#include <cstdint>

#include "basetypes.h"

// Converts cb Latin-1 bytes to UTF-8 into pOut, which has room for 2 * cb
// bytes; returns the number of bytes written (no terminating NUL).
int32_t StringLatin1ToUtf8(const unsigned char *pIn, int32_t cb, char *pOut);

// Asks the processor for the String's text (its UTF-8 form, or the UTF-16
// one it would be built from), for loops that will read it soon; the
// String's own record should be in the cache already, or this waits for it.
// A NULL String is a no-op.
void StringPrefetchText(HSTRING hString);
