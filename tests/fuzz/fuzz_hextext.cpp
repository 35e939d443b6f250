// libFuzzer entry point of the "hextext" target (see fuzz_hextext.h).
#include "fuzz_hextext.h"

VX_FUZZ_PLAIN_ENTRY(vxfuzz::CheckHexText)
