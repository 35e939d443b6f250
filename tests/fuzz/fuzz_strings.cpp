// libFuzzer entry point of the "strings" target (see fuzz_strings.h).
#include "fuzz_strings.h"

VX_FUZZ_ENTRY(vxfuzz::CheckStrings)
