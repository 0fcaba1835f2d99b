// Plain loads the vector kernels fetch their taps with: unaligned, and offsets read two at a
// time as one 64-bit word, since the loads are what these kernels run short of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dwrp {

inline int load32(const uint8_t* p) {
    int v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline uint64_t offsetPair(const int32_t* off) {
    uint64_t v;
    std::memcpy(&v, off, sizeof v);
    return v;
}
inline std::ptrdiff_t low(uint64_t pair) {
    return static_cast<int32_t>(static_cast<uint32_t>(pair));
}
inline std::ptrdiff_t high(uint64_t pair) {
    return static_cast<int32_t>(static_cast<uint32_t>(pair >> 32));
}

}  // namespace dwrp
