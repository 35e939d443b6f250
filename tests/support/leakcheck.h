// Pausing LeakSanitizer around calls into libraries that keep memory on
// purpose until the process ends (glibc's locale path, libxml2's globals).
//
// gcc says that AddressSanitizer is on with __SANITIZE_ADDRESS__, clang with
// __has_feature(address_sanitizer); without either the pause does nothing.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define VX_HAS_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_HAS_LSAN 1
#endif
#endif
#ifndef VX_HAS_LSAN
#define VX_HAS_LSAN 0
#endif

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
