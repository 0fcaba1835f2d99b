// The AVX-512 kernels: the AVX2 arithmetic on sixteen pixels an iteration, mask registers for
// the clamps. Compiled per function for AVX-512, so the rest of the build runs anywhere.
#include "sampler.h"

#include <cstdint>

#include "avx512_intrinsics.h"
#include "cpu.h"

namespace dwrp {

#ifdef DWRP_HAVE_AVX512_KERNEL
namespace {

#define DWRP_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq")))
// Helpers marked with this are inlined into callers compiled for the same target, so no 512-bit
// argument crosses a real call. Using one from a function without the target fails to compile. A
// lambda inside a helper needs the macro too, as it does not take over the target of the function
// around it.
#define DWRP_AVX512_INLINE \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq"), always_inline))

// Eight 2-texel rows at texels + index of each entry (plus `offset`), by plain 64-bit loads.
DWRP_AVX512_INLINE inline __m512i loadPairs(const uint32_t* texels, const MapEntry* m,
                                            std::ptrdiff_t offset) {
    // One 128-bit lane: entry a's texel and its right neighbour in the low half, entry b's pair in
    // the high half. The neighbour is read even where its weight is 0, so the texel after each
    // index must be readable, in this row and in the one below.
    const auto pair = [texels, m, offset](int a, int b) DWRP_AVX512_INLINE {
        const __m128i lo =
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(texels + m[a].index + offset));
        return _mm_castpd_si128(_mm_loadh_pd(
            _mm_castsi128_pd(lo), reinterpret_cast<const double*>(texels + m[b].index + offset)));
    };
    // The pairs keep the order of the entries, 0 and 1 in the lowest lane up to 6 and 7 in the
    // highest. A plain load of eight entries has the same layout, so blend8 finds a pixel's texels
    // and weights in the same lane.
    const __m256i lo = _mm256_inserti128_si256(_mm256_castsi128_si256(pair(0, 1)), pair(2, 3), 1);
    const __m256i hi = _mm256_inserti128_si256(_mm256_castsi128_si256(pair(4, 5)), pair(6, 7), 1);
    return _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
}

// The same by gather: the entries' indices (low halves) are the qword offsets in 4-byte units.
DWRP_AVX512_INLINE inline void gatherPairs(const uint32_t* texels, int stride, __m512i e,
                                           __m512i& top, __m512i& bottom) {
    // The upper half of an entry holds its weights, which would otherwise become part of the
    // 64-bit offset.
    const __m512i index = _mm512_and_si512(e, _mm512_set1_epi64(0xFFFFFFFF));
    top = _mm512_i64gather_epi64(index, texels, 4);
    bottom = _mm512_i64gather_epi64(index, texels + stride, 4);
}

// Eight pixels: entries in `e` (lanes as the blocks), result 16 bits a channel.
DWRP_AVX512_INLINE inline __m512i blend8(__m512i e, __m512i top, __m512i bottom) {
    // Puts each channel of the left texel beside the same channel of the right one, because
    // maddubs multiplies neighbouring bytes by their weights and adds the two products.
    const __m512i pairChannels =
        _mm512_broadcast_i32x4(_mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15));
    // Bytes 4 and 5 of an entry are the weights 64 - wx and wx, repeated here for four channels;
    // bytes 12 and 13 are those of the lane's second entry.
    const __m512i xWeights = _mm512_broadcast_i32x4(
        _mm_setr_epi8(4, 5, 4, 5, 4, 5, 4, 5, 12, 13, 12, 13, 12, 13, 12, 13));
    // Byte 6 of an entry is 2 * wy. Set above a zero byte it becomes the word wy * 512. For wy =
    // 16 that is 8192, and mulhrs, which divides by 32768 with rounding, takes a quarter of the
    // difference, that is 16/64. Byte 7, the code, plays no part here.
    const __m512i yWeights = _mm512_broadcast_i32x4(
        _mm_setr_epi8(-1, 6, -1, 6, -1, 6, -1, 6, -1, 14, -1, 14, -1, 14, -1, 14));
    const __m512i wx = _mm512_shuffle_epi8(e, xWeights);
    const __m512i wy = _mm512_shuffle_epi8(e, yWeights);
    // The texels must be the first operand, the one maddubs reads as unsigned. The two weights add
    // up to 64, so a word reaches at most 255 * 64 = 16320 and cannot saturate.
    const __m512i h = _mm512_maddubs_epi16(_mm512_shuffle_epi8(top, pairChannels), wx);
    const __m512i b = _mm512_maddubs_epi16(_mm512_shuffle_epi8(bottom, pairChannels), wx);
    const __m512i v = _mm512_add_epi16(h, _mm512_mulhrs_epi16(_mm512_sub_epi16(b, h), wy));
    // The values are still in 1/64 units; adding 32 before the shift rounds to nearest, and 16320
    // comes back as 255.
    return _mm512_srli_epi16(_mm512_add_epi16(v, _mm512_set1_epi16(32)), 6);
}

// kGather is settled at compile time, so neither kernel tests the load method inside its loop.
template <bool kGather>
DWRP_AVX512_INLINE inline void sampleRow512(const uint32_t* texels, int stride, const MapEntry* map,
                                            uint32_t* out, int count) {
    const __m512i alpha = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
    // Packing interleaves the 128-bit lanes as pixels 0 1 8 9 2 3 10 11 ...; put them back.
    const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m512i e0 = _mm512_loadu_si512(map + i);
        const __m512i e1 = _mm512_loadu_si512(map + i + 8);
        __m512i t0, b0, t1, b1;
        if constexpr (kGather) {
            gatherPairs(texels, stride, e0, t0, b0);
            gatherPairs(texels, stride, e1, t1, b1);
        } else {
            t0 = loadPairs(texels, map + i, 0);
            b0 = loadPairs(texels, map + i, stride);
            t1 = loadPairs(texels, map + i + 8, 0);
            b1 = loadPairs(texels, map + i + 8, stride);
        }
        const __m512i v0 = blend8(e0, t0, b0);
        const __m512i v1 = blend8(e1, t1, b1);
        const __m512i px = _mm512_permutexvar_epi64(order, _mm512_packus_epi16(v0, v1));
        _mm512_storeu_si512(out + i, _mm512_or_si512(px, alpha));
    }
    // The last 1 to 15 pixels take the scalar routine, and so does a whole row shorter than
    // sixteen.
    if (i < count)
        sampleRowScalar(texels, stride, map + i, out + i, count - i);
}

DWRP_AVX512 void sampleRowAvx512(const uint32_t* texels, int stride, const MapEntry* map,
                                 uint32_t* out, int count) {
    sampleRow512<false>(texels, stride, map, out, count);
}

DWRP_AVX512 void sampleRowAvx512Gather(const uint32_t* texels, int stride, const MapEntry* map,
                                       uint32_t* out, int count) {
    sampleRow512<true>(texels, stride, map, out, count);
}

// A texture's constants for the entry kernel.
struct SpanConsts512 {
    // Each value is repeated in all sixteen lanes. The lo, hi and safe limits are in position
    // units, like x and y in entries16, while last and edge are whole texels, as clampAxis512
    // compares them.
    __m512i lo, hiX, hiY, safeLo, safeHiX, safeHiY, lastX, lastY, edgeX, edgeY, stride, black;
};

// Positions count from the centre of texel 0, so the left border lies half a texel below zero and
// the right one half a texel short of the width. The products are 32-bit, which bounds the texture
// sizes this can take.
DWRP_AVX512_INLINE inline SpanConsts512 spanConsts512(const Texture& t) {
    const int32_t half = 1 << (kSpanBits - 1);
    SpanConsts512 k;
    k.lo = _mm512_set1_epi32(-half);
    k.hiX = _mm512_set1_epi32(t.width * (1 << kSpanBits) - half);
    k.hiY = _mm512_set1_epi32(t.height * (1 << kSpanBits) - half);
    // Positions whose entries need no clamping: x0 in 0..width - 2, y0 in 0..height - 2.
    k.safeLo = _mm512_set1_epi32(-128);
    // The largest position that needs no clamp. For width 4, adding 128 and shifting by 8 in
    // entries16 leaves 3 * 64 - 1 = 191, which is texel 2 with weight 63; one more would be texel
    // 3, which has no right neighbour. Width 1 puts this limit below safeLo, so nothing counts as
    // inside.
    k.safeHiX = _mm512_set1_epi32((t.width - 1) * (1 << kSpanBits) - 129);
    k.safeHiY = _mm512_set1_epi32((t.height - 1) * (1 << kSpanBits) - 129);
    k.lastX = _mm512_set1_epi32(t.width - 2);
    k.lastY = _mm512_set1_epi32(t.height - 2);
    k.edgeX = _mm512_set1_epi32(t.width - 1);
    k.edgeY = _mm512_set1_epi32(t.height - 1);
    k.stride = _mm512_set1_epi32(t.stride);
    k.black = _mm512_set1_epi32(static_cast<int>(t.blackIndex()));
    return k;
}

// Texel and weight on one axis from positions in 1/64 texel, clamped at the edges.
DWRP_AVX512_INLINE inline void clampAxis512(__m512i r, __m512i last, __m512i edge, __m512i& i0,
                                            __m512i& w) {
    // The arithmetic shift rounds down, so r = -10 gives texel -1 with weight 54; the clamp below
    // turns that into texel 0 with weight 0.
    i0 = _mm512_srai_epi32(r, 6);
    w = _mm512_and_si512(r, _mm512_set1_epi32(63));
    const __mmask16 below = _mm512_cmplt_epi32_mask(i0, _mm512_setzero_si512());
    i0 = _mm512_max_epi32(i0, _mm512_setzero_si512());
    w = _mm512_maskz_mov_epi32(static_cast<__mmask16>(~below), w);
    // The last texel has no right neighbour to blend with. For width 4, r = 197 is texel 3 with
    // weight 5; 3 exceeds last = 2, so the result is the edge texel 3 with weight 0.
    const __mmask16 above = _mm512_cmpgt_epi32_mask(i0, last);
    i0 = _mm512_mask_mov_epi32(i0, above, edge);
    w = _mm512_maskz_mov_epi32(static_cast<__mmask16>(~above), w);
}

// Index and weight words of the entries at positions (x, y), sixteen at once.
DWRP_AVX512_INLINE inline void entries16(const SpanConsts512& k, __m512i x, __m512i y,
                                         __m512i& index, __m512i& weights) {
    const __m512i round = _mm512_set1_epi32(128);
    // Rounds to the nearest 1/64 texel. The low six bits of the result are the weight, the bits
    // above them the texel.
    const __m512i rx = _mm512_srai_epi32(_mm512_add_epi32(x, round), 8);
    const __m512i ry = _mm512_srai_epi32(_mm512_add_epi32(y, round), 8);
    const __m512i c64 = _mm512_set1_epi32(64);
    // Each compare can only clear bits of the mask before it, so 0xFFFF means that sixteen lanes
    // passed all four tests. A single failing lane sends the whole block down the clamping path,
    // which yields the same words for lanes that needed no clamp.
    __mmask16 inside = _mm512_cmpge_epi32_mask(x, k.safeLo);
    inside = _mm512_mask_cmple_epi32_mask(inside, x, k.safeHiX);
    inside = _mm512_mask_cmpge_epi32_mask(inside, y, k.safeLo);
    inside = _mm512_mask_cmple_epi32_mask(inside, y, k.safeHiY);
    if (inside == 0xFFFF) {
        // Nothing to clamp: bit 6 of a rounded position is the texel's parity, bit 5 the
        // weight's upper half.
        const __m512i wx = _mm512_and_si512(rx, _mm512_set1_epi32(63));
        const __m512i wy = _mm512_and_si512(ry, _mm512_set1_epi32(63));
        index = _mm512_add_epi32(_mm512_mullo_epi32(_mm512_srai_epi32(ry, 6), k.stride),
                                 _mm512_srai_epi32(rx, 6));
        // Bit 0 marks an odd texel x, bit 1 an odd y, bit 2 a wx of 32 or more and bit 3 such a
        // wy. For rx = 360, texel 5 with weight 40, bits 0 and 2 are set.
        const __m512i code = _mm512_or_si512(
            _mm512_or_si512(_mm512_and_si512(_mm512_srli_epi32(rx, 6), _mm512_set1_epi32(1)),
                            _mm512_and_si512(_mm512_srli_epi32(ry, 5), _mm512_set1_epi32(2))),
            _mm512_or_si512(_mm512_and_si512(_mm512_srli_epi32(rx, 3), _mm512_set1_epi32(4)),
                            _mm512_and_si512(_mm512_srli_epi32(ry, 2), _mm512_set1_epi32(8))));
        // From the low byte up: 64 - wx, wx, 2 * wy and the code. Shifting by 17 instead of 16
        // makes the doubling blend8 counts on; as wy is at most 63, it stays clear of the code.
        weights = _mm512_or_si512(
            _mm512_or_si512(_mm512_sub_epi32(c64, wx), _mm512_slli_epi32(wx, 8)),
            _mm512_or_si512(_mm512_slli_epi32(wy, 17), _mm512_slli_epi32(code, 24)));
        return;
    }
    // The compares are strict, so a position exactly on the border still shows the edge texel.
    __mmask16 outside = _mm512_cmplt_epi32_mask(x, k.lo);
    outside |= _mm512_cmpgt_epi32_mask(x, k.hiX);
    outside |= _mm512_cmplt_epi32_mask(y, k.lo);
    outside |= _mm512_cmpgt_epi32_mask(y, k.hiY);
    __m512i x0, wx, y0, wy;
    clampAxis512(rx, k.lastX, k.edgeX, x0, wx);
    clampAxis512(ry, k.lastY, k.edgeY, y0, wy);
    const __m512i one = _mm512_set1_epi32(1);
    const __m512i code = _mm512_or_si512(
        _mm512_or_si512(_mm512_and_si512(x0, one), _mm512_slli_epi32(_mm512_and_si512(y0, one), 1)),
        _mm512_or_si512(_mm512_slli_epi32(_mm512_srli_epi32(wx, 5), 2),
                        _mm512_slli_epi32(_mm512_srli_epi32(wy, 5), 3)));
    index = _mm512_add_epi32(_mm512_mullo_epi32(y0, k.stride), x0);
    weights =
        _mm512_or_si512(_mm512_or_si512(_mm512_sub_epi32(c64, wx), _mm512_slli_epi32(wx, 8)),
                        _mm512_or_si512(_mm512_slli_epi32(wy, 17), _mm512_slli_epi32(code, 24)));
    // Lanes outside drop the clamped result for the black texel at full left weight: 64 means wx,
    // wy and the code are all 0.
    index = _mm512_mask_mov_epi32(index, outside, k.black);
    weights = _mm512_mask_mov_epi32(weights, outside, c64);
}

// Spans a and b (eight entries each, lanes 0-7 and 8-15); stores `keep` entries (a mask of 16).
DWRP_AVX512_INLINE inline void spanPair(const SpanConsts512& k, const int32_t* qx,
                                        const int32_t* qy, const int32_t* dqx, const int32_t* dqy,
                                        int a, int b, MapEntry* out, __mmask16 keep) {
    const __m512i steps = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7);
    const __m512i spread = _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
    // With a equal to b the values are read singly, because a load of two would reach v[a + 1],
    // past the end when a is the last span.
    const auto both = [a, b, spread](const int32_t* v) DWRP_AVX512_INLINE {
        // Neighbours come in one load.
        if (b == a + 1)
            return _mm512_permutexvar_epi32(
                spread,
                _mm512_castsi128_si512(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + a))));
        return _mm512_mask_set1_epi32(_mm512_set1_epi32(v[a]), 0xFF00, v[b]);
    };
    // For starts and steps from spanSetupAvx512, limited to 1e9 and 1e7, the farthest position is
    // about 1.07e9, so the sum fits 32 bits.
    const __m512i x = _mm512_add_epi32(both(qx), _mm512_mullo_epi32(steps, both(dqx)));
    const __m512i y = _mm512_add_epi32(both(qy), _mm512_mullo_epi32(steps, both(dqy)));
    __m512i index, weights;
    entries16(k, x, y, index, weights);
    // Interleaves the two words into 8-byte entries, index first; selectors from 16 up pick from
    // weights.
    const __m512i first = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i last =
        _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    const __m512i e0 = _mm512_permutex2var_epi32(index, first, weights);
    const __m512i e1 = _mm512_permutex2var_epi32(index, last, weights);
    if (keep == 0xFFFF) {
        _mm512_storeu_si512(out, e0);
        _mm512_storeu_si512(out + 8, e1);
        return;
    }
    // A masked store does not touch the memory of the entries left out, so out needs no room
    // beyond the last entry kept.
    _mm512_mask_storeu_epi64(out, static_cast<__mmask8>(keep), e0);
    _mm512_mask_storeu_epi64(out + 8, static_cast<__mmask8>(keep >> 8), e1);
}

DWRP_AVX512 void spanRunAvx512(const Texture& t, const int32_t* qx, const int32_t* qy,
                               const int32_t* dqx, const int32_t* dqy, int spans, int lastCount,
                               MapEntry* out) {
    if (spans <= 0)
        return;
    const SpanConsts512 k = spanConsts512(t);
    // A short last span must stay out of the full stores. With spans = 4 and lastCount = 3, whole
    // is 3: the loop writes spans 0 and 1, then spans 2 and 3 go out under mask 0x7FF, 27 entries
    // in all.
    const int whole = lastCount >= 8 ? spans : spans - 1;
    int i = 0;
    for (; i + 2 <= whole; i += 2) spanPair(k, qx, qy, dqx, dqy, i, i + 1, out + 8 * i, 0xFFFF);
    // Applied only when lastCount is below 8, but the shift is computed regardless and needs a
    // count from 0 to 31. A count of 0 stores nothing for the last span.
    const __mmask16 lastMask = static_cast<__mmask16>((1u << lastCount) - 1);
    if (i + 2 == spans)  // one whole span and the short last one
        spanPair(k, qx, qy, dqx, dqy, i, i + 1, out + 8 * i,
                 static_cast<__mmask16>(0xFF | lastMask << 8));
    else if (i + 1 == spans)  // the last span alone, whole or short
        spanPair(k, qx, qy, dqx, dqy, i, i, out + 8 * i, i < whole ? 0xFF : lastMask);
}

// spanPosition and spanStep on sixteen values, rounding and clamping as they do. This file is
// built without contraction into fused multiply-adds, so every operation rounds as the plain
// code's does.
DWRP_AVX512_INLINE inline __m512i roundHalfAway512(__m512 q) {
    // Gives 0.5 the sign of q, so that truncating the sum rounds halves away from zero: 2.5
    // becomes 3 and -2.5 becomes -3.
    const __m512 half = _mm512_castsi512_ps(
        _mm512_or_si512(_mm512_and_si512(_mm512_castps_si512(q), _mm512_set1_epi32(INT32_MIN)),
                        _mm512_castps_si512(_mm512_set1_ps(0.5f))));
    return _mm512_cvttps_epi32(_mm512_add_ps(q, half));
}

// Subtracting half a texel puts zero at the centre of texel 0, so s = 0.5 gives position 0. The
// limits keep the conversion within 32 bits. A NaN start stays left of the texture even after
// seven steps of 1e7, so entries16 makes it black.
DWRP_AVX512_INLINE inline __m512i positions16(__m512 s) {
    __m512 q =
        _mm512_sub_ps(_mm512_mul_ps(s, _mm512_set1_ps(kSpanOne)), _mm512_set1_ps(0.5f * kSpanOne));
    // max gives its second operand for NaN: NaN ends up at the low end, as in spanPosition.
    q = _mm512_min_ps(_mm512_max_ps(q, _mm512_set1_ps(-1.0e9f)), _mm512_set1_ps(1.0e9f));
    return roundHalfAway512(q);
}

DWRP_AVX512_INLINE inline __m512i steps16(__m512 ds) {
    __m512 q = _mm512_mul_ps(ds, _mm512_set1_ps(kSpanOne));
    // This test has to precede max, which would turn NaN into -1e7. A NaN step, such as the
    // difference of two equal infinities, ends up as 0.
    const __mmask16 ordered = _mm512_cmp_ps_mask(q, q, _CMP_ORD_Q);
    q = _mm512_min_ps(_mm512_max_ps(q, _mm512_set1_ps(-1.0e7f)), _mm512_set1_ps(1.0e7f));
    return roundHalfAway512(_mm512_maskz_mov_ps(ordered, q));
}

// Sixteen edges top + (bottom - top) * v.
DWRP_AVX512_INLINE inline __m512 edges16(const float* t, const float* b, __m512 v) {
    const __m512 a = _mm512_loadu_ps(t);
    return _mm512_add_ps(a, _mm512_mul_ps(_mm512_sub_ps(_mm512_loadu_ps(b), a), v));
}

// Span i runs from edge i to edge i + 1, so each edge array needs spans + 1 values; the loads one
// element further on fetch the right edges.
DWRP_AVX512 void spanSetupAvx512(const float* topX, const float* bottomX, const float* topY,
                                 const float* bottomY, float v, int spans, int32_t* qx, int32_t* qy,
                                 int32_t* dqx, int32_t* dqy) {
    // 1/8 is exact in binary, so the product equals dividing by the eight pixels of a span.
    const __m512 vv = _mm512_set1_ps(v), inv = _mm512_set1_ps(1.0f / 8);
    int i = 0;
    for (; i + 16 <= spans; i += 16) {
        const __m512 lx = edges16(topX + i, bottomX + i, vv),
                     rx = edges16(topX + i + 1, bottomX + i + 1, vv);
        const __m512 ly = edges16(topY + i, bottomY + i, vv),
                     ry = edges16(topY + i + 1, bottomY + i + 1, vv);
        _mm512_storeu_si512(qx + i, positions16(lx));
        _mm512_storeu_si512(qy + i, positions16(ly));
        _mm512_storeu_si512(dqx + i, steps16(_mm512_mul_ps(_mm512_sub_ps(rx, lx), inv)));
        _mm512_storeu_si512(dqy + i, steps16(_mm512_mul_ps(_mm512_sub_ps(ry, ly), inv)));
    }
    if (i < spans)
        spanSetupScalar(topX + i, bottomX + i, topY + i, bottomY + i, v, spans - i, qx + i, qy + i,
                        dqx + i, dqy + i);
}

}  // namespace

// Returns null on a CPU without AVX-512, and the caller must then pick another kernel. The check
// itself is outside the functions compiled for AVX-512, so it can run on a CPU that lacks it.
SpanSetupFn spanSetupAvx512Kernel() {
    return cpuHas(CpuLevel::Avx512) ? &spanSetupAvx512 : nullptr;
}

SampleRowFn sampleRowAvx512Kernel() {
    return cpuHas(CpuLevel::Avx512) ? &sampleRowAvx512 : nullptr;
}

SampleRowFn sampleRowAvx512GatherKernel() {
    return cpuHas(CpuLevel::Avx512) ? &sampleRowAvx512Gather : nullptr;
}

SpanRunFn spanRunAvx512Kernel() {
    return cpuHas(CpuLevel::Avx512) ? &spanRunAvx512 : nullptr;
}

#else

// In a build without these kernels the four getters still exist and return null, the same answer a
// CPU without AVX-512 gives.
SampleRowFn sampleRowAvx512Kernel() {
    return nullptr;
}
SampleRowFn sampleRowAvx512GatherKernel() {
    return nullptr;
}
SpanRunFn spanRunAvx512Kernel() {
    return nullptr;
}
SpanSetupFn spanSetupAvx512Kernel() {
    return nullptr;
}

#endif

}  // namespace dwrp
