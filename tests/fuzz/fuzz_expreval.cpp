// libFuzzer entry point of the "expreval" target (see fuzz_expreval.h).
#include "fuzz_expreval.h"

VX_FUZZ_ENTRY(vxfuzz::CheckExpreval)
