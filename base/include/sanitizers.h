// Whether this translation unit is compiled with AddressSanitizer or
// ThreadSanitizer: gcc says so with __SANITIZE_ADDRESS__ and
// __SANITIZE_THREAD__, clang with __has_feature.  VX_UNDER_ASAN and VX_UNDER_TSAN are
// 1 or 0.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define VX_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_UNDER_ASAN 1
#endif
#endif
#ifndef VX_UNDER_ASAN
#define VX_UNDER_ASAN 0
#endif

#if defined(__SANITIZE_THREAD__)
#define VX_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VX_UNDER_TSAN 1
#endif
#endif
#ifndef VX_UNDER_TSAN
#define VX_UNDER_TSAN 0
#endif
