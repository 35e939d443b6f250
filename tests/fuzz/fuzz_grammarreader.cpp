// libFuzzer entry point of the "grammarreader" target (see fuzz_grammarreader.h).
#include "fuzz_grammarreader.h"

VX_FUZZ_ENTRY(vxfuzz::CheckGrammarReader)
