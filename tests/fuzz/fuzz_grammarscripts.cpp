// libFuzzer entry points of the "grammarscripts" target (see
// fuzz_grammarscripts.h).
#include "fuzz_grammarscripts.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    ::vxfuzz::GlobalSetup(VX_FUZZ_RESOURCE_DIR);
    // On the main thread, before the first engine.
    ::vxfuzz::grammarscripts_detail::Languages::Instance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t cb)
{
    ::vxfuzz::CheckGrammarScripts(pData, cb);
    return 0;
}
