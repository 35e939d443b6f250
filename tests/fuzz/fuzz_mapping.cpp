// libFuzzer entry point of the "mapping" target (see fuzz_mapping.h).
#include "fuzz_mapping.h"

VX_FUZZ_ENTRY(vxfuzz::CheckMapping)
