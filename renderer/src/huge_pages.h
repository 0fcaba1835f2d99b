// An allocator for the large per-pixel arrays that are read end to end every frame: blocks of
// 2 MB and more start on a 2 MB boundary and ask the kernel for huge pages, so that walking
// them costs few address-translation misses. Smaller blocks come from the heap as usual.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

#include <sys/mman.h>

namespace dwrp {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// `bytes` bytes (at least one) from the heap, null when memory is short; freed with std::free.
inline void* allocateLarge(std::size_t bytes) {
    void* p = nullptr;
    if (bytes >= kHugePage) {
        const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        if (posix_memalign(&p, kHugePage, rounded) != 0)
            return nullptr;
        // Advice only: without huge pages the memory works the same.
        madvise(p, rounded, MADV_HUGEPAGE);
        return p;
    }
    return std::malloc(bytes == 0 ? 1 : bytes);
}

template <typename T>
struct HugePageAllocator {
    using value_type = T;

    HugePageAllocator() = default;
    template <typename U>
    HugePageAllocator(const HugePageAllocator<U>&) {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T))
            throw std::bad_alloc();
        void* p = allocateLarge(n * sizeof(T));
        if (!p)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) { std::free(p); }

    template <typename U>
    bool operator==(const HugePageAllocator<U>&) const {
        return true;
    }
};

}  // namespace dwrp
