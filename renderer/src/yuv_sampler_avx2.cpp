// The AVX2 YUV kernel: eight pixels at a time. Plain 32-bit loads fetch each pixel's two luma
// pairs and two chroma pair-of-pairs (gathers are slower here); the weights come from the
// map entries with byte shuffles; bilinear steps by multiply-add of bytes and rounding
// multiply-high, the colour matrix by multiply-add of words, exactly as the plain kernel.
#include "yuv_sampler.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DWRP_HAVE_AVX2_KERNEL 1
#endif

namespace dwrp {

#ifdef DWRP_HAVE_AVX2_KERNEL
namespace {

inline int load32(const uint8_t* p) {
    int v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Eight 32-bit values at base + off[i], in order.
__attribute__((target("avx2"))) inline __m256i fetch8(const uint8_t* base, const int32_t off[8]) {
    auto pair = [&](int i) {
        return _mm_unpacklo_epi32(_mm_cvtsi32_si128(load32(base + off[i])),
                                  _mm_cvtsi32_si128(load32(base + off[i + 1])));
    };
    const __m128i lo = _mm_unpacklo_epi64(pair(0), pair(2));
    const __m128i hi = _mm_unpacklo_epi64(pair(4), pair(6));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// Rows a and b of byte pairs weighted by w (bytes left, right per pair), then blended
// vertically by multiply-high with m (words down2 * 256).
__attribute__((target("avx2"))) inline __m256i bilinear(__m256i a, __m256i b, __m256i w,
                                                        __m256i m) {
    const __m256i top = _mm256_maddubs_epi16(a, w);
    const __m256i bottom = _mm256_maddubs_epi16(b, w);
    return _mm256_add_epi16(top, _mm256_mulhrs_epi16(_mm256_sub_epi16(bottom, top), m));
}

// Two words in every 32-bit lane.
__attribute__((target("avx2"))) inline __m256i words(int lo, int hi) {
    return _mm256_set1_epi32(
        static_cast<int>((static_cast<uint32_t>(lo) & 0xFFFFu) | static_cast<uint32_t>(hi) << 16));
}

template <YuvSubsampling Sub>
__attribute__((target("avx2"))) void sampleRow(const YuvRowSource& src, const MapEntry* map,
                                               uint32_t* out, int count) {
    const YuvImage& im = src.image;
    const std::ptrdiff_t lp = im.lumaPitch, cp = im.chromaPitch;
    const YuvCoefficients& k = im.k;
    const __m256i kY[3] = {words(k.kY[0], 0), words(k.kY[1], 0), words(k.kY[2], 0)};
    const __m256i kUV[3] = {words(k.kU[0], k.kV[0]), words(k.kU[1], k.kV[1]),
                            words(k.kU[2], k.kV[2])};
    const __m256i bias[3] = {_mm256_set1_epi32(k.bias[0]), _mm256_set1_epi32(k.bias[1]),
                             _mm256_set1_epi32(k.bias[2])};
    const __m256i black = _mm256_set1_epi32(static_cast<int>(im.blackIndex));
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256i pixelOrder =
        _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9,
                         13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m256i zero = _mm256_setzero_si256();
    // Chroma pairs U0 V0 U1 V1 as U0 U1 V0 V1, for the multiply-add.
    const __m256i chromaOrder =
        _mm256_setr_epi8(0, 2, 1, 3, 4, 6, 5, 7, 8, 10, 9, 11, 12, 14, 13, 15, 0, 2, 1, 3, 4, 6, 5,
                         7, 8, 10, 9, 11, 12, 14, 13, 15);
    const __m256i mask8 = _mm256_set1_epi32(0xFF);
    const __m256i mask6 = _mm256_set1_epi32(63);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i deltaLo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src.chromaDelta));
    const __m256i deltaHi =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src.chromaDelta + 8));
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const MapEntry* m = map + i;
        // Entries as index and weight words, pixels in order.
        const __m256 e0 =
            _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(m)));
        const __m256 e1 =
            _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + 4)));
        const __m256i index =
            _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(e0, e1, 0x88)), 0xD8);
        const __m256i w =
            _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(e0, e1, 0xDD)), 0xD8);
        // Chroma offsets from the entry codes; both offset sets go through memory to the loads.
        __m256i chroma;
        if constexpr (Sub == kYuv444) {
            chroma = _mm256_add_epi32(index, index);
        } else {
            const __m256i code = _mm256_srli_epi32(w, 24);
            // Codes 8..15 from the second half of the table: bit 3 moved to the sign bit.
            const __m256i delta = _mm256_castps_si256(
                _mm256_blendv_ps(_mm256_castsi256_ps(_mm256_permutevar8x32_epi32(deltaLo, code)),
                                 _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(deltaHi, code)),
                                 _mm256_castsi256_ps(_mm256_slli_epi32(code, 28))));
            chroma = _mm256_add_epi32(index, delta);
        }
        alignas(32) int32_t lumaOff[8], chromaOff[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lumaOff), index);
        _mm256_store_si256(reinterpret_cast<__m256i*>(chromaOff), chroma);

        // Luma: bytes t0 t1 b0 b1 per lane.
        const __m256i yTop = fetch8(im.luma, lumaOff);
        const __m256i yBottom = fetch8(im.luma + lp, lumaOff);
        const __m256i wl = _mm256_and_si256(w, mask8);
        const __m256i wr = _mm256_and_si256(_mm256_srli_epi32(w, 8), mask8);
        const __m256i down2 = _mm256_and_si256(_mm256_srli_epi32(w, 16), mask8);
        const __m256i lumaPair = _mm256_or_si256(wl, _mm256_slli_epi32(wr, 8));
        // Only the low word of each lane matters below.
        const __m256i yv = bilinear(yTop, yBottom, lumaPair, _mm256_slli_epi32(down2, 8));

        // Chroma weights.
        __m256i cr = wr, cdown2 = down2;
        if constexpr (Sub != kYuv444) {
            const __m256i code = _mm256_srli_epi32(w, 24);
            const __m256i c96 = _mm256_set1_epi32(96);
            cr = _mm256_and_si256(
                _mm256_srli_epi32(
                    _mm256_add_epi32(
                        _mm256_add_epi32(_mm256_slli_epi32(_mm256_and_si256(code, one), 6), wr),
                        c96),
                    1),
                mask6);
            if constexpr (Sub == kYuv420) {
                const __m256i yodd = _mm256_and_si256(_mm256_srli_epi32(code, 1), one);
                const __m256i wy = _mm256_srli_epi32(down2, 1);
                const __m256i cwy = _mm256_and_si256(
                    _mm256_srli_epi32(
                        _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(yodd, 6), wy), c96), 1),
                    mask6);
                cdown2 = _mm256_slli_epi32(cwy, 1);
            }
        }
        __m256i chromaPair =
            _mm256_or_si256(_mm256_sub_epi32(_mm256_set1_epi32(64), cr), _mm256_slli_epi32(cr, 8));
        chromaPair = _mm256_or_si256(chromaPair, _mm256_slli_epi32(chromaPair, 16));
        __m256i chromaM = _mm256_slli_epi32(cdown2, 8);
        chromaM = _mm256_or_si256(chromaM, _mm256_slli_epi32(chromaM, 16));
        const __m256i cTop = _mm256_shuffle_epi8(fetch8(im.chroma, chromaOff), chromaOrder);
        const __m256i cBottom = _mm256_shuffle_epi8(fetch8(im.chroma + cp, chromaOff), chromaOrder);
        const __m256i uv = bilinear(cTop, cBottom, chromaPair, chromaM);  // words U, V

        __m256i ch[3];
        for (int c = 0; c < 3; ++c) {
            const __m256i sum = _mm256_add_epi32(
                _mm256_add_epi32(_mm256_madd_epi16(yv, kY[c]), _mm256_madd_epi16(uv, kUV[c])),
                bias[c]);
            ch[c] = _mm256_srai_epi32(sum, kYuvShift);
        }
        // Saturating packs clamp to bytes: per lane b0-3 g0-3 r0-3 0 0 0 0, then per pixel.
        const __m256i bytes =
            _mm256_packus_epi16(_mm256_packs_epi32(ch[2], ch[1]), _mm256_packs_epi32(ch[0], zero));
        __m256i px = _mm256_shuffle_epi8(bytes, pixelOrder);
        px = _mm256_or_si256(_mm256_andnot_si256(_mm256_cmpeq_epi32(index, black), px), alpha);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), px);
    }
    if (i < count)
        yuvSampleRowScalar(src, map + i, out + i, count - i);
}

__attribute__((target("avx2"))) void sampleRowAvx2(const YuvRowSource& src, const MapEntry* map,
                                                   uint32_t* out, int count) {
    switch (src.image.subsampling) {
        case kYuv444:
            sampleRow<kYuv444>(src, map, out, count);
            break;
        case kYuv422:
            sampleRow<kYuv422>(src, map, out, count);
            break;
        case kYuv420:
            sampleRow<kYuv420>(src, map, out, count);
            break;
        default:
            yuvSampleRowScalar(src, map, out, count);
            break;
    }
}

}  // namespace

YuvSampleRowFn yuvSampleRowAvx2Kernel() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? &sampleRowAvx2 : nullptr;
}

#else

YuvSampleRowFn yuvSampleRowAvx2Kernel() {
    return nullptr;
}

#endif

}  // namespace dwrp
