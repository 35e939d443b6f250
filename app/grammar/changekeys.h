// Which observed key a core change code of a structure or an element
// announces.  The tables are plain data so that the outline, the inspectors
// and the tests all read the same mapping.
#pragma once

#include "grammartypes.h"

namespace vx::grammar {

// The key for a structure change code, or nullptr when the code announces
// nothing (also for codes outside the table).
const char *structureChangeKey(int code);

// The key for an element change code, or nullptr when it announces nothing.
const char *elementChangeKey(int code);

// Table sizes (the highest code with a row, plus one).
constexpr int kStructureChangeCodes = 37;
constexpr int kElementChangeCodes = 46;

} // namespace vx::grammar
