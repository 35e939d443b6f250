// libFuzzer entry point of the "grammarmap" target (see fuzz_grammarmap.h).
#include "fuzz_grammarmap.h"

VX_FUZZ_ENTRY(vxfuzz::CheckGrammarMap)
