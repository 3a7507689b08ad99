// Whether the tests are built with AddressSanitizer (GCC says so by a macro, clang by a
// feature test): a few of them measure memory, which its shadow and its allocator change.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define PUSHDESK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PUSHDESK_ASAN 1
#endif
#endif
