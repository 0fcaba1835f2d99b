// The AVX2 bilinear kernel: two plain 64-bit loads a row of the 2 x 2 block (gathers are
// slower here), horizontal weights by multiply-add of bytes, vertical by rounding multiply-high.
#include "sampler.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DWRP_HAVE_AVX2_KERNEL 1
#endif

namespace dwrp {

#ifdef DWRP_HAVE_AVX2_KERNEL
namespace {

__attribute__((target("avx2"))) inline void loadBlocks(const uint32_t* texels, int stride,
                                                       const MapEntry* m, __m256i& top,
                                                       __m256i& bottom) {
    const uint32_t* p0 = texels + m[0].index;
    const uint32_t* p1 = texels + m[1].index;
    const uint32_t* p2 = texels + m[2].index;
    const uint32_t* p3 = texels + m[3].index;
    auto load = [](const uint32_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); };
    const __m128i t01 = _mm_unpacklo_epi64(load(p0), load(p1));
    const __m128i t23 = _mm_unpacklo_epi64(load(p2), load(p3));
    const __m128i b01 = _mm_unpacklo_epi64(load(p0 + stride), load(p1 + stride));
    const __m128i b23 = _mm_unpacklo_epi64(load(p2 + stride), load(p3 + stride));
    top = _mm256_inserti128_si256(_mm256_castsi128_si256(t01), t23, 1);
    bottom = _mm256_inserti128_si256(_mm256_castsi128_si256(b01), b23, 1);
}

// Four pixels: entries in `e` (lanes as the blocks), result 16 bits a channel.
__attribute__((target("avx2"))) inline __m256i blend4(__m256i e, __m256i top, __m256i bottom) {
    const __m256i pairChannels = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15,
                                                  0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m256i xWeights = _mm256_setr_epi8(4, 5, 4, 5, 4, 5, 4, 5, 12, 13, 12, 13, 12, 13, 12, 13,
                                              4, 5, 4, 5, 4, 5, 4, 5, 12, 13, 12, 13, 12, 13, 12, 13);
    const __m256i yWeights = _mm256_setr_epi8(-1, 6, -1, 6, -1, 6, -1, 6, -1, 14, -1, 14, -1, 14, -1, 14,
                                              -1, 6, -1, 6, -1, 6, -1, 6, -1, 14, -1, 14, -1, 14, -1, 14);
    const __m256i wx = _mm256_shuffle_epi8(e, xWeights);
    const __m256i wy = _mm256_shuffle_epi8(e, yWeights);
    const __m256i h = _mm256_maddubs_epi16(_mm256_shuffle_epi8(top, pairChannels), wx);
    const __m256i b = _mm256_maddubs_epi16(_mm256_shuffle_epi8(bottom, pairChannels), wx);
    const __m256i v = _mm256_add_epi16(h, _mm256_mulhrs_epi16(_mm256_sub_epi16(b, h), wy));
    return _mm256_srli_epi16(_mm256_add_epi16(v, _mm256_set1_epi16(32)), 6);
}

__attribute__((target("avx2"))) void sampleRowAvx2(const uint32_t* texels, int stride,
                                                   const MapEntry* map, uint32_t* out, int count) {
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256i t0, b0, t1, b1;
        loadBlocks(texels, stride, map + i, t0, b0);
        loadBlocks(texels, stride, map + i + 4, t1, b1);
        const __m256i e0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(map + i));
        const __m256i e1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(map + i + 4));
        const __m256i v0 = blend4(e0, t0, b0);
        const __m256i v1 = blend4(e1, t1, b1);
        // Packing interleaves the lanes as pixels 0 1 4 5 2 3 6 7; put them back in order.
        const __m256i px = _mm256_permute4x64_epi64(_mm256_packus_epi16(v0, v1), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_or_si256(px, alpha));
    }
    if (i < count)
        sampleRowScalar(texels, stride, map + i, out + i, count - i);
}

}  // namespace

SampleRowFn sampleRowAvx2Kernel() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? &sampleRowAvx2 : nullptr;
}

#else

SampleRowFn sampleRowAvx2Kernel() { return nullptr; }

#endif

}  // namespace dwrp
