// The document's saves go through the program's one atomic write
// (platform/safesave.h); the names stay reachable where the document's code
// and its tests use them.
#pragma once

#include "platform/safesave.h"

namespace vx::document {
using vx::resolveSaveTarget;
using vx::SaveFaultHook;
using vx::saveAtomically;
using vx::saveByteArrayAtomically;
using vx::SaveOutcome;
using vx::SaveStep;
using vx::setSaveFaultHookForTesting;
} // namespace vx::document
