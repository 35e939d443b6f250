// Pausing LeakSanitizer around calls into libraries that keep memory on
// purpose until the process ends (glibc's locale path, libxml2's globals).
//
// Without AddressSanitizer the pause does nothing.
#pragma once

#include "sanitizers.h"

#define VX_HAS_LSAN VX_UNDER_ASAN

#if VX_HAS_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace vxtest {

// Leak checking off for the lifetime of the object.
struct LeakCheckPause {
#if VX_HAS_LSAN
    LeakCheckPause() { __lsan_disable(); }
    ~LeakCheckPause() { __lsan_enable(); }
#else
    LeakCheckPause() = default;
#endif
    LeakCheckPause(const LeakCheckPause &) = delete;
    LeakCheckPause &operator=(const LeakCheckPause &) = delete;
};

} // namespace vxtest
