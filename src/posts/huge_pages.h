// Large buffers that an import fills at once ask the kernel for huge pages: a fresh
// process then takes one page fault per 2 MB of them instead of one per 4 KB.
//
// Rule: only .cpp files of src/posts include this header, and no type of the library's
// interface names the allocator. PostList and CellGrid keep their large arrays behind a
// pointer to a struct of their .cpp, so their users neither see it nor compile it.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>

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

// For the large arrays of an import: a block of 2 MB or more starts on a 2 MB boundary
// and asks for huge pages, so all of it can be backed by them and not only its middle.
template <class T>
struct HugePageAllocator {
    using value_type = T;
    static constexpr std::size_t kHuge = std::size_t{2} << 20;

    HugePageAllocator() = default;
    template <class U>
    HugePageAllocator(const HugePageAllocator<U>& /*other*/) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T) - kHuge) {
            throw std::bad_array_new_length();
        }
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kHuge) {
            return static_cast<T*>(::operator new(bytes));
        }
        const std::size_t whole = (bytes + kHuge - 1) & ~(kHuge - 1);
        void* block = ::operator new (whole, std::align_val_t{kHuge});
        advise_huge_pages(block, whole);
        return static_cast<T*>(block);
    }
    void deallocate(T* block, std::size_t n) noexcept {
        if (n * sizeof(T) < kHuge) {
            ::operator delete(block);
        } else {
            ::operator delete (block, std::align_val_t{kHuge});
        }
    }
    friend bool operator==(const HugePageAllocator&, const HugePageAllocator&) { return true; }
};

}  // namespace pushdesk
