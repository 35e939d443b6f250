// libFuzzer entry point of the "bytearray" target (see fuzz_bytearray.h).
#include "fuzz_bytearray.h"

VX_FUZZ_ENTRY(vxfuzz::CheckByteArray)
