// libFuzzer entry point of the "formatsreader" target (see fuzz_formatsreader.h).
#include "fuzz_formatsreader.h"

VX_FUZZ_ENTRY(vxfuzz::CheckFormatsReader)
