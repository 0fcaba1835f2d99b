// The AVX-512 YUV kernels: sixteen pixels at a time, through a plan or through map entries.
// Both turn their input into the same per-pixel form (luma and chroma block offsets, the four
// 6-bit weights) and share one body: the taps are fetched with plain loads, the weights
// spread with byte permutes across the whole register, bilinear steps by multiply-add of bytes and
// rounding multiply-high, the colour matrix by dot products of words, exactly as the plain kernel.
// The last pixels of a row run under a mask, so no plain tail is needed.
#include "yuv_sampler.h"

#include <cstring>

#include "kernel_loads.h"

#include "avx512_intrinsics.h"
#include "cpu.h"

namespace dwrp {

#ifdef DWRP_HAVE_AVX512_KERNEL
#define DWRP_AVX512 \
    __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi,avx512vnni")))
// The helpers must melt into the loops: a call per sixteen pixels spills every constant.
#define DWRP_AVX512_ALWAYS                                                                  \
    __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi,avx512vnni"), \
                   always_inline))
#define DWRP_AVX512_INLINE DWRP_AVX512_ALWAYS inline

namespace {

DWRP_AVX512_INLINE __m512i words(int lo, int hi) {
    return _mm512_set1_epi32(
        static_cast<int>((static_cast<uint32_t>(lo) & 0xFFFFu) | static_cast<uint32_t>(hi) << 16));
}

// A byte pattern of 16 repeated in every 128-bit lane.
DWRP_AVX512_INLINE __m512i lanes(const int8_t (&b)[16]) {
    __m128i v;
    std::memcpy(&v, b, sizeof v);
    return _mm512_broadcast_i32x4(v);
}

// Byte permutes for pixels first..first + 7, one a 64-bit lane: every byte of the lane from
// byte `byte` of the pixel's weight word.
struct Spread {
    alignas(64) uint8_t idx[64];
};
constexpr Spread spreadOf(int first, int byte) {
    Spread s{};
    for (int j = 0; j < 8; ++j)
        for (int b = 0; b < 8; ++b) s.idx[8 * j + b] = static_cast<uint8_t>(4 * (first + j) + byte);
    return s;
}
constexpr Spread kRightA = spreadOf(0, 2), kRightB = spreadOf(8, 2);
constexpr Spread kDownA = spreadOf(0, 3), kDownB = spreadOf(8, 3);

DWRP_AVX512_INLINE __m512i spread(const Spread& s) {
    return _mm512_load_si512(s.idx);
}

// Even bytes of every word; bytes 1 and 3 of every 64-bit lane.
constexpr __mmask64 kEvenBytes = 0x5555555555555555ull;
constexpr __mmask64 kChromaDown = 0x0A0A0A0A0A0A0A0Aull;

DWRP_AVX512_INLINE __mmask16 rowMask(int left) {
    return left >= 16 ? static_cast<__mmask16>(0xFFFF)
                      : static_cast<__mmask16>((1u << static_cast<unsigned>(left)) - 1);
}

// Four luma blocks (32 bits each) at base + the offsets in two pairs.
DWRP_AVX512_INLINE __m128i luma4(const uint8_t* base, uint64_t a, uint64_t b) {
    __m128i v = _mm_cvtsi32_si128(load32(base + low(a)));
    v = _mm_insert_epi32(v, load32(base + high(a)), 1);
    v = _mm_insert_epi32(v, load32(base + low(b)), 2);
    return _mm_insert_epi32(v, load32(base + high(b)), 3);
}

// Two chroma blocks (64 bits each) at base + the offsets of a pair.
DWRP_AVX512_INLINE __m128i chroma2(const uint8_t* base, uint64_t a) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + low(a)));
    return _mm_castpd_si128(
        _mm_loadh_pd(_mm_castsi128_pd(v), reinterpret_cast<const double*>(base + high(a))));
}

DWRP_AVX512_INLINE __m512i combine(__m128i a, __m128i b, __m128i c, __m128i d) {
    const __m256i lo = _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
    const __m256i hi = _mm256_inserti128_si256(_mm256_castsi128_si256(c), d, 1);
    return _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
}

// Chroma of eight pixels, a 64-bit lane each: blocks (bytes U, V top left, U, V bottom left,
// then the right ones), weights (the right weight in every byte) and vertical weights (in
// bytes 1 and 3, the rest zero). The low 32 bits of each lane become the words U, V.
DWRP_AVX512_INLINE __m512i chroma8(__m512i blocks, __m512i right, __m512i down) {
    // As U top left, right, V top left, right, then the bottom row.
    const __m512i chromaOrder = lanes({0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15});
    const __m512i pairs = _mm512_mask_sub_epi8(right, kEvenBytes, _mm512_set1_epi8(64), right);
    const __m512i h = _mm512_maddubs_epi16(_mm512_shuffle_epi8(blocks, chromaOrder), pairs);
    const __m512i d = _mm512_sub_epi16(_mm512_srli_epi64(h, 32), h);
    return _mm512_add_epi16(h, _mm512_mulhrs_epi16(d, _mm512_slli_epi16(down, 1)));
}

DWRP_AVX512_INLINE __m512i channel(__m512i yv, __m512i uv, __m512i kY, __m512i kUV, __m512i bias) {
    return _mm512_srai_epi32(_mm512_dpwssd_epi32(_mm512_dpwssd_epi32(bias, yv, kY), uv, kUV),
                             kYuvShift);
}

// Sixteen pixels from their block offsets and weights w (bytes: luma right weight, luma
// vertical weight, chroma right weight, chroma vertical weight, each 0..63). Lanes outside
// `valid` store nothing (the callers give them the black block's offsets, always safe to
// read); lanes in `black` come out black.
DWRP_AVX512_INLINE void sample16(const YuvCoefficients& k, const YuvImage& im, __m512i lumaOff,
                                 __m512i chromaOff, __m512i w, __mmask16 valid, __mmask16 black,
                                 uint32_t* out) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i c64 = _mm512_set1_epi8(64);
    const __m512i alpha = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
    // Plain loads: on the processors measured they beat the gather instructions, which
    // fetch the same elements more slowly. The offsets reach them through memory.
    alignas(64) uint64_t lo[8], co[8];
    _mm512_store_si512(lo, lumaOff);
    _mm512_store_si512(co, chromaOff);
    asm("" : "+m"(lo), "+m"(co));
    const __m512i yRaw = combine(luma4(im.luma, lo[0], lo[1]), luma4(im.luma, lo[2], lo[3]),
                                 luma4(im.luma, lo[4], lo[5]), luma4(im.luma, lo[6], lo[7]));
    const __m512i cRawA = combine(chroma2(im.chroma, co[0]), chroma2(im.chroma, co[1]),
                                  chroma2(im.chroma, co[2]), chroma2(im.chroma, co[3]));
    const __m512i cRawB = combine(chroma2(im.chroma, co[4]), chroma2(im.chroma, co[5]),
                                  chroma2(im.chroma, co[6]), chroma2(im.chroma, co[7]));

    // Luma bytes top left, bottom left, top right, bottom right as top, bottom pairs.
    const __m512i lumaOrder = lanes({0, 2, 1, 3, 4, 6, 5, 7, 8, 10, 9, 11, 12, 14, 13, 15});
    // Byte 0 of each word four times; byte 1 as the high byte of the low word.
    const __m512i lumaRight = lanes({0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12});
    const __m512i lumaDown = lanes({-1, 1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1});
    const __m512i yRight = _mm512_shuffle_epi8(w, lumaRight);
    const __m512i yPairs = _mm512_mask_sub_epi8(yRight, kEvenBytes, c64, yRight);
    const __m512i yh = _mm512_maddubs_epi16(_mm512_shuffle_epi8(yRaw, lumaOrder), yPairs);
    const __m512i yDown = _mm512_slli_epi16(_mm512_shuffle_epi8(w, lumaDown), 1);
    // Only the low word of each lane matters below.
    const __m512i yv = _mm512_add_epi16(
        yh, _mm512_mulhrs_epi16(_mm512_sub_epi16(_mm512_srli_epi32(yh, 16), yh), yDown));

    const __m512i uvA = chroma8(cRawA, _mm512_permutexvar_epi8(spread(kRightA), w),
                                _mm512_maskz_permutexvar_epi8(kChromaDown, spread(kDownA), w));
    const __m512i uvB = chroma8(cRawB, _mm512_permutexvar_epi8(spread(kRightB), w),
                                _mm512_maskz_permutexvar_epi8(kChromaDown, spread(kDownB), w));
    const __m512i uvEven =
        _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i uv = _mm512_permutex2var_epi32(uvA, uvEven, uvB);

    const __m512i red =
        channel(yv, uv, words(k.kY[0], 0), words(k.kU[0], k.kV[0]), _mm512_set1_epi32(k.bias[0]));
    const __m512i green =
        channel(yv, uv, words(k.kY[1], 0), words(k.kU[1], k.kV[1]), _mm512_set1_epi32(k.bias[1]));
    const __m512i blue =
        channel(yv, uv, words(k.kY[2], 0), words(k.kU[2], k.kV[2]), _mm512_set1_epi32(k.bias[2]));
    // Saturating packs clamp to bytes: per lane b0-3 g0-3 r0-3 0 0 0 0, then per pixel.
    const __m512i bytes =
        _mm512_packus_epi16(_mm512_packs_epi32(blue, green), _mm512_packs_epi32(red, zero));
    const __m512i pixelOrder = lanes({0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15});
    __m512i px = _mm512_or_si512(_mm512_shuffle_epi8(bytes, pixelOrder), alpha);
    px = _mm512_mask_mov_epi32(px, black, alpha);
    _mm512_mask_storeu_epi32(out, valid, px);
}

template <YuvSubsampling Sub>
DWRP_AVX512 void planSample(const YuvRowSource& src, const YuvPlanSpan& plan, uint32_t* out,
                            int count) {
    const YuvImage& im = src.image;
    // A copy the compiler keeps in registers: the output may alias the frame's.
    const YuvCoefficients k = im.k;
    const __m512i blackOff = _mm512_set1_epi32(static_cast<int>(2 * im.blackIndex));
    const __m512i mask6 = _mm512_set1_epi8(63);
    const __m512i three = _mm512_set1_epi32(3);
    const __m512i delta = _mm512_loadu_si512(src.planDelta);
    const std::ptrdiff_t ahead = 4 * static_cast<std::ptrdiff_t>(count);
    const YuvPlanSpan* next = plan.next;
    const int nextCount = next ? plan.nextCount : 0;
    for (int i = 0; i < count; i += 16) {
        const __mmask16 valid = rowMask(count - i);
        // Two plan rows ahead, and the frame's blocks under the next span: the plan and the
        // frame are far larger than the caches, and the processor cannot guess where a
        // curved row of the view reads the frame. One place in sixteen pixels finds most
        // of the lines, as neighbours read neighbouring blocks.
        _mm_prefetch(reinterpret_cast<const char*>(plan.offsets + ahead + i), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(plan.weights + ahead + i), _MM_HINT_T0);
        if (i + 8 < nextCount) {
            const int32_t o = next->offsets[i + 8];
            const int32_t co =
                Sub == kYuv444 ? 2 * o : o + src.planDelta[planCode(next->weights[i + 8])];
            _mm_prefetch(reinterpret_cast<const char*>(im.luma + o), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(im.chroma + co), _MM_HINT_T0);
        }
        // Lanes past the end take the black block, which is always readable.
        const __m512i off = _mm512_mask_loadu_epi32(blackOff, valid, plan.offsets + i);
        const __m512i raw = _mm512_maskz_loadu_epi32(valid, plan.weights + i);
        __m512i chromaOff;
        if constexpr (Sub == kYuv444) {
            chromaOff = _mm512_add_epi32(off, off);
        } else {
            // planCode: bits 0 and 1 from raw >> 6, bits 2 and 3 from raw >> 12; the table
            // look-up reads only the low four bits.
            const __m512i code = _mm512_ternarylogic_epi32(three, _mm512_srli_epi32(raw, 6),
                                                           _mm512_srli_epi32(raw, 12), 0xCA);
            chromaOff = _mm512_add_epi32(off, _mm512_permutexvar_epi32(code, delta));
        }
        sample16(k, im, off, chromaOff, _mm512_and_si512(raw, mask6), valid,
                 _mm512_cmpeq_epi32_mask(off, blackOff), out + i);
    }
}

DWRP_AVX512 void planSampleAvx512(const YuvRowSource& src, const YuvPlanSpan& plan, uint32_t* out,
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

// ((odd << 6) + w + 96) >> 1 & 63 per lane, odd the bit at 64 of `odd64` and w the low
// bits of `w` (bits from 8 up do not reach the result).
DWRP_AVX512_INLINE __m512i chromaWeight(__m512i odd64, __m512i w) {
    const __m512i sum = _mm512_add_epi32(
        _mm512_add_epi32(_mm512_and_si512(odd64, _mm512_set1_epi32(64)), w), _mm512_set1_epi32(96));
    return _mm512_and_si512(_mm512_srli_epi32(sum, 1), _mm512_set1_epi32(63));
}

// Through map entries: the entry's weights become the plan's weights in the registers.
template <YuvSubsampling Sub>
DWRP_AVX512 void sampleRow(const YuvRowSource& src, const MapEntry* map, uint32_t* out, int count) {
    const YuvImage& im = src.image;
    // A copy the compiler keeps in registers: the output may alias the frame's.
    const YuvCoefficients k = im.k;
    const __m512i blackIndex = _mm512_set1_epi32(static_cast<int>(im.blackIndex));
    const __m512i evenWords =
        _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i oddWords =
        _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    const __m512i mask6 = _mm512_set1_epi32(63);
    const __m512i wyMask = _mm512_set1_epi32(63 << 8);
    const __m512i delta = _mm512_loadu_si512(src.chromaDelta);
    // Lanes past the end read as the black entry.
    const __m512i blackEntry = _mm512_unpacklo_epi32(blackIndex, _mm512_set1_epi32(64));
    for (int i = 0; i < count; i += 16) {
        const __mmask16 valid = rowMask(count - i);
        const MapEntry* m = map + i;
        _mm_prefetch(reinterpret_cast<const char*>(m + 64), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(m + 72), _MM_HINT_T0);
        const __m512i e0 = _mm512_mask_loadu_epi64(blackEntry, static_cast<__mmask8>(valid), m);
        const __m512i e1 =
            _mm512_mask_loadu_epi64(blackEntry, static_cast<__mmask8>(valid >> 8), m + 8);
        const __m512i index = _mm512_permutex2var_epi32(e0, evenWords, e1);
        // Bytes left, right, down2, code.
        const __m512i e = _mm512_permutex2var_epi32(e0, oddWords, e1);
        const __m512i right = _mm512_srli_epi32(e, 8);  // low byte the right weight
        const __m512i down = _mm512_srli_epi32(e, 17);  // low 6 bits the vertical weight
        const __m512i wr = _mm512_and_si512(right, mask6);
        const __m512i wy = _mm512_and_si512(down, mask6);
        __m512i chromaOff, cr = wr, cwy = wy;
        if constexpr (Sub == kYuv444) {
            chromaOff = _mm512_slli_epi32(index, 2);
        } else {
            const __m512i code = _mm512_srli_epi32(e, 24);
            chromaOff = _mm512_slli_epi32(
                _mm512_add_epi32(index, _mm512_permutexvar_epi32(code, delta)), 1);
            cr = chromaWeight(_mm512_slli_epi32(code, 6), right);
            if constexpr (Sub == kYuv420)
                cwy = chromaWeight(_mm512_slli_epi32(code, 5), down);
        }
        // wr | wy << 8 | cr << 16 | cwy << 24
        const __m512i lumaW =
            _mm512_or_si512(wr, _mm512_and_si512(_mm512_srli_epi32(e, 9), wyMask));
        const __m512i w = _mm512_ternarylogic_epi32(lumaW, _mm512_slli_epi32(cr, 16),
                                                    _mm512_slli_epi32(cwy, 24), 0xFE);
        sample16(k, im, _mm512_add_epi32(index, index), chromaOff, w, valid,
                 _mm512_cmpeq_epi32_mask(index, blackIndex), out + i);
    }
}

DWRP_AVX512 void sampleRowAvx512(const YuvRowSource& src, const MapEntry* map, uint32_t* out,
                                 int count) {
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

YuvSampleRowFn yuvSampleRowAvx512Kernel() {
    return cpuHas(CpuLevel::Avx512Vbmi) ? &sampleRowAvx512 : nullptr;
}

YuvPlanSampleFn yuvPlanSampleAvx512Kernel() {
    return cpuHas(CpuLevel::Avx512Vbmi) ? &planSampleAvx512 : nullptr;
}

#else

YuvSampleRowFn yuvSampleRowAvx512Kernel() {
    return nullptr;
}

YuvPlanSampleFn yuvPlanSampleAvx512Kernel() {
    return nullptr;
}

#endif

// Sampling in place has no AVX-512 kernel of its own: the AVX2 one serves.
YuvPlaceSampleFn yuvPlaceSampleAvx512Kernel() {
    return nullptr;
}

}  // namespace dwrp
