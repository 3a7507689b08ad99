// Large buffers that an import fills at once ask the kernel for huge pages: a fresh
// process then takes one page fault per 2 MB of them instead of one per 4 KB.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace pushdesk {

// Advice only: on a kernel without transparent huge pages nothing changes. Call it
// before the buffer is written.
inline void advise_huge_pages(const void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (start + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t end = (start + bytes) & ~(kHuge - 1);
    if (data != nullptr && end > begin) {
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace pushdesk
