// Guard bytes that the host keeps right after each module record and on
// both sides of each sysmem block: a module that writes past what it was
// given changes them, and the host tells when the record or block is freed,
// in every build. Under AddressSanitizer the guards are also poisoned, so
// that such a write stops where it happens.
#pragma once

#include <cstddef>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#  define SIM_ASAN 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define SIM_ASAN 1
#  endif
#endif
#ifdef SIM_ASAN
#  include <sanitizer/asan_interface.h>
#endif

namespace sim::detail {

// One alignment unit, so that what follows a front guard keeps malloc's
// alignment.
inline constexpr size_t guard_bytes = 16;
inline constexpr unsigned char guard_fill = 0xfd;

inline void guard_set(void *at)
{
    std::memset(at, guard_fill, guard_bytes);
#ifdef SIM_ASAN
    ASAN_POISON_MEMORY_REGION(at, guard_bytes);
#endif
}

// Whether the guard at `at` still holds its fill; it is left readable (and
// writable) for the release that follows.
inline bool guard_intact(void *at)
{
#ifdef SIM_ASAN
    ASAN_UNPOISON_MEMORY_REGION(at, guard_bytes);
#endif
    const auto *p = static_cast<const unsigned char *>(at);
    for (size_t k = 0; k < guard_bytes; ++k) {
        if (p[k] != guard_fill)
            return false;
    }
    return true;
}

}  // namespace sim::detail
