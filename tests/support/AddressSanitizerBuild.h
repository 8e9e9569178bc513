#pragma once

// QV_ADDRESS_SANITIZER is defined when this build has AddressSanitizer (and
// its leak check with it). GCC says so by a macro; clang 14 defines no such
// macro and answers __has_feature instead, which GCC 12 lacks and cannot
// parse even where a test before it would rule it out, so it is asked in a
// nested #if.
#if defined(__SANITIZE_ADDRESS__)
#define QV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_ADDRESS_SANITIZER 1
#endif
#endif
