// Whether the build runs under the address sanitizer, which must see every
// allocation and reserves address space that a memory limit would count,
// or under the thread sanitizer.
#pragma once

// GCC tells of it by a macro, clang by a feature.
#if defined(__SANITIZE_ADDRESS__)
#define KELVO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVO_ADDRESS_SANITIZER 1
#endif
#endif

// The thread sanitizer reserves address space the same way.
#if defined(__SANITIZE_THREAD__)
#define KELVO_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KELVO_THREAD_SANITIZER 1
#endif
#endif
