// Whether the build runs under the address sanitizer, which must see every
// allocation and reserves address space that a memory limit would count.
#pragma once

// GCC tells of it by a macro, clang by a feature.
#if defined(__SANITIZE_ADDRESS__)
#define KELVO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVO_ADDRESS_SANITIZER 1
#endif
#endif
