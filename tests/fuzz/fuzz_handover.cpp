// libFuzzer entry point of the "handover" target (see fuzz_handover.h).
#include "fuzz_handover.h"

VX_FUZZ_PLAIN_ENTRY(vxfuzz::CheckHandover)
