// libFuzzer entry point of the "xmlwriter" target (see fuzz_xmlwriter.h).
#include "fuzz_xmlwriter.h"

VX_FUZZ_ENTRY(vxfuzz::CheckXmlWriter)
