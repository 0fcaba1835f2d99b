// The AVX2 YUV kernel: eight pixels at a time. Plain loads fetch each pixel's luma block
// (32 bits) and chroma block (64 bits); the weights come from the map entries with byte
// shuffles; bilinear steps by multiply-add of bytes and rounding multiply-high, the colour
// matrix by multiply-add of words, exactly as the plain kernel.
#include "yuv_sampler.h"

#include <cstring>
#include "cpu.h"

#include "kernel_loads.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DWRP_HAVE_AVX2_KERNEL 1
#endif

namespace dwrp {

#ifdef DWRP_HAVE_AVX2_KERNEL
namespace {

// Eight 32-bit values at base + off[i], in order.
__attribute__((target("avx2"))) inline __m256i fetch8(const uint8_t* base, const int32_t off[8]) {
    auto pair = [&](int i) {
        const uint64_t p = offsetPair(off + i);
        return _mm_unpacklo_epi32(_mm_cvtsi32_si128(load32(base + low(p))),
                                  _mm_cvtsi32_si128(load32(base + high(p))));
    };
    const __m128i lo = _mm_unpacklo_epi64(pair(0), pair(2));
    const __m128i hi = _mm_unpacklo_epi64(pair(4), pair(6));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// Four 8-byte chroma blocks at base + off[a], off[a + 1], off[c], off[c + 1], one a 64-bit
// lane.
__attribute__((target("avx2"))) inline __m256i fetch4x8(const uint8_t* base, const int32_t* off,
                                                        int a, int c) {
    auto q2 = [&](int i) {
        const uint64_t p = offsetPair(off + i);
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + low(p)));
        return _mm_castpd_si128(
            _mm_loadh_pd(_mm_castsi128_pd(v), reinterpret_cast<const double*>(base + high(p))));
    };
    return _mm256_inserti128_si256(_mm256_castsi128_si256(q2(a)), q2(c), 1);
}

// Two words in every 32-bit lane.
__attribute__((target("avx2"))) inline __m256i words(int lo, int hi) {
    return _mm256_set1_epi32(
        static_cast<int>((static_cast<uint32_t>(lo) & 0xFFFFu) | static_cast<uint32_t>(hi) << 16));
}

// Chroma of four pixels, a 64-bit lane each: blocks (bytes U, V top left, U, V bottom left,
// then the right ones), weights w (bytes left, right repeated) and m (words down2 * 256).
// The low 32 bits of each lane become the words U, V.
__attribute__((target("avx2"))) inline __m256i chroma4(__m256i blocks, __m256i w, __m256i m) {
    // As U top left, right, V top left, right, then the bottom row.
    const __m256i order = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0,
                                           4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m256i h = _mm256_maddubs_epi16(_mm256_shuffle_epi8(blocks, order), w);
    const __m256i d = _mm256_sub_epi16(_mm256_srli_epi64(h, 32), h);
    return _mm256_add_epi16(h, _mm256_mulhrs_epi16(d, m));
}

// As chroma4, for blocks already in the order chroma4 shuffles them into.
__attribute__((target("avx2"))) inline __m256i chromaOrdered(__m256i blocks, __m256i w, __m256i m) {
    const __m256i h = _mm256_maddubs_epi16(blocks, w);
    const __m256i d = _mm256_sub_epi16(_mm256_srli_epi64(h, 32), h);
    return _mm256_add_epi16(h, _mm256_mulhrs_epi16(d, m));
}

// One colour channel from luma words (low word of each lane) and chroma words U, V.
__attribute__((target("avx2"), always_inline)) inline __m256i channel(__m256i yv, __m256i uv,
                                                                      __m256i kY, __m256i kUV,
                                                                      __m256i bias) {
    const __m256i sum = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(yv, kY), _mm256_madd_epi16(uv, kUV)), bias);
    return _mm256_srai_epi32(sum, kYuvShift);
}

// The end both kernels share: the colour matrix in registers, applied to eight pixels.
struct ColourTail {
    __m256i kY[3], kUV[3], bias[3];
    __m256i alpha, pixelOrder;

    __attribute__((target("avx2"), always_inline)) explicit ColourTail(const YuvCoefficients& k)
        : kY{words(k.kY[0], 0), words(k.kY[1], 0), words(k.kY[2], 0)},
          kUV{words(k.kU[0], k.kV[0]), words(k.kU[1], k.kV[1]), words(k.kU[2], k.kV[2])},
          bias{_mm256_set1_epi32(k.bias[0]), _mm256_set1_epi32(k.bias[1]),
               _mm256_set1_epi32(k.bias[2])},
          alpha(_mm256_set1_epi32(static_cast<int>(0xFF000000u))),
          pixelOrder(_mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8,
                                      12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15)) {}

    // Opaque BGRX from luma words yv (low word of each lane) and the chroma words U, V of
    // pixels 0 1 4 5 (uvLo) and 2 3 6 7 (uvHi), a 64-bit lane each; black where `isBlack`.
    __attribute__((target("avx2"), always_inline)) __m256i pixels(__m256i yv, __m256i uvLo,
                                                                  __m256i uvHi,
                                                                  __m256i isBlack) const {
        const __m256i uv = _mm256_castps_si256(
            _mm256_shuffle_ps(_mm256_castsi256_ps(uvLo), _mm256_castsi256_ps(uvHi), 0x88));
        const __m256i red = channel(yv, uv, kY[0], kUV[0], bias[0]);
        const __m256i green = channel(yv, uv, kY[1], kUV[1], bias[1]);
        const __m256i blue = channel(yv, uv, kY[2], kUV[2], bias[2]);
        // Saturating packs clamp to bytes: per lane b0-3 g0-3 r0-3 0 0 0 0, then per pixel.
        const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(blue, green),
                                                  _mm256_packs_epi32(red, _mm256_setzero_si256()));
        const __m256i px = _mm256_shuffle_epi8(bytes, pixelOrder);
        return _mm256_or_si256(_mm256_andnot_si256(isBlack, px), alpha);
    }
};

// Eight pixels stay in the order 0 1 4 5 | 2 3 6 7, which the map entries split into index and
// weight words fall into without a lane crossing; one permute puts the output in order.
template <YuvSubsampling Sub>
__attribute__((target("avx2"))) void sampleRow(const YuvRowSource& src, const MapEntry* map,
                                               uint32_t* out, int count) {
    const YuvImage& im = src.image;
    const ColourTail colour(im.k);
    const __m256i black = _mm256_set1_epi32(static_cast<int>(im.blackIndex));
    // Luma bytes top left, bottom left, top right, bottom right as top, bottom pairs.
    const __m256i lumaOrder =
        _mm256_setr_epi8(0, 2, 1, 3, 4, 6, 5, 7, 8, 10, 9, 11, 12, 14, 13, 15, 0, 2, 1, 3, 4, 6, 5,
                         7, 8, 10, 9, 11, 12, 14, 13, 15);
    // The entry's left, right weight bytes twice.
    const __m256i lumaWeights =
        _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13, 0, 1, 0, 1, 4, 5, 4, 5,
                         8, 9, 8, 9, 12, 13, 12, 13);
    const __m256i mask8 = _mm256_set1_epi32(0xFF);
    const __m256i mask6 = _mm256_set1_epi32(63);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i deltaLo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src.chromaDelta));
    const __m256i deltaHi =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src.chromaDelta + 8));
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const MapEntry* m = map + i;
        _mm_prefetch(reinterpret_cast<const char*>(m + 64), _MM_HINT_T0);
        const __m256 e0 =
            _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(m)));
        const __m256 e1 =
            _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + 4)));
        const __m256i index = _mm256_castps_si256(_mm256_shuffle_ps(e0, e1, 0x88));
        const __m256i w = _mm256_castps_si256(_mm256_shuffle_ps(e0, e1, 0xDD));
        // Byte offsets of the luma and chroma blocks; they reach the loads through memory.
        __m256i chroma;
        if constexpr (Sub == kYuv444) {
            chroma = _mm256_slli_epi32(index, 2);
        } else {
            const __m256i code = _mm256_srli_epi32(w, 24);
            // Codes 8..15 from the second half of the table: bit 3 moved to the sign bit.
            const __m256i delta = _mm256_castps_si256(
                _mm256_blendv_ps(_mm256_castsi256_ps(_mm256_permutevar8x32_epi32(deltaLo, code)),
                                 _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(deltaHi, code)),
                                 _mm256_castsi256_ps(_mm256_slli_epi32(code, 28))));
            chroma = _mm256_slli_epi32(_mm256_add_epi32(index, delta), 1);
        }
        alignas(32) int32_t lumaOff[8], chromaOff[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lumaOff), _mm256_add_epi32(index, index));
        _mm256_store_si256(reinterpret_cast<__m256i*>(chromaOff), chroma);
        // Keeps the compiler from taking the offsets apart with lane extracts, which cost
        // more than the loads.
        asm("" : "+m"(lumaOff), "+m"(chromaOff));

        // Luma: one 32-bit load a pixel holds its 2 x 2 block.
        const __m256i yBlocks = _mm256_shuffle_epi8(fetch8(im.luma, lumaOff), lumaOrder);
        const __m256i yh = _mm256_maddubs_epi16(yBlocks, _mm256_shuffle_epi8(w, lumaWeights));
        const __m256i down2 = _mm256_and_si256(_mm256_srli_epi32(w, 16), mask8);
        // Only the low word of each lane matters below.
        const __m256i yv = _mm256_add_epi16(
            yh, _mm256_mulhrs_epi16(_mm256_sub_epi16(_mm256_srli_epi32(yh, 16), yh),
                                    _mm256_slli_epi32(down2, 8)));

        // Chroma weights.
        const __m256i wr = _mm256_and_si256(_mm256_srli_epi32(w, 8), mask8);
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
        // Pixels 0 1 2 3 sit in slots 0 1 4 5, pixels 4 5 6 7 in slots 2 3 6 7.
        const __m256i uvLo = chroma4(fetch4x8(im.chroma, chromaOff, 0, 4),
                                     _mm256_unpacklo_epi32(chromaPair, chromaPair),
                                     _mm256_unpacklo_epi32(chromaM, chromaM));
        const __m256i uvHi = chroma4(fetch4x8(im.chroma, chromaOff, 2, 6),
                                     _mm256_unpackhi_epi32(chromaPair, chromaPair),
                                     _mm256_unpackhi_epi32(chromaM, chromaM));
        const __m256i px = colour.pixels(yv, uvLo, uvHi, _mm256_cmpeq_epi32(index, black));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_permute4x64_epi64(px, 0xD8));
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

// A weight pair 64 - w, w in every 16-bit lane from bytes w in every lane.
__attribute__((target("avx2"))) inline __m256i weightPairs(__m256i w) {
    const __m256i sign = _mm256_set1_epi16(0x0100 | 0xFF);  // bytes -1, 1
    return _mm256_add_epi8(_mm256_sign_epi8(w, sign), _mm256_set1_epi16(64));
}

// The shuffles that spread a plan entry's weights over its pixels, for the copy's and the
// in-place kernels alike. Luma: byte 0 of each lane four times, byte 1 as the high byte of the
// low word. Chroma: the weights of pixels 0, 1 (and 4, 5) spread over their 64-bit lanes, then
// of pixels 2, 3 (6, 7); the same for the vertical weights as words.
struct PlanShuffles {
    __m256i lumaRight, lumaDown, rightLo, rightHi, downLo, downHi;
};

__attribute__((target("avx2"))) inline PlanShuffles PlanWeightShuffles() {
    PlanShuffles w;
    w.lumaRight = _mm256_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12, 0, 0, 0, 0,
                                   4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12);
    w.lumaDown = _mm256_setr_epi8(-1, 1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1,
                                  1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1);
    w.rightLo = _mm256_setr_epi8(2, 2, 2, 2, 2, 2, 2, 2, 6, 6, 6, 6, 6, 6, 6, 6, 2, 2, 2, 2, 2, 2,
                                 2, 2, 6, 6, 6, 6, 6, 6, 6, 6);
    w.rightHi = _mm256_setr_epi8(10, 10, 10, 10, 10, 10, 10, 10, 14, 14, 14, 14, 14, 14, 14, 14, 10,
                                 10, 10, 10, 10, 10, 10, 10, 14, 14, 14, 14, 14, 14, 14, 14);
    w.downLo = _mm256_setr_epi8(-1, 3, -1, 3, -1, -1, -1, -1, -1, 7, -1, 7, -1, -1, -1, -1, -1, 3,
                                -1, 3, -1, -1, -1, -1, -1, 7, -1, 7, -1, -1, -1, -1);
    w.downHi = _mm256_setr_epi8(-1, 11, -1, 11, -1, -1, -1, -1, -1, 15, -1, 15, -1, -1, -1, -1, -1,
                                11, -1, 11, -1, -1, -1, -1, -1, 15, -1, 15, -1, -1, -1, -1);
    return w;
}

// Through a plan, pixels in order: luma offsets come straight from the plan, the chroma
// offsets from one table look-up, the weights from byte shuffles.
template <YuvSubsampling Sub>
__attribute__((target("avx2"))) void planSample(const YuvRowSource& src, const YuvPlanSpan& plan,
                                                uint32_t* out, int count) {
    const YuvImage& im = src.image;
    const ColourTail colour(im.k);
    const __m256i black = _mm256_set1_epi32(static_cast<int>(2 * im.blackIndex));
    const __m256i lumaOrder =
        _mm256_setr_epi8(0, 2, 1, 3, 4, 6, 5, 7, 8, 10, 9, 11, 12, 14, 13, 15, 0, 2, 1, 3, 4, 6, 5,
                         7, 8, 10, 9, 11, 12, 14, 13, 15);
    const auto [lumaRight, lumaDown, rightLo, rightHi, downLo, downHi] = PlanWeightShuffles();
    const __m256i mask6 = _mm256_set1_epi8(63);
    const __m256i deltaLo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src.planDelta));
    const __m256i deltaHi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src.planDelta + 8));
    const std::ptrdiff_t ahead = 4 * static_cast<std::ptrdiff_t>(count);
    const YuvPlanSpan* next = plan.next;
    const int nextCount = next ? plan.nextCount : 0;
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        // Two plan rows ahead, and the frame's blocks under the next span (see the AVX-512
        // kernel).
        if (i % 16 == 0) {
            _mm_prefetch(reinterpret_cast<const char*>(plan.offsets + ahead + i), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(plan.weights + ahead + i), _MM_HINT_T0);
            if (i + 8 < nextCount) {
                const int32_t o = next->offsets[i + 8];
                const int32_t co =
                    Sub == kYuv444 ? 2 * o : o + src.planDelta[planCode(next->weights[i + 8])];
                _mm_prefetch(reinterpret_cast<const char*>(im.luma + o), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(im.chroma + co), _MM_HINT_T0);
            }
        }
        const __m256i off = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.offsets + i));
        const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.weights + i));
        alignas(32) int32_t chromaOff[8];
        if constexpr (Sub == kYuv444) {
            _mm256_store_si256(reinterpret_cast<__m256i*>(chromaOff), _mm256_add_epi32(off, off));
        } else {
            const __m256i code = _mm256_or_si256(
                _mm256_and_si256(_mm256_srli_epi32(raw, 6), _mm256_set1_epi32(3)),
                _mm256_and_si256(_mm256_srli_epi32(raw, 12), _mm256_set1_epi32(12)));
            // Codes 8..15 from the second half of the table: bit 3 moved to the sign bit.
            const __m256i delta = _mm256_castps_si256(
                _mm256_blendv_ps(_mm256_castsi256_ps(_mm256_permutevar8x32_epi32(deltaLo, code)),
                                 _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(deltaHi, code)),
                                 _mm256_castsi256_ps(_mm256_slli_epi32(code, 28))));
            _mm256_store_si256(reinterpret_cast<__m256i*>(chromaOff), _mm256_add_epi32(off, delta));
        }
        // Keeps the compiler from taking the offsets apart with lane extracts, which cost
        // more than the loads.
        asm("" : "+m"(chromaOff));
        const __m256i w = _mm256_and_si256(raw, mask6);

        const __m256i yBlocks = _mm256_shuffle_epi8(fetch8(im.luma, plan.offsets + i), lumaOrder);
        const __m256i yh =
            _mm256_maddubs_epi16(yBlocks, weightPairs(_mm256_shuffle_epi8(w, lumaRight)));
        const __m256i yDown = _mm256_slli_epi16(_mm256_shuffle_epi8(w, lumaDown), 1);
        const __m256i yv = _mm256_add_epi16(
            yh, _mm256_mulhrs_epi16(_mm256_sub_epi16(_mm256_srli_epi32(yh, 16), yh), yDown));

        // Pixels 0 1 4 5 and 2 3 6 7 a 64-bit lane each, which one unpack puts back in order.
        const __m256i uvLo = chroma4(fetch4x8(im.chroma, chromaOff, 0, 4),
                                     weightPairs(_mm256_shuffle_epi8(w, rightLo)),
                                     _mm256_slli_epi16(_mm256_shuffle_epi8(w, downLo), 1));
        const __m256i uvHi = chroma4(fetch4x8(im.chroma, chromaOff, 2, 6),
                                     weightPairs(_mm256_shuffle_epi8(w, rightHi)),
                                     _mm256_slli_epi16(_mm256_shuffle_epi8(w, downHi), 1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            colour.pixels(yv, uvLo, uvHi, _mm256_cmpeq_epi32(off, black)));
    }
    if (i < count)
        yuvPlanSampleScalar(src, YuvPlanSpan{plan.offsets + i, plan.weights + i}, out + i,
                            count - i);
}

__attribute__((target("avx2"))) void planSampleAvx2(const YuvRowSource& src,
                                                    const YuvPlanSpan& plan, uint32_t* out,
                                                    int count) {
    switch (src.image.subsampling) {
        case kYuv444:
            planSample<kYuv444>(src, plan, out, count);
            break;
        case kYuv422:
        case kYuv420:
            planSample<kYuv420>(src, plan, out, count);
            break;
        default:
            yuvPlanSampleScalar(src, plan, out, count);
            break;
    }
}

inline uint32_t load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// In place, pixels in order: the plan's rows and columns become byte offsets into each plane
// by one multiply-add of words; each tap is read as two bytes from each of its two rows, put
// together in the order the copy's kernel shuffles its blocks into.
__attribute__((target("avx2"))) void placeSampleAvx2(const YuvPlanes& p, const YuvPlanSpan& plan,
                                                     uint32_t* out, int count) {
    const ColourTail colour(p.k);
    const __m256i rowsY = words(1, p.pitchY), rowsU = words(1, p.pitchU),
                  rowsV = words(1, p.pitchV);
    const __m256i halves = _mm256_set1_epi32(0x7FFF7FFF);
    const __m256i edge = _mm256_set1_epi32(static_cast<int>(kPlaceEdge));
    const auto [lumaRight, lumaDown, rightLo, rightHi, downLo, downHi] = PlanWeightShuffles();
    const __m256i mask6 = _mm256_set1_epi8(63);
    const __m256i stepLo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kPlaceChromaStep));
    const __m256i stepHi =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kPlaceChromaStep + 8));
    const std::ptrdiff_t py = p.pitchY, pu = p.pitchU, pv = p.pitchV;
    const std::ptrdiff_t ahead = 4 * static_cast<std::ptrdiff_t>(count);
    const YuvPlanSpan* next = plan.next;
    const int nextCount = next ? plan.nextCount : 0;
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        if (i % 16 == 0) {
            _mm_prefetch(reinterpret_cast<const char*>(plan.offsets + ahead + i), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(plan.weights + ahead + i), _MM_HINT_T0);
            // The lines the next span reads here, a row of each plane ahead.
            if (i + 8 < nextCount) {
                const int32_t c = next->offsets[i + 8];
                const int row = c >> 16, col = c & 0xFFFF;
                const uint8_t* y = p.y + py * row + col;
                _mm_prefetch(reinterpret_cast<const char*>(y), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(y + py), _MM_HINT_T0);
                const std::ptrdiff_t cr = row >> 1, cc = col >> 1;
                _mm_prefetch(reinterpret_cast<const char*>(p.u + pu * cr + cc), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(p.v + pv * cr + cc), _MM_HINT_T0);
            }
        }
        const __m256i cells =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.offsets + i));
        const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.weights + i));
        if (!_mm256_testz_si256(raw, edge)) {
            yuvPlaceSampleScalar(p, YuvPlanSpan{plan.offsets + i, plan.weights + i}, out + i, 8);
            continue;
        }
        const __m256i code =
            _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(raw, 6), _mm256_set1_epi32(3)),
                            _mm256_and_si256(_mm256_srli_epi32(raw, 12), _mm256_set1_epi32(12)));
        const __m256i step = _mm256_castps_si256(
            _mm256_blendv_ps(_mm256_castsi256_ps(_mm256_permutevar8x32_epi32(stepLo, code)),
                             _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(stepHi, code)),
                             _mm256_castsi256_ps(_mm256_slli_epi32(code, 28))));
        const __m256i chromaCells =
            _mm256_add_epi16(_mm256_and_si256(_mm256_srli_epi32(cells, 1), halves), step);
        alignas(32) int32_t lumaOff[8], uOff[8], vOff[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lumaOff), _mm256_madd_epi16(cells, rowsY));
        _mm256_store_si256(reinterpret_cast<__m256i*>(uOff), _mm256_madd_epi16(chromaCells, rowsU));
        _mm256_store_si256(reinterpret_cast<__m256i*>(vOff), _mm256_madd_epi16(chromaCells, rowsV));
        asm("" : "+m"(lumaOff), "+m"(uOff), "+m"(vOff));
        const __m256i w = _mm256_and_si256(raw, mask6);

        // Top two bytes low, bottom two high: the block as top, bottom pairs.
        auto lumaBlock = [&](int k) {
            const uint8_t* t = p.y + lumaOff[k];
            return static_cast<int>(load16(t) | load16(t + py) << 16);
        };
        const __m256i yBlocks =
            _mm256_setr_epi32(lumaBlock(0), lumaBlock(1), lumaBlock(2), lumaBlock(3), lumaBlock(4),
                              lumaBlock(5), lumaBlock(6), lumaBlock(7));
        const __m256i yh =
            _mm256_maddubs_epi16(yBlocks, weightPairs(_mm256_shuffle_epi8(w, lumaRight)));
        const __m256i yDown = _mm256_slli_epi16(_mm256_shuffle_epi8(w, lumaDown), 1);
        const __m256i yv = _mm256_add_epi16(
            yh, _mm256_mulhrs_epi16(_mm256_sub_epi16(_mm256_srli_epi32(yh, 16), yh), yDown));

        // U top pair, V top pair, U bottom pair, V bottom pair: the copy's block as chroma4
        // orders it.
        auto chromaBlock = [&](int k) {
            const uint8_t* u = p.u + uOff[k];
            const uint8_t* v = p.v + vOff[k];
            return static_cast<long long>(
                (load16(u) | load16(v) << 16) |
                static_cast<uint64_t>(load16(u + pu) | load16(v + pv) << 16) << 32);
        };
        const __m256i uvLo = chromaOrdered(
            _mm256_setr_epi64x(chromaBlock(0), chromaBlock(1), chromaBlock(4), chromaBlock(5)),
            weightPairs(_mm256_shuffle_epi8(w, rightLo)),
            _mm256_slli_epi16(_mm256_shuffle_epi8(w, downLo), 1));
        const __m256i uvHi = chromaOrdered(
            _mm256_setr_epi64x(chromaBlock(2), chromaBlock(3), chromaBlock(6), chromaBlock(7)),
            weightPairs(_mm256_shuffle_epi8(w, rightHi)),
            _mm256_slli_epi16(_mm256_shuffle_epi8(w, downHi), 1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            colour.pixels(yv, uvLo, uvHi, _mm256_srai_epi32(raw, 31)));
    }
    if (i < count)
        yuvPlaceSampleScalar(p, YuvPlanSpan{plan.offsets + i, plan.weights + i}, out + i,
                             count - i);
}

}  // namespace

YuvSampleRowFn yuvSampleRowAvx2Kernel() {
    return cpuHas(CpuLevel::Avx2) ? &sampleRowAvx2 : nullptr;
}

YuvPlanSampleFn yuvPlanSampleAvx2Kernel() {
    return cpuHas(CpuLevel::Avx2) ? &planSampleAvx2 : nullptr;
}

YuvPlaceSampleFn yuvPlaceSampleAvx2Kernel() {
    return cpuHas(CpuLevel::Avx2) ? &placeSampleAvx2 : nullptr;
}

#else

YuvSampleRowFn yuvSampleRowAvx2Kernel() {
    return nullptr;
}

YuvPlanSampleFn yuvPlanSampleAvx2Kernel() {
    return nullptr;
}

YuvPlaceSampleFn yuvPlaceSampleAvx2Kernel() {
    return nullptr;
}

#endif

}  // namespace dwrp
