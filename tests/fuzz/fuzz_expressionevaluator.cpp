// libFuzzer entry point of the "expressionevaluator" target (see
// fuzz_expressionevaluator.h).
#include "fuzz_expressionevaluator.h"

VX_FUZZ_ENTRY(vxfuzz::CheckExpressionEvaluator)
